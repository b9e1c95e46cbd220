#pragma once

#include <QWidget>

class QToolButton;

// A pair of arrow buttons (up above down) tied to no edit. Every click, auto-repeat step or
// arrow key asks for one step; the owner decides what a step does. The sign follows the classic
// up-down control with its default range, whose minimum lies above its maximum: the up arrow
// asks for -1, the down arrow for +1.
class UpDownControl : public QWidget {
    Q_OBJECT
public:
    explicit UpDownControl(QWidget* parent = nullptr);

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

signals:
    void deltaPos(int delta);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QToolButton* m_up;
    QToolButton* m_down;
};
