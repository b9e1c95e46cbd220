// Any bytes as what a SCPI socket client sends: lines are taken off the front (never past the
// bytes, never longer than the cap, never holding a line feed), each is parsed, and the parse
// must never let through a value outside the supply's range; the error queue stays bounded and
// every reply it gives is one well-quoted line.
#include "core/net/scpi_error_queue.h"
#include "core/net/scpi_parser.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

void checkReply(const std::string& reply) {
    require(reply.find('\n') == std::string::npos);
    std::size_t quotes = 0;
    for (const char c : reply)
        quotes += c == '"' ? 1 : 0;
    require(quotes % 2 == 0 && reply.back() == '"');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(input), size);
    ScpiErrorQueue errors;
    std::string_view rest = bytes;
    constexpr std::size_t kCap = 64; // small, so the fuzzer reaches the cap
    while (true) {
        const ScpiLineTake take = takeScpiLine(rest, kCap);
        if (take.state != ScpiLineTake::State::Line)
            break;
        require(take.used <= rest.size() && take.line.size() < take.used);
        require(take.line.size() <= kCap && take.line.find('\n') == std::string::npos);
        const ScpiCommand command = parseScpiLine(take.line);
        if (command.action == ScpiCommand::Action::Refused) {
            require(command.error.code < 0);
            errors.push(command.error, take.line);
        }
        if (command.action == ScpiCommand::Action::WriteSetpoint)
            require(command.value >= 0.0f &&
                    command.value <= setpointFacts(command.setpoint).limit);
        require(errors.size() <= ScpiErrorQueue::kCapacity);
        rest.remove_prefix(take.used);
    }
    while (errors.size() > 0)
        checkReply(errors.pop());
    checkReply(errors.pop());
    return 0;
}
