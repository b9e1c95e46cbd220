#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The settings file, read and written the way Windows private-profile (INI) files are:
//
// - A section starts at a line whose first non-blank character is '['; its name runs to the next
//   ']' (or the line's end), blanks around it dropped. Lines before the first section belong to
//   none. Every other line of a section is a key line: the key is the text before the first '='
//   (the whole line when it has none), the value the text after it; blanks around both are
//   dropped, and a value enclosed in a matching pair of '"' or '\'' loses that pair.
// - Section and key names match without regard to ASCII case; the first matching section and the
//   first matching key in it count.
// - The file is text in the ANSI code page (one byte per character, see core/text/code_page.h),
//   with no byte-order mark. Lines end in LF or CR LF; both are read.
// - A write replaces the key's line where it stands, adds a missing key after the last non-blank
//   line of its section, and adds a missing section with its key at the end of the file. Every
//   other byte of the file stays as it was. New lines end like the file's first line (CR LF when
//   the file has no line end yet); a file that does not exist is created.
// - A write never leaves a half-written file: the new content goes to "<path>.tmp" in the same
//   folder, which then replaces the file. When any step fails (folder not writable, path not a
//   file, read-only file, full disk) the old file stays untouched and the write reports false.
class IniFile {
public:
    // A value read is cut to this many characters (the profile read buffer holds one more).
    static constexpr std::size_t kReadLimit = 259;

    IniFile() = default;
    explicit IniFile(std::string path) : m_path(std::move(path)) {}
    virtual ~IniFile() = default;

    void setPath(std::string path) { m_path = std::move(path); }
    const std::string& path() const { return m_path; }

    // Sets value to the key's value (empty when the file, section or key is missing) and returns
    // its length in characters.
    int readString(std::u16string_view section, std::u16string_view key,
                   std::u16string& value) const;

    // The key's value as a decimal integer: leading blanks, an optional sign, then the leading
    // digits (0 when there are none; clamped to the int range). defaultValue when the key is
    // missing or its value is empty.
    int readInt(std::u16string_view section, std::u16string_view key, int defaultValue) const;

    // Writes KEY=value. A line break in value cuts the value there, so a value cannot add lines.
    // Returns false when the file could not be written; the old file is then unchanged.
    bool writeString(std::u16string_view section, std::u16string_view key,
                     std::u16string_view value);

    // Writes the float byte order as "FLOATID" in section "MODBUS", formatted with "%d".
    bool writeFloatOrder(int order);

    // Writes the file back exactly as it is, through every step and check of a write: true when
    // a write would be taken. Nothing changes either way; a missing file is not created (false).
    // How a settings file made read-only by an administrator is told from a writable one.
    bool rewriteUnchanged();

private:
    bool writeContent(
        const std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>& edit);

    std::string m_path;
};
