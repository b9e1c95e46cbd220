#include "core/settings/ini_text.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// One line of the file: [begin, contentEnd) is its text, [contentEnd, end) its line end ("\r\n",
// "\n", or nothing on a last line without one).
struct LineRef {
    std::size_t begin;
    std::size_t contentEnd;
    std::size_t end;
};

std::vector<LineRef> splitLines(const Bytes& data) {
    std::vector<LineRef> lines;
    std::size_t begin = 0;
    while (begin < data.size()) {
        std::size_t end = begin;
        while (end < data.size() && data[end] != '\n')
            ++end;
        if (end == data.size()) {
            lines.push_back({begin, end, end});
            break;
        }
        const std::size_t contentEnd = (end > begin && data[end - 1] == '\r') ? end - 1 : end;
        lines.push_back({begin, contentEnd, end + 1});
        begin = end + 1;
    }
    return lines;
}

bool isBlank(std::uint8_t b) {
    return b == ' ' || b == '\t';
}

// [begin, end) without the blanks at both ends.
void trim(const Bytes& data, std::size_t& begin, std::size_t& end) {
    while (begin < end && isBlank(data[begin]))
        ++begin;
    while (end > begin && isBlank(data[end - 1]))
        --end;
}

std::uint8_t foldCase(std::uint8_t b) {
    return (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - 'a' + 'A') : b;
}

bool sameName(const Bytes& data, std::size_t begin, std::size_t end, const Bytes& name) {
    if (end - begin != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (foldCase(data[begin + i]) != foldCase(name[i]))
            return false;
    return true;
}

// If the line is a section line, sets [nameBegin, nameEnd) to its name.
bool sectionName(const Bytes& data, const LineRef& line, std::size_t& nameBegin,
                 std::size_t& nameEnd) {
    std::size_t p = line.begin;
    while (p < line.contentEnd && isBlank(data[p]))
        ++p;
    if (p == line.contentEnd || data[p] != '[')
        return false;
    nameBegin = p + 1;
    nameEnd = nameBegin;
    while (nameEnd < line.contentEnd && data[nameEnd] != ']')
        ++nameEnd;
    trim(data, nameBegin, nameEnd);
    return true;
}

// Where a section and a key stand in the file; npos for what is missing.
struct Location {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t section = npos;    // index of the section line
    std::size_t lastFilled = npos; // last non-blank line of the section (the section line at least)
    std::size_t key = npos;        // index of the key line
};

bool isBlankLine(const Bytes& data, const LineRef& line) {
    for (std::size_t p = line.begin; p < line.contentEnd; ++p)
        if (!isBlank(data[p]))
            return false;
    return true;
}

// Position of the '=' of a key line, or contentEnd when it has none.
std::size_t equalsSign(const Bytes& data, const LineRef& line) {
    std::size_t p = line.begin;
    while (p < line.contentEnd && data[p] != '=')
        ++p;
    return p;
}

Location locate(const Bytes& data, const std::vector<LineRef>& lines, const Bytes& section,
                const Bytes& key) {
    Location where;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t nameBegin = 0;
        std::size_t nameEnd = 0;
        if (sectionName(data, lines[i], nameBegin, nameEnd)) {
            if (where.section != Location::npos)
                break; // the first matching section has ended
            if (sameName(data, nameBegin, nameEnd, section)) {
                where.section = i;
                where.lastFilled = i;
            }
            continue;
        }
        if (where.section == Location::npos)
            continue;
        if (!isBlankLine(data, lines[i]))
            where.lastFilled = i;
        std::size_t keyBegin = lines[i].begin;
        std::size_t keyEnd = equalsSign(data, lines[i]);
        trim(data, keyBegin, keyEnd);
        if (sameName(data, keyBegin, keyEnd, key)) {
            where.key = i;
            return where;
        }
    }
    return where;
}

// The value of a key line as the profile read gives it, in bytes.
Bytes valueOf(const Bytes& data, const LineRef& line) {
    std::size_t begin = equalsSign(data, line);
    if (begin == line.contentEnd)
        return {};
    ++begin;
    std::size_t end = begin;
    while (end < line.contentEnd && data[end] != '\r')
        ++end;
    trim(data, begin, end);
    if (end - begin >= 2 && (data[begin] == '"' || data[begin] == '\'') &&
        data[end - 1] == data[begin]) {
        ++begin;
        --end;
    }
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(begin),
                 data.begin() + static_cast<std::ptrdiff_t>(end));
}

void append(Bytes& out, const Bytes& data, std::size_t begin, std::size_t end) {
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(begin),
               data.begin() + static_cast<std::ptrdiff_t>(end));
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// The line end of new lines: that of the file's first line, CR LF when it has none.
Bytes lineEnding(const std::vector<LineRef>& lines) {
    if (!lines.empty() && lines.front().end > lines.front().contentEnd &&
        lines.front().end - lines.front().contentEnd == 1)
        return {'\n'};
    return {'\r', '\n'};
}

Bytes keyLine(const Bytes& key, const Bytes& value) {
    Bytes line = key;
    line.push_back('=');
    append(line, value);
    return line;
}

Bytes withKeyPut(const Bytes& data, const Bytes& section, const Bytes& key, const Bytes& value) {
    const std::vector<LineRef> lines = splitLines(data);
    const Bytes eol = lineEnding(lines);
    const Location where = locate(data, lines, section, key);
    Bytes out;
    out.reserve(data.size() + section.size() + key.size() + value.size() + 8);
    if (where.key != Location::npos) {
        const LineRef& line = lines[where.key];
        append(out, data, 0, line.begin);
        append(out, keyLine(key, value));
        append(out, data, line.contentEnd, data.size());
        return out;
    }
    if (where.section != Location::npos) {
        const LineRef& line = lines[where.lastFilled];
        append(out, data, 0, line.end);
        if (line.end == line.contentEnd)
            append(out, eol); // the file's last line had no line end
        append(out, keyLine(key, value));
        append(out, eol);
        append(out, data, line.end, data.size());
        return out;
    }
    out = data;
    if (!out.empty() && out.back() != '\n')
        append(out, eol);
    out.push_back('[');
    append(out, section);
    out.push_back(']');
    append(out, eol);
    append(out, keyLine(key, value));
    append(out, eol);
    return out;
}

} // namespace

std::optional<Bytes> iniValue(const Bytes& content, const Bytes& section, const Bytes& key) {
    if (key.empty())
        return std::nullopt;
    const std::vector<LineRef> lines = splitLines(content);
    const Location where = locate(content, lines, section, key);
    if (where.key == Location::npos)
        return std::nullopt;
    return valueOf(content, lines[where.key]);
}

Bytes iniWithKey(const Bytes& content, const Bytes& section, const Bytes& key, const Bytes& value) {
    return withKeyPut(content, section, key, value);
}

int iniInt(const Bytes& bytes, int defaultValue) {
    if (bytes.empty())
        return defaultValue;
    std::size_t p = 0;
    while (p < bytes.size() && isBlank(bytes[p]))
        ++p;
    bool negative = false;
    if (p < bytes.size() && (bytes[p] == '+' || bytes[p] == '-')) {
        negative = bytes[p] == '-';
        ++p;
    }
    long long magnitude = 0;
    for (; p < bytes.size() && bytes[p] >= '0' && bytes[p] <= '9'; ++p) {
        magnitude = magnitude * 10 + (bytes[p] - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            magnitude = static_cast<long long>(INT_MAX) + 1; // saturate; clamped below
    }
    const long long number = negative ? -magnitude : magnitude;
    if (number > INT_MAX)
        return INT_MAX;
    return static_cast<int>(number);
}
