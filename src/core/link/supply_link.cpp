#include "core/link/supply_link.h"

#include <algorithm>

SupplyLink::SupplyLink(Wake wake) : m_wake(std::move(wake)) {}

SupplyLink::~SupplyLink() {
    // The monitor thread ends before the queue it fills goes away.
    m_port.close();
}

OpenResult SupplyLink::open(const std::string& port, std::uint32_t baud) {
    if (m_port.isOpen())
        return {OpenError::Busy};
    OpenedDevice opened = openSerialDevice(port, baud);
    if (opened.device)
        openDevice(std::move(opened.device), port);
    return opened.result;
}

bool SupplyLink::open(std::unique_ptr<SerialDevice> device, const std::string& name) {
    return openDevice(std::move(device), name);
}

bool SupplyLink::openDevice(std::unique_ptr<SerialDevice> device, const std::string& name) {
    if (m_port.isOpen())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_closing = false;
        m_lost = false;
    }
    m_lostClosed = false;
    if (!m_port.open(std::move(device), this))
        return false;
    // Before the observers are told, who may read it.
    m_portName = name;
    notifyOpenChanged(true);
    return true;
}

bool SupplyLink::close() {
    if (!m_port.isOpen())
        return false;
    for (LinkObserver* observer : observers())
        observer->onClosing();
    if (!m_port.close())
        return false;
    // What the session read before it stopped still reaches the observers, and nothing after.
    pump();
    notifyOpenChanged(false);
    return true;
}

bool SupplyLink::send(std::span<const std::uint8_t> bytes) {
    if (!m_port.isOpen())
        return false;
    // An empty send writes nothing but is still a send: the observers hear of it.
    m_port.write(bytes.data(), static_cast<int>(bytes.size()));
    m_txCount += bytes.size();
    if (m_tap != nullptr)
        m_tap->onSent(bytes);
    for (LinkObserver* observer : observers())
        observer->onSent(bytes);
    return true;
}

void SupplyLink::clearCounts() {
    m_txCount = 0;
    m_rxCount = 0;
}

void SupplyLink::addObserver(LinkObserver* observer, Hears hears) {
    m_observers.push_back(Listener{observer, hears});
}

void SupplyLink::removeObserver(LinkObserver* observer) {
    m_observers.erase(
        std::remove_if(m_observers.begin(), m_observers.end(),
                       [observer](const Listener& l) { return l.observer == observer; }),
        m_observers.end());
}

std::vector<LinkObserver*> SupplyLink::observers() const {
    std::vector<LinkObserver*> all;
    all.reserve(m_observers.size());
    for (const Listener& listener : m_observers)
        all.push_back(listener.observer);
    return all;
}

std::size_t SupplyLink::pump(NextWake next) {
    // One batch per pump: blocks that arrive meanwhile wake the owner again, so a flood cannot
    // hold the owner's thread here. A close from inside an observer asks for one more batch,
    // which this loop hands on in order, not a nested pump.
    if (m_pumping) {
        m_pumpAgain = true;
        return 0;
    }
    m_pumping = true;
    std::size_t handed = 0;
    bool lost = false;
    do {
        m_pumpAgain = false;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            // Taken with the blocks: every block the device gave before it went is in this batch.
            lost = lost || m_lost;
            m_outgoing.bytes.clear();
            m_outgoing.ends.clear();
            std::swap(m_incoming, m_outgoing);
            m_heldBack = false;
            // Deferred: the owner pumps again soon by itself; blocks queued until then do not
            // wake it.
            m_wakePending = next == NextWake::Deferred && !m_outgoing.ends.empty();
        }
        m_room.notify_all();
        std::size_t begin = 0;
        for (const std::size_t end : m_outgoing.ends) {
            const std::span<const std::uint8_t> block(m_outgoing.bytes.data() + begin, end - begin);
            m_rxCount += block.size();
            handed += block.size();
            // Asked before anyone hears of the block: the queue may end its exchange on it.
            const bool programs = m_programTraffic && m_programTraffic();
            if (m_tap != nullptr)
                m_tap->onReceived(block);
            for (const Listener& listener : std::vector<Listener>(m_observers)) {
                if (programs && listener.hears == Hears::OperatorTraffic)
                    listener.observer->onProgramTraffic(block);
                else
                    listener.observer->onReceived(block);
            }
            begin = end;
        }
    } while (m_pumpAgain);
    m_pumping = false;
    if (lost && m_port.isOpen()) {
        // Known before the observers hear of the close.
        m_lostClosed = true;
        close();
    }
    return handed;
}

void SupplyLink::wakeOnNextBlock() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (!m_wakePending)
            return;
        m_wakePending = !m_incoming.ends.empty();
        wake = m_wakePending;
    }
    if (wake && m_wake)
        m_wake();
}

void SupplyLink::onPortRx(const std::uint8_t* data, int count) {
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(m_queueMutex);
        // Back-pressure: the device keeps what the owner has no room for yet.
        if (!m_closing && m_incoming.bytes.size() >= kQueueLimit) {
            m_heldBack = true;
            m_room.wait(lock, [&] { return m_closing || m_incoming.bytes.size() < kQueueLimit; });
        }
        m_incoming.bytes.insert(m_incoming.bytes.end(), data, data + count);
        m_incoming.ends.push_back(m_incoming.bytes.size());
        if (!m_wakePending) {
            m_wakePending = true;
            wake = true;
        }
    }
    if (wake && m_wake)
        m_wake();
}

void SupplyLink::onPortClosing() {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_closing = true;
    }
    m_room.notify_all();
}

void SupplyLink::onPortLost() {
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_lost = true;
    }
    // Whatever wake is pending, the owner must come and close.
    if (m_wake)
        m_wake();
}

void SupplyLink::notifyOpenChanged(bool open) {
    for (LinkObserver* observer : observers())
        observer->onOpenChanged(open);
}
