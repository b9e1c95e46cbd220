/*
 * Acts as an X client beside the measured program: it looks up windows by process and title,
 * injects keys and clicks, and exchanges events. open comes first, since the rest uses its
 * connection, root window, helper window and atoms. Requests go out from the individual methods,
 * but answers come back one way: pump waits on the connection and handleEvents sorts what arrives
 * into m_replies or the m_selection state. Methods that wait, such as roundTrip and clipboardText,
 * pump in a loop until their answer appears there or their time bound passes.
 */
#include "x_driver.h"
#include "x_server.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <climits>
#include <cstring>
#include <poll.h>
#include <thread>

namespace {

// Pace of synthetic key strokes: a fast typist, and enough for any toolkit to keep the order.
constexpr auto kKeyGap = std::chrono::milliseconds(8);

// A window may vanish between listing and asking about it; such errors are expected.
int ignoreXError(Display*, XErrorEvent*) {
    // Xlib ignores the value. What counts is returning at all: the default handler prints the
    // error and ends the process.
    return 0;
}

// The first 32-bit item of a property; 0 also stands for a property that is absent, of another
// type or unreadable.
unsigned long cardinalProperty(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        // Xlib delivers format 32 items as an array of long, 8 bytes each on 64-bit Linux, so a
        // 32-bit pointer would be the wrong type here.
        value = *reinterpret_cast<unsigned long*>(data);
    }
    // Xlib can hand back a buffer even when it holds no items, so freeing depends on the pointer
    // and not on the test above.
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

} // namespace

XDriver::~XDriver() {
    // Null when open was not called or could not connect. Closing the connection also makes the
    // server destroy the helper window.
    if (m_display != nullptr) {
        XCloseDisplay(m_display);
    }
}

bool XDriver::open(const std::string& displayName) {
    // The handler is process-wide, not tied to this connection.
    XSetErrorHandler(ignoreXError);
    m_display = XOpenDisplay(displayName.c_str());
    if (m_display == nullptr) {
        return false;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(m_display, &event, &error, &major, &minor)) {
        // The connection stays in m_display, and the destructor closes it.
        return false;
    }
    m_root = DefaultRootWindow(m_display);
    // Qt sends its ping replies to the root window for the clients that listen there to its
    // structure (a window manager redirects its substructure, which only one client can do).
    XSelectInput(m_display, m_root, StructureNotifyMask);
    // Not mapped, so it does not show; it exists to own the property into which a clipboard owner
    // writes its text.
    m_helper = XCreateSimpleWindow(m_display, m_root, 0, 0, 1, 1, 0, 0, 0);
    m_netWmPing = XInternAtom(m_display, "_NET_WM_PING", False);
    m_wmProtocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    m_selectionProperty = XInternAtom(m_display, "RX_BENCH_CLIPBOARD", False);
    // Waits until the server has processed the requests above, so the root window's events are
    // selected before any ping goes out.
    XSync(m_display, False);
    return true;
}

std::string XDriver::titleOf(Window window) {
    return windowTitle(m_display, window);
}

bool XDriver::isShown(Window window) {
    XWindowAttributes attributes{};
    // IsViewable needs the window and its ancestors to be mapped. A window that is gone makes the
    // call return 0, which reads as not shown.
    return XGetWindowAttributes(m_display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

std::vector<XDriver::Window> XDriver::shownWindowsOf(int pid) {
    std::vector<Window> shown;
    const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Lists the direct children of the root, bottom of the stack first; a window reparented into a
    // window manager's frame would not be among them.
    if (XQueryTree(m_display, m_root, &rootReturn, &parent, &children, &count) == 0) {
        return shown;
    }
    for (unsigned int i = 0; i < count; ++i) {
        // A window without _NET_WM_PID reads as 0, which matches no launched process.
        if (isShown(children[i]) &&
            cardinalProperty(m_display, children[i], pidAtom) == static_cast<unsigned long>(pid)) {
            shown.push_back(children[i]);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return shown;
}

XDriver::Window XDriver::findWindow(const std::string& title, int pid) {
    // With several windows of the same title, the lowest in the stacking order wins.
    for (const Window window : shownWindowsOf(pid)) {
        if (titleOf(window) == title) {
            return window;
        }
    }
    return 0;
}

XDriver::Window XDriver::waitForWindow(const std::string& title, int pid,
                                       std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        if (const Window window = findWindow(title, pid)) {
            return window;
        }
        // Pumping instead of sleeping keeps events flowing; one that arrives cuts the wait short
        // and the search runs again. A bound of zero returns 0 without a search.
        pump(std::chrono::milliseconds(20));
    }
    return 0;
}

bool XDriver::focus(Window window) {
    // The server refuses the focus to a window that is not viewable, and the error handler
    // swallows that error, so the result is asked for below instead.
    XSetInputFocus(m_display, window, RevertToPointerRoot, CurrentTime);
    XSync(m_display, False);
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focused, &revert);
    return focused == window;
}

bool XDriver::pressChord(const std::vector<unsigned long>& modifiers, unsigned long keysym) {
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    // No key on the keyboard map gives this keysym. Leaving before any modifier goes down means
    // none stays held.
    if (code == 0) {
        return false;
    }
    std::vector<KeyCode> held;
    for (const unsigned long modifier : modifiers) {
        held.push_back(XKeysymToKeycode(m_display, modifier));
        XTestFakeKeyEvent(m_display, held.back(), True, CurrentTime);
    }
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    // Released in reverse order, as a hand would: for ctrl+a the server sees Control down, a down,
    // a up, Control up. A modifier left down would alter every later key.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
    }
    // The server has taken the strokes before the pause starts, so the gap separates them from the
    // next chord.
    XSync(m_display, False);
    std::this_thread::sleep_for(kKeyGap);
    return true;
}

bool XDriver::key(const std::string& chord) {
    std::vector<unsigned long> modifiers;
    std::size_t from = 0;
    // For "ctrl+End" the plus is at 4, so the name is "ctrl", from becomes 5 and "End" is left as
    // the key. A plus in last place does not count as a separator.
    for (std::size_t plus = chord.find('+'); plus != std::string::npos && plus + 1 < chord.size();
         plus = chord.find('+', from)) {
        const std::string name = chord.substr(from, plus - from);
        modifiers.push_back(name == "ctrl"    ? XK_Control_L
                            : name == "alt"   ? XK_Alt_L
                            : name == "shift" ? XK_Shift_L
                                              : NoSymbol);
        // An unknown modifier name fails the whole chord before any key is sent.
        if (modifiers.back() == NoSymbol) {
            return false;
        }
        from = plus + 1;
    }
    // Keysym names are case-sensitive, and pressChord adds no Shift of its own: a shifted key
    // needs "shift+" in the chord.
    const KeySym keysym = XStringToKeysym(chord.c_str() + from);
    return keysym != NoSymbol && pressChord(modifiers, keysym);
}

bool XDriver::type(const std::string& text) {
    for (const char c : text) {
        // Printable ASCII characters are their own keysyms.
        const auto keysym = static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(m_display, keysym);
        // Characters before this one have already been typed, so false can leave part of the text
        // in the window.
        if (code == 0) {
            return false;
        }
        // Compares with what the key gives unshifted. 'a' and 'A' share a key whose first level is
        // 'a': typing 'a' matches and needs no Shift, typing 'A' differs and gets it.
        const bool shifted = XkbKeycodeToKeysym(m_display, code, 0, 0) != keysym;
        if (!pressChord(shifted ? std::vector<unsigned long>{XK_Shift_L}
                                : std::vector<unsigned long>{},
                        keysym)) {
            return false;
        }
    }
    return true;
}

bool XDriver::clickAt(Window window, int x, int y) {
    int rootX = 0;
    int rootY = 0;
    Window child = 0;
    // XTest moves the pointer in root coordinates: point (10, 20) of a window at (100, 50) becomes
    // (110, 70). The click goes to whatever window is on top there.
    if (!XTranslateCoordinates(m_display, window, m_root, x, y, &rootX, &rootY, &child)) {
        return false;
    }
    XTestFakeMotionEvent(m_display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(m_display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(m_display, Button1, False, CurrentTime);
    XSync(m_display, False);
    std::this_thread::sleep_for(kKeyGap);
    return true;
}

std::pair<int, int> XDriver::sizeOf(Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(m_display, window, &attributes) == 0) {
        return {0, 0};
    }
    return {attributes.width, attributes.height};
}

std::optional<std::string> XDriver::clipboardText(std::chrono::milliseconds bound) {
    const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    // Set before the request, because handleEvents drops a SelectionNotify that comes in any other
    // state.
    m_selection = Selection::Waiting;
    m_selectionText.clear();
    // The owner stores the text in the helper's property and then sends SelectionNotify. With no
    // owner the server sends it with property None, so the wait ends early.
    XConvertSelection(m_display, clipboard, utf8, m_selectionProperty, m_helper, CurrentTime);
    XFlush(m_display);
    const auto end = Clock::now() + bound;
    while (m_selection == Selection::Waiting && Clock::now() < end) {
        pump(std::chrono::milliseconds(20));
    }
    if (m_selection != Selection::Done) {
        // Back to Idle, so that an answer coming while no request is open is ignored.
        m_selection = Selection::Idle;
        return std::nullopt;
    }
    m_selection = Selection::Idle;
    return m_selectionText;
}

void XDriver::sendPing(Window window, long serial) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(m_netWmPing);
    event.xclient.data.l[1] = serial;
    // The ping protocol carries the window here, since the reply comes back with the root as its
    // event window.
    event.xclient.data.l[2] = static_cast<long>(window);
    // With an empty event mask the event goes to the client that created the window, whatever
    // events it selected.
    XSendEvent(m_display, window, False, NoEventMask, &event);
    // Sent at once; time spent in Xlib's output buffer would count as the program's delay.
    XFlush(m_display);
}

bool XDriver::roundTrip(Window window, std::chrono::milliseconds bound) {
    // Runs -1, -2, -3 and so on, so a caller counting up from 1 can have pings of its own
    // outstanding.
    const long serial = --m_roundTrips;
    sendPing(window, serial);
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        pump(std::chrono::milliseconds(10));
        for (auto it = m_replies.begin(); it != m_replies.end(); ++it) {
            if (it->serial == serial) {
                // Takes out just its own reply; others stay for takePingReplies.
                m_replies.erase(it);
                return true;
            }
        }
    }
    return false;
}

void XDriver::pump(std::chrono::milliseconds wait) {
    // Events may already sit in Xlib's queue, read off the socket by an earlier call; poll would
    // not see them and would wait in vain.
    if (XPending(m_display) == 0) {
        pollfd p{ConnectionNumber(m_display), POLLIN, 0};
        poll(&p, 1, static_cast<int>(wait.count()));
    }
    handleEvents();
}

void XDriver::handleEvents() {
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == ClientMessage && event.xclient.window == m_root &&
            event.xclient.message_type == m_wmProtocols &&
            static_cast<unsigned long>(event.xclient.data.l[0]) == m_netWmPing) {
            // The time is when the reply is read here, not when it reached the socket, so long
            // gaps between pumps would lengthen the measured ping.
            m_replies.push_back({event.xclient.data.l[1], Clock::now()});
        } else if (event.type == SelectionNotify && event.xselection.requestor == m_helper &&
                   m_selection == Selection::Waiting) {
            if (event.xselection.property == None) {
                m_selection = Selection::Failed;
                continue;
            }
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // An owner sending a large text in pieces answers with this type, and the property
            // then holds a size, not the text.
            const Atom incremental = XInternAtom(m_display, "INCR", False);
            // The length counts 4-byte units and is large enough to take the property in one read.
            // True deletes it once read, leaving it clear for the next request.
            if (XGetWindowProperty(m_display, m_helper, m_selectionProperty, 0, LONG_MAX / 4, True,
                                   AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success &&
                data != nullptr && type != incremental && format == 8) {
                m_selectionText.assign(reinterpret_cast<const char*>(data), count);
                m_selection = Selection::Done;
            } else {
                // Only small probe texts are copied; a transfer in parts is not needed.
                m_selection = Selection::Failed;
            }
            if (data != nullptr) {
                XFree(data);
            }
        }
    }
}

std::vector<XDriver::PingReply> XDriver::takePingReplies() {
    std::vector<PingReply> replies;
    // The swap leaves m_replies empty, so each reply is handed out once.
    replies.swap(m_replies);
    return replies;
}

void XDriver::requestClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_wmProtocols;
    event.xclient.format = 32;
    // This is a request: the program may ask its user first or ignore it, so the caller has to
    // wait for the exit itself.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XFlush(m_display);
}
