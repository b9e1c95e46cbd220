#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "core/link/supply_state.h"
#include "core/monitor/csv_recorder.h"
#include "core/monitor/energy_meter.h"
#include "core/monitor/monitor_clock.h"
#include "core/monitor/poller.h"
#include "core/monitor/reading_series.h"
#include "core/monitor/recording_reader.h"
#include "core/monitor/setpoint_track.h"
#include "core/protocol/setpoint_write.h"
#include "core/protocol/supply_protocol.h"
#include "core/settings/monitor_settings.h"
#include "ui/widgets/strip_chart.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

class OutputEventsView;
class QComboBox;
class QVBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;

// How the supply is to be polled, asked for at each Start: the command set the program speaks
// and, for Modbus, the slave address and float byte order; or why polling cannot start.
struct MonitorProtocol {
    std::optional<ProtocolChoice> choice;
    std::string problem; // shown when there is no choice
};

// The Monitor tab: the supply's output polled at the operator's interval, shown as large
// readouts (V, I, P, CV/CC/OFF) and a live plot, and optionally recorded to a CSV file.
//
// A QTimer of the UI thread starts one poll per tick (none while the last one runs); the poller's
// queries go through the link's exchange queue like every other request, so nothing here ever
// waits for the supply. A poll without a reading is counted ("3 missed") and leaves a gap in the
// plot; after Poller's limit of misses in a row, or when the port closes, polling stops and the
// status line says why. Start resumes. Recording writes each reading as it comes through the
// recorder tavrin-cli uses; a write that fails stops the recording and tells the operator.
//
// Beside the readouts, the energy and charge delivered and the min, max and time-weighted mean of
// V, I and P since the run began or "Reset totals" (EnergyMeter). The plot can be explored (see
// StripChart), carries the operator's markers (also written into the recording), shows a recorded
// file instead of the live run ("Open recording...") and is saved as PNG. "Detach" moves the whole
// tab (readouts, controls and plot) into a resizable window of its own; closing that window, or
// "Attach" on the tab, puts it back. The window's place is kept in the settings.
//
// The plot also shows VSET and ISET where they are known: the setpoints read from the supply
// (setSupplyState) and every setpoint written to it since, whichever path wrote it (the page
// reads them out of the bytes sent). A closed port makes them unknown until read again.
class MonitorPage : public QWidget, public LinkObserver, public PollListener {
    Q_OBJECT
public:
    using ProtocolSource = std::function<MonitorProtocol()>;

    MonitorPage(SupplyLink& link, ExchangeQueue& exchanges, ProtocolSource protocol,
                QWidget* parent = nullptr);
    ~MonitorPage() override;

    // Start and Stop. start() polls at once; false, with the status line saying why, when the
    // port is closed or the protocol source has a problem.
    bool start();
    void stop();
    bool polling() const { return m_tick.isActive(); }
    // The poll interval the operator set.
    int intervalMs() const;

    // Records to the file (created or emptied); false, with the operator told, when it cannot be
    // opened. Polling starts too when it is not running.
    bool startRecording(const QString& path);
    void stopRecording();
    bool recording() const { return m_recorder.isOpen(); }

    // The command set the program speaks now, as Start would poll in it.
    MonitorProtocol currentProtocol() const { return m_protocol(); }
    // A row of the program's own at the top of the tab (it moves with the tab into a window).
    void addTopRow(QWidget* row);

    // The program switched between text commands and Modbus: polling in the old one stops.
    void protocolChanged();
    // The Modbus panel's float byte order changed: polls from now on read in the new one (the
    // poll under way ends in the old); when the protocol source has a problem with it, polling
    // stops and the status line says why.
    void floatOrderChanged();

    // What the settings file keeps; apply() sets the controls from it.
    MonitorSettings settings() const;
    void applySettings(const MonitorSettings& settings);

    // Benchmarks run a simulated hour in minutes: the clock runs `speed` times faster than real
    // time, and so does the poll timer. The clock must outlive the page; the program keeps the
    // system's clock at speed 1.
    void setClock(const MonitorClock& clock, double speed);

    const ReadingSeries& series() const { return m_series; }
    StripChart* chart() const { return m_chart; }
    // What happened to the output while it was polled (ONTIME, POWER, off by itself).
    OutputEventsView& outputEvents() const { return *m_outputEvents; }

    // What the supply was read to hold; the plot's setpoints start from it.
    void setSupplyState(const SupplyState& state);
    const SetpointTrack& setpoints() const { return m_setpoints; }
    // The setpoint as last read from the supply or written to it; nothing since the port closed.
    std::optional<float> knownSetpoint(Setpoint setpoint) const {
        return m_knownSetpoints[static_cast<std::size_t>(setpoint)];
    }

    // The totals of the run; "Reset totals" starts them again.
    const EnergyMeter& meter() const { return m_meter; }
    void resetTotals();

    // A marker at this moment with a short note, on the plot and in the recording's next row.
    void addMarker(const QString& note);
    const QList<PlotMarker>& markers() const { return m_markers; }

    // Shows a recorded CSV file in the plot instead of the live run; false, with the operator
    // told, when it cannot be read. Polling and recording go on meanwhile.
    bool openRecording(const QString& path);
    void closeRecording();
    bool replaying() const { return !m_replayPath.isEmpty(); }
    const ReadingSeries& replaySeries() const { return m_replaySeries; }

    // The Monitor in a window of its own, and back in the tab.
    void detach();
    void attach();
    bool detached() const { return m_window != nullptr; }
    // Where the Monitor's window is, or was last; the settings keep it.
    std::optional<MonitorWindow> windowPlace() const;
    void setWindowPlace(const std::optional<MonitorWindow>& place);
    QWidget* detachedWindow() const { return m_window; }
    // Polls since Start that gave no reading, and readings since Start.
    std::uint64_t misses() const { return m_misses; }
    std::uint64_t readings() const { return m_readings; }
    std::uint64_t recordedRows() const { return m_recorder.rows(); }
    QString statusText() const;

    void onOpenChanged(bool open) override;
    void onSent(std::span<const std::uint8_t> bytes) override;
    void onReading(const Reading& reading) override;
    void onMiss(const PollMiss& miss, int inARow) override;
    void onStopped(const PollMiss& last) override;

signals:
    // A recording started or stopped (the folder to remember may have changed).
    void recordingChanged(bool recording);
    // Every reading of the polls, after the tab has shown it (a running sequence judges its
    // conditions on the same readings).
    void readingTaken(const Reading& reading);
    // A poll that gave no reading.
    void readingMissed();
    // Polling stopped: the port closed, too many polls went unanswered, or Stop.
    void pollingEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTotals(QVBoxLayout* layout);
    void showTotals();
    void onAddMarker();
    void onOpenRecording();
    void onExport();
    void showReplayStatus();
    void buildControls();
    void onTick();
    void onStartStop();
    void onRecord();
    void onClear();
    void onIntervalChanged(int ms);
    void endPolling(const QString& status);
    void recordingFailed();
    void showReadout(const Reading& reading);
    void setpointKnown(Setpoint setpoint, float value);
    // A new run's setpoints: what is known now, from its second 0.
    void startSetpoints();
    void setStale(bool stale);
    void showRecording();
    void showMisses();
    void setStatus(const QString& text);
    int tickMs() const;
    std::unique_ptr<Poller> makePoller(const ProtocolChoice& protocol);

    SupplyLink& m_link;
    ExchangeQueue& m_exchanges;
    ProtocolSource m_protocol;
    SystemMonitorClock m_systemClock;
    const MonitorClock* m_clock = &m_systemClock;
    double m_speed = 1.0;

    std::unique_ptr<Poller> m_poller;
    QTimer m_tick;
    ReadingSeries m_series;
    SetpointTrack m_setpoints;
    SetpointWatch m_setpointWatch;
    std::array<std::optional<float>, kAllSetpoints.size()> m_knownSetpoints{};
    bool m_runStarted = false;
    double m_runStart = 0.0;
    std::uint64_t m_misses = 0;
    std::uint64_t m_readings = 0;
    CsvRecorder m_recorder;
    QTimer m_recordingShown;
    QString m_recordPath;
    double m_recordStart = 0.0; // on the monitor clock
    QString m_folder;

    QLabel* m_volts = nullptr;
    QLabel* m_amps = nullptr;
    QLabel* m_watts = nullptr;
    QLabel* m_mode = nullptr;
    QSpinBox* m_interval = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_recordButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QComboBox* m_span = nullptr;
    QLabel* m_missed = nullptr;
    StripChart* m_chart = nullptr;
    OutputEventsView* m_outputEvents = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_recordStatus = nullptr;

    EnergyMeter m_meter;
    std::optional<LocalTime> m_resetAt;
    bool m_wallOriginSet = false;
    QList<PlotMarker> m_markers;
    QLabel* m_energy = nullptr;
    QLabel* m_charge = nullptr;
    QLabel* m_since = nullptr;
    QLabel* m_voltsStats = nullptr;
    QLabel* m_ampsStats = nullptr;
    QLabel* m_wattsStats = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_liveButton = nullptr;
    QPushButton* m_markerButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_detachButton = nullptr;

    ReadingSeries m_replaySeries;
    QString m_replayPath;
    QList<PlotMarker> m_replayMarkers;
    QLabel* m_replayStatus = nullptr;

    // Everything the tab shows lives in m_body, which moves into m_window when detached; the tab
    // then shows m_attachNote.
    QWidget* m_body = nullptr;
    QWidget* m_attachNote = nullptr;
    QWidget* m_window = nullptr;
    std::optional<MonitorWindow> m_windowPlace;
};
