// Hot-plug on Windows: a message-only window, on a thread of its own, registered for the device
// notifications of every interface class. Each WM_DEVICECHANGE that carries a device-interface
// record becomes a DeviceEvent in a queue; a byte on a loopback socket tells the reader, so that
// the UI thread can watch it like any other descriptor.

#include "core/ports/device_change_win32.h"
#include "core/ports/port_discovery.h"

#include <winsock2.h>

#include <windows.h>

#include <dbt.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace {

constexpr wchar_t kWindowClass[] = L"TavrinHotplugWindow";

// The Ports device setup class, {4D36E978-E325-11CE-BFC1-08002BE10318}: the filter's class, which
// the all-classes flag makes only nominal.
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// A connected pair of loopback TCP sockets: Winsock has no socketpair.
bool makeSocketPair(SOCKET& reader, SOCKET& writer) {
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return false;
    // Port 0 in the zeroed address lets the system pick a free port; getsockname then writes the
    // chosen one back into addr, which connect uses below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof addr;
    bool ok = ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
    writer = ok ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    // Connecting before accept works on a single thread because the listening socket's backlog
    // completes the connection; accept then only picks it up.
    ok = ok && writer != INVALID_SOCKET &&
         ::connect(writer, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    reader = ok ? ::accept(listener, nullptr, nullptr) : INVALID_SOCKET;
    ::closesocket(listener);
    // Only the reader is made non-blocking, which is what lets readEvent return at once when no
    // byte waits; the writer stays blocking.
    u_long nonBlocking = 1;
    if (reader == INVALID_SOCKET || ::ioctlsocket(reader, FIONBIO, &nonBlocking) != 0) {
        if (reader != INVALID_SOCKET)
            ::closesocket(reader);
        if (writer != INVALID_SOCKET)
            ::closesocket(writer);
        return false;
    }
    return true;
}

// Two threads share this object: the worker in run() owns the window and fills m_events, while the
// owner's side drains it through readEvent. Each queued event is paired with one byte from
// m_writer to m_reader.
class HotplugWindow : public HotplugMonitor {
public:
    // The order matters: the worker is ended and joined first, since queue() may still send on
    // m_writer, then the sockets close, and Winsock is released last. WM_QUIT makes GetMessageW
    // return 0, which ends the worker's loop.
    ~HotplugWindow() override {
        if (m_thread.joinable()) {
            ::PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
            m_thread.join();
        }
        if (m_reader != INVALID_SOCKET)
            ::closesocket(m_reader);
        if (m_writer != INVALID_SOCKET)
            ::closesocket(m_writer);
        if (m_winsock)
            ::WSACleanup();
    }

    // Blocks until the worker has reported whether window and registration succeeded, so a true
    // result means notifications are already flowing.
    bool start() {
        WSADATA data;
        m_winsock = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        if (!m_winsock || !makeSocketPair(m_reader, m_writer))
            return false;
        std::promise<bool> registered;
        std::future<bool> result = registered.get_future();
        m_thread = std::thread([this, &registered] { run(registered); });
        if (result.get())
            return true;
        // The worker leaves run() by itself after reporting false. Joining here makes m_thread
        // non-joinable, so the destructor posts no WM_QUIT to a finished thread.
        m_thread.join();
        return false;
    }

    int fd() const override { return static_cast<int>(m_reader); }

    bool readEvent(DeviceEvent& event) override {
        char signal;
        // Takes one byte per call, matching one event. With two events waiting, the first call
        // leaves a byte behind and the descriptor stays readable for the second.
        if (::recv(m_reader, &signal, 1, 0) != 1)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_events.empty())
            return false;
        event = std::move(m_events.front());
        m_events.pop_front();
        return true;
    }

private:
    // The window is created, pumped and destroyed here because Windows ties a window and its
    // messages to the thread that created it.
    void run(std::promise<bool>& registered) {
        m_threadId = ::GetCurrentThreadId();
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &HotplugWindow::windowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        ::RegisterClassW(&windowClass); // fails harmlessly when an earlier monitor registered it
        // Passing this as the last argument hands the object to windowProc through WM_NCCREATE.
        const HWND window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                              nullptr, instance, this);
        HDEVNOTIFY notification = nullptr;
        if (window != nullptr) {
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = kPortsClass;
            notification = ::RegisterDeviceNotificationW(
                window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
        }
        // Also covers a failed window creation, since notification then keeps its initial null.
        if (notification == nullptr) {
            if (window != nullptr)
                ::DestroyWindow(window);
            registered.set_value(false);
            return;
        }
        // Make sure the thread has a message queue before the owner may post WM_QUIT to it.
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        registered.set_value(true);
        // The test is > 0 because GetMessageW returns 0 for WM_QUIT and -1 on error; both end the
        // loop.
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0)
            ::DispatchMessageW(&msg);
        ::UnregisterDeviceNotification(notification);
        ::DestroyWindow(window);
    }

    // Runs on the worker. The event is stored before its byte goes out, so a reader woken by the
    // byte finds it, and the lock is released before the send so that a blocked send cannot hold
    // up readEvent.
    void queue(DeviceEvent event) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        const char signal = 1;
        ::send(m_writer, &signal, 1, 0);
    }

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            // Stored at creation so later messages can find their object. The message still goes
            // on to DefWindowProcW, whose result lets creation continue.
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        } else if (message == WM_DEVICECHANGE) {
            auto* self =
                reinterpret_cast<HotplugWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self != nullptr) {
                if (auto event =
                        deviceEventFromMessage(wParam, reinterpret_cast<const void*>(lParam)))
                    self->queue(std::move(*event));
            }
            return TRUE;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    // Set only when WSAStartup succeeded, so that WSACleanup is called just to balance it.
    bool m_winsock = false;
    SOCKET m_reader = INVALID_SOCKET;
    SOCKET m_writer = INVALID_SOCKET;
    std::thread m_thread;
    // Written by the worker before it fulfils the promise that start() waits on, so the owner's
    // later read sees it.
    DWORD m_threadId = 0;
    // Guards m_events alone.
    std::mutex m_mutex;
    std::deque<DeviceEvent> m_events;
};

} // namespace

std::unique_ptr<HotplugMonitor> createHotplugMonitor() {
    auto monitor = std::make_unique<HotplugWindow>();
    if (!monitor->start())
        return nullptr;
    return monitor;
}
