/*
 * Builds the exchanges that the queue runs: text queries and commands, Modbus requests, and a
 * silent wait. In those that expect a reply, replyComplete and done share one answer object: the
 * first fills it block by block and decides when to stop, the second adds how the exchange ended
 * and passes it to the caller. The shared pointer in both callbacks keeps that object alive until
 * the exchange is gone.
 */
#include "core/link/supply_exchanges.h"

#include "core/protocol/text_commands.h"
#include "core/text/code_page.h"

#include <memory>

namespace {

std::vector<std::uint8_t> wireBytes(std::u16string_view word) {
    return textToAnsi(composeTextCommand(word));
}

} // namespace

Exchange textQueryExchange(std::u16string_view query, TextReplyShape shape,
                           std::chrono::milliseconds timeout,
                           std::function<void(const TextAnswer&)> done) {
    auto answer = std::make_shared<TextAnswer>();
    Exchange exchange;
    exchange.request = wireBytes(query);
    exchange.timeout = timeout;
    // Judges everything gathered so far, not just the new block. If "12.00" completed the previous
    // query and its line end arrives now, "\r\n12.50" is stored as "12.50". For Status, CR and LF
    // are kept as part of the answer.
    exchange.replyComplete = [answer, shape](std::span<const std::uint8_t> block) {
        for (const std::uint8_t byte : block) {
            // The line end of an answer that was already complete when it came.
            if (answer->bytes.empty() && (byte == '\r' || byte == '\n') &&
                shape != TextReplyShape::Status)
                continue;
            answer->bytes.push_back(static_cast<char>(byte));
        }
        return textReplyComplete(shape, answer->bytes);
    };
    exchange.done = [answer, done = std::move(done)](ExchangeEnd end) {
        switch (end) {
        case ExchangeEnd::Complete:
            answer->end = TextAnswer::End::Shaped;
            break;
        case ExchangeEnd::Dropped:
            answer->end = TextAnswer::End::Dropped;
            break;
        case ExchangeEnd::Interrupted:
            answer->end = TextAnswer::End::Interrupted;
            break;
        case ExchangeEnd::Sent:
        case ExchangeEnd::TimedOut:
            // Skipped line ends are not stored, so a lone "\n" before the deadline still counts as
            // no answer.
            answer->end =
                answer->bytes.empty() ? TextAnswer::End::NoAnswer : TextAnswer::End::Unshaped;
            break;
        }
        done(*answer);
    };
    return exchange;
}

Exchange textCommandExchange(std::u16string_view command) {
    Exchange exchange;
    exchange.request = wireBytes(command);
    return exchange;
}

Exchange modbusExchange(const ModbusFrame& request, std::chrono::milliseconds timeout,
                        std::function<void(const ModbusAnswer&)> done) {
    auto answer = std::make_shared<ModbusAnswer>();
    Exchange exchange;
    exchange.request.assign(request.data(), request.data() + request.length);
    exchange.timeout = timeout;
    // The request is captured by value, because the caller's frame may be gone when the reply
    // arrives.
    exchange.replyComplete = [answer, request](std::span<const std::uint8_t> block) {
        answer->bytes.insert(answer->bytes.end(), block.begin(), block.end());
        answer->check = checkModbusReply(request, answer->bytes);
        // A wrong reply or an exception ends the wait as well, so Replied does not mean success:
        // the caller must look at check.state.
        return answer->check.state != ModbusReplyState::Incomplete;
    };
    exchange.done = [answer, done = std::move(done)](ExchangeEnd end) {
        switch (end) {
        case ExchangeEnd::Complete:
            answer->end = ModbusAnswer::End::Replied;
            break;
        case ExchangeEnd::Dropped:
            answer->end = ModbusAnswer::End::Dropped;
            break;
        case ExchangeEnd::Interrupted:
            answer->end = ModbusAnswer::End::Interrupted;
            break;
        case ExchangeEnd::Sent:
        case ExchangeEnd::TimedOut:
            // Bytes that are still here at the deadline were judged incomplete after the last
            // block, otherwise the exchange would have ended as Complete.
            answer->end =
                answer->bytes.empty() ? ModbusAnswer::End::NoAnswer : ModbusAnswer::End::Partial;
            break;
        }
        done(*answer);
    };
    return exchange;
}

// The request stays empty, and the wait is not ended by what arrives.
Exchange settleExchange(std::chrono::milliseconds quiet, std::function<void(bool sawBytes)> done) {
    auto saw = std::make_shared<bool>(false);
    Exchange exchange;
    exchange.timeout = quiet;
    exchange.replyComplete = [saw](std::span<const std::uint8_t> block) {
        if (!block.empty())
            *saw = true;
        // Returning true would end the wait at the first block and leave the rest of a late reply
        // to the next request.
        return false;
    };
    // Cut short by the operator's query: the line was not seen quiet.
    exchange.done = [saw, done = std::move(done)](ExchangeEnd end) {
        done(*saw || end == ExchangeEnd::Interrupted);
    };
    return exchange;
}
