// Ctrl+C, Ctrl+Break and the console window's closing, taken by the console control handler,
// which the system runs on a thread of its own.
#include "interrupt_watch.h"

#include <windows.h>

namespace {

std::atomic<bool>* g_flag = nullptr;
std::function<void()> g_onInterrupt;

BOOL WINAPI onConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (g_flag != nullptr)
        g_flag->store(true);
    if (g_onInterrupt)
        g_onInterrupt();
    return TRUE;
}

} // namespace

struct InterruptWatch::Platform {};

InterruptWatch::InterruptWatch() = default;

InterruptWatch::~InterruptWatch() {
    if (m_platform) {
        ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
        g_flag = nullptr;
        g_onInterrupt = nullptr;
    }
}

bool InterruptWatch::start(std::function<void()> onInterrupt) {
    g_flag = &m_interrupted;
    g_onInterrupt = std::move(onInterrupt);
    if (!::SetConsoleCtrlHandler(onConsoleControl, TRUE))
        return false;
    m_platform = std::make_unique<Platform>();
    return true;
}
