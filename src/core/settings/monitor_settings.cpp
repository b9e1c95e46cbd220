/*
 * Turns the poll interval, recording folder, plot span and window rectangle into text values of
 * one INI section and back. Loading falls back or clamps, so callers get an interval and a span
 * within their limits whatever the file holds. Saving sends the three settings through one helper
 * that compares with what the file already has, while the window rectangle is written
 * unconditionally. The folder is percent-encoded before it is stored and decoded after it is read.
 */
#include "core/settings/monitor_settings.h"

#include "core/text/code_page.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr char16_t kSection[] = u"MONITOR";
constexpr char16_t kIntervalKey[] = u"INTERVAL";
constexpr char16_t kFolderKey[] = u"FOLDER";
constexpr char16_t kSpanKey[] = u"PLOTSPAN";
constexpr char16_t kWindowKey[] = u"WINDOW";
constexpr int kMinWindowSide = 100;
constexpr int kMaxWindowPixels = 32000;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// '%' is not in the set, so a literal one is written as %25 and decoding cannot mistake it for an
// escape.
bool keptAsIs(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/' || c == '\\' || c == ':';
}

// Gives -1 for a non-digit, which decodeFolder tests before it combines two digits. Lower case is
// accepted too, though encodeFolder writes upper case.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Writes the key unless the file lacks it and the value is the default.
void put(IniFile& ini, std::u16string_view key, const std::u16string& value,
         const std::u16string& defaultValue) {
    std::u16string stored;
    // A length of 0 means a missing key or an empty value. Once a value is stored, going back to
    // the default is written out, or the old value would return at the next load.
    if (ini.readString(kSection, key, stored) == 0 && value == defaultValue)
        return;
    ini.writeString(kSection, key, value);
}

} // namespace

MonitorSettings loadMonitorSettings(const IniFile& ini) {
    MonitorSettings settings;
    settings.intervalMs =
        std::clamp(ini.readInt(kSection, kIntervalKey, MonitorSettings::kDefaultIntervalMs),
                   MonitorSettings::kMinIntervalMs, MonitorSettings::kMaxIntervalMs);
    std::u16string folder;
    ini.readString(kSection, kFolderKey, folder);
    settings.folder = decodeFolder(ascii(folder));
    const int span = ini.readInt(kSection, kSpanKey, MonitorSettings::kDefaultPlotSpan);
    // An index has no nearest sensible value, so 4 becomes 0 here, whereas an interval of 70000 is
    // clamped to 60000.
    settings.plotSpan =
        span >= 0 && span < MonitorSettings::kPlotSpans ? span : MonitorSettings::kDefaultPlotSpan;
    return settings;
}

std::optional<MonitorWindow> loadMonitorWindow(const IniFile& ini) {
    std::u16string window;
    if (ini.readString(kSection, kWindowKey, window) == 0)
        return std::nullopt;
    return parseWindow(ascii(window));
}

void saveMonitorWindow(IniFile& ini, const MonitorWindow& window) {
    ini.writeString(kSection, kWindowKey, utf16(windowText(window)));
}

std::string windowText(const MonitorWindow& window) {
    return std::to_string(window.x) + "," + std::to_string(window.y) + "," +
           std::to_string(window.width) + "," + std::to_string(window.height);
}

// Takes "-1200,40,800,600": x and y may be negative, but width and height must be at least 100.
// from_chars skips no blanks, so "10, 20,800,600" gives none.
std::optional<MonitorWindow> parseWindow(const std::string& text) {
    int values[4] = {};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        const auto [next, error] = std::from_chars(at, end, values[i]);
        if (error != std::errc() || std::abs(values[i]) > kMaxWindowPixels)
            return std::nullopt;
        at = next;
        if (i < 3) {
            if (at == end || *at != ',')
                return std::nullopt;
            ++at;
        }
    }
    // Text left after the fourth number rejects the whole value.
    if (at != end || values[2] < kMinWindowSide || values[3] < kMinWindowSide)
        return std::nullopt;
    return MonitorWindow{values[0], values[1], values[2], values[3]};
}

void saveMonitorSettings(IniFile& ini, const MonitorSettings& settings) {
    const MonitorSettings defaults;
    put(ini, kIntervalKey, utf16(std::to_string(settings.intervalMs)),
        utf16(std::to_string(defaults.intervalMs)));
    put(ini, kFolderKey, utf16(encodeFolder(settings.folder)), std::u16string());
    put(ini, kSpanKey, utf16(std::to_string(settings.plotSpan)),
        utf16(std::to_string(defaults.plotSpan)));
}

std::string encodeFolder(const std::string& utf8) {
    std::string out;
    for (const char c : utf8) {
        if (keptAsIs(c)) {
            out.push_back(c);
            continue;
        }
        // char may be signed; without the cast a byte such as 0xC3 could give a negative table
        // index. It becomes "%C3".
        const auto byte = static_cast<std::uint8_t>(c);
        out.push_back('%');
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0F]);
    }
    return out;
}

std::string decodeFolder(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>((hexValue(text[i + 1]) << 4) | hexValue(text[i + 2])));
            // With the loop's own ++i this passes the whole escape. Decoded output is not scanned
            // again, so "%2541" gives "%41".
            i += 2;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}
