/*
 * Builds and takes apart the device names that let one matching rule serve every platform. USB IDs
 * and a serial number, or a bus path in its place, become an instance ID, which turns into an
 * instance path and then an interface name. The functions keep no state and use plain string work,
 * so they can be called in any order.
 */
#include "core/ports/port_discovery.h"

#include <cctype>
#include <cstring>

namespace {

// The interface class of serial ports ({86E0D1E0-8089-11D0-9CE4-08A002BE3D3E}).
constexpr std::string_view kComPortInterfaceClass = "#{86E0D1E0-8089-11D0-9CE4-08A002BE3D3E}";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isKeptSerialChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u)) || std::strchr("#+-.:=@_", c) != nullptr;
}

// "1-1.2": bus number, a dash, the port numbers on the way down joined by dots.
bool isUsbBusPath(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Digits may stand anywhere but dots only after the first dash, so "1-1.2" passes while
        // "usb1", "1-" and "1-1.2:1.0" fail.
        const char c = text[i];
        if (i != dash && !std::isdigit(static_cast<unsigned char>(c)) && !(i > dash && c == '.'))
            return false;
    }
    return true;
}

} // namespace

// Trims first, so outer blanks leave no "_". Inside, a run of blanks gives one "_" but each
// replaced byte gives its own: " AB  12/3 " becomes "AB_12_3", and "A /B" becomes "A__B".
std::string normalizeSerial(std::string_view serial) {
    std::size_t begin = 0;
    std::size_t end = serial.size();
    while (begin < end && isBlank(serial[begin]))
        ++begin;
    while (end > begin && isBlank(serial[end - 1]))
        --end;
    std::string out;
    bool inBlanks = false;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = serial[i];
        if (isBlank(c)) {
            if (!inBlanks)
                out += '_';
            inBlanks = true;
            continue;
        }
        inBlanks = false;
        out += isKeptSerialChar(c) ? c : '_';
    }
    return out;
}

std::string upperAscii(std::string_view text) {
    std::string out(text);
    // Not std::toupper: the process's locale (set by the toolkit) must not change device names.
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string makeUsbInstanceId(std::string_view vendorId, std::string_view productId,
                              std::string_view serial, std::string_view busPath) {
    const std::string normalized = normalizeSerial(serial);
    std::string id = "USB\\VID_" + upperAscii(vendorId) + "&PID_" + upperAscii(productId) + "\\";
    // Tests the normalized serial, so one made only of blanks also falls back to the bus path, as
    // in USB\VID_0416&PID_5011\1-1.2.
    id += normalized.empty() ? std::string(busPath) : normalized;
    return id;
}

std::string instancePathOf(std::string_view instanceId) {
    std::string path(instanceId);
    for (char& c : path) {
        if (c == '\\')
            c = '#';
    }
    return path;
}

// Expects the "#" form from instancePathOf; the class constant brings its own leading "#" as
// separator.
std::string interfaceNameOf(std::string_view instancePath) {
    std::string name = "\\\\?\\";
    name += instancePath;
    name += kComPortInterfaceClass;
    return name;
}

bool isSupplyInstanceId(std::string_view instanceId) {
    // The search is case-sensitive, so the ID must carry upper-case hex, as makeUsbInstanceId
    // writes it.
    const std::size_t at = instanceId.find(kSupplyHardwareId);
    return instanceId.find("USB") != std::string_view::npos && at != std::string_view::npos &&
           at > 0;
}

// Walks the components, comparing each with the one before. At "1-1" then "1-1.2" the next
// character is "." and the walk goes on; at "1-1.2" then "1-1.2:1.0" it is ":" and "1-1.2" is
// returned.
std::string usbBusPathFromDevPath(std::string_view devPath) {
    // The USB interface's directory is named after its device: "1-1.2" holds "1-1.2:1.0".
    std::string_view previous;
    std::size_t pos = 0;
    while (pos < devPath.size()) {
        std::size_t slash = devPath.find('/', pos);
        if (slash == std::string_view::npos)
            slash = devPath.size();
        const std::string_view component = devPath.substr(pos, slash - pos);
        if (isUsbBusPath(previous) && component.size() > previous.size() &&
            component.substr(0, previous.size()) == previous && component[previous.size()] == ':')
            return std::string(previous);
        // Empty components from doubled or leading slashes are skipped, so they don't separate a
        // device from its interface.
        if (!component.empty())
            previous = component;
        pos = slash + 1;
    }
    return {};
}
