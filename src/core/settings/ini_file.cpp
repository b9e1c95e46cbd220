#include "core/settings/ini_file.h"

#include "core/settings/ini_text.h"
#include "core/text/code_page.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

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

// The key's value in bytes; false when the file, the section or the key is missing.
bool findValue(const std::string& path, std::u16string_view section, std::u16string_view key,
               Bytes& value) {
    Bytes data;
    if (key.empty() || readWholeFile(path, data) != ReadResult::kOk)
        return false;
    auto found = iniValue(data, textToAnsi(section), textToAnsi(key));
    if (!found)
        return false;
    value = std::move(*found);
    return true;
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
    if (!findValue(m_path, section, key, bytes))
        return defaultValue;
    return iniInt(bytes, defaultValue);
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
        [&](const Bytes& data) { return iniWithKey(data, sectionBytes, keyBytes, valueBytes); });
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
