/*
 * Lets the operator edit a list of supply steps in a table, load and save it as text, and run it
 * on the supply. Saving and running both turn the rows into text and parse that, so an error's
 * line and column lead back to a cell. During a run, Monitor readings and a single-shot tick drive
 * the runner, and schedule() sets the next tick after each of them. The runner calls back into
 * onStep() and onEnded(), which update the page. A failed write, a closed port or ended polling
 * all end the run through linkLost().
 */
#include "ui/sequence_page.h"

#include "core/link/supply_query.h"
#include "core/sequence/sequence_check.h"
#include "core/sequence/step_file.h"
#include "core/text/number_text.h"
#include "ui/monitor_page.h"
#include "ui/widgets/warning_box.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Far larger than any step list a person writes; a bound on what is read into memory.
constexpr qint64 kLargestSequenceFile = 16 * 1024 * 1024;
// The runner is looked at at least this often while it runs (writes waiting for the line).
constexpr int kLongestTickMs = 250;
// Refreshes the progress display only; the runner's own timing hangs on m_tick.
constexpr int kProgressMs = 250;
constexpr int kMostPasses = 1000000;
const QColor kRunningRow(255, 230, 140);

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// "4.2 s", "12 min 05 s", "3 h 02 min".
QString durationText(double seconds) {
    // A negative time is shown as "0.0 s".
    seconds = std::max(0.0, seconds);
    if (seconds < 60.0)
        return QStringLiteral("%1 s").arg(seconds, 0, 'f', 1);
    // Fractions are dropped from here on: 725.9 s becomes 725, which is 12 min and 725 % 60 = 5,
    // shown as "12 min 05 s".
    const auto whole = static_cast<long long>(seconds);
    if (whole < 3600)
        return QStringLiteral("%1 min %2 s")
            .arg(whole / 60)
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    // Seconds are dropped too: 10925 s is 3 h with 125 s over, and 125 / 60 gives "3 h 02 min".
    return QStringLiteral("%1 h %2 min")
        .arg(whole / 3600)
        .arg((whole % 3600) / 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// The controls are built first because showButtons() and the connected slots use them. The link
// must outlive the page, as the destructor still calls it to take the page off its observers.
SequencePage::SequencePage(SupplyLink& link, ExchangeQueue& exchanges, MonitorPage& monitor,
                           EnvelopeSource envelope, VoltageSource voltage, QWidget* parent)
    : QWidget(parent), m_link(link), m_exchanges(exchanges), m_monitor(monitor),
      m_envelope(std::move(envelope)), m_voltage(std::move(voltage)) {
    buildControls();
    // Single-shot, because the time to the next due moment differs from call to call; schedule()
    // starts it anew each time.
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &SequencePage::tick);
    m_progressTimer.setInterval(kProgressMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &SequencePage::showProgress);
    connect(&m_monitor, &MonitorPage::readingTaken, this, &SequencePage::onReading);
    connect(&m_monitor, &MonitorPage::pollingEnded, this, &SequencePage::onPollingEnded);
    m_link.addObserver(this);
    showButtons();
}

SequencePage::~SequencePage() {
    // Taken off first, so that a port closing later cannot call into a page that is being
    // destroyed.
    m_link.removeObserver(this);
    // Nothing more is written: the window's own close rules (the output off) apply.
    m_runner.reset();
    // Goes after the runner, which was built on a reference to it.
    m_supply.reset();
}

void SequencePage::buildControls() {
    auto* layout = new QVBoxLayout(this);

    auto* fileRow = new QHBoxLayout;
    auto* open = new QPushButton(QStringLiteral("&Open..."));
    auto* save = new QPushButton(QStringLiteral("&Save..."));
    auto* battery = new QPushButton(QStringLiteral("&Battery charge..."));
    battery->setToolTip(QStringLiteral("Fill the table with a battery charge: constant current, "
                                       "then constant voltage until the current tapers"));
    connect(open, &QPushButton::clicked, this, &SequencePage::onOpen);
    connect(save, &QPushButton::clicked, this, &SequencePage::onSave);
    connect(battery, &QPushButton::clicked, this, &SequencePage::onTemplate);
    fileRow->addWidget(open);
    fileRow->addWidget(save);
    fileRow->addWidget(battery);
    fileRow->addStretch();
    layout->addLayout(fileRow);

    // The columns follow kSequenceColumns, and rows() and setRows() use the column number directly
    // as the index into a row's cells, so the order must stay the same in all three.
    m_table = new QTableWidget(0, static_cast<int>(kSequenceColumns.size()));
    QStringList header;
    for (const std::string_view column : kSequenceColumns)
        header << QString::fromLatin1(column.data(), static_cast<int>(column.size()));
    m_table->setHorizontalHeaderLabels(header);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    m_table->setAccessibleName(QStringLiteral("Steps"));
    m_table->setToolTip(QStringLiteral(
        "One step per row. Times are seconds or carry a unit (500ms, 20min, 3h); "
        "until: I<x, I>x, V<x, V>x, CC, CV, Ah>=x, Wh>=x; repeat: N on a group's first row, "
        "end on its last"));
    layout->addWidget(m_table, 1);

    auto* editRow = new QHBoxLayout;
    // Besides creating the button, this puts it into m_editButtons, the list that showButtons()
    // disables during a run. The slot may be a member function or a lambda.
    const auto editButton = [&](const char* caption, auto slot) {
        auto* button = new QPushButton(QString::fromLatin1(caption));
        connect(button, &QPushButton::clicked, this, slot);
        editRow->addWidget(button);
        m_editButtons << button;
    };
    editButton("&Add row", &SequencePage::addRow);
    editButton("&Delete", &SequencePage::deleteRows);
    editButton("U&p", [this] { moveRow(-1); });
    editButton("Do&wn", [this] { moveRow(1); });
    editButton("Dupli&cate", &SequencePage::duplicateRow);
    editRow->addStretch();
    layout->addLayout(editRow);

    auto* runRow = new QHBoxLayout;
    auto* atEndLabel = new QLabel(QStringLiteral("At the &end:"));
    m_atEnd = new QComboBox;
    // The order of the two entries carries meaning: setKeepAtEnd(), run() and onEnded() take index
    // 1 as "keep" and index 0 as "output off".
    m_atEnd->addItem(QStringLiteral("Output off"));
    m_atEnd->addItem(QStringLiteral("Keep the last setpoint"));
    atEndLabel->setBuddy(m_atEnd);
    auto* repeatLabel = new QLabel(QStringLiteral("Run the list &N times:"));
    m_repeat = new QSpinBox;
    m_repeat->setRange(1, kMostPasses);
    repeatLabel->setBuddy(m_repeat);
    m_runButton = new QPushButton(QStringLiteral("&Run"));
    m_pauseButton = new QPushButton(QStringLiteral("Pa&use"));
    m_resumeButton = new QPushButton(QStringLiteral("Resu&me"));
    m_stopButton = new QPushButton(QStringLiteral("S&top"));
    connect(m_runButton, &QPushButton::clicked, this, [this] { run(); });
    connect(m_pauseButton, &QPushButton::clicked, this, &SequencePage::pause);
    connect(m_resumeButton, &QPushButton::clicked, this, &SequencePage::resume);
    connect(m_stopButton, &QPushButton::clicked, this, &SequencePage::stop);
    runRow->addWidget(atEndLabel);
    runRow->addWidget(m_atEnd);
    runRow->addWidget(repeatLabel);
    runRow->addWidget(m_repeat);
    runRow->addStretch();
    runRow->addWidget(m_runButton);
    runRow->addWidget(m_pauseButton);
    runRow->addWidget(m_resumeButton);
    runRow->addWidget(m_stopButton);
    layout->addLayout(runRow);

    m_progress = new QProgressBar;
    // A range of 0 to 1 with value 0 draws an empty bar; a range of 0 to 0 would show Qt's moving
    // busy indicator instead.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progressLabel = new QLabel;
    m_status = new QLabel;
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_progress);
    layout->addWidget(m_progressLabel);
    layout->addWidget(m_status);
}

SequenceRows SequencePage::rows() const {
    SequenceRows rows(static_cast<std::size_t>(m_table->rowCount()));
    for (int r = 0; r < m_table->rowCount(); ++r) {
        for (int c = 0; c < m_table->columnCount(); ++c) {
            // A cell that was never filled, as in a row just added, has no item; its entry then
            // keeps its initial value.
            if (const QTableWidgetItem* item = m_table->item(r, c))
                rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] =
                    item->text().trimmed().toStdString();
        }
    }
    return rows;
}

void SequencePage::setRows(const SequenceRows& rows) {
    // Cleared while the old rows still exist. If m_highlighted kept an old row number, highlight()
    // would take a new row of that number as already painted and skip it.
    highlight(-1);
    m_table->setRowCount(0);
    m_table->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < m_table->rowCount(); ++r) {
        for (int c = 0; c < m_table->columnCount(); ++c)
            m_table->setItem(r, c,
                             new QTableWidgetItem(qt(
                                 rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)])));
    }
}

void SequencePage::addRow() {
    // The new row goes below the current one, or to the end when there is none: with row 2 current
    // it becomes row 3, and in an empty table row 0.
    const int at = m_table->currentRow() < 0 ? m_table->rowCount() : m_table->currentRow() + 1;
    m_table->insertRow(at);
    m_table->setCurrentCell(at, std::max(0, m_table->currentColumn()));
}

void SequencePage::deleteRows() {
    QList<int> doomed;
    // The selection lists cells, not rows, so a row with several selected cells is entered several
    // times here.
    for (const QModelIndex& index : m_table->selectionModel()->selectedIndexes())
        doomed << index.row();
    // Without a selection the current row is the one deleted.
    if (doomed.isEmpty() && m_table->currentRow() >= 0)
        doomed << m_table->currentRow();
    // Sorted, freed of duplicates and then removed from the bottom up, because removing a row
    // shifts those below it. Cells in rows 3, 1 and 1 give 1 and 3; row 3 goes first, so row 1
    // still has its number.
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        m_table->removeRow(*it);
}

void SequencePage::moveRow(int by) {
    const int from = m_table->currentRow();
    const int to = from + by;
    // Both ends need checking: from row 0 a move up gives -1, and without a current row a move
    // down would give 0, which looks like a valid target.
    if (from < 0 || to < 0 || to >= m_table->rowCount())
        return;
    const int column = m_table->currentColumn();
    for (int c = 0; c < m_table->columnCount(); ++c) {
        // takeItem hands ownership to the caller and leaves the cell empty, so both items are
        // taken out before either is put back; setItem would delete an item still in its way.
        QTableWidgetItem* a = m_table->takeItem(from, c);
        QTableWidgetItem* b = m_table->takeItem(to, c);
        m_table->setItem(to, c, a);
        m_table->setItem(from, c, b);
    }
    // The selection point follows the moved row, so repeated clicks carry the same row further.
    m_table->setCurrentCell(to, std::max(0, column));
}

void SequencePage::duplicateRow() {
    const int from = m_table->currentRow();
    if (from < 0)
        return;
    // Inserting below leaves the number of the source row unchanged for the copy loop.
    m_table->insertRow(from + 1);
    for (int c = 0; c < m_table->columnCount(); ++c) {
        // Copies the text alone, so a highlight on the source row does not come along.
        if (const QTableWidgetItem* item = m_table->item(from, c))
            m_table->setItem(from + 1, c, new QTableWidgetItem(item->text()));
    }
    m_table->setCurrentCell(from + 1, std::max(0, m_table->currentColumn()));
}

// Returns false with the table unchanged when the file cannot be opened, is too large or does not
// parse.
bool SequencePage::openFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showWarning(this, path + QStringLiteral(": cannot be read."));
        return false;
    }
    // Checked before readAll(), which would take the whole file into memory.
    if (file.size() > kLargestSequenceFile) {
        showWarning(this, path + QStringLiteral(": larger than a sequence file can be (16 MiB)."));
        return false;
    }
    const QByteArray bytes = file.readAll();
    // The parser gets a view into bytes, not a copy, so bytes has to stay alive and unchanged
    // during the call.
    const StepFileParse parse =
        parseStepFile(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!parse.file) {
        showWarning(this, path + QStringLiteral(": ") + qt(describeError(parse.error)));
        return false;
    }
    // Reached only after the whole file has parsed, so a refused file does not cost the operator
    // the current table.
    setRows(sequenceRowsOf(*parse.file));
    m_folder = QFileInfo(path).absolutePath();
    setStatus(QStringLiteral("Opened %1: %2 steps.")
                  .arg(QFileInfo(path).fileName())
                  .arg(parse.file->steps.size()));
    return true;
}

// The table is parsed before the file is opened, as opening truncates it: a table with a bad cell
// is refused while the old file is still whole. The envelope is not consulted here, so a list
// beyond the present limits can be saved.
bool SequencePage::saveFile(const QString& path) {
    const SequenceRows table = rows();
    const std::string text = sequenceTableText(table);
    const StepFileParse parse = parseStepFile(text);
    if (!parse.file) {
        refuse(parse.error);
        return false;
    }
    QFile file(path);
    // QFile buffers what it is given, so a full count from write() does not prove that the data
    // went out; flush() brings such an error to light.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.flush()) {
        showWarning(this, path + QStringLiteral(": cannot be written."));
        return false;
    }
    m_folder = QFileInfo(path).absolutePath();
    setStatus(QStringLiteral("Saved %1.").arg(QFileInfo(path).fileName()));
    return true;
}

void SequencePage::onOpen() {
    // Cancelling the dialog gives an empty path, and the table stays as it is.
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Open sequence"), m_folder,
                                     QStringLiteral("Sequence files (*.csv);;All files (*)"));
    if (!path.isEmpty())
        openFile(path);
}

void SequencePage::onSave() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save sequence"), m_folder,
                                     QStringLiteral("Sequence files (*.csv);;All files (*)"));
    if (!path.isEmpty())
        saveFile(path);
}

// Passes the four fields on as trimmed text without checking them here; saveFile() and run() parse
// the rows that result. The whole table is replaced.
void SequencePage::useBatteryTemplate(const QString& ccAmps, const QString& cvVolts,
                                      const QString& taperAmps, const QString& timeout) {
    setRows(batteryChargeRows(ccAmps.trimmed().toStdString(), cvVolts.trimmed().toStdString(),
                              taperAmps.trimmed().toStdString(), timeout.trimmed().toStdString()));
}

void SequencePage::onTemplate() {
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Battery charge"));
    auto* form = new QFormLayout(&dialog);
    auto* cc = new QLineEdit(QStringLiteral("1.000"));
    auto* cv = new QLineEdit(QStringLiteral("4.20"));
    auto* taper = new QLineEdit(QStringLiteral("0.050"));
    auto* timeout = new QLineEdit(QStringLiteral("3h"));
    form->addRow(QStringLiteral("CC &current (A):"), cc);
    form->addRow(QStringLiteral("CV &voltage (V):"), cv);
    form->addRow(QStringLiteral("&Taper current (A):"), taper);
    form->addRow(QStringLiteral("Time&out:"), timeout);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Neither button checks the fields; OK only ends exec() with Accepted, and the texts are read
    // while the dialog still exists.
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() == QDialog::Accepted)
        useBatteryTemplate(cc->text(), cv->text(), taper->text(), timeout->text());
}

// For errors found in the table's own text: the line and column are looked up in the current rows,
// and the cell found becomes the current one. openFile() does not come here, since its error
// refers to the file and not to the table on show. The message says that nothing was sent, so it
// must not be used once a runner has started.
void SequencePage::refuse(const StepFileError& error) {
    if (const auto cell = sequenceCellAt(rows(), error.line, error.column))
        m_table->setCurrentCell(cell->row, cell->column);
    const QString text = QStringLiteral("The sequence was refused, %1; nothing was sent.")
                             .arg(qt(describeError(error)));
    setStatus(text);
    showWarning(this, text);
}

void SequencePage::setKeepAtEnd(bool keep) {
    m_atEnd->setCurrentIndex(keep ? 1 : 0);
}

// The spin box holds the value to its range, so 0 becomes 1.
void SequencePage::setRepeat(int times) {
    m_repeat->setValue(times);
}

// Starts a run of the table as it stands. Whatever can refuse it is checked before the old runner
// is dropped and a new one built, and each refusal returns false with a message, except when a run
// is already on. True means that the runner was started, even if it ended within start().
bool SequencePage::run() {
    if (running())
        return false;
    const StepFileParse parse = parseStepFile(sequenceTableText(rows()));
    if (!parse.file) {
        refuse(parse.error);
        return false;
    }
    if (parse.file->steps.empty()) {
        showWarning(this, QStringLiteral("The table has no steps."));
        return false;
    }
    // Fetched once, so the limits the steps are checked against are the same ones the runner is
    // given.
    const Envelope envelope = m_envelope();
    if (const std::optional<StepFileError> refusal = checkSequence(*parse.file, envelope)) {
        refuse(*refusal);
        return false;
    }
    if (!m_link.isOpen()) {
        showWarning(this, QStringLiteral("The port is closed; nothing was sent."));
        return false;
    }
    // The run speaks the Monitor's command set, since both work on the same supply; without one,
    // the Monitor's own explanation is shown.
    const MonitorProtocol protocol = m_monitor.currentProtocol();
    if (!protocol.choice) {
        showWarning(this, qt(protocol.problem));
        return false;
    }
    // The runner judges its conditions on the Monitor's readings.
    if (!m_monitor.polling() && !m_monitor.start()) {
        showWarning(this, QStringLiteral("The supply cannot be polled: ") + m_monitor.statusText());
        return false;
    }

    // The previous runner lives on until here, because onEnded() is called from inside it and
    // cannot delete it. It goes before the supply it refers to.
    m_tick.stop();
    m_runner.reset();
    m_supply.reset();
    m_lastEnd.reset();
    // A write that fails ends the run as a lost link, once the runner is out of its call.
    m_supply = std::make_unique<QueueSequenceSupply>(
        m_exchanges, *protocol.choice, QueryTiming{}.replyTimeout, [this](const std::string& why) {
            const QString text = qt(why);
            // Kept only for the comparison below, which ties a failure to the run it happened in;
            // the pointer is not followed.
            const SequenceRunner* runner = m_runner.get();
            QTimer::singleShot(0, this, [this, runner, text] {
                if (m_runner.get() == runner)
                    linkLost(text);
            });
        });
    SequenceOptions options;
    options.keepAtEnd = m_atEnd->currentIndex() == 1;
    options.repeat = m_repeat->value();
    options.envelope = envelope;
    // Milliseconds to seconds, divided as a double: 500 ms gives 0.5, where an integer division
    // would give 0.
    options.readingInterval = m_monitor.settings().intervalMs / 1000.0;
    // Stored in m_runner before start() is called, because the callbacks go to this page and
    // onStep() reads m_runner.
    m_runner = std::make_unique<SequenceRunner>(*parse.file, options, m_clock, *m_supply, *this);
    m_progress->setRange(0, static_cast<int>(parse.file->steps.size()));
    m_progress->setTextVisible(true);
    // The status and the edit lock are set before start(), since the run may end inside that call.
    // Set afterwards, they would overwrite the closing text from onEnded() and leave the table
    // locked.
    setStatus(QStringLiteral("Running."));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_runner->start(m_voltage());
    showButtons();
    // A run that ended within start() gets no timers and no runningChanged(true).
    if (running()) {
        m_progressTimer.start();
        schedule();
        emit runningChanged(true);
    }
    return true;
}

void SequencePage::pause() {
    if (!running() || paused())
        return;
    m_runner->pause();
    setStatus(QStringLiteral("Paused: the setpoints and the output stand as they are."));
    // The due time is asked for again, as the one set before the pause may no longer hold.
    schedule();
    showButtons();
    // Shows "(paused)" at once instead of at the next refresh.
    showProgress();
}

void SequencePage::resume() {
    if (!paused())
        return;
    m_runner->resume();
    setStatus(QStringLiteral("Running."));
    schedule();
    showButtons();
}

// Only tells the runner; the status, timers and table are put back in onEnded().
void SequencePage::stop() {
    if (running())
        m_runner->stop();
}

// The common way out for a failed write, a closed port and ended polling. One cause often brings
// the next, so a call that finds no run going does nothing.
void SequencePage::linkLost(const QString& why) {
    if (running())
        m_runner->linkLost(why.toStdString());
}

void SequencePage::onOpenChanged(bool open) {
    if (!open)
        linkLost(QStringLiteral("the port closed"));
}

void SequencePage::onPollingEnded() {
    // Without readings no condition can be judged: the run ends as if the link were gone.
    if (running())
        linkLost(QStringLiteral("the readings stopped (%1)").arg(m_monitor.statusText()));
}

void SequencePage::onReading(const Reading& reading) {
    if (!running())
        return;
    m_runner->onReading(reading);
    // The reading may have moved the runner on to another step, so the earlier due time is
    // replaced.
    schedule();
}

void SequencePage::tick() {
    if (!running())
        return;
    m_runner->tick();
    schedule();
}

// Sets the tick for the runner's next due time and must follow each call that can change it.
// Without a run or a due time the tick is stopped.
void SequencePage::schedule() {
    const std::optional<double> due = running() ? m_runner->nextDue() : std::nullopt;
    if (!due) {
        m_tick.stop();
        return;
    }
    // Rounded up so that the tick does not come just before the due time: 12.3 ms gives 13. An
    // overdue time is raised to 0 and fires at once, while 5000 ms is cut to 250, after which
    // tick() looks again.
    const double ms = std::ceil((*due - m_clock.monotonicSeconds()) * 1000.0);
    m_tick.start(static_cast<int>(std::clamp(ms, 0.0, static_cast<double>(kLongestTickMs))));
}

void SequencePage::onStep(const SequenceMarker& marker) {
    const std::size_t index = m_runner->stepIndex();
    const std::vector<SequenceStep>& steps = m_runner->file().steps;
    // Row r of the table is line r + 2 of its text.
    highlight(index < steps.size() ? steps[index].line - 2 : -1);
    m_monitor.addMarker(QStringLiteral("step %1/%2 line %3: %4")
                            .arg(marker.step)
                            .arg(marker.steps)
                            .arg(marker.line)
                            .arg(qt(marker.set)));
    showProgress();
}

// Called by the runner from within one of its own calls, possibly start(), so the runner must not
// be deleted here. The timers, highlight, status and edit lock are put back at once; buttons,
// signal and message box wait for the event loop.
void SequencePage::onEnded(SequenceEnd end, const std::string& message) {
    m_lastEnd = end;
    m_tick.stop();
    m_progressTimer.stop();
    highlight(-1);
    const bool keep = m_atEnd->currentIndex() == 1;
    QString text = QStringLiteral("Run %1").arg(qt(std::string(sequenceEndName(end))));
    if (!message.empty())
        text += QStringLiteral(": ") + qt(message);
    // After a lost link the text makes no statement about the output.
    if (end == SequenceEnd::LinkLost)
        text += QStringLiteral("; it does not go on by itself.");
    else
        text += keep ? QStringLiteral("; the last setpoint stands.")
                     : QStringLiteral("; output switched off.");
    setStatus(text);
    m_table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // Out of the runner's call before anything else happens.
    QTimer::singleShot(0, this, [this, end, text] {
        // The buttons and the listeners to runningChanged can lead to a new run, which deletes
        // this runner; by now it is no longer on the call stack.
        showButtons();
        emit runningChanged(false);
        // A window on its way out has no one to tell.
        if (end != SequenceEnd::Completed && end != SequenceEnd::Stopped && window()->isVisible())
            showWarning(this, text);
    });
}

QString SequencePage::progressText() const {
    return m_progressLabel->text();
}

QString SequencePage::statusText() const {
    return m_status->text();
}

void SequencePage::showProgress() {
    if (!m_runner)
        return;
    const SequenceMarker& m = m_runner->marker();
    m_progress->setValue(m.step);
    m_progress->setFormat(QStringLiteral("%1 of %2").arg(m.step).arg(m.steps));
    QString text = QStringLiteral("Step %1 of %2 (line %3)").arg(m.step).arg(m.steps).arg(m.line);
    if (m.passes > 1)
        text += QStringLiteral(", pass %1 of %2").arg(m.pass).arg(m.passes);
    if (m.groupPasses > 0)
        text += QStringLiteral(", repeat %1 of %2").arg(m.groupPass).arg(m.groupPasses);
    if (running()) {
        text += QStringLiteral(", %1 in the step").arg(durationText(m_runner->secondsInStep()));
        // Without a value the text gives only the time spent in the step.
        if (const std::optional<double> left = m_runner->secondsLeftInStep())
            text += (m_runner->leftIsUpperBound() ? QStringLiteral(", at most %1 left")
                                                  : QStringLiteral(", %1 left"))
                        .arg(durationText(*left));
        if (paused())
            text += QStringLiteral(" (paused)");
    }
    m_progressLabel->setText(text);
}

void SequencePage::highlight(int row) {
    if (row == m_highlighted)
        return;
    // Rows outside the table are passed over, so -1 means no row, and an old row that has since
    // been removed does no harm.
    const auto paint = [this](int r, const QBrush& brush) {
        if (r < 0 || r >= m_table->rowCount())
            return;
        for (int c = 0; c < m_table->columnCount(); ++c) {
            QTableWidgetItem* item = m_table->item(r, c);
            // A background belongs to an item, so an empty cell is given one first.
            if (item == nullptr) {
                item = new QTableWidgetItem;
                m_table->setItem(r, c, item);
            }
            item->setBackground(brush);
        }
    };
    paint(m_highlighted, QBrush());
    m_highlighted = row;
    paint(row, QBrush(kRunningRow));
    // Relies on the painting above, which has made sure that column 0 has an item to scroll to.
    if (row >= 0 && row < m_table->rowCount())
        m_table->scrollToItem(m_table->item(row, 0));
}

// Derives the controls' state from running() and paused() alone, so it has to be called after each
// change of either. A paused run still counts as running: Resume and Stop are enabled, while the
// row buttons and run options stay disabled.
void SequencePage::showButtons() {
    const bool busy = running();
    m_runButton->setEnabled(!busy);
    m_pauseButton->setEnabled(busy && !paused());
    m_resumeButton->setEnabled(paused());
    m_stopButton->setEnabled(busy);
    m_atEnd->setEnabled(!busy);
    m_repeat->setEnabled(!busy);
    for (QPushButton* button : m_editButtons)
        button->setEnabled(!busy);
}

void SequencePage::setStatus(const QString& text) {
    m_status->setText(text);
}
