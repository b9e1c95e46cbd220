#include "ui/monitor_page.h"

#include "ui/monitor_page_captions.h"

#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

// The Monitor in a window of its own, and back in its tab.

namespace {

using namespace monitor_captions;

constexpr char kWindowTitle[] = "Monitor - Tavrin Assistant";
// The detached window's first size, before it has a place of its own.
constexpr int kFirstWindowWidth = 1200;
constexpr int kFirstWindowHeight = 800;

} // namespace

std::optional<MonitorWindow> MonitorPage::windowPlace() const {
    if (m_window != nullptr) {
        const QRect place = m_window->geometry();
        return MonitorWindow{place.x(), place.y(), place.width(), place.height()};
    }
    return m_windowPlace;
}

void MonitorPage::setWindowPlace(const std::optional<MonitorWindow>& place) {
    m_windowPlace = place;
}

void MonitorPage::detach() {
    if (detached())
        return;
    // A window of the main window's own: the main window runs modally, and would keep the mouse
    // and the keyboard from any other top-level window.
    m_window = new QWidget(window(), Qt::Window);
    m_window->setWindowTitle(QString::fromLatin1(kWindowTitle));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_body);
    m_body->show();
    m_attachNote->show();
    m_detachButton->setText(QString::fromLatin1(kAttachCaption));
    m_window->installEventFilter(this);
    if (m_windowPlace)
        m_window->setGeometry(m_windowPlace->x, m_windowPlace->y, m_windowPlace->width,
                              m_windowPlace->height);
    else
        m_window->resize(kFirstWindowWidth, kFirstWindowHeight);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void MonitorPage::attach() {
    if (!detached())
        return;
    m_windowPlace = windowPlace();
    QWidget* window = m_window;
    m_window = nullptr;
    window->removeEventFilter(this);
    layout()->addWidget(m_body);
    m_body->show();
    m_attachNote->hide();
    m_detachButton->setText(QString::fromLatin1(kDetachCaption));
    window->hide();
    window->deleteLater();
}

bool MonitorPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close) {
        // Closing the Monitor's window puts it back in the tab; the program goes on.
        attach();
        return false;
    }
    return QWidget::eventFilter(watched, event);
}
