#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

// While it lives, answers every message box that comes up with OK and keeps its text and caption,
// so a test can click what opens one and then assert what the operator was told.
class BoxWatcher : public QObject {
public:
    BoxWatcher() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            texts << box->text();
            captions << box->windowTitle();
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->accept();
        });
        m_timer.start(10);
    }

    QStringList texts;
    QStringList captions;

private:
    QTimer m_timer;
};
