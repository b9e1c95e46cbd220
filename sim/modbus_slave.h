#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SupplyModel;

// The supply as a Modbus RTU slave: one complete request frame in, the reply frame out
// (empty when the slave stays silent). Coils and float register pairs of the supply's
// register map; standard exception replies.
class ModbusSlave {
public:
    using Reply = std::vector<std::uint8_t>;

    struct Options {
        std::uint8_t slave = 1;
        int floatOrder = 0;      // 0 DCBA, 1 ABCD, 2 CDAB, 3 BADC
        bool badCrc = false;     // fault injection: replies carry a wrong CRC
        bool wrongSlave = false; // fault injection: replies carry the next slave address
    };

    static constexpr std::uint8_t kIllegalFunction = 0x01;
    static constexpr std::uint8_t kIllegalAddress = 0x02;
    static constexpr std::uint8_t kIllegalValue = 0x03;
    static constexpr std::uint16_t kCoilCount = 0x000D;     // 0000H..000CH
    static constexpr std::uint16_t kRegisterCount = 0x000C; // 0000H..000BH

    ModbusSlave(SupplyModel& model, const Options& options);

    // Handles a frame delimited by the line's silence. A wrong CRC, a frame too short to
    // hold one, or another slave address gives no reply; a broadcast (address 0) write
    // is carried out without a reply.
    Reply handle(const std::uint8_t* frame, std::size_t length);

    const Options& options() const { return m_options; }
    std::uint64_t served() const { return m_served; }
    std::uint64_t exceptions() const { return m_exceptions; }
    std::uint64_t rejected() const { return m_rejected; }

private:
    Reply process(const std::uint8_t* pdu, std::size_t length);
    Reply readCoils(std::uint16_t start, std::uint16_t count);
    Reply writeCoil(std::uint16_t address, std::uint16_t value);
    Reply readRegisters(std::uint16_t start, std::uint16_t count);
    Reply writeRegisters(const std::uint8_t* pdu, std::size_t length);
    Reply exception(std::uint8_t function, std::uint8_t code);

    bool coil(std::uint16_t address) const;
    std::uint8_t registerByte(std::uint16_t byteIndex) const;
    float registerValue(int pair) const;
    // A written float in the model's units (10 mV or 1 mA); false when out of range.
    static bool toUnits(int pair, float value, int& units);
    void applyUnits(int pair, int units);

    SupplyModel& m_model;
    Options m_options;
    std::uint64_t m_served = 0;
    std::uint64_t m_exceptions = 0;
    std::uint64_t m_rejected = 0;
};
