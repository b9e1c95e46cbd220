/*
 * Turns control IDs, typed text and register values of the Modbus panel into table rows, request
 * frames and display lines. A control's ID selects a row of kCoilMap or kRegisterMap, and that row
 * then decides which frame may be built or how a reply is printed. Reply bytes pass through
 * readDisplayLine, formatReadLine and formatFixed in turn. No function keeps state between calls;
 * input that does not fit comes back as a null pointer or an empty optional.
 */
#include "panels/modbus_panel_table.h"

#include "core/text/number_text.h"

namespace {

// Expands a format that holds "%.<digits>f" conversions (all given the same value) and "%%",
// as printf does in the "C" locale: the toolkit may have set a locale with a decimal comma.
std::u16string formatFixed(const char* format, double value) {
    std::u16string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            out.push_back(u'%');
            ++p;
            continue;
        }
        // Each test runs only if the one before it matched, so a format that ends early is never
        // read past its terminator. The loop's own step adds the fourth character to the three
        // skipped below.
        if (p[0] == '%' && p[1] == '.' && p[2] >= '0' && p[2] <= '9' && p[3] == 'f') {
            for (const char c : fixedText(value, p[2] - '0'))
                out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
            p += 3;
            continue;
        }
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    }
    return out;
}

// The first row that matches wins. The pointer leads into the table passed in, so it stays valid
// as long as that table does.
template <typename Table, typename Key>
const typename Table::value_type* findRow(const Table& table, Key key) {
    for (const auto& row : table) {
        if (key(row))
            return &row;
    }
    return nullptr;
}

} // namespace

std::optional<int> rs485IdOf(std::u16string_view text) {
    constexpr int kHighestSlave = 247;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    if (i == text.size() || text[i] < u'0' || text[i] > u'9')
        return std::nullopt;
    int value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Checked after every digit, so value never exceeds 2479 (247 * 10 + 9) and a long run of
        // digits cannot overflow the int.
        if (value > kHighestSlave)
            return std::nullopt;
    }
    return value;
}

const CoilEntry* findCoilByButton(int buttonId) {
    return findRow(kCoilMap, [&](const CoilEntry& c) { return c.buttonId == buttonId; });
}

const RegisterEntry* findRegisterByReadButton(int buttonId) {
    return findRow(kRegisterMap,
                   [&](const RegisterEntry& r) { return r.readButtonId == buttonId; });
}

const RegisterEntry* findRegisterByWriteButton(int buttonId) {
    // 0 marks a row without a write button; without this test it would match the output voltage
    // row.
    if (buttonId == 0)
        return nullptr;
    return findRow(kRegisterMap,
                   [&](const RegisterEntry& r) { return r.writeButtonId == buttonId; });
}

const RegisterEntry* findRegisterByEdit(int editId) {
    if (editId == 0)
        return nullptr;
    return findRow(kRegisterMap, [&](const RegisterEntry& r) { return r.sourceEditId == editId; });
}

ModbusFrame buildCoilFrame(std::uint8_t slave, const CoilEntry& coil, int choice) {
    if (coil.readOnly || (choice != kCoilChoiceOff && choice != kCoilChoiceOn))
        return buildReadCoils(slave, coil.address);
    return buildWriteCoil(slave, coil.address, choice == kCoilChoiceOn);
}

std::optional<ModbusFrame> buildValueWrite(std::uint8_t slave, const RegisterEntry& entry,
                                           float value, int order) {
    if (entry.writeButtonId == 0 || !isValidFloatOrder(order))
        return std::nullopt;
    return buildWriteRegisters(slave, entry.address, floatToBytes(value, order));
}

std::optional<std::u16string> formatReadLine(const RegisterEntry& entry, float value) {
    // Written as a negation so that NaN, which fails every comparison, is rejected too.
    if (!(value >= 0.0f && value < entry.readBound))
        return std::nullopt;
    // A negative zero passes the range test; printed as such it would read "-0.00" ("0-0.00" for
    // the voltage setting), so it is shown as the zero it is.
    if (value == 0.0f)
        value = 0.0f;
    // Only the voltage setting has a second format, whose literal 0 leads the number: 5 prints as
    // 05.00.
    const char* format = entry.readFormatBelowTen != nullptr && value < 10.0f
                             ? entry.readFormatBelowTen
                             : entry.readFormat;
    return formatFixed(format, static_cast<double>(value));
}

std::optional<std::u16string> readDisplayLine(const RegisterEntry& entry, const FloatBytes& bytes,
                                              int order) {
    if (!isValidFloatOrder(order))
        return std::nullopt;
    return formatReadLine(entry, bytesToFloat(bytes, order));
}

std::u16string writeMaxText(const RegisterEntry& entry) {
    // Rows that are only read hold no setpoint to dereference.
    if (!entry.setpoint)
        return {};
    const SetpointFacts& facts = setpointFacts(*entry.setpoint);
    return formatSetpointValue(facts.limit, facts.decimals);
}
