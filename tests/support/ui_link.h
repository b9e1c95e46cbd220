#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "panels/command_set_state.h"
#include "panels/operator_channel.h"
#include "support/held_deadlines.h"
#include "ui/platform/link_driver.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

// The link as the main window sets it up, for tests of a page or panel on its own: driven on the
// UI thread, with the operator's channel on it and the command set in use. Create it before the
// windows that use it and destroy it after them.
struct UiLink {
    LinkDriver driver;
    SupplyLink link{driver.wake()};
    HeldDeadlines<LinkDriver> deadlines{driver};
    ExchangeQueue exchanges{link, deadlines};
    OperatorChannel channel{link, exchanges};
    CommandSetState commandSet;

    UiLink() { driver.attach(&link, &exchanges); }

    bool send(std::string_view bytes) {
        return link.send({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
};
