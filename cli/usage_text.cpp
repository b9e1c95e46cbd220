/*
 * Assembles the --help text once and hands out the same string afterwards. The option lists and
 * the synopsis lines come from the option table, while the descriptions are fixed texts that
 * helpText() joins in printing order. Several of those texts are fragments that continue the piece
 * before them, so their leading blanks and closing line feeds are part of the layout.
 * TAVRIN_HAS_MQTT selects between two variants of the MQTT parts.
 */
#include "usage_text.h"

#include "cli_option_table.h"

#include <algorithm>
#include <string_view>

namespace {

// Where the text of an option or a command starts, and the width of the synopsis lines.
constexpr std::size_t kTextColumn = 19;
// Given to optionSynopsis() for monitor, serve and run. The fixed texts are indented and wrapped
// by hand, so a change here or to kTextColumn moves the generated parts only and the two would no
// longer line up.
constexpr std::size_t kSynopsisWidth = 80;

// The blank line at its end separates it from the "Connection:" heading that helpText() adds next.
constexpr std::string_view kIntro =
    R"(Usage: tavrin-cli [OPTIONS] COMMAND [ARGS] [COMMAND [ARGS]]...

Drives the programmable DC supply over its serial port from scripts: sets and reads
its values, switches its output, records its readings. Commands run in the order
given; every value is checked before anything is sent, and the first failure ends
the run.

)";

// The line feed right after the opening parenthesis belongs to the text: it sets a blank line
// between the last output option and this paragraph.
constexpr std::string_view kCommands = R"(
Each option may be given once; a second one is a usage error.

Commands:
  set voltage|current|ovp|ocp VALUE
                   a setpoint: volts (0..61, two decimals) or amperes (0..10, three
                   decimals), written as digits with one decimal point at most.
                   Anything else, more decimals than the supply takes, a value
                   above the limit, or one above the operator's limits ([LIMITS]
                   of the settings file) is refused and nothing is sent. A run
                   that sets something first reads what the supply holds (queries
                   only; shown with --verbose, said when it cannot be read). The
                   text command set answers no set command (get reads the value
                   back); Modbus writes are checked against the supply's echo.
  output on|off    switch the output
  get voltage|current|power|set-voltage|set-current|ovp|ocp|mode|idn|status
                   print the value: volts, amperes, watts, the mode (CV, CC or OFF),
                   the identification, the status byte (0x41). idn and status are
                   text commands only.
)";

// Holds no command name, because the generated monitor synopsis is printed just above it; hence
// the first line starts at the text column. The defaults and the 3.5 interval limit are typed in,
// so they have to be edited together with the code that applies them.
constexpr std::string_view kMonitor =
    R"(                   read voltage, current, power and mode every S seconds (default 1)
                   for S seconds, N times, or until interrupted (Ctrl+C); one line per
                   reading: time, seconds since the start, V, A, W, mode, and the
                   energy (Wh) and charge (Ah) since the start (trapezoids between
                   readings; readings more than 3.5 intervals apart are not joined).
                   --csv also writes them to FILE (header line, ISO 8601 local time,
                   a decimal point in any locale). It stops after N missed readings in a row
                   (default 5); a single miss is reported on standard error.
)";

// These commands have no generated synopsis, so each entry carries its own name and arguments,
// padded by hand to the text column.
constexpr std::string_view kOthers =
    R"(  send TEXT        send TEXT and a line feed as it is; print what comes back within
                   the timeout as text (nothing when nothing comes)
  send-hex "01 03 00 00 00 02 C4 0B"
                   send these bytes as they are; print what comes back in hex
  list-ports       the serial ports: path, USB VID:PID ("-" when none), and "supply"
                   for the supply's own
  limits           the operator's limits in force and the file they come from
                   (VOLTAGE, CURRENT, OVP, OCP, POWER, RAMP, ONTIME, OFFONEXIT)
)";

// Continues the generated serve synopsis. Its defaults repeat the initial values in ServeOptions
// by hand: 8 connections, 60 s idle time (60000 ms), a 1 s interval (1000 ms) and SCPI port 5025.
// Changing one there leaves this text as it was.
constexpr std::string_view kServe =
    R"(                   share the supply on the network until interrupted (Ctrl+C,
                   SIGTERM): Modbus TCP (coils and float registers of the supply's
                   map, whichever command set the line speaks) and a SCPI-style
                   line socket (*IDN? MEAS:VOLT? MEAS:CURR? MEAS:POW? VOLT VOLT?
                   CURR CURR? VOLT:PROT CURR:PROT OUTP ON|OFF OUTP? SYST:ERR?).
                   Without any front, SCPI on 127.0.0.1:5025. serve runs alone and
                   takes the rest of the line. The safe form is the default:
                   - it listens on 127.0.0.1 unless an address is named (0.0.0.0
                     for every interface); port 0 lets the system pick one;
                   - --allow-from: only clients in these ranges (repeatable);
                   - writes are refused (Modbus exception 01H, SCPI error -203)
                     unless --allow-writes; a setpoint above the [LIMITS] of
                     param.ini is refused (exception 03H, SCPI -222), nothing sent;
                   - at most N connections (default 8, 1..64); one idle for S
                     seconds is closed (default 60); a line over 4096 bytes or a
                     Modbus header that lies closes its connection;
                   - --watchdog S: once a client has written, if no writing client
                     is heard for S seconds the output is switched off.
                   --tcp-order: the byte order of the floats for Modbus TCP
                   clients, numbered as --order (default 1 ABCD: mbpoll -B,
                   telegraf "ABCD", pymodbus byteorder and wordorder Big). A
                   silent supply answers exception 0BH. Connections are logged on
                   standard error.
                   Readings for Prometheus and MQTT, polled every --interval S
                   seconds (default 1, 0.05..3600; --csv FILE records them too):
                   - --metrics: GET /metrics in the Prometheus text format (the
                     last reading and its age: a scrape never waits for the
                     supply), labelled supply="NAME" (--supply-name; default the
                     port without /dev/) and port; 127.0.0.1 unless named,
                     --allow-from and --max-clients apply;
)";

#ifdef TAVRIN_HAS_MQTT
// Goes on with the list that kServe ends in, so it opens with a dash at the same indentation.
constexpr std::string_view kServeMqtt =
    R"(                   - --mqtt: JSON readings to TOPIC/reading (default prefix
                     tavrin/NAME, client id tavrin-NAME), TOPIC/availability
                     "online" retained and "offline" as the retained last will.
                     With --allow-writes, commands on TOPIC/set/voltage, current,
                     voltage-protection, current-protection (a number) and output
                     (ON|OFF) pass the same checks as the other fronts; retained
                     ones are ignored. User and password from --mqtt-credentials
                     FILE (username= and password= lines) or the environment
                     (TAVRIN_MQTT_USERNAME, TAVRIN_MQTT_PASSWORD), never from the
                     command line. --mqtt-discovery [PREFIX]: retained discovery
                     configs for Home Assistant under PREFIX (default
                     homeassistant) at every connection: voltage, current, power,
                     energy, output; with --allow-writes the setpoints as numbers
                     and the output as a switch on the set/ topics.
)";
#else
// Defines the same name for a build without the client, so helpText() can append it without a
// condition of its own, and a reader of the help learns why the options are unavailable.
constexpr std::string_view kServeMqtt =
    "                   - --mqtt and its options: not in this build, which has no\n"
    "                     MQTT client.\n";
#endif

// Begins as the description under the run synopsis, then leaves the command list for the exit
// codes and the examples. It stops in the middle of the examples, since the next one depends on
// the build. Scripts rely on the exit code numbers, so the table must agree with what the commands
// return.
constexpr std::string_view kRun =
    R"(                   run a sequence file: steps that set the voltage, the current and
                   the output, ramp, and hold for a time or until a condition (I<x,
                   I>x, V<x, V>x, CC, CV, Ah>=x, Wh>=x, each with a timeout). The
                   whole file is judged before the port opens: its syntax, the
                   supply's limits and [LIMITS]; a refusal names the line and the
                   column (exit 6, nothing sent). One line per step change: time,
                   seconds since the start, step N/M, its line, the pass and what
                   it sets; each reading too with --verbose or --json. The supply is
                   read every S seconds (default 1) for the conditions; --csv writes
                   the readings with a marker at each step. --repeat runs the whole
                   list N times. At the end, and on a timeout, a refusal or Ctrl+C,
                   the output is switched off (--at-end off, the default) or left
                   with the last setpoint (keep). A lost link (the port closes, N
                   missed readings in a row, default 5) stops the run; it does not
                   resume. run runs alone and takes the rest of the line.
  run --check FILE judge the file as above without opening a port: exit 0 or 6

Exit codes:
  0  success
  2  usage error: the command line is wrong
  3  port error: no such port, busy (by which process, where the system tells),
     not a serial port, no supply found or several; over the network: host not
     found, connection refused, no answer from the host within 5 s; a port
     that goes while monitor or serve uses it
  4  no answer within the timeout
  5  invalid reply: damaged, from another slave, not the answer asked for, a
     Modbus exception, or a value the supply cannot hold in the byte order
     (nothing was written)
  6  refused value: outside the supply's rules or the operator's limits;
     nothing was sent
  7  file error: the CSV file could not be written, or the sequence file read
  8  a sequence step's condition did not come within its timeout
  9  a sequence stopped because the link was lost
  10 a sequence interrupted (Ctrl+C, SIGTERM); the output as --at-end says

Errors go to standard error, one line naming the port and the cause.

Examples:
  tavrin-cli --port /dev/ttyUSB0 set voltage 12.5 set current 1.2 output on
  v=$(tavrin-cli --port /dev/ttyUSB0 get voltage)
  tavrin-cli --modbus --order 1 monitor --interval 0.5 --count 20 --csv run.csv
  tavrin-cli --port /dev/ttyUSB0 serve --modbus-tcp 1502 --scpi 5025 --allow-writes
)";

#ifdef TAVRIN_HAS_MQTT
// One example line in either variant; the two differ in the --mqtt argument, so that the help does
// not suggest an option the build lacks.
constexpr std::string_view kMqttExample =
    R"(  tavrin-cli --port /dev/ttyUSB0 serve --metrics 9110 --mqtt broker.lab --interval 0.5
)";
#else
constexpr std::string_view kMqttExample =
    "  tavrin-cli --port /dev/ttyUSB0 serve --metrics 9110 --interval 0.5\n";
#endif

// Kept apart from kRun because the build-dependent example is printed between them.
constexpr std::string_view kLastExample =
    R"(  tavrin-cli --port /dev/ttyUSB0 run battery_charge.csv --csv charge.csv
)";

// The call-wide options under one heading: the name and its argument, then the text.
std::string optionList(OptionGroup group) {
    std::string text;
    // Options appear in the order of the table; the group only filters them, so moving a table
    // entry moves its line in the help.
    for (const CliOption& option : cliOptions()) {
        if (option.group != group)
            continue;
        std::string label = "  ";
        if (!option.shortName.empty())
            label += std::string(option.shortName) + ", ";
        label += option.name;
        // A flag takes no value, so its label ends with the name.
        if (!option.isFlag())
            label += " " + std::string(option.argument);
        // Pads the label to the text column but keeps at least one blank after it. A label of 14
        // characters grows to 19; one of 25 grows to 26, and its text then starts further right on
        // the same line. The size asked for is always above the current one, so nothing is cut
        // off.
        label.resize(std::max(kTextColumn, label.size() + 1), ' ');
        text += label;
        std::string_view help = option.help;
        // Each line feed inside the help starts a new line indented to the text column: "a\nb"
        // becomes "a", a line feed, 19 blanks and "b". Removing end + 1 characters drops the line
        // feed too, so the next search begins after it and the loop ends.
        for (std::size_t end = help.find('\n'); end != std::string_view::npos;
             end = help.find('\n')) {
            text += std::string(help.substr(0, end)) + "\n" + std::string(kTextColumn, ' ');
            help.remove_prefix(end + 1);
        }
        // What remains after the last line feed, or the whole help when it has none. A help text
        // ending in a line feed would leave a line of blanks here.
        text += std::string(help) + "\n";
    }
    return text;
}

std::string helpText() {
    // The order of the appends is the order on the screen, and a fragment makes sense only after
    // its neighbour: each synopsis directly before its description, kServeMqtt after kServe, and
    // the two closing examples after kRun.
    std::string text(kIntro);
    text += "Connection:\n" + optionList(OptionGroup::Connection);
    text += "\nOutput:\n" + optionList(OptionGroup::Output);
    text += kCommands;
    text += optionSynopsis(OptionScope::Monitor, "monitor", kSynopsisWidth) + "\n";
    text += kMonitor;
    text += kOthers;
    text += optionSynopsis(OptionScope::Serve, "serve", kSynopsisWidth) + "\n";
    text += kServe;
    text += kServeMqtt;
    // The file is a positional argument and not an option, so it is passed as part of the
    // command's name.
    text += optionSynopsis(OptionScope::Run, "run FILE", kSynopsisWidth) + "\n";
    text += kRun;
    text += kMqttExample;
    text += kLastExample;
    return text;
}

} // namespace

const std::string& usageText() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid for callers. The language makes this initialisation run once even when threads call
    // together.
    static const std::string text = helpText();
    return text;
}
