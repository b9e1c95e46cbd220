/*
 * Turns the command line into SimOptions and holds the help text. parseSimOptions walks the
 * arguments once, compares each with the known names and, for an option that takes a value, hands
 * the next argument to one of the small parsers or to parseLoadProfile. The number parsers share
 * one rule: the whole text must be a number that fits, and out is written only then. The first
 * argument that fails ends the walk with a message in error.
 */
#include "sim/sim_options.h"

#include "core/text/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// Reads a decimal integer within low..high, both included. A null text stands for a value missing
// at the end of the command line and is refused like any other bad text.
bool parseLong(const char* text, long low, long high, long& out) {
    // An empty text needs its own test: strtol would return 0 with end at the terminator, which
    // looks like a valid zero.
    if (text == nullptr || *text == '\0')
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // end stops at the first character that is not part of the number, so 96x is refused rather
    // than read as 96.
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    out = v;
    return true;
}

bool parseInt(const char* text, int low, int high, int& out) {
    long v = 0;
    if (!parseLong(text, low, high, v))
        return false;
    // The limits are ints, so a value that passed them fits and the cast loses nothing.
    out = static_cast<int>(v);
    return true;
}

bool parseUnsigned64(const char* text, std::uint64_t& out) {
    // strtoull would take a sign and wrap a negative number round.
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Above 18446744073709551615 strtoull returns the largest value and sets errno, so without
    // this test a seed too large would be taken as that maximum.
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

// Both limits are included. An option that must be above zero therefore passes 0.0 as low and
// tests the stored result itself.
bool parseDouble(const char* text, double low, double high, double& out) {
    const std::optional<double> value =
        text == nullptr ? std::nullopt : finiteNumber(std::string_view(text));
    if (!value || *value < low || *value > high)
        return false;
    out = *value;
    return true;
}

// Both limits also appear as plain numbers in the text of simUsage(), which has to change with
// them.
constexpr double kMaxTimeScale = 1e6;
constexpr double kMaxTripAfterSeconds = 86400.0;

} // namespace

// Options are stored as they are met, so on false o may already hold some of them and should not
// be used. A repeated option overwrites the earlier value.
bool parseSimOptions(int argc, const char* const* argv, SimOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The next argument is looked up whether or not this option wants it, and is null behind
        // the last one. It is taken as it is, even if it looks like an option: --link --log makes
        // --log the path.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        bool takesValue = true;
        if (arg == "--help" || arg == "-h") {
            // Help does not end the walk, so a bad argument further on still makes the whole call
            // fail. The caller looks at help and version only after success.
            o.help = true;
            takesValue = false;
        } else if (arg == "--version") {
            o.version = true;
            takesValue = false;
        } else if (arg == "--split-reply") {
            o.splitReply = true;
            takesValue = false;
        } else if (arg == "--bad-crc") {
            o.badCrc = true;
            takesValue = false;
        } else if (arg == "--silent") {
            o.silent = true;
            takesValue = false;
        } else if (arg == "--wrong-slave") {
            o.wrongSlave = true;
            takesValue = false;
        } else if (arg == "--output-on") {
            o.outputOn = true;
            takesValue = false;
        } else if (arg == "--link" || arg == "--log") {
            ok = value != nullptr && *value != '\0';
            // Both branches name a string in o, so the assignment goes to the one that matches the
            // option.
            if (ok)
                (arg == "--link" ? o.linkPath : o.logPath) = value;
        } else if (arg == "--baud") {
            ok = parseInt(value, 50, 4'000'000, o.baud);
        } else if (arg == "--slave") {
            ok = parseInt(value, 1, 247, o.slave);
        } else if (arg == "--float-order") {
            ok = parseInt(value, 0, 3, o.floatOrder);
        } else if (arg == "--reply-delay-ms") {
            ok = parseInt(value, 0, 60'000, o.replyDelayMs);
        } else if (arg == "--flood") {
            // Uses parseLong directly, while the other whole-number options except the seed go
            // through parseInt.
            ok = parseLong(value, 1, 10'000'000, o.floodBytesPerS);
        } else if (arg == "--load-ohms") {
            // Zero ohms, a short circuit, is allowed, and the upper limit shuts out no finite
            // number.
            ok = parseDouble(value, 0.0, std::numeric_limits<double>::max(), o.loadOhms);
        } else if (arg == "--seed") {
            ok = parseUnsigned64(value, o.seed);
        } else if (arg == "--time-scale") {
            // parseDouble lets 0 through and stores it; the second test then makes the option
            // fail. At zero, profile time would stand still.
            ok = parseDouble(value, 0.0, kMaxTimeScale, o.timeScale) && o.timeScale > 0.0;
        } else if (arg == "--ocp-trip-after") {
            ok = parseDouble(value, 0.0, kMaxTripAfterSeconds, o.ocpTripAfter) &&
                 o.ocpTripAfter > 0.0;
        } else if (arg == "--load-profile") {
            std::string reason;
            // This branch returns by itself because parseLoadProfile gives a reason that the
            // general message below has no place for. A missing value skips it and is reported
            // below through ok.
            if (value != nullptr && !parseLoadProfile(value, o.loadProfile, reason)) {
                error = "bad value for --load-profile: " + std::string(value) + ": " + reason;
                return false;
            }
            ok = value != nullptr;
        } else {
            error = "unknown argument: " + std::string(arg);
            return false;
        }
        if (!ok) {
            // A null value means that the command line ended after the option. Appending a null
            // pointer to a string is not allowed, so the two cases need separate messages.
            error = value == nullptr ? std::string(arg) + " needs a value"
                                     : "bad value for " + std::string(arg) + ": " + value;
            return false;
        }
        // Steps over the value just used; otherwise the 9600 of --baud 9600 would be reported as
        // an unknown argument on the next pass.
        if (takesValue)
            ++i;
    }
    return true;
}

// Returns a string literal, so the caller has nothing to free. The defaults and ranges in it are
// written out by hand, not taken from SimOptions or the parsers, and must be kept in step with
// both, as must the profile defaults in LoadProfile.
const char* simUsage() {
    // In a raw string, line breaks and spaces are printed as they stand and a backslash is an
    // ordinary character, so the \n in the flood line shows as two characters. A closing
    // parenthesis directly followed by a double quote would end the text early.
    return R"(Usage: psu-sim [options]

A simulated programmable single-channel DC supply on a pseudo-terminal. It prints one
line "port: /dev/pts/N" on standard output when it is ready and runs until SIGINT or
SIGTERM, then exits 0 (2 for a bad command line, 1 when the port cannot be made).

Options:
  --link PATH            also make a symlink PATH to the port (replaces an old
                         symlink; removed on exit)
  --baud N               line speed that sets the silence ending a Modbus frame:
                         3.5 characters, 1.75 ms above 19200 (default 9600)
  --slave N              Modbus slave address, 1..247 (default 1)
  --float-order K        byte order of float registers: 0 DCBA, 1 ABCD, 2 CDAB,
                         3 BADC (default 0)
  --load-ohms R          resistive load on the output, R >= 0 (default 10)
  --load-profile SHAPE[:PARAMS]
                         a load that changes with time instead (the readings follow
                         it); times are profile seconds from start-up. Numbers are
                         separated by ',', a time follows '@'; PARAMS left out take
                         the defaults shown:
      steps[:R1,R2,...[@S]]  the load steps through R1, R2, ... ohms, S seconds
                         each, then starts over (default 10,4@2). With the default
                         12 V, 2 A: steps:10,5,2,1@2 is CV for 2 s, then CC for 6 s
      ramp[:RA,RB[@S]]   the load goes from RA to RB ohms in a straight line in S
                         seconds and back in S seconds, again and again (default
                         20,2@10; with 12 V, 2 A it crosses from CV to CC at 6 ohms)
      noise[:DV,DI[@S]]  the --load-ohms load; with the output on, the readings
                         carry noise within +-DV volts and +-DI amperes, a new value
                         every S seconds, the same again for the same --seed
                         (default 0.05,0.01@0.1), e.g. noise:0.1,0.02@0.5
      battery[:AH,RI,V0,V1]  a battery on charge: an EMF behind RI ohms that rises
                         linearly with the charge taken, V0 volts empty, V1 after AH
                         ampere-hours (default 0.01,0.5,10,13). It charges at the
                         current limit (CC) until EMF + I*RI reaches the set voltage,
                         then at that voltage (CV) while the current tapers off;
                         it only charges while the output is on. With 12 V, 2 A the
                         default is CC for 6 s, then the current halves about every
                         4 s; e.g. battery:2,0.05,11.5,12.6 --time-scale 60
  --output-on            the output is on from start-up, so readings move at once
  --ocp-trip-after S     a fault: the over-current protection trips S profile seconds
                         after the output went on, whatever the load (0 < S <= 86400)
  --seed N               seed of the noise profile, 0..18446744073709551615 (default 1)
  --time-scale K         profile seconds per real second, 0 < K <= 1000000 (default
                         1): 60 runs an hour of a profile in a minute. The timing of
                         frames and replies stays real
  --reply-delay-ms N     wait N ms before every reply (default 0)
  --split-reply          send every reply of two bytes or more in two parts, 5 ms apart
  --bad-crc              Modbus replies carry a wrong CRC
  --silent               never answer (commands still take effect)
  --wrong-slave          Modbus replies carry slave address N+1
  --flood BYTES_PER_S    stream numbered text lines "FLOOD 0000000001 ...\n" (48 bytes)
                         at this rate, besides the replies
  --log FILE             write every byte received and sent, one block a line:
                         "<seconds since start> RX|TX <hex bytes>"
  -h, --help             show this text
  --version              show the version

Text commands end in a line feed. Queries answer their value with no line end; set
commands answer nothing; unknown or malformed lines are ignored and counted.
  VSET1:<V> ISET1:<A> OVP1:<V> OCP1:<A>   setpoints and protection levels
                         (0-61 V in 10 mV, 0-10 A in 1 mA; out of range is ignored)
  VSET1? VOUT1? OVP1?    volts as "05.00", "12.00"
  ISET1? IOUT1? OCP1?    amperes as "2.000"
  POWER?                 watts as "14.40"
  MOUT1?                 "CV", "CC" or "OFF"
  *IDN?                  "TAVRIN PSU-SIM V1.0 SN:00000001"
  STATUS?                one byte: bit 0 1 = CV, 0 = CC; bit 1 beep; bit 2 lock;
                         bit 3 OVP on; bit 4 OCP on; bit 5 OVP or OCP tripped;
                         bit 6 output on; bit 7 external switch
  OUT0 OUT1 OUT?         output (OVP/OCP trip switches it off; OUT1 clears a trip)
  OVP0 OVP1 OVP?  OCP0 OCP1 OCP?          protection on/off
  BEEP0 BEEP1  LOCK0 LOCK1                beep, lock
  EXON:0 EXON:1 EXON?  SOUT:0 SOUT:1 SOUT?  SENSE:0 SENSE:1 SENSE?
                         external switch, output state at power-up, remote sense
  SAV1..SAV5 RCL1..RCL5  store / recall the voltage and current setpoints
  CURRENT A, CURRENT MA, CURRENT?  current range (answers "A" or "MA")
  ANALOGE0..ANALOGE3 ANALOGE?      analog mode

Modbus RTU (functions 01H, 03H, 05H, 10H; exceptions 01 illegal function,
02 illegal address, 03 illegal value; a bad CRC or another address gets no reply;
address 0 is a broadcast: writes are carried out, nothing is answered):
  coils 0000H CV/CC (read-only, 1 = CC), 0001H output, 0004H beep, 0005H lock,
        0006H OVP on, 0007H OCP on, 0008H auto, 0009H list, 000AH sense,
        000BH trigger, 000CH exit (0002H, 0003H read as 0)
  float register pairs 0000H VOUT, 0002H IOUT (read-only), 0004H VSET, 0006H ISET,
        0008H OVP, 000AH OCP; writes cover whole pairs
Readings (VOUT1? IOUT1? POWER? MOUT1? STATUS?, registers 0000H and 0002H, coil 0000H)
are those of the load profile at the moment the request is taken in.
On exit a summary of what was received, sent and ignored goes to standard error.
)";
}
