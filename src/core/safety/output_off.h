#pragma once

#include "core/link/supply_link.h"
#include "core/protocol/supply_protocol.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// The bytes that switch the output off in the command set in use: "OUT0" and its line feed, or
// the 05H write of coil 0001H to 0000H.
std::vector<std::uint8_t> outputOffBytes(const ProtocolChoice& protocol);

// Whether the bytes written to the supply switch its output: true on, false off, nothing when
// they do not. Text commands are recognised line by line ("OUT1", "OUT0"); a Modbus 05H write of
// coil 0001H when the bytes are that frame, whole.
std::optional<bool> outputSwitchIn(std::span<const std::uint8_t> bytes);

// OFFONEXIT: as the port closes, after the operator's requests still queued have been written,
// the output-off command is written (the write returns once the bytes are with the OS) and only
// then the port goes. `offWith` is asked at each close: the command set in use, or nothing when
// the output is to be left as it is.
class OutputOffOnClose : private LinkObserver {
public:
    using OffWith = std::function<std::optional<ProtocolChoice>()>;

    // Must be created after the link's exchange queue, so that it is heard after it.
    OutputOffOnClose(SupplyLink& link, OffWith offWith);
    ~OutputOffOnClose();
    OutputOffOnClose(const OutputOffOnClose&) = delete;
    OutputOffOnClose& operator=(const OutputOffOnClose&) = delete;

    // Closes done with the output-off command written.
    int offsWritten() const { return m_offsWritten; }

private:
    void onClosing() override;

    SupplyLink& m_link;
    OffWith m_offWith;
    int m_offsWritten = 0;
};
