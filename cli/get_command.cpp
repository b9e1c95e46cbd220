// tavrin-cli get: one value of the supply, plain or as a JSON line.
#include "cli_runner.h"

#include "json_line.h"

#include "core/text/number_text.h"

#include <cstdio>

namespace {

// The default branch gives "V" to whatever is not listed, so a quantity measured in another unit
// needs its own case here. get() asks only for quantities printed as plain numbers.
const char* unitOf(SupplyQuantity quantity) {
    switch (quantity) {
    case SupplyQuantity::CurrentOut:
    case SupplyQuantity::CurrentSet:
    case SupplyQuantity::Ocp:
        return "A";
    case SupplyQuantity::Power:
        return "W";
    default:
        return "V";
    }
}

} // namespace

ExitCode CliRunner::get(const CliCommand& command) {
    // Under --order auto a float is read only in the order found; the mode is made of coils.
    if (m_protocol.protocol == SupplyProtocol::Modbus && m_options.detectOrder &&
        command.quantity != SupplyQuantity::Mode) {
        if (const ExitCode confirmed = confirmOrder(command); confirmed != kExitOk)
            return confirmed;
    }
    // The query's callback fills these two locals by reference, and runUntil() below keeps the
    // main loop turning until ended is set. A false return there means that no result came, so
    // result is not looked at.
    bool ended = false;
    QueryResult result;
    // The reply timeout is the one from the options; the settle time is taken from a default
    // QueryTiming, so the command line does not change it.
    const QueryTiming timing{m_options.timeout, QueryTiming{}.settle};
    runQuery(*m_queue, m_protocol, command.quantity, timing, [&](const QueryResult& r) {
        result = r;
        ended = true;
    });
    if (!runUntil([&] { return ended; }))
        return fail(kExitPort, command.word + ": the port closed");
    if (result.outcome != QueryOutcome::Value)
        return queryFailed(command, result);

    std::string value;
    JsonLine json;
    json.text("get", command.quantityName);
    switch (command.quantity) {
    case SupplyQuantity::Mode:
        value = std::string(modeName(result.mode));
        json.text("value", value);
        break;
    case SupplyQuantity::Identification:
        value = result.text;
        json.text("value", value);
        break;
    // The plain form is hexadecimal, but JSON has no hexadecimal numbers, so there the same byte
    // goes out in decimal with its bits spelled out: a raw value of 65 prints as 0x41 plain and as
    // 65 in JSON.
    case SupplyQuantity::Status: {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", result.status.raw);
        value = hex;
        const SupplyStatus& s = result.status;
        json.number("value", std::to_string(s.raw))
            .object("bits", JsonLine()
                                .boolean("cv", s.constantVoltage)
                                .boolean("beep", s.beep)
                                .boolean("lock", s.lock)
                                .boolean("ovp", s.ovpOn)
                                .boolean("ocp", s.ocpOn)
                                .boolean("tripped", s.tripped)
                                .boolean("output", s.output)
                                .boolean("external", s.external));
        break;
    }
    default:
        // Plain and JSON output share this one text, so both show the same digits. The decimals
        // follow the quantity: with two of them, 12 becomes 12.00, which JSON accepts as a number.
        value = fixedText(result.number, quantityDecimals(command.quantity));
        json.number("value", value).text("unit", unitOf(command.quantity));
        break;
    }
    print(m_options.json ? json.str() : value);
    return kExitOk;
}

// Builds one message for every failed query and lets the outcome choose only the exit code. The
// request is added in parentheses when the result carries one. The default branch takes the
// outcomes without a code of their own and reports them as a port problem.
ExitCode CliRunner::queryFailed(const CliCommand& command, const QueryResult& result) {
    const std::string what = command.word + ": " + result.detail +
                             (result.request.empty() ? "" : " (" + result.request + ")");
    switch (result.outcome) {
    case QueryOutcome::NoAnswer:
        return fail(kExitNoAnswer, what);
    case QueryOutcome::InvalidReply:
        return fail(kExitInvalidReply, what);
    case QueryOutcome::Unavailable:
        return fail(kExitUsage, what);
    default:
        return fail(kExitPort, what);
    }
}
