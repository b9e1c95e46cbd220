#pragma once

#include "sim/ascii_protocol.h"
#include "sim/byte_log.h"
#include "sim/flood_source.h"
#include "sim/modbus_slave.h"
#include "sim/output_queue.h"
#include "sim/profile_clock.h"
#include "sim/sim_options.h"
#include "sim/supply_model.h"
#include "sim/wire_framer.h"

#include <chrono>
#include <memory>
#include <string>

// The simulated supply on a pseudo-terminal: opens the pty, then reads, frames, answers
// and injects the faults the options ask for, until a byte arrives on the stop fd.
class SimServer {
public:
    using Clock = std::chrono::steady_clock;

    explicit SimServer(const SimOptions& options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Opens the pty (raw, our own slave end kept open so the peer never sees a hang-up),
    // the log and the symlink. False with a reason in error.
    bool open(std::string& error);
    const std::string& portName() const { return m_portName; }

    // Serves until stopFd becomes readable.
    void run(int stopFd);

    // One line: bytes in and out, commands, ignored lines, frames, drops.
    std::string summary() const;

private:
    // Brings the model's load profile to this moment before a request is taken in.
    void advanceModel(Clock::time_point now);
    void receive(Clock::time_point now);
    void queueReplies(std::vector<std::vector<std::uint8_t>>& replies, Clock::time_point now);
    void sendDue(Clock::time_point now);
    void flood(Clock::time_point now);

    SimOptions m_options;
    SupplyModel m_model;
    AsciiProtocol m_ascii;
    ModbusSlave m_modbus;
    WireFramer m_framer;
    OutputQueue m_output;
    std::unique_ptr<FloodSource> m_flood;
    ByteLog m_log;
    Clock::time_point m_start;
    ProfileClock m_profileClock;
    Clock::time_point m_lastRx;
    Clock::time_point m_nextFlood;
    std::chrono::microseconds m_silence;
    int m_master = -1;
    int m_slave = -1;
    bool m_linked = false;
    std::string m_portName;
    std::uint64_t m_rxBytes = 0;
    std::uint64_t m_txBytes = 0;
};
