#pragma once

#include "core/text/code_page.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The terminal page's send box. Its text is what the edit holds, as QTextDocument::toRawText()
// gives it or with '\n' line breaks: a paragraph break (U+2029, U+2028 or '\n'; a '\r', which
// the edit would show as a break too) is the operator's Enter and goes on the line as CR LF.
// A CR or LF byte that is not part of a CR LF pair cannot be a line break in the edit, or it
// would come back as CR LF: it is shown as its control picture, U+240D or U+240A, which the code
// page has no byte for, so the operator can see it, keep it and send it unchanged.

inline constexpr char16_t kLoneCrPicture = 0x240D;
inline constexpr char16_t kLoneLfPicture = 0x240A;

// The bytes of send-box text: Enter as CR LF, the two pictures as their bytes, everything else in
// the code page ('?' for a character it lacks).
Bytes sendTextBytes(std::u16string_view text);
// Bytes as send-box text: up to the first zero byte, CR LF as '\n', a lone CR or LF as its
// picture. sendTextBytes gives the bytes back.
std::u16string sendTextOfBytes(const std::uint8_t* data, std::size_t count);

// "Send Hex" turned on: "%02X " for every byte the text stands for.
std::u16string sendTextToHex(std::u16string_view text);
// "Send Hex" turned off: the text of the bytes the hex text gives, empty when it gives none.
std::u16string sendHexToText(std::u16string_view hexText);

// What the Send button does with the send box's text.
struct SendRequest {
    enum class Action {
        Write,   // hand `bytes` to the raw send, even when there are none (that send reports a
                 // closed port, or shows the unchanged TX count)
        Nothing, // hex that gives no byte: no message, nothing sent
        Beep,    // hex with a character that is no hex digit (only a paste brings one)
    };
    Action action = Action::Nothing;
    Bytes bytes;
};
SendRequest sendRequest(std::u16string_view text, bool hex);
