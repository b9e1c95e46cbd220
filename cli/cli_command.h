#pragma once

#include "core/link/supply_query.h"
#include "core/protocol/setpoint.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One command of a tavrin-cli call, as read from the command line and checked.
struct CliCommand {
    enum class Kind { Set, Output, Get, Monitor, Send, SendHex, ListPorts, Limits, Serve, Run };

    Kind kind = Kind::Get;
    std::string word;                // the words as typed, for messages: "set voltage 12.5"
    Setpoint setpoint{};             // Set
    std::u16string value;            // Set: the value in the setpoint's format ("12.50")
    float number = 0.0f;             // Set: the single that is sent over Modbus
    bool on = false;                 // Output
    SupplyQuantity quantity{};       // Get
    std::string quantityName;        // Get, Set: "voltage", "set-current", ...
    std::vector<std::uint8_t> bytes; // Send, SendHex: what goes on the wire

    // Monitor
    std::chrono::milliseconds interval{1000};
    std::optional<std::chrono::milliseconds> duration;
    std::optional<long> count;
    std::string csvPath;
    int missLimit = 5;

    // Run (also interval, csvPath and missLimit, for its readings)
    std::string sequencePath;
    bool checkOnly = false; // --check: the file judged, no port opened
    int repeat = 1;
    bool keepAtEnd = false; // --at-end keep
};
