#pragma once

#include "core/link/exchange_queue.h"
#include "core/link/supply_link.h"
#include "ui/platform/link_driver.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

// The link as the main window sets it up, for tests of a page or panel on its own: driven on the
// UI thread. Create it before the windows that use it and destroy it after them.
struct UiLink {
    // The queue's deadlines, timed by the driver unless a test holds them: then an exchange that
    // is written meanwhile ends by its reply alone, and a loaded machine cannot make it race its
    // real deadline.
    struct Deadlines : DeadlineTimer {
        explicit Deadlines(LinkDriver& driver) : driver(driver) {}
        void startDeadline(std::chrono::milliseconds after) override {
            // The driver still pumps every block at once while an exchange waits.
            driver.startDeadline(after);
            if (held)
                driver.cancelDeadline();
        }
        void cancelDeadline() override { driver.cancelDeadline(); }
        LinkDriver& driver;
        bool held = false;
    };

    LinkDriver driver;
    SupplyLink link{driver.wake()};
    Deadlines deadlines{driver};
    ExchangeQueue exchanges{link, deadlines};

    UiLink() { driver.attach(&link, &exchanges); }

    bool send(std::string_view bytes) {
        return link.send({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
};
