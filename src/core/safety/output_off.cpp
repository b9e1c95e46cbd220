/*
 * Builds the output-off command, recognises switching commands among bytes already sent, and
 * writes the off as the link closes. Both directions cover the text and the Modbus command sets,
 * so they must be changed together: OutputGuard relies on outputSwitchIn to recognise what
 * outputOffBytes built.
 */
#include "core/safety/output_off.h"

#include "core/protocol/modbus_frame.h"
#include "core/protocol/modbus_framing.h"
#include "core/protocol/supply_registers.h"
#include "core/protocol/text_commands.h"
#include "core/text/code_page.h"

#include <string_view>

std::vector<std::uint8_t> outputOffBytes(const ProtocolChoice& protocol) {
    if (protocol.protocol == SupplyProtocol::Text)
        return textToAnsi(composeTextCommand(kCommandOutputOff));
    const ModbusFrame frame = buildWriteCoil(protocol.slave, kCoilOutput, false);
    return {frame.data(), frame.data() + frame.length};
}

std::optional<bool> outputSwitchIn(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kCoilWriteLength = 8;
    // The frame is slave, function, coil address (2 bytes), value (2 bytes) and CRC (2 bytes).
    // Modbus writes on as FF00 and off as 0000; any slave address is accepted.
    if (bytes.size() == kCoilWriteLength && bytes[1] == kFnWriteCoil && bytes[2] == 0x00 &&
        bytes[3] == kCoilOutput && bytes[5] == 0x00 && (bytes[4] == 0xFF || bytes[4] == 0x00) &&
        hasValidCrc(bytes.data(), bytes.size()))
        return bytes[4] == 0xFF;
    const std::string on = ascii(kCommandOutputOn);
    const std::string off = ascii(kCommandOutputOff);
    // The last switch wins: "OUT1" followed by "OUT0" in the same bytes gives false.
    std::optional<bool> last;
    std::string line;
    const auto judge = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == on)
            last = true;
        else if (line == off)
            last = false;
        line.clear();
    };
    for (const std::uint8_t byte : bytes) {
        if (byte == '\n')
            judge();
        else
            line += static_cast<char>(byte);
    }
    // Judges text left without a line feed; after a final line feed the line is empty and matches
    // neither command.
    judge();
    return last;
}

OutputOffOnClose::OutputOffOnClose(SupplyLink& link, OffWith offWith)
    : m_link(link), m_offWith(std::move(offWith)) {
    m_link.addObserver(this);
}

OutputOffOnClose::~OutputOffOnClose() {
    m_link.removeObserver(this);
}

void OutputOffOnClose::onClosing() {
    if (!m_offWith)
        return;
    const std::optional<ProtocolChoice> protocol = m_offWith();
    if (!protocol)
        return;
    // Written straight to the link, and counted only when the link took it.
    if (m_link.send(outputOffBytes(*protocol)))
        ++m_offsWritten;
}
