// Port discovery on Windows: the serial ports from the registry's device map, the supply's ports
// from the device-setup database of the Ports class, and device notifications turned into the
// plain records the supply tracker takes.

#include "core/ports/device_change_win32.h"
#include "core/ports/port_discovery.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <dbt.h>
#include <setupapi.h>

#include <cstddef>
#include <cstring>
#include <cwchar>

namespace {

// The Ports device setup class, {4D36E978-E325-11CE-BFC1-08002BE10318}.
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

constexpr int kInstanceIdChars = 512;
constexpr DWORD kFriendlyNameBytes = 1024;

std::string narrow(const wchar_t* text, std::size_t length) {
    if (length == 0)
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                              nullptr);
    return out;
}

std::string narrow(const wchar_t* text) {
    return narrow(text, std::wcslen(text));
}

// A registry value or device property read as bytes: the text up to its first zero character.
std::wstring textOf(const BYTE* bytes, std::size_t size) {
    std::wstring text(size / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), bytes, text.size() * sizeof(wchar_t));
    text.resize(std::wcslen(text.c_str()));
    return text;
}

// The port number after "(COM" in a friendly name ("USB Serial Port (COM12)" gives 12): its
// leading digits, 0 when there are none or the name holds no "(COM" after its start.
int portNumberOf(const std::wstring& friendlyName) {
    const std::size_t at = friendlyName.find(L"(COM");
    if (at == std::wstring::npos || at == 0)
        return 0;
    int number = 0;
    for (std::size_t i = at + 4; i < friendlyName.size() && friendlyName[i] >= L'0' &&
                                 friendlyName[i] <= L'9' && number < 100000;
         ++i)
        number = number * 10 + (friendlyName[i] - L'0');
    return number;
}

class Win32PortDiscovery : public PortDiscovery {
public:
    std::optional<std::vector<std::string>> listPorts() override {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                            &key) != ERROR_SUCCESS)
            return std::nullopt; // a system without serial ports has no such key
        std::vector<std::string> ports;
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            DWORD nameLength = 256;
            BYTE data[256] = {};
            DWORD dataSize = sizeof data - sizeof(wchar_t); // room for a closing zero
            DWORD type = 0;
            const LONG rc =
                ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &dataSize);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            if (rc != ERROR_SUCCESS)
                continue; // a value too long for a port name is not one
            ports.push_back(narrow(textOf(data, dataSize).c_str()));
        }
        ::RegCloseKey(key);
        return ports;
    }

    std::vector<SupplyPort> listSupplies() override {
        std::vector<SupplyPort> supplies;
        const HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE)
            return supplies;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
            wchar_t id[kInstanceIdChars] = {};
            if (!::SetupDiGetDeviceInstanceIdW(set, &device, id, kInstanceIdChars, nullptr))
                continue;
            const std::string instanceId = narrow(id);
            if (!isSupplyInstanceId(instanceId))
                continue;
            if (static_cast<int>(supplies.size()) == kMaxSupplies)
                continue; // further supplies are ignored
            BYTE friendly[kFriendlyNameBytes] = {};
            if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                                     friendly, sizeof friendly - sizeof(wchar_t),
                                                     nullptr))
                continue;
            const int number = portNumberOf(textOf(friendly, sizeof friendly));
            supplies.push_back({"COM" + std::to_string(number), instancePathOf(instanceId)});
        }
        ::SetupDiDestroyDeviceInfoList(set);
        return supplies;
    }
};

} // namespace

std::optional<DeviceEvent> deviceEventFromMessage(std::uintptr_t eventCode, const void* eventData) {
    if (eventData == nullptr)
        return std::nullopt;
    DEV_BROADCAST_HDR header;
    std::memcpy(&header, eventData, sizeof header);
    if (header.dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return std::nullopt;
    // The name runs to its zero character, never past the record's stated size.
    constexpr std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    if (header.dbch_size <= nameOffset)
        return std::nullopt;
    const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(eventData);
    const std::size_t maxChars = (header.dbch_size - nameOffset) / sizeof(wchar_t);
    DeviceEvent event;
    event.interfaceName = narrow(record->dbcc_name, ::wcsnlen(record->dbcc_name, maxChars));
    event.action = eventCode == DBT_DEVICEARRIVAL          ? DeviceEvent::Action::Arrival
                   : eventCode == DBT_DEVICEREMOVECOMPLETE ? DeviceEvent::Action::Removal
                                                           : DeviceEvent::Action::Other;
    return event;
}

std::unique_ptr<PortDiscovery> createPortDiscovery() {
    return std::make_unique<Win32PortDiscovery>();
}
