#include "core/serial/port_opening.h"

#include <utility>

PortOpening::PortOpening(std::string name, std::uint32_t baud, std::function<void()> done)
    : m_name(std::move(name)) {
    m_thread = std::thread([this, baud, done = std::move(done)] {
        m_result = openSerialDevice(m_name, baud, &m_cancel);
        m_finished = true;
        if (done)
            done();
    });
}

PortOpening::~PortOpening() {
    m_cancel.cancel();
    m_thread.join();
    // A device that opened after all but was never taken closes with m_result.
}

OpenedDevice PortOpening::take() {
    if (!m_finished)
        return {nullptr, {OpenError::System, 0}};
    return std::move(m_result);
}
