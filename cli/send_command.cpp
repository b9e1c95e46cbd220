// tavrin-cli send and send-hex: bytes as the operator typed them, and what comes back.
#include "cli_runner.h"

#include "json_line.h"

#include "core/link/operator_exchange.h"
#include "core/text/code_page.h"
#include "core/text/hex_text.h"

#include <memory>

namespace {

std::string hexText(const std::vector<std::uint8_t>& bytes) {
    std::string text = ascii(hexOfBytes(bytes));
    if (!text.empty())
        text.pop_back(); // the blank after the last byte
    return text;
}

} // namespace

ExitCode CliRunner::send(const CliCommand& command) {
    std::optional<ReplyComplete> complete;
    if (command.kind == CliCommand::Kind::SendHex)
        complete = modbusReplyRule(command.bytes);
    auto reply = std::make_shared<std::vector<std::uint8_t>>();
    Exchange exchange;
    exchange.request = command.bytes;
    exchange.timeout = m_options.timeout;
    // Text's reply cannot be told complete (it may answer several queries), so everything until
    // the timeout counts; a Modbus request typed whole ends as soon as its reply is complete.
    exchange.replyComplete = [reply, complete](std::span<const std::uint8_t> block) {
        reply->insert(reply->end(), block.begin(), block.end());
        return complete && (*complete)(block);
    };
    bool ended = false;
    exchange.done = [&ended](ExchangeEnd) { ended = true; };
    if (!m_queue->submit(std::move(exchange)) || !runUntil([&] { return ended; }))
        return fail(kExitPort, command.word + ": the port closed");

    const std::string sent(command.bytes.begin(), command.bytes.end());
    const std::string received(reply->begin(), reply->end());
    if (command.kind == CliCommand::Kind::SendHex) {
        if (m_options.json)
            print(JsonLine()
                      .text("send_hex", hexText(command.bytes))
                      .text("reply_hex", hexText(*reply))
                      .str());
        else if (!reply->empty())
            print(hexText(*reply));
    } else if (m_options.json) {
        print(JsonLine().text("send", sent).text("reply", received).str());
    } else if (!received.empty()) {
        m_out << received;
        if (received.back() != '\n')
            m_out << '\n';
        m_out.flush();
    }
    return kExitOk;
}
