/*
 * Builds the text commands sent to the supply and checks the values that go into them.
 * composeTextCommand puts an argument into a format and ends the line, while checkSetpointText
 * decides whether a value may be sent at all and prepares its wire text. Both value functions take
 * the limit and decimals from their caller, so one set of rules serves volts and amperes.
 */
#include "core/protocol/text_commands.h"

#include "core/protocol/setpoint.h"
#include "core/text/code_page.h"
#include "core/text/number_text.h"

#include <algorithm>

namespace {

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

std::u16string composeTextCommand(std::u16string_view format, std::u16string_view argument) {
    // npos is the largest size_t, so min picks whichever placeholder is present. With neither, the
    // whole format is copied and the argument is dropped.
    const std::size_t at = std::min(format.find(u"%s"), format.find(u"%d"));
    std::u16string text(format.substr(0, at));
    if (at != std::u16string_view::npos) {
        text += argument;
        text += format.substr(at + 2);
    }
    text += kCommandEnd;
    return text;
}

std::u16string composeTextCommand(std::u16string_view word) {
    std::u16string text(word);
    text += kCommandEnd;
    return text;
}

std::u16string formatSetpointValue(float value, int decimals) {
    return utf16(fixedText(static_cast<double>(value), decimals));
}

std::optional<std::u16string> limitedTextOnLeaving(float limit, int decimals,
                                                   std::u16string_view text) {
    // A value equal to the limit is left as typed.
    if (textToFloat(text) > limit)
        return formatSetpointValue(limit, decimals);
    return std::nullopt;
}

CheckedSetpoint checkSetpointText(const SetpointFacts& facts, std::u16string_view text) {
    CheckedSetpoint result;
    // What the edit lets through: a digit first, then digits and at most one point.
    if (text.empty() || !isDigit(text.front()))
        return result;
    const std::size_t point = text.find(u'.');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only the first point is let through, so a second one fails here. Without a point, npos
        // equals no index and every character must be a digit.
        if (!isDigit(text[i]) && i != point)
            return result;
    }
    result.value = textToFloat(text);
    // The limit is tested before the decimals: 61.5001 V is AboveLimit, not TooManyDecimals.
    if (result.value > facts.limit) {
        result.check = SetpointCheck::AboveLimit;
        return result;
    }
    if (point != std::u16string_view::npos) {
        const std::u16string_view decimals = text.substr(point + 1);
        const std::size_t kept = static_cast<std::size_t>(facts.decimals);
        // Surplus zeros are harmless: with two decimals, 12.500 is accepted and sent as 12.50,
        // while 12.345 is refused.
        if (decimals.size() > kept &&
            decimals.find_first_not_of(u'0', kept) != std::u16string_view::npos) {
            result.check = SetpointCheck::TooManyDecimals;
            return result;
        }
    }
    result.check = SetpointCheck::Accepted;
    result.wire = formatSetpointValue(result.value, facts.decimals);
    return result;
}
