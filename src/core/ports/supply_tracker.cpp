#include "core/ports/supply_tracker.h"

#include <cctype>

namespace {

// A port typed without its directory ("ttyUSB0") is the same as its device path.
bool samePort(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
#ifndef _WIN32
    constexpr std::string_view dev = "/dev/";
    if (a.find('/') == std::string_view::npos)
        return b.size() == dev.size() + a.size() && b.substr(0, dev.size()) == dev &&
               b.substr(dev.size()) == a;
    if (b.find('/') == std::string_view::npos)
        return samePort(b, a);
#endif
    return false;
}

} // namespace

void SupplyTracker::setSupplies(const std::vector<SupplyPort>& supplies) {
    m_supplyCount = 0;
    for (const SupplyPort& supply : supplies) {
        if (m_supplyCount == kMaxSupplies)
            break;
        m_supplyPorts[static_cast<std::size_t>(m_supplyCount)] = supply;
        ++m_supplyCount;
    }
}

void SupplyTracker::onPortOpened(std::string_view portName) {
    m_openedSupply = 0;
    for (int i = 0; i < m_supplyCount; ++i) {
        if (samePort(portName, m_supplyPorts[static_cast<std::size_t>(i)].port)) {
            m_openedSupply = i + 1;
            return;
        }
    }
}

SupplyTracker::Reaction SupplyTracker::onDeviceChange(const DeviceEvent& event, bool portOpen) {
    const std::size_t at = event.interfaceName.find(kSupplyHardwareId);
    if (at == std::string::npos || at == 0)
        return Reaction::Ignore;
    if (event.action != DeviceEvent::Action::Arrival &&
        event.action != DeviceEvent::Action::Removal)
        return Reaction::Ignore;
    if (m_openedSupply == 0)
        return Reaction::Ignore;
    const std::string& path =
        m_supplyPorts[static_cast<std::size_t>(m_openedSupply - 1)].instancePath;
    if (path.empty() || upperAscii(event.interfaceName).find(upperAscii(path)) == std::string::npos)
        return Reaction::Ignore;
    if (event.action == DeviceEvent::Action::Arrival) {
        // Forgotten until the reopen succeeds, so a failed reopen is not retried on its own.
        m_openedSupply = 0;
        return portOpen ? Reaction::Reset : Reaction::Reopen;
    }
    // Kept across the close, so the supply's return reopens the port.
    return portOpen ? Reaction::Close : Reaction::Ignore;
}
