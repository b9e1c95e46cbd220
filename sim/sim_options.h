#pragma once

#include "sim/load_profile.h"

#include <cstdint>
#include <string>

// The command line of psu-sim.
struct SimOptions {
    std::string linkPath;    // --link: a symlink to the port, removed on exit
    std::string logPath;     // --log: every byte received and sent, with a timestamp
    int baud = 9600;         // --baud: sets the silence that ends a Modbus frame
    int slave = 1;           // --slave
    int floatOrder = 0;      // --float-order
    double loadOhms = 10.0;  // --load-ohms
    LoadProfile loadProfile; // --load-profile
    std::uint64_t seed = 1;  // --seed
    double timeScale = 1.0;  // --time-scale
    int replyDelayMs = 0;    // --reply-delay-ms
    bool splitReply = false; // --split-reply
    bool badCrc = false;     // --bad-crc
    bool silent = false;     // --silent
    bool wrongSlave = false; // --wrong-slave
    bool outputOn = false;   // --output-on
    double ocpTripAfter = 0; // --ocp-trip-after
    long floodBytesPerS = 0; // --flood
    bool help = false;       // --help
    bool version = false;    // --version
};

// Reads argv into options. False with a one-line reason in error when an argument is
// unknown, lacks its value or is out of range.
bool parseSimOptions(int argc, const char* const* argv, SimOptions& options, std::string& error);

// The text of --help: every switch, the protocols and the status byte.
const char* simUsage();
