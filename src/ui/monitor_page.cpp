/*
 * Builds the live-readings page and runs its polling of the supply. A timer tick asks the poller
 * for one poll. The answer comes back as a reading, which goes to the readouts, plot, totals,
 * output events and any open recording, or as a miss, which leaves a gap and greys the readouts.
 * Plot times count from m_runStart, which the first Start or a clear sets and a later Start keeps.
 * Setpoints seen in sent bytes or in a supply state are remembered apart from the run, so that a
 * new run can begin with them. The controls must be built before the page observes the link, since
 * the callbacks use them without a check.
 */
#include "ui/monitor_page.h"

#include "ui/monitor_page_captions.h"
#include "ui/output_events_view.h"

#include "core/link/holding_read.h"
#include "panels/monitor_text.h"
#include "ui/widgets/strip_chart.h"
#include "ui/widgets/warning_box.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

using namespace monitor_captions;

constexpr char kStartCaption[] = "Start";
constexpr char kStopCaption[] = "Stop";

// The order must match the numeric values of StripChart::TimeSpan: the combo box is filled from
// this table, but its current index is set by casting the chart's span to int. The index is also
// what the settings keep as plotSpan, so reordering the entries changes the meaning of saved
// settings.
constexpr StripChart::TimeSpan kSpans[] = {
    StripChart::TimeSpan::LastMinute, StripChart::TimeSpan::LastTenMinutes,
    StripChart::TimeSpan::LastHour, StripChart::TimeSpan::WholeRun};

// How often the row count of a recording is brought up to date.
constexpr int kRecordingShownMs = 1000;

// How much larger than the page's font the readouts are.
constexpr double kReadoutScale = 2.4;
constexpr double kTotalScale = 1.4;

constexpr char kLiveCaption[] = "Live";

// A framed readout: its caption above, the value large, the unit beside it. The value keeps the
// width of its widest text, so the layout never moves as the digits change.
QLabel* addReadout(QGridLayout* grid, int row, int column, const QString& caption,
                   const QString& unit, const QString& accessibleName, const QString& widest,
                   const QColor& color) {
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(0);
    auto* title = new QLabel(caption);
    layout->addWidget(title);

    auto* valueRow = new QHBoxLayout;
    auto* value = new QLabel(QStringLiteral("-"));
    QFont big = value->font();
    big.setPointSizeF(big.pointSizeF() * kReadoutScale);
    big.setStyleHint(QFont::Monospace);
    value->setFont(big);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Of one size whatever the digits: a label whose size follows its text lays out the page
    // again, and repaints it, with every reading.
    value->setFixedSize(QFontMetrics(big).horizontalAdvance(widest) + 2,
                        QFontMetrics(big).height());
    value->setAccessibleName(accessibleName);
    // Opaque: a new value repaints the label alone, not the frame and page behind it.
    value->setAutoFillBackground(true);
    // An invalid colour means the palette's own text colour. Only the active and inactive groups
    // are coloured. The disabled group stays as it is, so that setStale can grey a coloured
    // readout just by disabling it.
    if (color.isValid()) {
        QPalette palette = value->palette();
        palette.setColor(QPalette::Active, QPalette::WindowText, color);
        palette.setColor(QPalette::Inactive, QPalette::WindowText, color);
        value->setPalette(palette);
    }
    valueRow->addStretch(1);
    valueRow->addWidget(value);
    if (!unit.isEmpty()) {
        auto* unitLabel = new QLabel(unit);
        unitLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        valueRow->addWidget(unitLabel);
    }
    layout->addLayout(valueRow);
    // The frame has no parent until the caller adds the grid to a widget's layout. From then on
    // Qt's parent chain owns it with its labels, and the returned pointer is only borrowed.
    grid->addWidget(frame, row, column);
    return value;
}

} // namespace

// The page joins the link's observers as the last step, when the widgets and timers that
// onOpenChanged and onSent may touch are there.
MonitorPage::MonitorPage(SupplyLink& link, ExchangeQueue& exchanges, ProtocolSource protocol,
                         QWidget* parent)
    : QWidget(parent), m_link(link), m_exchanges(exchanges), m_protocol(std::move(protocol)) {
    buildControls();
    // Of one colour under its opaque readouts and status lines (the tab's pane is lighter).
    setAutoFillBackground(true);
    // Short intervals are a promise of regular readings: a coarse timer may slip by 5 %.
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &MonitorPage::onTick);
    m_recordingShown.setInterval(kRecordingShownMs);
    connect(&m_recordingShown, &QTimer::timeout, this, &MonitorPage::showRecording);
    m_link.addObserver(this);
}

// Leaving the link's observers comes first, so that no open, close or sent notice reaches a page
// that is partly taken down. The rest matters only while the page is detached, when m_body sits in
// m_window rather than in the page.
MonitorPage::~MonitorPage() {
    m_link.removeObserver(this);
    if (m_window != nullptr) {
        // The body goes back to the page first, so that each is deleted once.
        m_window->removeEventFilter(this);
        layout()->addWidget(m_body);
        delete m_window;
        m_window = nullptr;
    }
}

// Each call inserts at the top, so of several rows the one added last stands highest. The cast
// relies on buildControls giving m_body a QVBoxLayout.
void MonitorPage::addTopRow(QWidget* row) {
    static_cast<QVBoxLayout*>(m_body->layout())->insertWidget(0, row);
}

// The page holds two widgets, m_body with the controls and m_attachNote, which is hidden at first.
// The controls go into m_body and not into the page itself, so that they can move to another
// window as one piece.
void MonitorPage::buildControls() {
    auto* pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_body = new QWidget;
    // Of one colour under its opaque readouts and status lines, in the tab and in its own window.
    m_body->setAutoFillBackground(true);
    pageLayout->addWidget(m_body);
    m_attachNote = new QWidget;
    auto* noteLayout = new QVBoxLayout(m_attachNote);
    auto* note = new QLabel(QStringLiteral("The Monitor is in a window of its own."));
    note->setAlignment(Qt::AlignCenter);
    auto* attachButton = new QPushButton(QString::fromLatin1(kAttachCaption));
    attachButton->setAccessibleName(QStringLiteral("Put the Monitor back in this tab"));
    noteLayout->addStretch(1);
    noteLayout->addWidget(note);
    noteLayout->addWidget(attachButton, 0, Qt::AlignCenter);
    noteLayout->addStretch(1);
    pageLayout->addWidget(m_attachNote);
    m_attachNote->hide();
    connect(attachButton, &QPushButton::clicked, this, &MonitorPage::attach);

    auto* layout = new QVBoxLayout(m_body);

    auto* readouts = new QGridLayout;
    m_volts = addReadout(readouts, 0, 0, QStringLiteral("Voltage"), QStringLiteral("V"),
                         QStringLiteral("Output voltage"), QStringLiteral("00.00"),
                         StripChart::voltsColor());
    m_amps = addReadout(readouts, 0, 1, QStringLiteral("Current"), QStringLiteral("A"),
                        QStringLiteral("Output current"), QStringLiteral("0.000"),
                        StripChart::ampsColor());
    m_watts = addReadout(readouts, 1, 0, QStringLiteral("Power"), QStringLiteral("W"),
                         QStringLiteral("Output power"), QStringLiteral("000.00"), QColor());
    m_mode = addReadout(readouts, 1, 1, QStringLiteral("Mode"), QString(),
                        QStringLiteral("Output mode"), QStringLiteral("OFF"), QColor());
    layout->addLayout(readouts);
    // The readouts start greyed, since their dashes are no reading; the first onReading enables
    // them. This has to follow the four addReadout calls, because setStale goes through all four
    // labels.
    setStale(true);
    // This also creates m_resetButton, which the tab order and the connections further down need.
    buildTotals(layout);

    auto* pollRow = new QHBoxLayout;
    auto* intervalLabel = new QLabel(QStringLiteral("&Interval:"));
    m_interval = new QSpinBox;
    m_interval->setRange(MonitorSettings::kMinIntervalMs, MonitorSettings::kMaxIntervalMs);
    m_interval->setSingleStep(100);
    m_interval->setSuffix(QStringLiteral(" ms"));
    m_interval->setValue(MonitorSettings::kDefaultIntervalMs);
    m_interval->setAccessibleName(QStringLiteral("Poll interval"));
    intervalLabel->setBuddy(m_interval);
    m_startButton = new QPushButton(QString::fromLatin1(kStartCaption));
    m_startButton->setAccessibleName(QStringLiteral("Start or stop polling"));
    m_missed = new QLabel(qt(missedText(0)));
    m_missed->setAccessibleName(QStringLiteral("Missed polls"));
    m_missed->setAutoFillBackground(true);
    pollRow->addWidget(intervalLabel);
    pollRow->addWidget(m_interval);
    pollRow->addWidget(m_startButton);
    pollRow->addStretch(1);
    pollRow->addWidget(m_missed);
    layout->addLayout(pollRow);
    // Has to exist before the first Start: makePoller and onReading call it without a null check.
    m_outputEvents = new OutputEventsView(m_link, m_exchanges, m_body);
    layout->addWidget(m_outputEvents);

    auto* plotRow = new QHBoxLayout;
    m_recordButton = new QPushButton(QString::fromLatin1(kRecordCaption));
    m_recordButton->setAccessibleName(QStringLiteral("Record readings to a CSV file"));
    m_clearButton = new QPushButton(QStringLiteral("Clear plot"));
    m_clearButton->setAccessibleName(QStringLiteral("Clear plot"));
    auto* spanLabel = new QLabel(QStringLiteral("S&how:"));
    m_span = new QComboBox;
    for (const StripChart::TimeSpan span : kSpans)
        m_span->addItem(StripChart::timeSpanText(span));
    m_span->setAccessibleName(QStringLiteral("Plot time span"));
    spanLabel->setBuddy(m_span);
    plotRow->addWidget(m_recordButton);
    plotRow->addWidget(m_clearButton);
    plotRow->addStretch(1);
    plotRow->addWidget(spanLabel);
    plotRow->addWidget(m_span);
    layout->addLayout(plotRow);

    auto* exploreRow = new QHBoxLayout;
    m_liveButton = new QPushButton(QString::fromLatin1(kLiveCaption));
    m_liveButton->setAccessibleName(QStringLiteral("Plot follows the newest reading"));
    // Down while the plot follows the newest reading; pressed, it follows it again.
    m_liveButton->setCheckable(true);
    m_liveButton->setChecked(true);
    m_markerButton = new QPushButton(QStringLiteral("Marker..."));
    m_markerButton->setAccessibleName(QStringLiteral("Add a marker with a note"));
    m_openButton = new QPushButton(QString::fromLatin1(kOpenRecordingCaption));
    m_openButton->setAccessibleName(QStringLiteral("Show a recorded CSV file in the plot"));
    m_exportButton = new QPushButton(QStringLiteral("Export PNG..."));
    m_exportButton->setAccessibleName(QStringLiteral("Save the plot as a PNG image"));
    m_detachButton = new QPushButton(QString::fromLatin1(kDetachCaption));
    m_detachButton->setAccessibleName(QStringLiteral("Monitor in a window of its own"));
    exploreRow->addWidget(m_liveButton);
    exploreRow->addWidget(m_markerButton);
    exploreRow->addStretch(1);
    exploreRow->addWidget(m_openButton);
    exploreRow->addWidget(m_exportButton);
    exploreRow->addWidget(m_detachButton);
    layout->addLayout(exploreRow);

    m_replayStatus = new QLabel;
    m_replayStatus->setAutoFillBackground(true);
    m_replayStatus->setWordWrap(true);
    m_replayStatus->setAccessibleName(QStringLiteral("Replay status"));
    m_replayStatus->hide();
    layout->addWidget(m_replayStatus);

    m_chart = new StripChart(m_series);
    // The chart gets a pointer to the page's own setpoint series, so the page can change the
    // series in place and then call seriesChanged to have the plot follow.
    m_chart->setSetpoints(&m_setpoints);
    // A new run fills the last minute at once; a longer span is the operator's choice.
    m_chart->setTimeSpan(kSpans[MonitorSettings::kDefaultPlotSpan]);
    layout->addWidget(m_chart, 1);
    // Set before the combo box is connected, so filling in the starting value runs no handler.
    m_span->setCurrentIndex(static_cast<int>(m_chart->timeSpan()));

    m_status = new QLabel;
    m_status->setAutoFillBackground(true);
    m_status->setWordWrap(true);
    m_status->setAccessibleName(QStringLiteral("Monitor status"));
    m_recordStatus = new QLabel;
    m_recordStatus->setAutoFillBackground(true);
    m_recordStatus->setWordWrap(true);
    m_recordStatus->setAccessibleName(QStringLiteral("Recording status"));
    layout->addWidget(m_status);
    layout->addWidget(m_recordStatus);

    // The keyboard walks the controls as they are read: the interval row, then the plot's row.
    QWidget::setTabOrder(m_interval, m_startButton);
    QWidget::setTabOrder(m_startButton, m_recordButton);
    QWidget::setTabOrder(m_recordButton, m_clearButton);
    QWidget::setTabOrder(m_clearButton, m_span);
    QWidget::setTabOrder(m_span, m_liveButton);
    QWidget::setTabOrder(m_liveButton, m_markerButton);
    QWidget::setTabOrder(m_markerButton, m_openButton);
    QWidget::setTabOrder(m_openButton, m_exportButton);
    QWidget::setTabOrder(m_exportButton, m_detachButton);
    QWidget::setTabOrder(m_detachButton, m_chart);
    QWidget::setTabOrder(m_chart, m_resetButton);

    // The connections come after the starting values are in place, so that setting up the interval
    // does not call onIntervalChanged.
    connect(m_startButton, &QPushButton::clicked, this, &MonitorPage::onStartStop);
    connect(m_recordButton, &QPushButton::clicked, this, &MonitorPage::onRecord);
    connect(m_clearButton, &QPushButton::clicked, this, &MonitorPage::onClear);
    connect(m_interval, &QSpinBox::valueChanged, this, &MonitorPage::onIntervalChanged);
    connect(m_resetButton, &QPushButton::clicked, this, &MonitorPage::resetTotals);
    connect(m_liveButton, &QPushButton::clicked, this, [this] {
        m_chart->goLive();
        // A click on a checkable button toggles it, so clicking it while it is down would let it
        // spring up although the plot is live. This puts it down again in either case.
        m_liveButton->setChecked(true);
    });
    // setChecked emits no clicked signal, so the chart can move the button without calling goLive
    // in return.
    connect(m_chart, &StripChart::liveChanged, m_liveButton, &QPushButton::setChecked);
    connect(m_markerButton, &QPushButton::clicked, this, &MonitorPage::onAddMarker);
    connect(m_openButton, &QPushButton::clicked, this, &MonitorPage::onOpenRecording);
    connect(m_exportButton, &QPushButton::clicked, this, &MonitorPage::onExport);
    connect(m_chart, &StripChart::exportRequested, this, &MonitorPage::onExport);
    connect(m_detachButton, &QPushButton::clicked, this, [this] {
        if (detached())
            attach();
        else
            detach();
    });
    // The index is checked because a combo box reports -1 when it has no current entry, which must
    // not reach the table.
    connect(m_span, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(std::size(kSpans)))
            m_chart->setTimeSpan(kSpans[index]);
        // A span is a live view.
        m_chart->goLive();
    });
    // The plot's own context menu picks a span too.
    connect(m_chart, &StripChart::timeSpanChanged, this, [this](StripChart::TimeSpan span) {
        // Without the blocker the combo box would answer with currentIndexChanged, and its handler
        // would set the span a second time and call goLive.
        const QSignalBlocker block(m_span);
        m_span->setCurrentIndex(static_cast<int>(span));
    });
}

// Returns true at once when polling is already on. Otherwise it needs an open port and a usable
// protocol; if either is lacking it shows the reason in the status line, returns false and leaves
// the run, the miss count and the old poller as they were.
bool MonitorPage::start() {
    if (polling())
        return true;
    if (!m_link.isOpen()) {
        setStatus(QString::fromLatin1(kPortNotOpenText));
        return false;
    }
    MonitorProtocol protocol;
    // Without a protocol source a default ProtocolChoice is polled; with one, the source is asked
    // at each Start, so a changed mode takes effect here.
    if (m_protocol)
        protocol = m_protocol();
    else
        protocol.choice = ProtocolChoice{};
    if (!protocol.choice) {
        setStatus(qt(protocol.problem));
        return false;
    }
    m_poller = makePoller(*protocol.choice);

    // Only the first Start of a run sets the zero of the time line. With m_runStart at 100.0 s, a
    // reading taken at 112.5 s is plotted at 12.5 s; after Stop and Start at 160 s the next
    // reading lands near 60 s, not at 0.
    if (!m_runStarted) {
        m_runStarted = true;
        m_runStart = m_clock->monotonicSeconds();
        m_wallOriginSet = false;
        startSetpoints();
    }
    // Meter and recorder get the nominal interval in seconds, 500 ms as 0.5, and not the timer's
    // period, which tickMs shortens or stretches by the clock's speed.
    m_meter.setInterval(m_interval->value() / 1000.0);
    m_recorder.setInterval(m_interval->value() / 1000.0);
    // A new Start continues the run after a gap.
    m_series.breakTrace();
    m_misses = 0;
    m_readings = 0;
    showMisses();
    m_tick.start(tickMs());
    m_startButton->setText(QString::fromLatin1(kStopCaption));
    // Written before the first poll, so that a status set by a poll that ends the polling is not
    // overwritten.
    setStatus(qt(pollingText(m_interval->value())));
    // The first reading comes now, not an interval later.
    onTick();
    // Asked anew instead of returning true, so that a first poll that has already ended the
    // polling is reported as a failed start.
    return polling();
}

void MonitorPage::stop() {
    if (!polling())
        return;
    endPolling(QString::fromLatin1(kStoppedText));
    // A poll under way ends with its current query; its answer goes nowhere.
    m_poller.reset();
}

// Polling ends here and does not resume by itself; the next Start asks the protocol source again
// and builds a poller for the new mode.
void MonitorPage::protocolChanged() {
    if (!polling())
        return;
    endPolling(QString::fromLatin1(kModeChangedText));
    m_poller.reset();
}

// Matters only to a running Modbus poll. The poller is swapped while the timer runs on, so the
// run, the miss count and the totals continue without a break. If the source no longer gives a
// Modbus protocol, polling ends with the source's problem text.
void MonitorPage::floatOrderChanged() {
    if (!polling() || !m_poller || m_poller->settings().protocol.protocol != SupplyProtocol::Modbus)
        return;
    const MonitorProtocol protocol = m_protocol ? m_protocol() : MonitorProtocol{};
    if (!protocol.choice || protocol.choice->protocol != SupplyProtocol::Modbus) {
        endPolling(qt(protocol.problem));
        m_poller.reset();
        return;
    }
    // A poll under way ends in the old order and its answer goes nowhere; the next tick polls in
    // the new one.
    m_poller = makePoller(*protocol.choice);
}

// Tells the output events view the same protocol, timing and clock as the new poller, so the two
// stay in step whenever a poller is made. The poller reports back to this page through onReading,
// onMiss and onStopped.
std::unique_ptr<Poller> MonitorPage::makePoller(const ProtocolChoice& protocol) {
    PollSettings settings;
    settings.protocol = protocol;
    // A Modbus poll waits for each reply as long as the panel's reads do.
    if (settings.protocol.protocol == SupplyProtocol::Modbus)
        settings.timing.replyTimeout = kHoldingReplyWait;
    m_outputEvents->watch(protocol, settings.timing, *m_clock);
    return std::make_unique<Poller>(m_exchanges, settings, *m_clock, *this);
}

// A tick that finds the last poll still under way is dropped, not queued, so slow replies lower
// the rate instead of piling up polls. At 100 ms, with a poll that takes 250 ms, the ticks at 100
// and 200 ms pass idle and the next poll starts at 300 ms.
void MonitorPage::onTick() {
    if (m_poller && !m_poller->busy() && !m_poller->stopped())
        m_poller->poll();
}

void MonitorPage::onStartStop() {
    if (polling())
        stop();
    else
        start();
}

// A state that was not read is ignored, so its values cannot replace setpoints known from earlier.
void MonitorPage::setSupplyState(const SupplyState& state) {
    if (!state.read)
        return;
    for (const Setpoint setpoint : kAllSetpoints)
        setpointKnown(setpoint, state.setpoint(setpoint));
}

// Learns setpoints from the bytes the program sends, read in the protocol chosen at that moment.
// One call may yield several writes or none. A value counts as known once it is sent; no reply is
// waited for here.
void MonitorPage::onSent(std::span<const std::uint8_t> bytes) {
    if (!m_protocol)
        return;
    const MonitorProtocol protocol = m_protocol();
    if (!protocol.choice)
        return;
    for (const SetpointWrite& write : m_setpointWatch.onSent(bytes, *protocol.choice))
        setpointKnown(write.setpoint, write.value);
}

// The value is remembered even before a run, when there is no time line to place it on;
// startSetpoints uses it later. During a run it is also plotted at the present time.
void MonitorPage::setpointKnown(Setpoint setpoint, float value) {
    m_knownSetpoints[static_cast<std::size_t>(setpoint)] = value;
    if (!m_runStarted)
        return;
    m_setpoints.set(setpoint, m_clock->monotonicSeconds() - m_runStart, value);
    m_chart->seriesChanged();
}

// Places the remembered setpoints at time 0, so that their traces begin with the run and not at
// the next write. A setpoint whose value is not known is left out.
void MonitorPage::startSetpoints() {
    m_setpoints.clear();
    for (const Setpoint setpoint : kAllSetpoints)
        if (const auto value = m_knownSetpoints[static_cast<std::size_t>(setpoint)])
            m_setpoints.set(setpoint, 0.0, *value);
}

// Only closing has an effect. The remembered setpoints are dropped, so a run started after
// reopening shows none until they are sent or read again.
void MonitorPage::onOpenChanged(bool open) {
    if (!open) {
        // A hand on the supply's keys may change it while the program does not listen.
        m_knownSetpoints = {};
        m_setpointWatch.reset();
        if (m_runStarted)
            m_setpoints.forgetAll(m_clock->monotonicSeconds() - m_runStart);
    }
    // The exchange queue usually hears of the closing first and the poller stops on its own.
    if (!open && polling()) {
        endPolling(QString::fromLatin1(kPortClosedText));
        m_poller.reset();
    }
}

// The series is extended before the chart is told, and the meter is fed before the totals are
// shown. The recording comes last because its checks return early.
void MonitorPage::onReading(const Reading& reading) {
    ++m_readings;
    showReadout(reading);
    setStale(false);
    m_series.append(reading.monotonicSeconds - m_runStart, reading.volts, reading.amps,
                    reading.watts, reading.mode);
    // The first reading outside a replay ties the time line to the wall clock, once per run. A
    // reading at 12:00:05 that lies 5 s after m_runStart gives an origin of 12:00:00. If a replay
    // is on show, the first reading after it does this instead.
    if (!m_wallOriginSet && !replaying()) {
        m_wallOriginSet = true;
        m_chart->setWallOrigin(reading.wallTime - std::chrono::duration_cast<WallTime::duration>(
                                                      std::chrono::duration<double>(
                                                          reading.monotonicSeconds - m_runStart)));
    }
    m_chart->seriesChanged();
    m_meter.add(reading);
    showTotals();
    m_outputEvents->onReading(reading);
    emit readingTaken(reading);
    // What follows concerns the recording alone; a step meant for every reading belongs above this
    // line.
    if (!m_recorder.isOpen())
        return;
    // A poll begun before the recording was asked for belongs to the time before it.
    if (reading.monotonicSeconds < m_recordStart)
        return;
    // The row count is shown by a timer: a line that changed with every reading would cost a
    // repaint of its part of the page each time.
    if (!m_recorder.write(reading))
        recordingFailed();
}

void MonitorPage::onMiss(const PollMiss& miss, int inARow) {
    (void)inARow;
    // Counts the misses since the last Start, not those in a row, so a good reading in between
    // does not lower it.
    ++m_misses;
    showMisses();
    m_missed->setToolTip(qt(describeMiss(miss)));
    // No value for this poll: the plot leaves a gap, the readouts show they are old.
    m_series.breakTrace();
    m_chart->seriesChanged();
    setStale(true);
    emit readingMissed();
}

// The stopped poller is kept, and the next Start replaces it. Its stop reason is read only when it
// still exists and the port was not the cause.
void MonitorPage::onStopped(const PollMiss& last) {
    const bool portGone = last.outcome == QueryOutcome::PortClosed;
    endPolling(portGone || !m_poller ? QString::fromLatin1(kPortClosedText)
                                     : qt(pausedText(m_poller->stopReason())));
}

// The common end for each way polling can stop. It leaves m_poller to the caller, since onStopped
// still needs the reason from it, and keeps m_runStarted, so a later Start continues the same time
// line. The signal goes out last, when the page already shows the stopped state.
void MonitorPage::endPolling(const QString& status) {
    m_tick.stop();
    m_startButton->setText(QString::fromLatin1(kStartCaption));
    setStatus(status);
    setStale(true);
    m_series.breakTrace();
    emit pollingEnded();
}

// While polling, the run goes on with a new zero: cleared at 500 s, a reading at 500.5 s is
// plotted at 0.5 s. While stopped, the next Start sets the zero. Totals and recording are not
// touched.
void MonitorPage::onClear() {
    m_series.clear();
    m_runStarted = polling();
    m_runStart = m_clock->monotonicSeconds();
    startSetpoints();
    m_wallOriginSet = false;
    // The markers belong to the plot's time line, which starts again.
    m_markers.clear();
    // During a replay the markers on show are left alone; only the page's own list is emptied.
    if (!replaying())
        m_chart->setMarkers(m_markers);
    m_chart->seriesChanged();
}

// Meter and recorder follow even while stopped, but the status line then keeps its text. While
// polling, changing the interval of a running QTimer starts its wait again, so the next tick comes
// one full new interval after the change.
void MonitorPage::onIntervalChanged(int ms) {
    m_meter.setInterval(ms / 1000.0);
    m_recorder.setInterval(ms / 1000.0);
    if (!polling())
        return;
    m_tick.setInterval(tickMs());
    setStatus(qt(pollingText(ms)));
}

MonitorSettings MonitorPage::settings() const {
    MonitorSettings settings;
    settings.intervalMs = m_interval->value();
    settings.folder = m_folder.toStdString();
    settings.plotSpan = static_cast<int>(m_span->currentIndex());
    return settings;
}

// The spin box clamps an interval outside its range, and a plot span outside the table leaves the
// present one. Both go through the controls, so the connected handlers pass changes on to the
// meter, recorder and chart.
void MonitorPage::applySettings(const MonitorSettings& settings) {
    m_interval->setValue(settings.intervalMs);
    m_folder = QString::fromStdString(settings.folder);
    if (settings.plotSpan >= 0 && settings.plotSpan < static_cast<int>(std::size(kSpans)))
        m_span->setCurrentIndex(settings.plotSpan);
}

// The page keeps the clock's address, so the clock has to outlive its use here. Times of two
// clocks do not compare, hence series, run and totals start afresh. The remembered setpoints stay,
// since they carry no time. A speed of zero or less counts as 1.
void MonitorPage::setClock(const MonitorClock& clock, double speed) {
    stop();
    // stop() returns early when polling is off, yet a poller that stopped on its own may still be
    // there, made with the old clock.
    m_poller.reset();
    m_clock = &clock;
    m_speed = speed > 0.0 ? speed : 1.0;
    m_series.clear();
    m_setpoints.clear();
    m_runStarted = false;
    m_meter.reset(m_clock->wallNow(), m_clock->monotonicSeconds());
    m_resetAt.reset();
    showTotals();
    m_chart->seriesChanged();
}

int MonitorPage::intervalMs() const {
    return m_interval->value();
}

// Turns the interval, meant in the clock's time, into real milliseconds: 1000 ms at speed 4 gives
// 250. The floor of 1 matters at high speeds: 100 ms at speed 300 rounds to 0, and a QTimer of 0
// would fire on every pass of the event loop.
int MonitorPage::tickMs() const {
    return std::max(1, static_cast<int>(std::lround(m_interval->value() / m_speed)));
}

void MonitorPage::showReadout(const Reading& reading) {
    const MonitorReadouts shown = readoutsOf(reading);
    m_volts->setText(qt(shown.volts));
    m_amps->setText(qt(shown.amps));
    m_watts->setText(qt(shown.watts));
    m_mode->setText(qt(shown.mode));
}

// Disabling a label greys its text but keeps it, so the last values stay readable while marked as
// old.
void MonitorPage::setStale(bool stale) {
    for (QLabel* readout : {m_volts, m_amps, m_watts, m_mode})
        readout->setEnabled(!stale);
}

void MonitorPage::showMisses() {
    m_missed->setText(qt(missedText(m_misses)));
}

void MonitorPage::setStatus(const QString& text) {
    m_status->setText(text);
}

QString MonitorPage::statusText() const {
    return m_status->text();
}

void MonitorPage::buildTotals(QVBoxLayout* layout) {
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(6, 2, 6, 2);
    grid->setVerticalSpacing(0);
    grid->setHorizontalSpacing(QFontMetrics(font()).averageCharWidth() * 4);
    const auto total = [frame](const QString& name) {
        auto* label = new QLabel(QStringLiteral("-"), frame);
        QFont bigger = label->font();
        bigger.setPointSizeF(bigger.pointSizeF() * kTotalScale);
        label->setFont(bigger);
        label->setAccessibleName(name);
        label->setAutoFillBackground(true);
        return label;
    };
    const auto small = [frame](const QString& name) {
        auto* label = new QLabel(frame);
        label->setAccessibleName(name);
        label->setAutoFillBackground(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    m_energy = total(QStringLiteral("Energy"));
    m_charge = total(QStringLiteral("Charge"));
    m_since = small(QStringLiteral("Totals since"));
    m_resetButton = new QPushButton(QStringLiteral("Reset totals"), frame);
    m_resetButton->setAccessibleName(QStringLiteral("Reset totals"));
    m_voltsStats = small(QStringLiteral("Voltage statistics"));
    m_ampsStats = small(QStringLiteral("Current statistics"));
    m_wattsStats = small(QStringLiteral("Power statistics"));
    // One fixed-pitch font for the three statistics rows makes characters in the same position
    // line up. The style hint guides the choice of a substitute where no family of that name is
    // found.
    QFont fixed = m_voltsStats->font();
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFamily(QStringLiteral("monospace"));
    for (QLabel* stats : {m_voltsStats, m_ampsStats, m_wattsStats})
        stats->setFont(fixed);
    grid->addWidget(m_energy, 0, 0);
    grid->addWidget(m_charge, 0, 1);
    grid->addWidget(m_resetButton, 0, 2, Qt::AlignRight);
    grid->addWidget(m_since, 1, 0, 1, 3);
    grid->addWidget(m_voltsStats, 2, 0, 1, 3);
    grid->addWidget(m_ampsStats, 3, 0, 1, 3);
    grid->addWidget(m_wattsStats, 4, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    layout->addWidget(frame);
    // Fills the labels from the meter as it stands before any reading; it comes last because
    // showTotals writes to all six labels.
    showTotals();
}

// The reset time is passed as a pointer, null as long as the totals have not been reset by hand or
// after setClock has cleared it.
void MonitorPage::showTotals() {
    const MonitorTotals totals = totalsOf(m_meter, m_resetAt ? &*m_resetAt : nullptr);
    m_energy->setText(qt(totals.energy));
    m_charge->setText(qt(totals.charge));
    m_since->setText(qt(totals.since));
    m_voltsStats->setText(qt(totals.volts));
    m_ampsStats->setText(qt(totals.amps));
    m_wattsStats->setText(qt(totals.watts));
}

// The wall time is read once, so that the meter and the shown reset time agree. The meter also
// takes the monotonic time as its new start. Plot, run and recording go on unchanged.
void MonitorPage::resetTotals() {
    const WallTime now = m_clock->wallNow();
    m_meter.reset(now, m_clock->monotonicSeconds());
    m_resetAt = localTimeOf(now);
    showTotals();
}
