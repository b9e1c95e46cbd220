/*
 * Keeps the operator's command mode, slave address and float order, and derives from them what the
 * program's own requests may speak. Both public protocol queries run through protocolFor, which
 * either fills in a choice or gives the first problem it meets, the address being checked before
 * the byte order.
 */
#include "panels/command_set_state.h"

#include "panels/modbus_panel_table.h"
#include "panels/monitor_text.h"

namespace {

std::optional<std::uint8_t> slaveOf(std::u16string_view idText) {
    const std::optional<int> id = rs485IdOf(idText);
    if (!id)
        return std::nullopt;
    return static_cast<std::uint8_t>(*id);
}

} // namespace

void CommandSetState::setMode(CommandMode mode, std::u16string_view idText) {
    m_mode = mode;
    m_slave = mode == CommandMode::Modbus ? slaveOf(idText) : std::nullopt;
}

bool CommandSetState::readRs485Id(std::u16string_view idText) {
    const std::optional<std::uint8_t> slave = slaveOf(idText);
    // Optionals are compared whole, so going from no address to address 0 counts as a change,
    // while one unusable text after another does not.
    const bool changed = slave != m_slave;
    m_slave = slave;
    return changed;
}

bool CommandSetState::setFloatOrder(int order) {
    const bool changed = order != m_floatOrder;
    m_floatOrder = order;
    return changed;
}

MonitorProtocol CommandSetState::protocol() const {
    return protocolFor(true);
}

MonitorProtocol CommandSetState::protocolWithoutFloats() const {
    return protocolFor(false);
}

MonitorProtocol CommandSetState::protocolFor(bool floats) const {
    MonitorProtocol result;
    if (!modbus()) {
        result.choice = ProtocolChoice{};
        return result;
    }
    if (!m_slave || *m_slave == 0) {
        result.problem = kInvalidSlaveText;
        return result;
    }
    // This branch must come before the order check, so that a stored order outside the valid range
    // does not block requests without floats.
    if (!floats) {
        result.choice = ProtocolChoice{SupplyProtocol::Modbus, *m_slave, kOrderDCBA};
        return result;
    }
    if (!isValidFloatOrder(m_floatOrder)) {
        result.problem = kNoFloatOrderText;
        return result;
    }
    result.choice = ProtocolChoice{SupplyProtocol::Modbus, *m_slave, m_floatOrder};
    return result;
}
