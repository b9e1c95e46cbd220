#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/monitor/monitor_clock.h"
#include "core/safety/envelope.h"
#include "core/sequence/queue_sequence_supply.h"
#include "core/sequence/sequence_runner.h"
#include "panels/sequence_table.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class MonitorPage;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

// The Sequence tab: a table of steps edited as text, read and written as the step file, and run
// by the core's SequenceRunner on the link's exchange queue. The whole table is read by the file's
// parser and checked against the supply's limits and the envelope before anything is sent; a
// refusal names the line and column and selects the cell. The Monitor's polls feed the runner
// (it starts polling when a run starts), each step change puts a marker on its plot, and a timer
// calls the runner when it is next due. A closed port, or polling that stopped, ends the run for
// good: it never goes on by itself.
class SequencePage : public QWidget, public LinkObserver, public SequenceListener {
    Q_OBJECT
public:
    using EnvelopeSource = std::function<Envelope()>;
    // The supply's voltage setpoint as the program knows it: where a first ramp starts.
    using VoltageSource = std::function<float()>;

    SequencePage(SupplyLink& link, ExchangeQueue& exchanges, MonitorPage& monitor,
                 EnvelopeSource envelope, VoltageSource voltage, QWidget* parent = nullptr);
    ~SequencePage() override;

    // The table, as rows of cell texts; setRows replaces it.
    SequenceRows rows() const;
    void setRows(const SequenceRows& rows);

    // Open... and Save... without their file dialogs; false, with the operator told, on failure.
    bool openFile(const QString& path);
    bool saveFile(const QString& path);
    void useBatteryTemplate(const QString& ccAmps, const QString& cvVolts, const QString& taperAmps,
                            const QString& timeout);

    // Run: false, with the operator told why, when the table is refused or the run cannot start.
    bool run();
    void pause();
    void resume();
    void stop();
    bool running() const { return m_runner && m_runner->running(); }
    bool paused() const { return m_runner && m_runner->state() == SequenceRunner::State::Paused; }
    // "At the end": false switches the output off (the default), true keeps the last setpoint.
    void setKeepAtEnd(bool keep);
    // How many times the whole list runs.
    void setRepeat(int times);
    std::optional<SequenceEnd> lastEnd() const { return m_lastEnd; }

    // The table row of the running step, or -1.
    int highlightedRow() const { return m_highlighted; }
    QString progressText() const;
    QString statusText() const;
    QTableWidget* table() const { return m_table; }
    QProgressBar* progressBar() const { return m_progress; }

    void onOpenChanged(bool open) override;
    void onStep(const SequenceMarker& marker) override;
    void onEnded(SequenceEnd end, const std::string& message) override;

signals:
    // A run started or ended.
    void runningChanged(bool running);

private:
    void buildControls();
    void addRow();
    void deleteRows();
    void moveRow(int by);
    void duplicateRow();
    void onOpen();
    void onSave();
    void onTemplate();
    void onReading(const Reading& reading);
    void onPollingEnded();
    void linkLost(const QString& why);
    void tick();
    void schedule();
    void showProgress();
    void highlight(int row);
    void showButtons();
    void refuse(const StepFileError& error);
    void setStatus(const QString& text);

    SupplyLink& m_link;
    ExchangeQueue& m_exchanges;
    MonitorPage& m_monitor;
    EnvelopeSource m_envelope;
    VoltageSource m_voltage;
    SystemMonitorClock m_clock;

    // The runner writes through the supply: it goes first.
    std::unique_ptr<QueueSequenceSupply> m_supply;
    std::unique_ptr<SequenceRunner> m_runner;
    std::optional<SequenceEnd> m_lastEnd;
    QTimer m_tick;
    QTimer m_progressTimer;
    int m_highlighted = -1;
    QString m_folder;

    QTableWidget* m_table = nullptr;
    QPushButton* m_runButton = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_resumeButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QList<QPushButton*> m_editButtons;
    QComboBox* m_atEnd = nullptr;
    QSpinBox* m_repeat = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressLabel = nullptr;
    QLabel* m_status = nullptr;
};
