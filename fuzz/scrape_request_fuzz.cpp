// Any bytes as what reaches the metrics endpoint and the MQTT command topics: the request head is
// never read past its bytes or its cap, a complete one names a method of capitals and a path that
// starts with '/' and holds no query nor anything unprintable, and a response always says how long
// its body is. Any topic level and payload as an MQTT command: a write that comes out is within the
// supply's range.
#include "core/metrics/http_request.h"
#include "core/net/mqtt_command.h"
#include "core/protocol/setpoint.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(input), size);
    constexpr std::size_t kCap = 128; // small, so the fuzzer reaches the cap
    const HttpRequestTake take = takeHttpRequest(bytes, kCap);
    if (take.state == HttpRequestTake::State::Complete) {
        require(!take.method.empty() && take.method.size() < kCap);
        for (const char c : take.method)
            require(c >= 'A' && c <= 'Z');
        require(!take.path.empty() && take.path.front() == '/');
        require(take.path.find('?') == std::string::npos);
        for (const char c : take.path)
            require(c > 0x20 && c < 0x7F);
    }
    if (take.state == HttpRequestTake::State::NeedMore)
        require(bytes.size() <= kCap);
    const std::string response = httpResponse(404, "text/plain", bytes);
    require(response.find("Content-Length: " + std::to_string(bytes.size()) + "\r\n") !=
            std::string::npos);

    // The first line as the topic's last level, the rest as the payload.
    const std::size_t split = bytes.find('\n');
    const std::string what = bytes.substr(0, split);
    const std::string payload = split == std::string::npos ? "" : bytes.substr(split + 1);
    const ScpiCommand command = mqttCommand(what, payload);
    if (command.action == ScpiCommand::Action::WriteSetpoint)
        require(command.value >= 0.0f && command.value <= setpointFacts(command.setpoint).limit);
    require(command.action == ScpiCommand::Action::Refused ||
            command.action == ScpiCommand::Action::WriteSetpoint ||
            command.action == ScpiCommand::Action::SwitchOutput);
    return 0;
}
