#pragma once

// The single-instance rule on Windows, without the windowing toolkit: the named mutex that the
// first copy of the program holds for as long as it runs, and the hand-over of a later copy to
// the first copy's window. Implemented in instance_marker_win32.cpp.
class InstanceMarker {
public:
    // The mutex's name.
    static constexpr wchar_t kName[] = L"szvelmarpwm_dhp";

    // Creates the named mutex with initial ownership. True when this is the first copy; false
    // when the mutex already existed. The handle is kept until the process ends, so the marker
    // goes with the process and with nothing else.
    static bool takeForProcess(const wchar_t* name = kName);

    // Shows the top-level window with exactly this title in its normal state (restored when
    // minimised) and brings it to the foreground. False when there is no such window.
    static bool showWindowTitled(const wchar_t* title);
};
