/*
 * Decides when a text answer has fully arrived and turns it into a number, a mode, status bits or
 * an identification string. replyShapeOf maps a query to its shape, textReplyComplete tests the
 * growing bytes against that shape, and the matching parser then reads the value. Complete does
 * not mean well formed: a line feed completes even an unreadable answer, and the parser then
 * returns nothing. No function keeps state, so each call needs all the bytes received so far.
 */
#include "core/protocol/text_replies.h"

#include "core/protocol/text_commands.h"

namespace {

// More significant digits than a double holds exactly is no answer of the supply.
constexpr int kMaxDigits = 15;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// A carriage return alone does not count, since its line feed may still be on the way.
bool endsInLineEnd(std::string_view text) {
    return !text.empty() && text.back() == '\n';
}

std::string_view withoutLineEnd(std::string_view text) {
    while (!text.empty() && isLineEnd(text.back()))
        text.remove_suffix(1);
    return text;
}

// The line end goes first, then the blanks in front of it: " 12.00 \r\n" becomes "12.00".
std::string_view trimmed(std::string_view text) {
    text = withoutLineEnd(text);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Digits, a point and exactly `decimals` digits: the whole number as the supply writes it.
bool isFixed(std::string_view text, int decimals) {
    const std::size_t point = text.find('.');
    // A missing point is caught before the subtraction uses its position. ".50" is refused because
    // a digit must come first.
    if (point == 0 || point == std::string_view::npos ||
        text.size() - point - 1 != static_cast<std::size_t>(decimals))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != point && !isDigit(text[i]))
            return false;
    }
    return true;
}

} // namespace

bool textReplyComplete(TextReplyShape shape, std::string_view received) {
    switch (shape) {
    case TextReplyShape::Volts:
    case TextReplyShape::Watts:
        // "12.0" is still waiting for a digit, "12.00" is whole. Parsing as well applies the limit
        // on significant digits, which isFixed does not check.
        return endsInLineEnd(received) ||
               (isFixed(received, 2) && parseNumberReply(received).has_value());
    case TextReplyShape::Amps:
        return endsInLineEnd(received) ||
               (isFixed(received, 3) && parseNumberReply(received).has_value());
    case TextReplyShape::Mode:
        // A lone "C" matches no mode word, so the answer stays open until its second letter.
        return endsInLineEnd(received) || parseModeReply(received).has_value();
    case TextReplyShape::Status:
        // The byte itself may be a line feed; a line end after it is left to the quiet gap.
        return !received.empty();
    case TextReplyShape::Identification:
        // Free text has no shape to recognise, so nothing but a line feed can complete it.
        return endsInLineEnd(received);
    }
    return false;
}

std::optional<double> parseNumberReply(std::string_view reply) {
    const std::string_view text = trimmed(reply);
    // The digits as one integer and the count of decimals, divided once at the end: exact for
    // every answer the supply gives, and free of the process's locale.
    std::uint64_t digits = 0;
    int count = 0;
    int decimals = 0;
    bool point = false;
    bool anyDigit = false;
    for (const char c : text) {
        // A second point falls through to the digit test and fails there.
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!isDigit(c))
            return std::nullopt;
        anyDigit = true;
        // Leading zeros ("05.50") carry no precision.
        if (digits != 0 || c != '0')
            ++count;
        // Tested before the digit is added, so digits stays below 10^15: it cannot overflow and
        // converts to double exactly.
        if (count > kMaxDigits)
            return std::nullopt;
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        if (point)
            ++decimals;
    }
    // Empty text and a lone point get this far without a digit.
    if (!anyDigit)
        return std::nullopt;
    // "12.50" is 1250 / 100 = 12.5. Scaling digit by digit would round at several steps instead of
    // one.
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;
    return static_cast<double>(digits) / scale;
}

std::optional<SupplyMode> parseModeReply(std::string_view reply) {
    // Only the line end is removed, so a mode word with blanks around it is refused, as is one in
    // lower case.
    const std::string_view text = withoutLineEnd(reply);
    for (const SupplyMode mode :
         {SupplyMode::Off, SupplyMode::ConstantVoltage, SupplyMode::ConstantCurrent}) {
        if (text == modeName(mode))
            return mode;
    }
    return std::nullopt;
}

// Every byte value decodes, so there is no failure to report. 41H, for example, sets
// constantVoltage and output and leaves the other flags false.
SupplyStatus decodeStatus(std::uint8_t raw) {
    SupplyStatus status;
    status.raw = raw;
    status.constantVoltage = (raw & 0x01) != 0;
    status.beep = (raw & 0x02) != 0;
    status.lock = (raw & 0x04) != 0;
    status.ovpOn = (raw & 0x08) != 0;
    status.ocpOn = (raw & 0x10) != 0;
    status.tripped = (raw & 0x20) != 0;
    status.output = (raw & 0x40) != 0;
    status.external = (raw & 0x80) != 0;
    return status;
}

std::optional<SupplyStatus> parseStatusReply(std::string_view reply) {
    // The first byte is set aside before line ends are stripped, because a status of 0AH would be
    // stripped with them. The empty test must come first, as substr(1) throws on an empty view.
    if (reply.empty() || !withoutLineEnd(reply.substr(1)).empty())
        return std::nullopt;
    return decodeStatus(static_cast<std::uint8_t>(reply.front()));
}

std::optional<std::string> parseIdentificationReply(std::string_view reply) {
    const std::string_view text = trimmed(reply);
    if (text.empty())
        return std::nullopt;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Blanks inside the text are kept (20H is allowed), but a tab or line end in the middle
        // refuses the whole answer.
        if (byte < 0x20 || byte > 0x7E)
            return std::nullopt;
    }
    return std::string(text);
}

std::optional<TextReplyShape> replyShapeOf(std::u16string_view query) {
    struct Known {
        std::u16string_view word;
        TextReplyShape shape;
    };
    static constexpr Known kKnown[] = {
        {kQueryVoltageOut, TextReplyShape::Volts},
        {kQueryVoltageSet, TextReplyShape::Volts},
        {kQueryOvp, TextReplyShape::Volts},
        {kQueryCurrentOut, TextReplyShape::Amps},
        {kQueryCurrentSet, TextReplyShape::Amps},
        {kQueryOcp, TextReplyShape::Amps},
        {kQueryPower, TextReplyShape::Watts},
        {kQueryMode, TextReplyShape::Mode},
        {kQueryStatus, TextReplyShape::Status},
        {kQueryIdentification, TextReplyShape::Identification},
    };
    // The query must equal the table's word exactly, without the line feed it is sent with.
    for (const Known& known : kKnown) {
        if (known.word == query)
            return known.shape;
    }
    return std::nullopt;
}
