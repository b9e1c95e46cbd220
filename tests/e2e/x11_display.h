#pragma once

#include <QString>

#include <sys/types.h>

// A private virtual X server (Xvfb) for one test run, and the few window-manager services a
// test needs from it when no window manager runs there.
class X11Display {
public:
    X11Display() = default;
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // Starts Xvfb on a free display number with a screen of this size ("WxHxDEPTH"); false when
    // it cannot be started.
    bool start(const char* screen = "1280x1024x24");
    // Uses a display that someone else runs (":N"); it is left running.
    void attach(const QString& name) { m_name = name; }
    // ":N"
    QString name() const { return m_name; }

    // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
    bool requestClose(unsigned long window) const;
    // Where a top-level window is in the stacking order: 0 at the bottom, higher above; -1 when it
    // is no top-level window of the display. Without a window manager, a window's own.
    int stackingIndex(unsigned long window) const;

private:
    pid_t m_pid = -1;
    QString m_name;
};
