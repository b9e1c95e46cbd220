// A second program for the single-instance tests: it starts as the program does (the marker,
// then the hand-over to the running copy's window), or holds the marker until told to go.
//
//   instance_probe start                 exit 0: first copy; 3: the running copy's window was
//                                        shown; 4: the marker was taken but no window found
//   instance_probe hold <ready> <quit>   takes the marker, signals the named event <ready>, waits
//                                        for <quit> (at most 60 s); exit 5 if it was not first
#include "ui/platform/instance_marker.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

const wchar_t kTitle[] = L"Tavrin  Assistant   V1.0";

std::wstring wide(const char* text) {
    return std::wstring(text, text + std::strlen(text));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "start") == 0) {
        if (InstanceMarker::takeForProcess())
            return 0;
        return InstanceMarker::showWindowTitled(kTitle) ? 3 : 4;
    }
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0) {
        if (!InstanceMarker::takeForProcess())
            return 5;
        const HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(argv[2]).c_str());
        const HANDLE quit = ::OpenEventW(SYNCHRONIZE, FALSE, wide(argv[3]).c_str());
        if (ready == nullptr || quit == nullptr)
            return 6;
        ::SetEvent(ready);
        ::WaitForSingleObject(quit, 60000);
        return 0;
    }
    return 2;
}
