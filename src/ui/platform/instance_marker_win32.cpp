#include "ui/platform/instance_marker.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

bool InstanceMarker::takeForProcess(const wchar_t* name) {
    // The handle is deliberately never closed: the system drops the mutex when the process ends.
    const HANDLE mutex = ::CreateMutexW(nullptr, TRUE, name);
    return !(mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS);
}

bool InstanceMarker::showWindowTitled(const wchar_t* title) {
    const HWND window = ::FindWindowW(nullptr, title);
    if (window == nullptr)
        return false;
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetForegroundWindow(window);
    return true;
}
