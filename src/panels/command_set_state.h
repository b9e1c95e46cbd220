#pragma once

#include "core/protocol/supply_protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Which panel the main window shows beside the terminal page: the command set the operator
// speaks in.
enum class CommandMode { Text, Modbus };

// The command set the program's own requests (polls, reads of the supply's state, the network
// share) speak, and for Modbus the slave address and float byte order; or, in the operator's
// words, why there is none.
struct MonitorProtocol {
    std::optional<ProtocolChoice> choice;
    std::string problem; // shown when there is no choice
};

// Shown instead of sending an operator's frame to a wrong slave, or to every slave, when the ID
// text is no usable address.
inline constexpr char16_t kInvalidIdMessage[] = u"Invalid ModBus RS485_ID! Use 0 to 247.";

// The command set in use: the terminal page's "ModBus RS485_ID:" box and ID edit, and the Modbus
// panel's float byte order. The main window owns the one instance; the page and the panel change
// it, and whatever speaks to the supply asks it how.
//
// The address is taken from the ID text when the edit loses the focus (in either mode) and when
// Modbus mode is switched on, and forgotten when it is switched off; a first run sets it without
// reading the edit. It is 0..247, or nothing when the text is no such number.
class CommandSetState {
public:
    CommandMode mode() const { return m_mode; }
    bool modbus() const { return m_mode == CommandMode::Modbus; }
    // The "ModBus RS485_ID:" box: on reads the address from the ID text, off forgets it.
    void setMode(CommandMode mode, std::u16string_view idText);

    // The ID edit lost the focus. True when the address is not what it was.
    bool readRs485Id(std::u16string_view idText);
    void setSlave(std::optional<std::uint8_t> slave) { m_slave = slave; }
    // The address an operator's frame goes to, the broadcast address 0 included.
    std::optional<std::uint8_t> slave() const { return m_slave; }

    // 0 to 3 as the panel's radio buttons pick it; an edited settings file may give any number,
    // which encodes no float. setFloatOrder is true when the order is not what it was.
    int floatOrder() const { return m_floatOrder; }
    bool setFloatOrder(int order);

    // What the program's own requests speak: text commands in text mode; in Modbus mode an
    // address something answers (a broadcast is answered by nobody) and a byte order.
    MonitorProtocol protocol() const;
    // The same for requests that carry no float (a coil write): any byte order will do, and the
    // choice names kOrderDCBA.
    MonitorProtocol protocolWithoutFloats() const;

private:
    MonitorProtocol protocolFor(bool floats) const;

    CommandMode m_mode = CommandMode::Text;
    std::optional<std::uint8_t> m_slave;
    int m_floatOrder = kOrderDCBA;
};
