/*
 * Reads the four setpoints and the mode of the supply into one SupplyState, then puts that state
 * into words and compares it with the values shown to the operator. The read is a chain of queries
 * in which each answer starts the next, and it ends at the first failure or after the mode. The
 * describing and comparing functions work on a finished state and send nothing.
 */
#include "core/link/supply_state.h"

#include "core/safety/envelope.h"
#include "core/text/number_text.h"

#include <memory>

namespace {

// The answer to entry i is stored in state.setpoints[i], so this order must stay the one by which
// the setpoints are indexed.
constexpr std::array<SupplyQuantity, 4> kSetpointQuantities = {
    SupplyQuantity::VoltageSet, SupplyQuantity::CurrentSet, SupplyQuantity::Ovp,
    SupplyQuantity::Ocp};

std::string setpointName(Setpoint setpoint) {
    return std::string(kSetpointLimitKeys[static_cast<std::size_t>(setpoint)].name);
}

// One read in progress: the queries run one after the other, each started from the last one's
// answer, so the queue holds one of them at a time and the operator's requests go between.
struct StateRead : std::enable_shared_from_this<StateRead> {
    ExchangeQueue& queue;
    ProtocolChoice protocol;
    QueryTiming timing;
    std::function<void(const SupplyState&)> done;
    SupplyState state;
    // Both the query to ask and the slot its answer goes to: 0 to 3 are the setpoints, 4 means the
    // mode is due.
    std::size_t next = 0;

    StateRead(ExchangeQueue& q, const ProtocolChoice& p, const QueryTiming& t,
              std::function<void(const SupplyState&)> d)
        : queue(q), protocol(p), timing(t), done(std::move(d)) {}

    void askNext() {
        const bool setpoint = next < kSetpointQuantities.size();
        const SupplyQuantity quantity = setpoint ? kSetpointQuantities[next] : SupplyQuantity::Mode;
        auto self = shared_from_this();
        // The callback holds the read, so it lives until its last answer. When a query fails at
        // once, answered runs inside this call.
        runQuery(queue, protocol, quantity, timing,
                 [self, setpoint](const QueryResult& result) { self->answered(setpoint, result); });
    }

    void answered(bool setpoint, const QueryResult& result) {
        if (result.outcome != QueryOutcome::Value) {
            // Setpoints read so far are thrown away, so the caller gets a whole state or none. The
            // problem then reads like "CRC error (03H 0000H)", the request being left out when
            // none was made.
            state = SupplyState{};
            state.problem = result.detail.empty() ? std::string("no value") : result.detail;
            if (!result.request.empty())
                state.problem += " (" + result.request + ")";
            done(state);
            return;
        }
        if (setpoint) {
            // next must move on before askNext, which picks the following query by it.
            state.setpoints[next++] = toSingle(result.number);
            askNext();
            return;
        }
        state.mode = result.mode;
        // Set only here, after all five answers, so it vouches for the setpoints as well as the
        // mode.
        state.read = true;
        done(state);
    }
};

} // namespace

// done is called once, and before this returns if the port is not open.
void readSupplyState(ExchangeQueue& queue, const ProtocolChoice& protocol,
                     const QueryTiming& timing, std::function<void(const SupplyState&)> done) {
    auto read = std::make_shared<StateRead>(queue, protocol, timing, std::move(done));
    read->askNext();
}

std::string describeSupplyState(const SupplyState& state) {
    if (!state.read)
        return "supply state not read: " + state.problem;
    return "supply holds " + limitText(Setpoint::Voltage, state.setpoint(Setpoint::Voltage)) +
           " / " + limitText(Setpoint::Current, state.setpoint(Setpoint::Current)) + ", output " +
           (state.outputOn() ? "on, " + std::string(modeName(state.mode)) : std::string("off")) +
           "; OVP " + limitText(Setpoint::Ovp, state.setpoint(Setpoint::Ovp)) + ", OCP " +
           limitText(Setpoint::Ocp, state.setpoint(Setpoint::Ocp));
}

// An empty list does not prove agreement: an unread state gives one too, and a setpoint with no
// shown value is skipped.
std::vector<Setpoint> differingSetpoints(const SupplyState& state,
                                         const std::array<std::optional<float>, 4>& shown) {
    std::vector<Setpoint> differing;
    if (!state.read)
        return differing;
    for (Setpoint setpoint : kAllSetpoints) {
        const std::optional<float> value = shown[static_cast<std::size_t>(setpoint)];
        // Compared as shown, so that a float's last bit never makes a difference.
        if (value && limitText(setpoint, *value) != limitText(setpoint, state.setpoint(setpoint)))
            differing.push_back(setpoint);
    }
    return differing;
}

// Names the shown values, not those the supply holds. The lead-in goes before the first entry
// only, and with nothing to name the text stays empty.
std::string describeDifferences(const std::vector<Setpoint>& differing,
                                const std::array<std::optional<float>, 4>& shown) {
    std::string text;
    for (Setpoint setpoint : differing) {
        const std::optional<float> value = shown[static_cast<std::size_t>(setpoint)];
        if (!value)
            continue;
        text += (text.empty() ? "differs from the edits: " : ", ") + setpointName(setpoint) + " " +
                limitText(setpoint, *value);
    }
    return text;
}
