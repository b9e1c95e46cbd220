#pragma once

#include "core/serial/rx_ring.h"
#include "core/serial/rx_sink.h"
#include "core/serial/serial_port.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// What a part of the program sees of the link. Every call comes on the link's owner thread (the
// UI thread in the program), never on the monitor thread.
class LinkObserver {
public:
    // One received block, in the order received; valid only during the call.
    virtual void onReceived(std::span<const std::uint8_t> block) { (void)block; }
    // Bytes just written to the supply.
    virtual void onSent(std::span<const std::uint8_t> bytes) { (void)bytes; }
    // A received block that is the reply to one of the program's own requests (a monitor poll),
    // for an observer that hears the operator's traffic only: it gets this instead of
    // onReceived. The block is counted already.
    virtual void onProgramTraffic(std::span<const std::uint8_t> block) { (void)block; }
    // The port is about to close and still takes writes: the last chance to send what was
    // promised.
    virtual void onClosing() {}
    // The port was opened or closed.
    virtual void onOpenChanged(bool open) { (void)open; }

protected:
    ~LinkObserver() = default;
};

// The program's one link to the supply. It owns the serial port and its receive ring, is the one
// way bytes are sent (and counts them), and hands every received block to its observers: the
// terminal page, the Modbus read, the monitor, the traffic log.
//
// Received blocks do not go to the observers on the monitor thread: the link counts and queues
// them, and the owner thread takes them with pump(). The queue is bounded: when it holds
// kQueueLimit bytes the monitor thread waits for the owner (the device buffers meanwhile), so
// nothing is ever dropped. When the queue stops being empty the link calls `wake` on the monitor
// thread (once until the next pump), so the owner knows to pump soon.
//
// A device that vanishes (the adapter pulled, the far end of a network port gone, a write that
// failed for good) wakes the owner too: the pump that hands on its last blocks then closes the
// link, as the operator's Close would, and the observers hear of it the same way.
class SupplyLink : private RxSink {
public:
    using Wake = std::function<void()>;

    static constexpr std::size_t kQueueLimit = std::size_t{1} << 20;

    explicit SupplyLink(Wake wake = {});
    ~SupplyLink();
    SupplyLink(const SupplyLink&) = delete;
    SupplyLink& operator=(const SupplyLink&) = delete;

    // Opens the port exclusively; otherwise says why not (missing, in use, refuses the
    // settings...). A link that is open already answers Busy.
    OpenResult open(const std::string& port, std::uint32_t baud);
    // Same, over a device that is already open: one opened on another thread (a port over the
    // network), named as it was opened, or one a test forces faults with.
    bool open(std::unique_ptr<SerialDevice> device, const std::string& name = std::string());
    // False when not open. Otherwise lets the observers write what they still owe
    // (onClosing), stops the port, then hands the observers what it had received: once it
    // returns, nothing of this session reaches them any more.
    bool close();
    bool isOpen() const { return m_port.isOpen(); }
    // The name the port was last opened by ("/dev/ttyUSB0"), kept after it closes; empty when it
    // was opened over a device.
    const std::string& portName() const { return m_portName; }

    // The one send path: writes the bytes and counts them when the port is open; false, with
    // nothing written, when it is closed. A device found gone by the write is closed by the next
    // pump, not inside this call.
    bool send(std::span<const std::uint8_t> bytes);
    // Whether the last session ended because the device vanished rather than by close().
    bool lost() const { return m_lostClosed; }

    // Bytes written and bytes handed to the observers since the last clearCounts.
    std::uint64_t txCount() const { return m_txCount; }
    std::uint64_t rxCount() const { return m_rxCount; }
    void clearCounts();

    // What an observer hears of the received blocks.
    enum class Hears {
        Everything,
        // Not the replies to the program's own requests (see setProgramTrafficTest): a view of
        // what the operator sent and got, which the monitor's polls would fill with noise.
        OperatorTraffic,
    };

    // Observers are called in the order they were added; they must outlive the link or be
    // removed first.
    void addObserver(LinkObserver* observer, Hears hears = Hears::Everything);
    void removeObserver(LinkObserver* observer);
    // The recorder of the traffic (a traffic log), or none: it hears every block sent and
    // received before any observer does, so that what it records shows a reply before the request
    // that an observer (the exchange queue) sends on it. It must outlive the link or be unset.
    void setTap(LinkObserver* tap) { m_tap = tap; }
    // Asked before each received block is handed on: whether the block belongs to an exchange of
    // the program's own (the exchange queue answers). Empty: none does.
    void setProgramTrafficTest(std::function<bool()> test) { m_programTraffic = std::move(test); }

    // After a pump, whether the next block wakes the owner: a pump that found data may promise
    // to pump again soon instead, so that a steady stream costs one wake per frame, not one per
    // block.
    enum class NextWake { OnNextBlock, Deferred };

    // Owner thread: hands the blocks queued now to the observers, in order; returns the bytes
    // handed. Blocks queued meanwhile wake the owner again unless it deferred the wake.
    std::size_t pump(NextWake next = NextWake::OnNextBlock);
    // Whether the monitor thread had to wait for room in the queue since the last pump: the owner
    // is falling behind and should pump again at once.
    bool readerHeldBack() const { return m_heldBack.load(); }

    // Owner thread: a deferred wake is given up: the next block wakes the owner, at once when one
    // is queued already.
    void wakeOnNextBlock();

    // The receive ring and its lock, for the Modbus read.
    std::mutex& rxLock() { return m_port.rxLock(); }
    RxRing& ring() { return m_ring; }

private:
    bool openDevice(std::unique_ptr<SerialDevice> device, const std::string& name);
    // Blocks as they were read: one buffer, and where each block ends in it.
    struct Batch {
        std::vector<std::uint8_t> bytes;
        std::vector<std::size_t> ends;
    };

    void onPortRx(const std::uint8_t* data, int count) override;
    void onPortClosing() override;
    void onPortLost() override;
    void notifyOpenChanged(bool open);

    Wake m_wake;
    RxRing m_ring;
    SerialPort m_port{m_ring};
    struct Listener {
        LinkObserver* observer;
        Hears hears;
    };
    std::vector<LinkObserver*> observers() const;

    std::vector<Listener> m_observers;
    LinkObserver* m_tap = nullptr;
    std::function<bool()> m_programTraffic;
    std::string m_portName;
    std::uint64_t m_txCount = 0;
    std::uint64_t m_rxCount = 0;
    bool m_pumping = false;
    bool m_lostClosed = false;
    bool m_pumpAgain = false;

    std::mutex m_queueMutex;
    std::condition_variable m_room;
    Batch m_incoming; // filled by the monitor thread
    Batch m_outgoing; // being handed out by pump
    bool m_wakePending = false;
    bool m_closing = false;
    bool m_lost = false; // the device vanished; the owner closes at its next pump
    std::atomic<bool> m_heldBack{false};
};
