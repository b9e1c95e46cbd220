// The single-instance rule on Windows across real processes: the named mutex, and a later copy
// that shows the running copy's window and ends.

#include "ui/platform/instance_marker.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The two and three spaces are part of the title: the last test relies on a title with single
// spaces being a different one.
const wchar_t kTitle[] = L"Tavrin  Assistant   V1.0";

std::wstring probePath() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    // Keeps the directory with its final separator, so the probe is expected beside the test
    // program: C:\\out\\tests.exe gives C:\\out\\instance_probe.exe.
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + L"instance_probe.exe";
}

// Runs while the calling thread keeps handling its windows' messages (showing a window of this
// thread from another process waits for them).
class Process {
public:
    explicit Process(const std::wstring& arguments) {
        std::wstring line = L"\"" + probePath() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write into the command line it is given, so it gets the string's own
        // mutable buffer. The path in it is quoted because it can contain spaces.
        m_started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &m_info) != FALSE;
    }
    ~Process() {
        if (m_started) {
            // A wait of 0 only asks whether the process has ended. One still running is killed, so
            // that a failed test leaves no probe holding the marker; 99 is not among the probe's
            // own exit codes.
            if (::WaitForSingleObject(m_info.hProcess, 0) != WAIT_OBJECT_0)
                ::TerminateProcess(m_info.hProcess, 99);
            ::CloseHandle(m_info.hThread);
            ::CloseHandle(m_info.hProcess);
        }
    }
    bool started() const { return m_started; }

    // The exit code, or -1 when the process has not ended within limitMs.
    int wait(DWORD limitMs = 20000) {
        if (!m_started || !pumpUntil(m_info.hProcess, limitMs))
            return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(m_info.hProcess, &code);
        return static_cast<int>(code);
    }

    static bool pumpUntil(HANDLE object, DWORD limitMs) {
        // The end time is fixed once, so a steady flow of messages cannot stretch the limit.
        const ULONGLONG end = ::GetTickCount64() + limitMs;
        for (;;) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= end)
                return false;
            // With one handle, WAIT_OBJECT_0 means that the object is signalled and the next value
            // up that messages have come. After a timeout the loop goes round once more and ends
            // at the time check.
            const DWORD woken = ::MsgWaitForMultipleObjects(
                1, &object, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
            if (woken == WAIT_OBJECT_0)
                return true;
            MSG msg;
            // The queue is emptied before waiting again, because the wait wakes for new input and
            // not for messages already seen. PeekMessageW also delivers calls that other processes
            // send to this thread's windows.
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageW(&msg);
        }
    }

private:
    PROCESS_INFORMATION m_info{};
    bool m_started = false;
};

// Another copy holding the marker until the test lets it go.
class RunningCopy {
public:
    // Both events must exist before the probe starts, since it opens them by name and exits with 6
    // if one is missing. Members are initialised in the order of their declaration, so m_process
    // has to stay last.
    RunningCopy()
        : m_ready(namedEvent(L"ready")), m_quit(namedEvent(L"quit")),
          m_process(L"hold " + name(L"ready") + L" " + name(L"quit")) {}
    ~RunningCopy() {
        // Lets the probe end by itself before m_process is destroyed, which would kill it. After a
        // test's own quit this does no harm: the event is already set and the ended process gives
        // its exit code again.
        quit();
        ::CloseHandle(m_ready);
        ::CloseHandle(m_quit);
    }
    bool holds() { return m_process.started() && Process::pumpUntil(m_ready, 20000); }
    int quit() {
        ::SetEvent(m_quit);
        return m_process.wait();
    }

private:
    static std::wstring name(const wchar_t* what) {
        // The process ID keeps test programs running at the same time from sharing events.
        return L"tavrin-probe-" + std::wstring(what) + L"-" +
               std::to_wstring(::GetCurrentProcessId());
    }
    static HANDLE namedEvent(const wchar_t* what) {
        // Manual reset and unset at first: once signalled, an event stays so, whether the other
        // side is already waiting or comes later.
        return ::CreateEventW(nullptr, TRUE, FALSE, name(what).c_str());
    }
    HANDLE m_ready;
    HANDLE m_quit;
    Process m_process;
};

LRESULT CALLBACK plainWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    return ::DefWindowProcW(window, message, w, l);
}

// A top-level window with the given title, minimised, as the running copy's main window.
class MinimisedWindow {
public:
    explicit MinimisedWindow(const wchar_t* title) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = plainWindowProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"TavrinInstanceTestWindow";
        ::RegisterClassW(&windowClass);
        m_window = ::CreateWindowExW(0, windowClass.lpszClassName, title, WS_OVERLAPPEDWINDOW, 0, 0,
                                     320, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
        ::ShowWindow(m_window, SW_MINIMIZE);
    }
    ~MinimisedWindow() {
        if (m_window)
            ::DestroyWindow(m_window);
    }
    HWND handle() const { return m_window; }

private:
    HWND m_window = nullptr;
};

TEST(InstanceMarker, ASecondCreationFindsTheMutex) {
    const std::wstring name = L"tavrin-marker-test-" + std::to_wstring(::GetCurrentProcessId());
    EXPECT_TRUE(InstanceMarker::takeForProcess(name.c_str()));
    EXPECT_FALSE(InstanceMarker::takeForProcess(name.c_str()));
    // What the second creation saw, asked of the system directly.
    const HANDLE again = ::CreateMutexW(nullptr, TRUE, name.c_str());
    // CreateMutexW returns a valid handle for an existing mutex too, so only the last error tells
    // the two apart. It must be read before another call changes it.
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ::CloseHandle(again);
}

TEST(InstanceMarker, OnlyTheFirstCopyRunsUntilItEnds) {
    {
        // The block ends the first copy even when an assertion above its quit fails.
        RunningCopy first;
        ASSERT_TRUE(first.holds());
        Process second(L"start");
        EXPECT_EQ(second.wait(), 4) << "the marker is taken; no window to show";
        EXPECT_EQ(first.quit(), 0);
    }
    // The marker went with the first copy.
    Process next(L"start");
    EXPECT_EQ(next.wait(), 0);
}

TEST(InstanceMarker, ALaterCopyRestoresTheRunningWindow) {
    MinimisedWindow window(kTitle);
    ASSERT_NE(window.handle(), nullptr);
    ASSERT_TRUE(::IsIconic(window.handle()));
    RunningCopy first;
    ASSERT_TRUE(first.holds());
    Process second(L"start");
    // The window belongs to the test process while the probe holds the marker, so 3 shows that the
    // window is found without being tied to the marker's holder. This wait also handles the
    // messages that restoring the window sends to this thread.
    EXPECT_EQ(second.wait(), 3);
    EXPECT_FALSE(::IsIconic(window.handle()));
    EXPECT_TRUE(::IsWindowVisible(window.handle()));
}

TEST(InstanceMarker, OnlyTheExactTitleIsFound) {
    MinimisedWindow window(L"Tavrin Assistant V1.0");
    ASSERT_NE(window.handle(), nullptr);
    // Called in this process, as no marker is involved: the title differs from kTitle in its
    // spaces alone, and the window must stay minimised.
    EXPECT_FALSE(InstanceMarker::showWindowTitled(kTitle));
    EXPECT_TRUE(::IsIconic(window.handle()));
}

} // namespace
