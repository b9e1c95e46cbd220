#pragma once

#include "core/link/exchange_queue.h"
#include "core/protocol/modbus_frame.h"
#include "core/protocol/modbus_reply.h"
#include "core/protocol/text_replies.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The exchanges the monitor and tavrin-cli run on the link's queue: a text query, a Modbus
// request, and a pause that lets a late reply go by. Each gathers the blocks that arrive while it
// waits; nothing it does touches the receive ring.

// How a text query ended. A reply is complete as soon as it takes its shape (textReplyComplete);
// one that never does is taken as it stands when the deadline passes, provided something came.
struct TextAnswer {
    enum class End {
        Shaped,      // complete by its shape or line end
        Unshaped,    // the deadline passed with bytes that never took the shape
        NoAnswer,    // the deadline passed with nothing received
        Dropped,     // the port closed first
        Interrupted, // the operator asked for an answer of its own meanwhile; ask again
    };
    End end = End::NoAnswer;
    std::string bytes; // as received, a previous answer's line end in front left out
};

// The query word (e.g. u"VOUT1?") with its line feed, converted to the ANSI code page.
Exchange textQueryExchange(std::u16string_view query, TextReplyShape shape,
                           std::chrono::milliseconds timeout,
                           std::function<void(const TextAnswer&)> done);

// A text command that awaits nothing (a set command).
Exchange textCommandExchange(std::u16string_view command);

// How a Modbus request ended. It ends as soon as the reply is complete (valid, an exception, or
// complete and wrong), otherwise at the deadline.
struct ModbusAnswer {
    enum class End {
        Replied,     // check holds the verdict on the reply
        Partial,     // the deadline passed with part of a reply
        NoAnswer,    // the deadline passed with nothing received
        Dropped,     // the port closed first
        Interrupted, // the operator asked for an answer of its own meanwhile; ask again
    };
    End end = End::NoAnswer;
    ModbusReplyCheck check;
    std::vector<std::uint8_t> bytes; // everything received while it waited
};

Exchange modbusExchange(const ModbusFrame& request, std::chrono::milliseconds timeout,
                        std::function<void(const ModbusAnswer&)> done);

// Writes nothing and waits `quiet`; whatever arrives meanwhile (a reply that came too late, the
// rest of a damaged one) is swallowed, so it cannot pass for the answer to the next request. done
// says whether anything came (or whether the operator's query cut the wait short).
Exchange settleExchange(std::chrono::milliseconds quiet, std::function<void(bool sawBytes)> done);
