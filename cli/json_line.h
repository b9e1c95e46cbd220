#pragma once

#include <string>
#include <string_view>

// One JSON object on one line, built field by field in the order added:
//   {"get":"voltage","value":12.00,"unit":"V"}
class JsonLine {
public:
    // A string; bytes outside ASCII are taken in the ANSI code page, as the terminal page shows
    // them, and written as \u escapes.
    JsonLine& text(std::string_view key, std::string_view value);
    // A number already written as JSON allows ("12.00", "65").
    JsonLine& number(std::string_view key, std::string_view value);
    JsonLine& boolean(std::string_view key, bool value);
    // An object built by another JsonLine.
    JsonLine& object(std::string_view key, const JsonLine& value);

    std::string str() const { return "{" + m_fields + "}"; }

    // The bytes as a quoted JSON string.
    static std::string quote(std::string_view bytes);

private:
    void key(std::string_view name);

    std::string m_fields;
};
