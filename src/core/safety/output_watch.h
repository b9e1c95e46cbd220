#pragma once

#include "core/monitor/reading.h"
#include "core/safety/envelope.h"

#include <optional>
#include <string>

// Something that happened to the output while the supply was being read.
struct OutputEvent {
    enum class Kind {
        OnTime,  // on longer than ONTIME: switched off by the program
        Power,   // above POWER: switched off by the program
        WentOff, // went off without the program switching it
    };
    Kind kind = Kind::WentOff;
    WallTime time{};   // when it was noticed (the reading that showed it)
    Reading last;      // the last reading with the output on
    std::string what;  // "switched off: on for 10 s, ONTIME is 10 s"
    std::string cause; // what the supply tells of it, when it tells anything
};

// "ontime", "power", "off": the event's name in tavrin-cli's output.
std::string_view eventName(OutputEvent::Kind kind);
// One line: what happened, the cause (when known) and the last reading; the time is shown
// beside it.
std::string describeEvent(const OutputEvent& event);

// Judges each reading against the envelope's ONTIME and POWER and notices an output that goes off
// by itself. Pure: it is told the readings and the switching the program wrote, and answers what
// to do; it never switches the output on.
class OutputWatch {
public:
    explicit OutputWatch(const Envelope& envelope);

    // The program wrote a command that switches the output (anyone's: the operator's button, a
    // trip of this watch, tavrin-cli). An off written by the program is not the output going off
    // by itself.
    void outputSwitched(bool on, double monotonicSeconds);

    struct Verdict {
        bool switchOff = false;           // write the output-off command now
        std::optional<OutputEvent> event; // tell the operator
        bool askCause = false;            // the event waits for the supply's word on why
    };
    Verdict onReading(const Reading& reading);

    void setEnvelope(const Envelope& envelope) { m_envelope = envelope; }

private:
    Envelope m_envelope;
    std::optional<double> m_onSince;
    std::optional<double> m_switchedOnAt;
    std::optional<Reading> m_lastOn;
    bool m_offWritten = false; // since the last reading with the output off
    bool m_tripped = false;    // this on-spell has had its event
};
