/*
 * Shows output events as timestamped lines in a small read-only box and keeps the same lines in a
 * list for callers. The guard that finds the events is created by the first watch() and reused
 * afterwards; readings that arrive before that are dropped. An event comes back through the
 * guard's callback to show(), which stores, displays and announces the line.
 */
#include "ui/output_events_view.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

constexpr char kEventsCaption[] = "Output events:";
constexpr int kVisibleLines = 3;

} // namespace

OutputEventsView::OutputEventsView(SupplyLink& link, ExchangeQueue& exchanges, QWidget* parent)
    : QWidget(parent), m_link(link), m_exchanges(exchanges) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(QString::fromLatin1(kEventsCaption), this);
    m_view = new QPlainTextEdit(this);
    m_view->setReadOnly(true);
    m_view->setMaximumBlockCount(kLineLimit);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_view->setAccessibleName(QStringLiteral("Output events"));
    caption->setBuddy(m_view);
    const QFontMetrics metrics(m_view->font());
    m_view->setFixedHeight(metrics.lineSpacing() * kVisibleLines + 2 * m_view->frameWidth() + 8);
    layout->addWidget(caption);
    layout->addWidget(m_view);
}

OutputEventsView::~OutputEventsView() = default;

void OutputEventsView::watch(const ProtocolChoice& protocol, const QueryTiming& timing,
                             const MonitorClock& clock) {
    // The watch outlives a Stop: the output's time on counts whether it is polled or not.
    if (m_guard)
        m_guard->setEnvelope(m_envelope());
    else
        m_guard = std::make_unique<OutputGuard>(m_link, m_exchanges, clock, m_envelope(),
                                                [this](const OutputEvent& event) { show(event); });
    // Set on both paths: a reused guard still has the command set and timing of the previous
    // start.
    m_guard->setProtocol(protocol);
    m_guard->setTiming(timing);
}

void OutputEventsView::onReading(const Reading& reading) {
    if (m_guard)
        m_guard->onReading(reading);
}

void OutputEventsView::show(const OutputEvent& event) {
    const QString line =
        QString::fromStdString(isoTimestamp(localTimeOf(event.time)) + " " + describeEvent(event));
    m_events.append(line);
    // Trimming after the append keeps the newest lines, to the same limit as the view's block
    // count.
    if (m_events.size() > kLineLimit)
        m_events.removeFirst();
    m_view->appendPlainText(line);
    emit eventShown(line);
}
