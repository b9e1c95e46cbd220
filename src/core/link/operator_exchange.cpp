/*
 * Turns bytes sent by hand into an exchange whose waiting time depends on what they ask for. They
 * are tried as a Modbus request first, then as text ending in a query, and otherwise go out with
 * no reply rule set. The reply rules gather blocks in a shared buffer, so an answer may arrive in
 * several pieces.
 */
#include "core/link/operator_exchange.h"

#include "core/link/holding_read.h"
#include "core/protocol/modbus_framing.h"
#include "core/protocol/text_replies.h"
#include "core/text/code_page.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool isModbusRequest(std::span<const std::uint8_t> bytes) {
    // Address 0 is the Modbus broadcast, which no slave answers, so it falls outside the range.
    // The length must match exactly: a frame with a byte too many is not taken as a request.
    return bytes.size() >= 4 && bytes[0] >= 1 && bytes[0] <= 247 &&
           modbusRequestLength(bytes.data(), bytes.size()) == bytes.size() &&
           hasValidCrc(bytes.data(), bytes.size());
}

// The last line of the text when it is a query, without its line end and surrounding blanks.
std::optional<std::string> lastQuery(std::span<const std::uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    // Line ends and blanks go first, so that "VOUT1?\r\n" ends in its question mark and the search
    // below finds the start of the last line with content.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const std::size_t lineStart = text.find_last_of("\r\n");
    std::string line = lineStart == std::string::npos ? text : text.substr(lineStart + 1);
    const std::size_t first = line.find_first_not_of(' ');
    line = first == std::string::npos ? std::string() : line.substr(first);
    if (line.empty() || line.back() != '?')
        return std::nullopt;
    return line;
}

} // namespace

Exchange operatorExchange(std::span<const std::uint8_t> bytes) {
    Exchange exchange;
    exchange.request.assign(bytes.begin(), bytes.end());
    // Tried before the text rule, since a binary frame may happen to end in 3FH, which is '?'.
    if (auto complete = modbusReplyRule(bytes)) {
        exchange.timeout = kHoldingReplyWait;
        exchange.replyComplete = std::move(*complete);
        return exchange;
    }
    const std::optional<std::string> query = lastQuery(bytes);
    if (!query)
        return exchange;
    exchange.timeout = kOperatorTextReplyWait;
    const std::optional<TextReplyShape> shape = replyShapeOf(utf16(*query));
    auto answer = std::make_shared<std::string>();
    exchange.replyComplete = [answer, shape](std::span<const std::uint8_t> block) {
        answer->append(block.begin(), block.end());
        // Without a known shape this stays false, so the exchange runs to its timeout.
        return shape && textReplyComplete(*shape, *answer);
    };
    return exchange;
}

std::optional<ReplyComplete> modbusReplyRule(std::span<const std::uint8_t> request) {
    if (!isModbusRequest(request))
        return std::nullopt;
    auto reply = std::make_shared<std::vector<std::uint8_t>>();
    return [reply](std::span<const std::uint8_t> block) {
        reply->insert(reply->end(), block.begin(), block.end());
        const std::size_t length = modbusReplyLength(reply->data(), reply->size());
        // A length of 0 means the reply is not yet recognised as complete. Bytes beyond the length
        // do not hold the end back.
        return length != 0 && reply->size() >= length;
    };
}
