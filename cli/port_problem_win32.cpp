// Why a COM port could not be opened, as the system tells on a second try: Windows opens a port
// for one program at a time and says that it is in use, not by whom.
#include "port_problem.h"

#include <windows.h>

std::string describePortProblem(const std::string& port) {
    if (port.empty())
        return "no such port";
    const std::wstring path = L"\\\\.\\" + std::wstring(port.begin(), port.end());
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        DCB settings{};
        settings.DCBlength = sizeof settings;
        const bool serial = ::GetCommState(handle, &settings) != 0;
        ::CloseHandle(handle);
        return serial ? "cannot be opened (it may have been in use a moment ago)"
                      : "not a serial port";
    }
    const DWORD error = ::GetLastError();
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such port";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return "busy, in use by another program";
    default:
        return "cannot be opened (system error " + std::to_string(error) + ")";
    }
}
