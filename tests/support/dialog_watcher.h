#pragma once

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

// While it lives, runs `act` on each modal dialog of this type that comes up, then closes it the
// way `act` left it (rejected, when `act` left it open).
template <class Dialog> class ModalDialogWatcher : public QObject {
public:
    explicit ModalDialogWatcher(std::function<void(Dialog&)> act) : m_act(std::move(act)) {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible())
                return;
            ++seen;
            m_act(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        m_timer.start(10);
    }
    int seen = 0;

private:
    std::function<void(Dialog&)> m_act;
    QTimer m_timer;
};
