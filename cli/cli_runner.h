#pragma once

#include "cli_limits.h"
#include "cli_options.h"
#include "exit_codes.h"
#include "interrupt_watch.h"

#include "core/link/exchange_queue.h"
#include "core/link/float_order_check.h"
#include "core/link/link_loop.h"
#include "core/link/supply_link.h"
#include "core/link/supply_query.h"
#include "core/link/supply_state.h"
#include "core/link/traffic_log.h"
#include "core/monitor/csv_recorder.h"
#include "core/monitor/energy_meter.h"
#include "core/monitor/poller.h"
#include "core/protocol/modbus_frame.h"
#include "core/safety/envelope.h"
#include "core/safety/output_guard.h"
#include "core/sequence/step_file.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>

// Runs the commands of one tavrin-cli call over one opened port: results on `out`, errors (one
// line each, naming the port and the cause) and --verbose traffic on `err`. Returns the exit code
// of the first failure, or kExitOk.
class CliRunner : private PollListener {
public:
    CliRunner(const CliOptions& options, std::ostream& out, std::ostream& err);
    ~CliRunner();
    CliRunner(const CliRunner&) = delete;
    CliRunner& operator=(const CliRunner&) = delete;

    ExitCode run();

private:
    ExitCode fail(ExitCode code, const std::string& message);
    ExitCode findPort();
    ExitCode openPort();
    ExitCode execute(const CliCommand& command);
    // Before the first command of a run that sets something: what the supply holds, on standard
    // error with --verbose; a state that cannot be read is said always, and the run goes on.
    ExitCode readStateFirst();

    // One handler per command, each in its own file (set and output in set_command.cpp).
    ExitCode listPorts(const CliCommand& command);
    ExitCode limits(const CliCommand& command);
    ExitCode set(const CliCommand& command);
    ExitCode output(const CliCommand& command);
    ExitCode get(const CliCommand& command);
    ExitCode send(const CliCommand& command);
    ExitCode monitor(const CliCommand& command);
    // The network face (serve_command.cpp).
    ExitCode serve(const CliCommand& command);
    // Sequences (run_command.cpp): the file read and judged before the port opens, then run.
    ExitCode loadSequence();
    ExitCode runSequence(const CliCommand& command);

    // Safety (cli_safety.cpp): the envelope in force, the voltage set at RAMP, the output switched
    // off when a long run ends badly (OFFONEXIT), and the events of the output watch.
    Envelope envelope() const;
    bool ramps(const CliCommand& command) const;
    ExitCode rampVoltage(const CliCommand& command, const Envelope& envelope);
    void switchOffOnExit();
    void printEvent(const OutputEvent& event);

    // Before a register write, and before any float is read under --order auto: confirms the
    // Modbus byte order (or finds it), so that nothing is written in an order the supply does not
    // use. Once per call and order.
    ExitCode confirmOrder(const CliCommand& command);
    // Writes a text command, which awaits nothing.
    ExitCode sendText(const std::u16string& command);
    // Sends a 05H or 10H frame and checks the supply's echo.
    ExitCode writeModbus(const CliCommand& command, const ModbusFrame& frame);
    ExitCode queryFailed(const CliCommand& command, const QueryResult& result);
    // Runs the link until done() or the run is interrupted; false if neither came in time.
    bool runUntil(const std::function<bool()>& done);
    void print(const std::string& line);

    void onReading(const Reading& reading) override;
    void onMiss(const PollMiss& miss, int inARow) override;

    const CliOptions& m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    std::string m_port;
    // The command set; under --order auto its byte order is the one found.
    ProtocolChoice m_protocol;
    bool m_orderFound = false;
    // The operator's envelope, read before anything is sent.
    Envelope m_envelope;
    // What the supply held when the run began; unread until readStateFirst.
    SupplyState m_stateAtStart;

    // The loop outlives the link, the link its queue and its observers, and the loop the watch
    // that wakes it.
    LinkLoop m_loop;
    std::unique_ptr<SupplyLink> m_link;
    std::unique_ptr<ExchangeQueue> m_queue;
    std::unique_ptr<FloatOrderCheck> m_orderCheck;
    std::unique_ptr<TrafficLog> m_traffic;
    InterruptWatch m_interrupt;

    // The monitor that runs.
    const CliCommand* m_monitor = nullptr;
    CsvRecorder m_csv;
    // Energy and charge since the monitor began, printed with every reading.
    EnergyMeter m_meter;
    double m_monitorStart = 0.0; // on the monitor clock
    long m_monitorReadings = 0;
    bool m_csvFailed = false;
    PollMiss m_lastMiss;
    // Watches the output while the monitor runs.
    OutputGuard* m_guard = nullptr;

    // The sequence of a run command, read and checked; while it runs, where readings go.
    std::optional<StepFile> m_sequence;
    std::function<void(const Reading&)> m_sequenceReadings;
};
