#pragma once

#include "core/link/supply_link.h"
#include "core/text/local_time.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>

// The link's traffic as text, one line per delivery: when, which way, the bytes in hex and the
// same bytes as printable text (every byte outside 20H..7EH shown as '.'), e.g.
//   14:03:07.123 TX 56 4F 55 54 31 3F 0A  |VOUT1?.|
//   14:03:07.131 RX 31 32 2E 30 30  |12.00|
// tavrin-cli --verbose and the program's traffic log write the same lines.

enum class TrafficDirection { Sent, Received };

std::string formatTrafficLine(const LocalTime& time, TrafficDirection direction,
                              std::span<const std::uint8_t> bytes);

// Writes every delivery of the link to a stream as it happens, one flushed line each. The clock
// and the time zone are given so that tests know every line exactly. Added to the link before
// the exchange queue, it logs a reply before the request that the reply lets go.
class TrafficLog : public LinkObserver {
public:
    using Clock = std::function<WallTime()>;
    using Zone = std::function<LocalTime(WallTime)>;

    explicit TrafficLog(std::ostream& out, Clock clock = defaultClock(), Zone zone = defaultZone());

    void onReceived(std::span<const std::uint8_t> block) override;
    void onSent(std::span<const std::uint8_t> bytes) override;

    // False once a line could not be written (the stream went bad).
    bool good() const { return m_out.good(); }

    static Clock defaultClock();
    static Zone defaultZone();

private:
    void write(TrafficDirection direction, std::span<const std::uint8_t> bytes);

    std::ostream& m_out;
    Clock m_clock;
    Zone m_zone;
};
