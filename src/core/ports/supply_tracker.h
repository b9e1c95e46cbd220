#pragma once

#include "core/ports/port_discovery.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

// Which of the supply ports the terminal page opened, and what a device notification asks of the
// page: reopen the supply's port when the supply comes back, close it when the supply goes.
// Only the supply whose port the page opened counts; every other device is ignored.
//
// The page calls setSupplies after each scan, onPortOpened after each successful open, and
// onDeviceChange for each notification, then acts on the answer: Reopen and Close both mean
// "run the Open/Close operation".
class SupplyTracker {
public:
    static constexpr int kMaxSupplies = PortDiscovery::kMaxSupplies;

    enum class Reaction {
        Ignore, // nothing to do
        Reopen, // the opened supply came back while its port is closed
        Close,  // the opened supply went while its port is open
        Reset,  // the opened supply arrived while its port is open: it is forgotten
    };

    // Replaces the table with the first kMaxSupplies entries; the rest are ignored.
    void setSupplies(const std::vector<SupplyPort>& supplies);
    // After a successful open of the named port: remembers which supply it belongs to, if any.
    void onPortOpened(std::string_view portName);
    Reaction onDeviceChange(const DeviceEvent& event, bool portOpen);

    int supplyCount() const { return m_supplyCount; }
    // 1-based index of the opened supply in the table, 0 for none.
    int openedSupply() const { return m_openedSupply; }
    const SupplyPort& supply(int index) const {
        return m_supplyPorts.at(static_cast<std::size_t>(index));
    }

    static bool runsOpenClose(Reaction reaction) {
        return reaction == Reaction::Reopen || reaction == Reaction::Close;
    }

private:
    // A fixed table: a scan rewrites the entries it fills, so the opened supply's entry still
    // names it after a later scan lists fewer supplies.
    std::array<SupplyPort, kMaxSupplies> m_supplyPorts;
    int m_supplyCount = 0;
    int m_openedSupply = 0;
};
