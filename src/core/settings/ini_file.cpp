#include "core/settings/ini_file.h"

#include "core/text/code_page.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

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

enum class ReadResult { kOk, kMissing, kFailed };

ReadResult readWholeFile(const std::string& path, Bytes& data) {
    data.clear();
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found)
        return ReadResult::kMissing;
    if (ec || status.type() != fs::file_type::regular)
        return ReadResult::kFailed;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return ReadResult::kFailed;
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? ReadResult::kFailed : ReadResult::kOk;
}

// Writes the whole content to a new file, flushed to the disk; a partly written file is removed.
// A file left there by an earlier failed write is replaced, anything else there (a folder, a link)
// makes the write fail without being touched.
bool writeWholeFile(const fs::path& path, const Bytes& data) {
    std::error_code ec;
    const fs::file_type there = fs::symlink_status(path, ec).type();
    if (there == fs::file_type::regular)
        fs::remove(path, ec);
    else if (there != fs::file_type::not_found)
        return false;
#ifdef _WIN32
    constexpr const char* kNewFile = "wb"; // the older C runtimes lack "x"
#else
    constexpr const char* kNewFile = "wbx"; // never through a link planted in between
#endif
    std::FILE* file = std::fopen(path.string().c_str(), kNewFile);
    if (!file)
        return false;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), file) == data.size();
    ok = std::fflush(file) == 0 && ok;
#ifndef _WIN32
    ok = ::fsync(::fileno(file)) == 0 && ok;
#endif
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        fs::remove(path, ec);
    return ok;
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

// The key's value in bytes; false when the file, the section or the key is missing.
bool findValue(const std::string& path, std::u16string_view section, std::u16string_view key,
               Bytes& value) {
    Bytes data;
    if (key.empty() || readWholeFile(path, data) != ReadResult::kOk)
        return false;
    const std::vector<LineRef> lines = splitLines(data);
    const Location where = locate(data, lines, textToAnsi(section), textToAnsi(key));
    if (where.key == Location::npos)
        return false;
    value = valueOf(data, lines[where.key]);
    return true;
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

// The file's content with KEY=value put in place.
Bytes withKey(const Bytes& data, const Bytes& section, const Bytes& key, const Bytes& value) {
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

std::u16string decimal(int value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// What a write makes of the file's content.
using ContentEdit = std::function<Bytes(const Bytes&)>;

#ifndef _WIN32
// Puts KEY=value into the file open on fd, in place: the same file, so its owner, its mode and
// its other names stay. Only a regular, writable file of this user's is written.
bool rewriteOpenFile(int fd, const ContentEdit& edit) {
    struct stat file {};
    bool ok = ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_uid == ::geteuid() &&
              (file.st_mode & S_IWUSR) != 0;
    Bytes data;
    std::uint8_t chunk[4096];
    for (ssize_t got = 0; ok && (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (got < 0)
            ok = errno == EINTR;
        else
            data.insert(data.end(), chunk, chunk + got);
    }
    if (ok) {
        const Bytes content = edit(data);
        std::size_t done = 0;
        ok = ::lseek(fd, 0, SEEK_SET) == 0;
        while (ok && done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR)
                ok = false;
        }
        ok = ok && ::ftruncate(fd, static_cast<off_t>(content.size())) == 0 && ::fsync(fd) == 0;
    }
    return ::close(fd) == 0 && ok;
}

// The file a link names, rewritten in place through one descriptor the kernel opened. Only a
// link of this user's is followed (another user's link in a shared folder could name any file
// this user may write), and only to a regular, writable file of this user's.
bool rewriteThroughLink(const std::string& path, const struct stat& link, const ContentEdit& edit) {
    if (link.st_uid != ::geteuid())
        return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    return rewriteOpenFile(fd, edit);
}

// The file itself rewritten in place, when a new file cannot take its name: its folder takes no
// new file, or the file has other names that a rename would leave with the old content. It must
// still be the file that was looked at (no link planted in between).
bool rewriteInPlace(const std::string& path, const struct stat& entry, const ContentEdit& edit) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != entry.st_dev ||
        opened.st_ino != entry.st_ino) {
        ::close(fd);
        return false;
    }
    return rewriteOpenFile(fd, edit);
}

// Whether the folder of the path takes no new file from this user.
bool folderRefusesNewFiles(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    return ::access(folder.c_str(), W_OK | X_OK) != 0 && (errno == EACCES || errno == EROFS);
}
#endif

} // namespace

int IniFile::readString(std::u16string_view section, std::u16string_view key,
                        std::u16string& value) const {
    Bytes bytes;
    if (!findValue(m_path, section, key, bytes))
        bytes.clear();
    if (bytes.size() > kReadLimit)
        bytes.resize(kReadLimit);
    value = ansiToText(bytes);
    return static_cast<int>(value.size());
}

int IniFile::readInt(std::u16string_view section, std::u16string_view key, int defaultValue) const {
    Bytes bytes;
    if (!findValue(m_path, section, key, bytes) || bytes.empty())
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

bool IniFile::writeString(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value) {
    if (section.empty() || key.empty())
        return false;
    const std::size_t lineBreak = value.find_first_of(u"\r\n");
    if (lineBreak != std::u16string_view::npos)
        value = value.substr(0, lineBreak);
    const Bytes sectionBytes = textToAnsi(section);
    const Bytes keyBytes = textToAnsi(key);
    const Bytes valueBytes = textToAnsi(value);
    return writeContent(
        [&](const Bytes& data) { return withKey(data, sectionBytes, keyBytes, valueBytes); });
}

bool IniFile::rewriteUnchanged() {
    std::error_code ec;
    if (m_path.empty() || !fs::exists(fs::path(m_path), ec))
        return false;
    return writeContent([](const Bytes& data) { return data; });
}

bool IniFile::writeContent(
    const std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>& edit) {
    if (m_path.empty())
        return false;
#ifndef _WIN32
    // A link is followed by the kernel, as an ordinary open would (its link protections apply),
    // and the file it names is rewritten in place: the link stays, and so do the file's owner
    // and hard links.
    struct stat entry {};
    if (::lstat(m_path.c_str(), &entry) == 0) {
        if (S_ISLNK(entry.st_mode))
            return rewriteThroughLink(m_path, entry, edit);
        // Never a file of another user's: in a shared folder it is not this program's to write.
        if (entry.st_uid != ::geteuid())
            return false;
        // A new file in its place would leave its other names behind, or cannot be made: the
        // file is rewritten where it stands (a read-only one still is not).
        if (S_ISREG(entry.st_mode) && (entry.st_mode & S_IWUSR) != 0 &&
            (entry.st_nlink > 1 || folderRefusesNewFiles(m_path)))
            return rewriteInPlace(m_path, entry, edit);
    }
#endif
    std::error_code ec;
    const fs::path target = m_path;
    Bytes data;
    const ReadResult read = readWholeFile(target.string(), data);
    if (read == ReadResult::kFailed)
        return false;
    if (read == ReadResult::kOk) {
        // A read-only file stays as it is, as the platform's profile functions leave it.
        const fs::perms perms = fs::status(target, ec).permissions();
        if (ec || (perms & fs::perms::owner_write) == fs::perms::none)
            return false;
    }

    const Bytes content = edit(data);
    fs::path temp = target;
    temp += ".tmp";
    if (!writeWholeFile(temp, content))
        return false;
    if (read == ReadResult::kOk)
        fs::permissions(temp, fs::status(target, ec).permissions(), ec);
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

bool IniFile::writeFloatOrder(int order) {
    return writeString(u"MODBUS", u"FLOATID", decimal(order));
}
