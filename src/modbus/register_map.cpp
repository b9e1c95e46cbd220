/*
 * Finds table rows for the panel's controls, builds the Modbus frames those rows call for, and
 * turns reply bytes into display text. The lookups share FindRow and hand out pointers into
 * kCoilMap and kRegisterMap, so callers borrow rows and never own them. A write passes from row,
 * value and byte order through BuildValueWrite; a read goes the other way through ReadDisplayLine,
 * which decodes the bytes and leaves range check and formatting to FormatReadLine. Nothing is kept
 * between calls, and a refused request comes back as nullptr or an empty optional.
 */
#include "modbus/register_map.h"

#include <charconv>

namespace {

// Expands a format that holds "%.<digits>f" conversions (all given the same value) and "%%",
// as printf does in the "C" locale: the toolkit may have set a locale with a decimal comma.
std::u16string FormatFixed(const char* format, double value) {
    std::u16string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out.push_back(u'%');
            ++p;
            continue;
        }
        // Exactly one precision digit is recognised; any other use of '%' falls through and is
        // copied as it stands. With "%.2f" and 12.5 this appends "12.50", and p then moves on to
        // the 'f', which the loop's own step passes.
        if (p[0] == '%' && p[1] == '.' && p[2] >= '0' && p[2] <= '9' && p[3] == 'f') {
            char buffer[64];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                              std::chars_format::fixed, p[2] - '0');
            if (result.ec == std::errc{}) {
                for (const char* q = buffer; q != result.ptr; ++q)
                    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*q)));
            }
            p += 3;
            continue;
        }
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    }
    return out;
}

template <typename Table, typename Key>
const typename Table::value_type* FindRow(const Table& table, Key key) {
    for (const auto& row : table) {
        if (key(row))
            return &row;
    }
    return nullptr;
}

} // namespace

const CoilEntry* FindCoilByButton(int buttonId) {
    return FindRow(kCoilMap, [&](const CoilEntry& c) { return c.buttonId == buttonId; });
}

const RegisterEntry* FindRegisterByReadButton(int buttonId) {
    return FindRow(kRegisterMap,
                   [&](const RegisterEntry& r) { return r.readButtonId == buttonId; });
}

const RegisterEntry* FindRegisterByWriteButton(int buttonId) {
    // Zero marks a row that has no write button, as BuildValueWrite also assumes, so searching for
    // 0 would return such a row as if it had been asked for.
    if (buttonId == 0)
        return nullptr;
    return FindRow(kRegisterMap,
                   [&](const RegisterEntry& r) { return r.writeButtonId == buttonId; });
}

const RegisterEntry* FindRegisterByEdit(int editId) {
    if (editId == 0)
        return nullptr;
    return FindRow(kRegisterMap, [&](const RegisterEntry& r) { return r.sourceEditId == editId; });
}

ModbusFrame BuildCoilFrame(std::uint8_t slave, const CoilEntry& coil, int choice) {
    // A read-only coil is read whatever the list says, and an index that is neither off nor on
    // also becomes a read, so a coil is switched only by one of those two choices.
    if (coil.readOnly || (choice != kCoilChoiceOff && choice != kCoilChoiceOn))
        return BuildReadCoils(slave, coil.address);
    return BuildWriteCoil(slave, coil.address, choice == kCoilChoiceOn);
}

std::optional<ModbusFrame> BuildValueWrite(std::uint8_t slave, const RegisterEntry& entry,
                                           float value, int order) {
    if (entry.writeButtonId == 0 || !IsValidFloatOrder(order))
        return std::nullopt;
    return BuildWriteRegisters(slave, entry.address, FloatToBytes(value, order));
}

std::optional<std::u16string> FormatReadLine(const RegisterEntry& entry, float value) {
    // The range test is negated as a whole so that NaN, which fails both comparisons, is refused
    // too. The lower bound is accepted and readBound itself is not.
    if (!(value >= 0.0f && value < entry.readBound))
        return std::nullopt;
    // A negative zero passes the range test; printed as such it would read "-0.00" ("0-0.00" for
    // the voltage setting), so it is shown as the zero it is.
    if (value == 0.0f)
        value = 0.0f;
    const char* format = entry.readFormatBelowTen != nullptr && value < 10.0f
                             ? entry.readFormatBelowTen
                             : entry.readFormat;
    return FormatFixed(format, static_cast<double>(value));
}

std::optional<std::u16string> ReadDisplayLine(const RegisterEntry& entry, const FloatBytes& bytes,
                                              int order) {
    if (!IsValidFloatOrder(order))
        return std::nullopt;
    return FormatReadLine(entry, BytesToFloat(bytes, order));
}

std::u16string WriteMaxText(const RegisterEntry& entry) {
    // A row without this format yields an empty text, since FormatFixed would walk a null pointer.
    if (entry.writeMaxFormat == nullptr)
        return {};
    return FormatFixed(entry.writeMaxFormat, static_cast<double>(entry.writeMax));
}
