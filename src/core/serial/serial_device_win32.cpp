// The serial device on Windows: a COM port opened for overlapped I/O, watched with WaitCommEvent
// beside an event that the closing thread signals.
#include "core/serial/serial_device.h"

#include "core/serial/network_port_name.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// A write that makes no progress for this long is given up, so that a peer which never reads
// (a stuck adapter, a line held by flow control) cannot freeze the program.
constexpr DWORD kWriteStallMs = 2000;
// How long the last owner of a device waits for an operation the closed handle cancelled.
constexpr DWORD kCancelWaitMs = 2000;
// Failed event waits in a row, with nothing to read, after which the port is taken as gone.
constexpr int kFailedWaitsForGone = 8;

constexpr DWORD kInputQueue = 2048;
constexpr DWORD kOutputQueue = 1024;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// "COM5" or "\\.\COM12" (any case) as the device path "\\.\COM5"; empty for anything else.
std::wstring devicePathOf(const std::string& name) {
    std::string rest = name;
    const std::string prefix = "\\\\.\\";
    if (rest.compare(0, prefix.size(), prefix) == 0)
        rest.erase(0, prefix.size());
    if (rest.size() < 4 || (rest[0] != 'C' && rest[0] != 'c') ||
        (rest[1] != 'O' && rest[1] != 'o') || (rest[2] != 'M' && rest[2] != 'm'))
        return {};
    std::wstring path = L"\\\\.\\COM";
    for (std::size_t i = 3; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9')
            return {};
        path += static_cast<wchar_t>(rest[i]);
    }
    return path;
}

// One overlapped operation: its record, its manual-reset event, and whether the driver still
// owns the record.
struct Operation {
    OVERLAPPED ov{};
    bool pending = false;

    bool create() {
        ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return ov.hEvent != nullptr;
    }
    void start() {
        ::ResetEvent(ov.hEvent);
        ov.Internal = 0;
        ov.InternalHigh = 0;
        ov.Offset = 0;
        ov.OffsetHigh = 0;
    }
    bool done() const { return ::WaitForSingleObject(ov.hEvent, 0) == WAIT_OBJECT_0; }
};

// The three operation records, and the buffers the driver reads into and writes from, outlive the
// device when the driver has not given one of them back by the time the device goes: it may still
// use them. So the callers' buffers are never handed to the driver.
struct Operations {
    Operation wait;  // WaitCommEvent, monitor thread
    Operation read;  // ReadFile, monitor thread
    Operation write; // WriteFile, the writing thread
    DWORD mask = 0;  // filled by the completed WaitCommEvent
    std::vector<std::uint8_t> readBuffer;
    std::vector<std::uint8_t> writeBuffer;

    bool create() { return wait.create() && read.create() && write.create(); }
    ~Operations() {
        for (Operation* op : {&wait, &read, &write}) {
            if (op->ov.hEvent)
                ::CloseHandle(op->ov.hEvent);
        }
    }
};

class Win32SerialDevice final : public SerialDevice {
public:
    Win32SerialDevice(HANDLE handle, HANDLE stop, Operations* ops)
        : m_handle(handle), m_stop(stop), m_ops(ops) {}

    ~Win32SerialDevice() override {
        closeHandleOnce();
        // The closed handle cancels whatever was still pending; the records are freed only once
        // the driver has let go of them.
        bool released = true;
        for (Operation* op : {&m_ops->wait, &m_ops->read, &m_ops->write}) {
            if (op->pending && ::WaitForSingleObject(op->ov.hEvent, kCancelWaitMs) != WAIT_OBJECT_0)
                released = false;
        }
        if (released)
            delete m_ops;
        ::CloseHandle(m_stop);
    }

    Wake waitForData() override {
        Operation& wait = m_ops->wait;
        for (;;) {
            if (stopped())
                return Wake::Stop;
            if (m_gone) {
                // Told once; then only the stop is watched: a vanished device fails every call at
                // once, and retrying would spin.
                if (!m_goneTold) {
                    m_goneTold = true;
                    return Wake::Gone;
                }
                ::WaitForSingleObject(m_stop, INFINITE);
                return Wake::Stop;
            }
            if (!wait.pending) {
                std::unique_lock<std::mutex> lock(m_handleLock);
                if (m_handle == INVALID_HANDLE_VALUE) {
                    m_gone = true;
                    continue;
                }
                wait.start();
                m_ops->mask = 0;
                m_waitHandle = m_handle;
                const BOOL started = ::WaitCommEvent(m_handle, &m_ops->mask, &wait.ov);
                const DWORD error = started ? ERROR_SUCCESS : ::GetLastError();
                lock.unlock();
                if (started) {
                    if (reportsData())
                        return Wake::Data;
                    continue;
                }
                if (error != ERROR_IO_PENDING) {
                    if (failedWait())
                        return Wake::Data;
                    continue;
                }
                wait.pending = true;
                // Bytes that came after the last read but before this wait was armed may not
                // raise the event on every driver; they are read now rather than left waiting
                // for the next byte.
                if (bytesWaiting() > 0)
                    return Wake::Data;
            }
            const HANDLE set[2] = {wait.ov.hEvent, m_stop};
            const DWORD signalled = ::WaitForMultipleObjects(2, set, FALSE, INFINITE);
            if (signalled == WAIT_OBJECT_0 + 1)
                return Wake::Stop; // the wait stays pending; closing the handle ends it
            if (signalled != WAIT_OBJECT_0) {
                m_gone = true;
                continue;
            }
            wait.pending = false;
            DWORD unused = 0;
            const bool completed = ::GetOverlappedResult(m_waitHandle, &wait.ov, &unused, FALSE);
            if (completed ? reportsData() : failedWait())
                return Wake::Data;
        }
    }

    int bytesWaiting() override {
        std::lock_guard<std::mutex> lock(m_handleLock);
        if (m_handle == INVALID_HANDLE_VALUE)
            return 0;
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(m_handle, &errors, &status))
            return 0;
        return static_cast<int>(status.cbInQue);
    }

    // One read of up to max bytes: the port's timeouts (1 ms between bytes, 10 ms per byte at
    // most) end it once the line has been quiet for 1 ms, or the stop ends it at once.
    int read(std::uint8_t* buffer, int max) override {
        if (max <= 0 || stopped())
            return 0;
        Operation& read = m_ops->read;
        std::vector<std::uint8_t>& into = m_ops->readBuffer;
        into.resize(static_cast<std::size_t>(max));
        std::unique_lock<std::mutex> lock(m_handleLock);
        if (m_handle == INVALID_HANDLE_VALUE)
            return 0;
        const HANDLE handle = m_handle;
        read.start();
        DWORD got = 0;
        BOOL ok = ::ReadFile(handle, into.data(), static_cast<DWORD>(max), &got, &read.ov);
        DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        lock.unlock();
        if (!ok && error == ERROR_IO_PENDING) {
            read.pending = true;
            // The stop is watched too: Wine lets a pending read outlive the closed handle. A read
            // the stop ends is left to the driver (release cancels it); its bytes are not wanted.
            const HANDLE set[2] = {read.ov.hEvent, m_stop};
            if (::WaitForMultipleObjects(2, set, FALSE, INFINITE) != WAIT_OBJECT_0)
                return 0;
            read.pending = false;
            ok = ::GetOverlappedResult(handle, &read.ov, &got, FALSE);
            error = ok ? ERROR_SUCCESS : ::GetLastError();
        }
        // A read that timed out is no failure (some drivers report it as one, with the bytes that
        // did come); anything else on a port that no longer answers means the device is gone.
        if (ok || error == ERROR_TIMEOUT) {
            const std::size_t count = std::min<std::size_t>(got, static_cast<std::size_t>(max));
            std::memcpy(buffer, into.data(), count);
            return static_cast<int>(count);
        }
        if (!portAnswers())
            m_gone = true;
        return 0;
    }

    void purge() override {
        std::lock_guard<std::mutex> lock(m_handleLock);
        if (m_handle != INVALID_HANDLE_VALUE)
            ::PurgeComm(m_handle, kPurgeAll);
    }

    bool write(const std::uint8_t* bytes, int length) override {
        if (length <= 0)
            return true;
        Operation& write = m_ops->write;
        // A write given up earlier that the driver still holds keeps its record: nothing more
        // can be written until it lets go.
        if (write.pending) {
            if (!write.done())
                return true;
            write.pending = false;
        }
        m_ops->writeBuffer.assign(bytes, bytes + length);
        std::unique_lock<std::mutex> lock(m_handleLock);
        if (m_handle == INVALID_HANDLE_VALUE)
            return true; // released: the port is closing, not gone
        const HANDLE handle = m_handle;
        write.start();
        DWORD written = 0;
        const BOOL ok = ::WriteFile(handle, m_ops->writeBuffer.data(), static_cast<DWORD>(length),
                                    &written, &write.ov);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        lock.unlock();
        if (ok)
            return true;
        if (error != ERROR_IO_PENDING)
            return portAnswers(); // failed at once: gone unless the port still answers
        write.pending = true;
        DWORD queued = outputQueued();
        while (::WaitForSingleObject(write.ov.hEvent, kWriteStallMs) != WAIT_OBJECT_0) {
            const DWORD now = outputQueued();
            if (now != queued) { // the line is draining: keep waiting
                queued = now;
                continue;
            }
            lock.lock();
            if (m_handle != INVALID_HANDLE_VALUE)
                ::CancelIoEx(m_handle, &write.ov);
            lock.unlock();
            if (::WaitForSingleObject(write.ov.hEvent, kCancelWaitMs) != WAIT_OBJECT_0)
                return true; // still the driver's; the next write checks it
            break;
        }
        write.pending = false;
        if (!::GetOverlappedResult(handle, &write.ov, &written, FALSE)) {
            // A failed write leaves the port's error state set; clear it so reads go on. A port
            // that no longer answers has gone.
            lock.lock();
            if (m_handle != INVALID_HANDLE_VALUE) {
                DWORD errors = 0;
                return ::ClearCommError(m_handle, &errors, nullptr) != 0;
            }
        }
        return true;
    }

    void wakeMonitor() override { ::SetEvent(m_stop); }

    // Clearing the event mask completes the monitor's pending wait; the monitor's read is
    // cancelled; closing the handle gives the port back at once (the exclusive claim is the
    // handle itself).
    void release() override {
        std::lock_guard<std::mutex> lock(m_handleLock);
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        ::SetCommMask(m_handle, 0);
        ::EscapeCommFunction(m_handle, CLRDTR);
        ::CancelIoEx(m_handle, nullptr);
        ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    bool stopped() const { return ::WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0; }

    // A completed wait: data when it reports received characters. One that reports none (the
    // mask was cleared, or a driver woke it for nothing) counts as a failed wait, so that it
    // cannot make the loop spin.
    bool reportsData() {
        if ((m_ops->mask & EV_RXCHAR) != 0) {
            m_failedWaits = 0;
            return true;
        }
        return failedWait();
    }

    // A wait that failed. Bytes already queued are still read; a port that no longer answers, or
    // whose waits keep failing, is taken as gone.
    bool failedWait() {
        if (bytesWaiting() > 0) {
            m_failedWaits = 0;
            return true;
        }
        if (!portAnswers() || ++m_failedWaits >= kFailedWaitsForGone)
            m_gone = true;
        return false;
    }

    bool portAnswers() {
        std::lock_guard<std::mutex> lock(m_handleLock);
        DWORD errors = 0;
        COMSTAT status{};
        return m_handle != INVALID_HANDLE_VALUE && ::ClearCommError(m_handle, &errors, &status);
    }

    DWORD outputQueued() {
        std::lock_guard<std::mutex> lock(m_handleLock);
        DWORD errors = 0;
        COMSTAT status{};
        if (m_handle == INVALID_HANDLE_VALUE || !::ClearCommError(m_handle, &errors, &status))
            return 0;
        return status.cbOutQue;
    }

    void closeHandleOnce() {
        std::lock_guard<std::mutex> lock(m_handleLock);
        if (m_handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_handle);
            m_handle = INVALID_HANDLE_VALUE;
        }
    }

    // Closed by Release on the closing thread while the monitor thread may still use the device;
    // every call on it is made under the lock, never a wait.
    std::mutex m_handleLock;
    HANDLE m_handle;
    const HANDLE m_stop; // manual-reset: once signalled, every wait sees it
    Operations* m_ops;
    HANDLE m_waitHandle = INVALID_HANDLE_VALUE; // the handle the pending wait was started on
    bool m_gone = false;                        // monitor thread only
    bool m_goneTold = false;                    // monitor thread only
    int m_failedWaits = 0;                      // monitor thread only
};

OpenedDevice failed(OpenError error, int code = 0) {
    return {nullptr, {error, code}};
}

// CreateFile's error as a cause. A COM port is opened by one program at a time; Windows answers
// "access denied" (or a sharing violation) to every other.
OpenError openErrorOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return OpenError::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return OpenError::Busy;
    default:
        return OpenError::System;
    }
}

} // namespace

// Opens here never wait for a host, so there is nothing for a descriptor to wake.
OpenCancel::OpenCancel() = default;
OpenCancel::~OpenCancel() = default;

void OpenCancel::cancel() {
    m_cancelled = true;
}

std::string serialDevicePath(const std::string& name) {
    const std::wstring path = devicePathOf(name);
    return std::string(path.begin(), path.end()); // "\\.\COM" and digits only
}

OpenedDevice openSerialDevice(const std::string& name, std::uint32_t baud, const OpenCancel*) {
    // Ports over the network are opened by the POSIX build only.
    if (isNetworkPortName(name))
        return failed(OpenError::NotSupported);
    const std::wstring path = devicePathOf(name);
    if (path.empty())
        return failed(OpenError::NotFound);
    if (baud == 0)
        return failed(OpenError::SettingsRefused);
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return failed(openErrorOf(error), static_cast<int>(error));
    }

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A device that has no serial state is no serial port; that shows when the settings fail.
    const bool serial = ::GetCommState(handle, &dcb) != 0;
    dcb.BaudRate = baud;
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    if (!::SetCommState(handle, &dcb)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        return failed(serial ? OpenError::SettingsRefused : OpenError::NotATty,
                      static_cast<int>(error));
    }
    ::SetCommMask(handle, EV_RXCHAR);
    ::SetupComm(handle, kInputQueue, kOutputQueue);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    timeouts.ReadTotalTimeoutMultiplier = 10;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    ::SetCommTimeouts(handle, &timeouts);

    auto* ops = new Operations;
    const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ops->create() || stop == nullptr) {
        const DWORD error = ::GetLastError();
        delete ops;
        if (stop)
            ::CloseHandle(stop);
        ::CloseHandle(handle);
        return failed(OpenError::System, static_cast<int>(error));
    }
    return {std::make_unique<Win32SerialDevice>(handle, stop, ops), {}};
}
