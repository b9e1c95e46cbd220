#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

// The benchmark's own connection to the X server: it finds a program's window, types into it
// through the XTest extension as an operator's keyboard would, reads the clipboard, and measures
// how quickly the program's UI thread answers a window manager's _NET_WM_PING.
class XDriver {
public:
    using Clock = std::chrono::steady_clock;
    using Window = unsigned long;

    struct PingReply {
        long serial;
        Clock::time_point at;
    };

    XDriver() = default;
    ~XDriver();
    XDriver(const XDriver&) = delete;
    XDriver& operator=(const XDriver&) = delete;

    // False when the display cannot be opened or lacks XTest.
    bool open(const std::string& displayName);

    // A mapped top-level window of the process with exactly this title; 0 when there is none.
    Window findWindow(const std::string& title, int pid);
    Window waitForWindow(const std::string& title, int pid, std::chrono::milliseconds bound);
    // Mapped top-level windows of the process (its main window and any box it shows).
    std::vector<Window> shownWindowsOf(int pid);
    std::string titleOf(Window window);
    bool isShown(Window window);

    // Gives the window the keyboard focus; true once the server reports it there.
    bool focus(Window window);
    // A key with modifiers: "Tab", "space", "ctrl+a", "alt+o", "ctrl+End".
    bool key(const std::string& chord);
    // Printable ASCII, shifted where the keyboard map needs it.
    bool type(const std::string& text);
    // A left click at a point of the window.
    bool clickAt(Window window, int x, int y);
    // Width and height of the window; {0, 0} when unknown.
    std::pair<int, int> sizeOf(Window window);

    // The clipboard's text, asked for as UTF-8; nothing when no owner answers within the bound.
    std::optional<std::string> clipboardText(std::chrono::milliseconds bound);

    // _NET_WM_PING with the serial in place of the timestamp; the program's toolkit sends it back
    // to the root window when its UI thread gets to it.
    void sendPing(Window window, long serial);
    // One ping and its reply: true once the program has handled every event sent before it.
    bool roundTrip(Window window, std::chrono::milliseconds bound);
    // Reads the events there are, waiting up to `wait` for the first.
    void pump(std::chrono::milliseconds wait);
    std::vector<PingReply> takePingReplies();

    // Asks the window to close, as a window manager's close button does.
    void requestClose(Window window);

private:
    void handleEvents();
    bool pressChord(const std::vector<unsigned long>& modifiers, unsigned long keysym);

    _XDisplay* m_display = nullptr;
    Window m_root = 0;
    Window m_helper = 0; // receives the clipboard's contents
    unsigned long m_netWmPing = 0;
    unsigned long m_wmProtocols = 0;
    unsigned long m_selectionProperty = 0;
    std::vector<PingReply> m_replies;
    long m_roundTrips = 0; // serials below zero, apart from a caller's
    enum class Selection { Idle, Waiting, Done, Failed } m_selection = Selection::Idle;
    std::string m_selectionText;
};
