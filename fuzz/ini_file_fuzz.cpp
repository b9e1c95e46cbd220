// The settings file against arbitrary file contents: a key written reads back, no other key's
// value changes, the file's other lines stay byte for byte in their order, and writing the same
// value twice changes nothing.
//
// Input: byte 0 picks the key, byte 1 the value's length (0..31), then the value's bytes, then the
// file's content.

#include "core/settings/ini_file.h"
#include "core/text/code_page.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Probe {
    std::u16string_view section;
    std::u16string_view key;
};

// Names as the program and hand-edited files use them, in several spellings of case.
constexpr Probe kProbes[] = {
    {u"SETVAL", u"VSET"}, {u"setval", u"ISET"}, {u"SETVAL", u"OVP"},
    {u"SetVal", u"ocp"},  {u"MODBUS", u"ID"},   {u"MODBUS", u"FLOATID"},
    {u"S", u"K"},         {u"s", u"k"},         {u"A", u";c"},
    {u"", u"K"},
};

char16_t fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool sameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

bool sameProbe(const Probe& a, const Probe& b) {
    return sameName(a.section, b.section) && sameName(a.key, b.key);
}

// A fresh folder for one input, removed with it (libFuzzer ends timed runs without running exit
// handlers, so nothing may outlive an input).
class ScratchFolder {
public:
    ScratchFolder() {
        // A memory file system where there is one: every write is flushed to the disk.
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "ini_file_fuzz.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_folder = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file() const { return m_folder + "/param.ini"; }

private:
    std::string m_folder;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file split at its line feeds; a final line feed does not start another line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// Every old line is found in the new file, in order, except at most one (the key line that was
// replaced); an old last line without a line end may have gained one. At most two lines are new.
void checkLinesKept(const std::string& before, const std::string& after) {
    const std::vector<std::string> oldLines = lines(before);
    const std::vector<std::string> newLines = lines(after);
    const bool lastUnended = !before.empty() && before.back() != '\n';
    std::size_t at = 0;
    int skipped = 0;
    for (std::size_t i = 0; i < oldLines.size(); ++i) {
        const bool last = i + 1 == oldLines.size();
        std::size_t j = at;
        for (; j < newLines.size(); ++j) {
            if (newLines[j] == oldLines[i])
                break;
            if (last && lastUnended && newLines[j] == oldLines[i] + "\r")
                break;
        }
        if (j == newLines.size()) {
            ++skipped;
            continue;
        }
        at = j + 1;
    }
    if (skipped > 1)
        std::abort();
    if (newLines.size() > oldLines.size() + 2)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const Probe& target = kProbes[data[0] % std::size(kProbes)];
    const std::size_t valueLength = std::min<std::size_t>(data[1] % 32, size - 2);
    // Blanks at the ends, quote pairs and line breaks are what the profile read strips or cuts;
    // keep them out so that the value must read back exactly.
    Bytes valueBytes(data + 2, data + 2 + valueLength);
    for (std::uint8_t& b : valueBytes)
        if (b == '\r' || b == '\n' || b == ' ' || b == '\t' || b == '"' || b == '\'')
            b = 'x';
    const std::u16string value = ansiToText(valueBytes);
    const std::string content(data + 2 + valueLength, data + size);

    const ScratchFolder folder;
    const std::string path = folder.file();
    writeFile(path, content);
    IniFile ini(path);

    std::vector<std::u16string> valuesBefore;
    for (const Probe& probe : kProbes) {
        std::u16string v;
        ini.readString(probe.section, probe.key, v);
        if (v.size() > IniFile::kReadLimit)
            std::abort();
        valuesBefore.push_back(v);
        (void)ini.readInt(probe.section, probe.key, 0);
    }

    const bool written = ini.writeString(target.section, target.key, value);
    const std::string after = readFile(path);
    if (target.section.empty()) {
        // Nothing to write into: the file must not change.
        if (written || after != content)
            std::abort();
        return 0;
    }
    if (!written)
        std::abort();

    std::u16string readBack;
    ini.readString(target.section, target.key, readBack);
    if (readBack != value)
        std::abort();
    for (std::size_t i = 0; i < std::size(kProbes); ++i) {
        if (sameProbe(kProbes[i], target))
            continue;
        std::u16string v;
        ini.readString(kProbes[i].section, kProbes[i].key, v);
        if (v != valuesBefore[i])
            std::abort();
    }
    checkLinesKept(content, after);

    if (!ini.writeString(target.section, target.key, value) || readFile(path) != after)
        std::abort();
    return 0;
}
