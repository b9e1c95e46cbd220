/*
 * Turns a byte stream into text commands carried out on a SupplyModel held by reference. Bytes
 * collect in a line buffer until a line feed; a line ending in a question mark then goes to the
 * queries, any other to the set commands, and an answer that is not empty becomes one entry in the
 * caller's list. Set commands convert decimal text to integer units, hundredths for voltages and
 * thousandths for currents, and queries format them back. The buffer and the dropping state
 * survive between calls to feed, so a command may arrive in pieces.
 */
#include "sim/ascii_protocol.h"

#include "sim/supply_model.h"

#include <cstdio>

namespace {

// A decimal number as the program's setpoint edits produce it: digits with at most one
// decimal point and at least one digit. Rounded half up to `decimals` places and
// returned in those units; no sign, no exponent, no blanks.
bool parseFixed(std::string_view text, int decimals, int& out) {
    // With two decimals, "12.345" gives whole 12, fraction 34 and a round-up from the 5, so 1200 +
    // 34 + 1 = 1235. "12.995" carries into the whole part and gives 1300.
    long long whole = 0;
    long long fraction = 0;
    int fractionDigits = 0;
    bool point = false;
    bool digit = false;
    bool roundUp = false;
    for (char c : text) {
        if (c == '.') {
            if (point)
                return false;
            point = true;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        digit = true;
        const int d = c - '0';
        if (!point) {
            whole = whole * 10 + d;
            // Checked after every digit, so a long run of digits cannot overflow. With three
            // decimals the largest result is 1000000 * 1000 + 999 + 1, which still fits a 32-bit
            // int.
            if (whole > 1000000)
                return false;
        } else if (fractionDigits < decimals) {
            fraction = fraction * 10 + d;
            ++fractionDigits;
        } else if (fractionDigits == decimals) {
            // Only the first surplus digit decides the rounding. The increment below keeps later
            // ones from changing it, though they must still be digits.
            roundUp = d >= 5;
            ++fractionDigits;
        }
    }
    if (!digit)
        return false;
    // Pads a short fraction: "5.1" with two decimals has to become 510, not 501.
    for (int i = fractionDigits; i < decimals; ++i)
        fraction *= 10;
    long long scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    out = static_cast<int>(whole * scale + fraction + (roundUp ? 1 : 0));
    return true;
}

// Voltages and power with two decimals and at least two integer digits ("05.00").
std::string formatHundredths(int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d", value / 100, value % 100);
    return buf;
}

std::string formatThousandths(int value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%03d", value / 1000, value % 1000);
    return buf;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// "0" or "1" after a prefix; the value goes to on.
bool onOffAfter(std::string_view line, std::string_view prefix, bool& on) {
    if (line.size() != prefix.size() + 1 || !startsWith(line, prefix))
        return false;
    const char c = line.back();
    if (c != '0' && c != '1')
        return false;
    on = c == '1';
    return true;
}

// A digit from first to last after a prefix.
bool digitAfter(std::string_view line, std::string_view prefix, int first, int last, int& n) {
    if (line.size() != prefix.size() + 1 || !startsWith(line, prefix))
        return false;
    // n is written even when the range check fails, so a caller may use it only after true.
    n = line.back() - '0';
    return n >= first && n <= last;
}

struct FlagWord {
    std::string_view setPrefix; // followed by 0 or 1
    std::string_view query;     // empty: no query form
    SupplyModel::Flag flag;
};

// BEEP and LOCK take their digit directly, as in "BEEP1"; the other words carry a colon in the
// prefix, as in "EXON:1".
constexpr FlagWord kFlagWords[] = {
    {"BEEP", "", SupplyModel::Flag::Beep},
    {"LOCK", "", SupplyModel::Flag::Lock},
    {"EXON:", "EXON?", SupplyModel::Flag::External},
    {"SOUT:", "SOUT?", SupplyModel::Flag::BootOutput},
    {"SENSE:", "SENSE?", SupplyModel::Flag::Sense},
};

} // namespace

AsciiProtocol::AsciiProtocol(SupplyModel& model) : m_model(model) {}

void AsciiProtocol::feed(const std::uint8_t* data, std::size_t length,
                         std::vector<Reply>& replies) {
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = data[i];
        if (b == '\n') {
            // An overlong line is counted here, when its line feed arrives, both as overlong and
            // as ignored. Nothing of it is executed.
            if (m_dropping) {
                m_dropping = false;
                ++m_overlong;
                ++m_ignored;
            } else {
                Reply reply;
                execute(m_line, reply);
                // Set commands and ignored lines leave the reply empty and add no entry, so
                // entries do not match received lines one to one.
                if (!reply.empty())
                    replies.push_back(std::move(reply));
            }
            m_line.clear();
            continue;
        }
        if (m_dropping)
            continue;
        // A line of exactly kMaxLine bytes, carriage return included, still fits; one more byte
        // before the line feed starts the drop.
        if (m_line.size() >= kMaxLine) {
            // Keep memory bounded: the rest of this line is noise.
            m_line.clear();
            m_dropping = true;
            continue;
        }
        m_line.push_back(static_cast<char>(b));
    }
}

void AsciiProtocol::discardPartialLine() {
    m_line.clear();
    // Without this reset, the next command after a change of protocol would be swallowed up to its
    // line feed.
    m_dropping = false;
}

bool AsciiProtocol::execute(std::string_view line, Reply& reply) {
    // Has to happen before the test for a question mark, or a query ended by CR LF would be taken
    // for a set command.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string answer;
    bool known = false;
    if (!line.empty() && line.back() == '?')
        known = executeQuery(line, answer);
    else
        known = executeSet(line);
    // A well-formed set command whose value the model refuses also ends up here, because
    // executeSet passes on the model's result.
    if (!known) {
        ++m_ignored;
        return false;
    }
    ++m_commands;
    reply.assign(answer.begin(), answer.end());
    return true;
}

bool AsciiProtocol::executeSet(std::string_view line) {
    SupplyModel& m = m_model;
    int value = 0;
    bool on = false;
    // The model is only touched once the whole number has parsed, so malformed text changes no
    // setting.
    if (startsWith(line, "VSET1:"))
        return parseFixed(line.substr(6), 2, value) && m.setVoltage(value);
    if (startsWith(line, "ISET1:"))
        return parseFixed(line.substr(6), 3, value) && m.setCurrent(value);
    if (startsWith(line, "OVP1:"))
        return parseFixed(line.substr(5), 2, value) && m.setOvpLevel(value);
    if (startsWith(line, "OCP1:"))
        return parseFixed(line.substr(5), 3, value) && m.setOcpLevel(value);
    // These matches demand the exact length, which keeps "OVP1" (protection on) apart from "OVP1:"
    // followed by a level.
    if (onOffAfter(line, "OUT", on)) {
        m.setOutput(on);
        return true;
    }
    if (onOffAfter(line, "OVP", on)) {
        m.setOvpEnabled(on);
        return true;
    }
    if (onOffAfter(line, "OCP", on)) {
        m.setOcpEnabled(on);
        return true;
    }
    for (const FlagWord& w : kFlagWords) {
        if (onOffAfter(line, w.setPrefix, on)) {
            m.setFlag(w.flag, on);
            return true;
        }
    }
    if (digitAfter(line, "SAV", 1, SupplyModel::kMemoryCount, value))
        return m.save(value);
    if (digitAfter(line, "RCL", 1, SupplyModel::kMemoryCount, value))
        return m.recall(value);
    if (digitAfter(line, "ANALOGE", 0, 3, value))
        return m.setAnalogMode(value);
    if (line == "CURRENT A" || line == "CURRENT MA") {
        m.setMilliampRange(line == "CURRENT MA");
        return true;
    }
    return false;
}

// Answers from the model's present state without changing it. STATUS? yields one raw byte rather
// than digits; assigning it with a length of one keeps a zero byte as an answer.
bool AsciiProtocol::executeQuery(std::string_view line, std::string& answer) {
    const SupplyModel& m = m_model;
    if (line == "VSET1?")
        answer = formatHundredths(m.voltageSet());
    else if (line == "ISET1?")
        answer = formatThousandths(m.currentSet());
    else if (line == "VOUT1?")
        answer = formatHundredths(m.measuredVoltage());
    else if (line == "IOUT1?")
        answer = formatThousandths(m.measuredCurrent());
    else if (line == "OVP1?")
        answer = formatHundredths(m.ovpLevel());
    else if (line == "OCP1?")
        answer = formatThousandths(m.ocpLevel());
    else if (line == "POWER?")
        answer = formatHundredths(m.measuredPower());
    else if (line == "MOUT1?")
        answer = !m.output() ? "OFF" : (m.constantCurrent() ? "CC" : "CV");
    else if (line == "*IDN?")
        answer = kIdentification;
    else if (line == "STATUS?")
        answer.assign(1, static_cast<char>(m.statusByte()));
    else if (line == "OUT?")
        answer = m.output() ? "1" : "0";
    else if (line == "OVP?")
        answer = m.ovpEnabled() ? "1" : "0";
    else if (line == "OCP?")
        answer = m.ocpEnabled() ? "1" : "0";
    else if (line == "CURRENT?")
        answer = m.milliampRange() ? "MA" : "A";
    else if (line == "ANALOGE?")
        answer.assign(1, static_cast<char>('0' + m.analogMode()));
    else {
        for (const FlagWord& w : kFlagWords) {
            if (!w.query.empty() && line == w.query) {
                answer = m.flag(w.flag) ? "1" : "0";
                return true;
            }
        }
        return false;
    }
    return true;
}
