#pragma once

#include <winsock2.h>

#include <windows.h>

#include <dbt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The record of a WM_DEVICECHANGE message (its lParam), as the system builds it, for tests that
// send the message themselves: Wine sends none for USB devices.
enum class Record { None, Interface, Port };

inline std::vector<std::uint8_t> makeRecord(Record kind, const std::wstring& name) {
    const std::size_t nameBytes = (name.size() + 1) * sizeof(wchar_t);
    if (kind == Record::Interface) {
        constexpr std::size_t nameAt = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
        std::vector<std::uint8_t> bytes(
            std::max(nameAt + nameBytes, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)));
        DEV_BROADCAST_DEVICEINTERFACE_W header{};
        header.dbcc_size = static_cast<DWORD>(nameAt + nameBytes);
        header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        std::memcpy(bytes.data(), &header, nameAt);
        std::memcpy(bytes.data() + nameAt, name.c_str(), nameBytes);
        return bytes;
    }
    if (kind == Record::Port) {
        constexpr std::size_t nameAt = offsetof(DEV_BROADCAST_PORT_W, dbcp_name);
        std::vector<std::uint8_t> bytes(std::max(nameAt + nameBytes, sizeof(DEV_BROADCAST_PORT_W)));
        DEV_BROADCAST_PORT_W header{};
        header.dbcp_size = static_cast<DWORD>(nameAt + nameBytes);
        header.dbcp_devicetype = DBT_DEVTYP_PORT;
        std::memcpy(bytes.data(), &header, nameAt);
        std::memcpy(bytes.data() + nameAt, name.c_str(), nameBytes);
        return bytes;
    }
    return {};
}

// The hot-plug monitor's message-only window, as the system would address it.
inline HWND hotplugWindow() {
    return ::FindWindowExW(HWND_MESSAGE, nullptr, L"TavrinHotplugWindow", nullptr);
}
