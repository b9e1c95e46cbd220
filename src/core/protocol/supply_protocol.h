#pragma once

#include "core/protocol/float_order.h"

#include <cstdint>

// Which of its two command sets the supply is spoken to in, and for Modbus RTU the slave address
// and the byte order of its floats.
enum class SupplyProtocol { Text, Modbus };

struct ProtocolChoice {
    SupplyProtocol protocol = SupplyProtocol::Text;
    std::uint8_t slave = 1;
    int floatOrder = kOrderDCBA;
};
