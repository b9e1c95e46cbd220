/*
 * Builds a JSON object as text: each adder appends a key and its value to one string of fields,
 * and str() puts the braces around it. Strings go through quote(), while numbers are pasted in
 * unchecked, so callers must pass valid JSON numbers.
 */
#include "json_line.h"

#include "core/text/code_page.h"

#include <cstdint>
#include <cstdio>

JsonLine& JsonLine::text(std::string_view key, std::string_view value) {
    this->key(key);
    m_fields += quote(value);
    return *this;
}

JsonLine& JsonLine::number(std::string_view key, std::string_view value) {
    this->key(key);
    m_fields += value;
    return *this;
}

JsonLine& JsonLine::boolean(std::string_view key, bool value) {
    this->key(key);
    m_fields += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::object(std::string_view key, const JsonLine& value) {
    this->key(key);
    m_fields += value.str();
    return *this;
}

// The comma goes before a field, not after it, so no trailing comma has to be removed.
void JsonLine::key(std::string_view name) {
    if (!m_fields.empty())
        m_fields += ',';
    m_fields += quote(name);
    m_fields += ':';
}

std::string JsonLine::quote(std::string_view bytes) {
    const std::u16string text =
        ansiToText(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    std::string out = "\"";
    for (const char16_t c : text) {
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    return out + "\"";
}
