// The supply table and the reaction to device notifications.

#include "core/ports/supply_tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = DeviceEvent::Action;
using Reaction = SupplyTracker::Reaction;

// The two paths differ only in the serial, so a match on vendor and product alone would confuse
// them and fail the tests.
const std::string kFirst = "USB#VID_0416&PID_5011#000123";
const std::string kSecond = "USB#VID_0416&PID_5011#000456";

std::string interface(const std::string& path) {
    return "\\\\?\\" + path + "#{86e0d1e0-8089-11d0-9ce4-08a002be3d3e}";
}

class SupplyTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of this list gives the numbers the tests expect: ttyACM0 is supply 1 and
        // ttyACM1 is supply 2.
        tracker.setSupplies({{"/dev/ttyACM0", kFirst}, {"/dev/ttyACM1", kSecond}});
    }
    SupplyTracker tracker;
};

TEST_F(SupplyTrackerTest, OpeningAPortFindsItsSupply) {
    tracker.onPortOpened("/dev/ttyACM1");
    // Supplies are numbered from 1, which leaves 0 to mean that the opened port belongs to no
    // supply.
    EXPECT_EQ(tracker.openedSupply(), 2);
#ifndef _WIN32
    tracker.onPortOpened("ttyACM0"); // typed without its directory
    EXPECT_EQ(tracker.openedSupply(), 1);
#endif
    // Opening a port that is not in the table also forgets the supply opened before; otherwise its
    // removal would close an unrelated port.
    tracker.onPortOpened("/dev/ttyUSB0");
    EXPECT_EQ(tracker.openedSupply(), 0);
    tracker.onPortOpened("/dev/pts/3");
    EXPECT_EQ(tracker.openedSupply(), 0);
}

TEST_F(SupplyTrackerTest, TheTableHoldsTwelveSupplies) {
    std::vector<SupplyPort> thirteen;
    // Ports 0 to 12 make thirteen entries, one more than the table holds, so ttyACM12 is the one
    // dropped.
    for (int i = 0; i < 13; ++i)
        thirteen.push_back(
            {"/dev/ttyACM" + std::to_string(i), "USB#VID_0416&PID_5011#S" + std::to_string(i)});
    tracker.setSupplies(thirteen);
    EXPECT_EQ(tracker.supplyCount(), 12);
    // supply() counts from 0 and openedSupply() from 1, so the same last entry is 11 here and 12
    // below.
    EXPECT_EQ(tracker.supply(11).port, "/dev/ttyACM11");
    tracker.onPortOpened("/dev/ttyACM12");
    EXPECT_EQ(tracker.openedSupply(), 0);
    tracker.onPortOpened("/dev/ttyACM11");
    EXPECT_EQ(tracker.openedSupply(), 12);
    // An empty scan is valid and brings the count down to 0.
    tracker.setSupplies({});
    EXPECT_EQ(tracker.supplyCount(), 0);
}

struct NotificationCase {
    const char* name;
    const char* opened; // port opened before the notification; "" for none
    // Passed in with the notification and independent of opened: a row can name a supply whose
    // port has been closed since.
    bool portOpen;
    Action action;
    std::string interfaceName;
    Reaction reaction;
    // Shows whether the supply is still remembered. A removal keeps it so that a later arrival can
    // be recognised; a matching arrival sets it to 0.
    int openedAfter;
};

class SupplyTrackerNotification : public ::testing::TestWithParam<NotificationCase> {};

TEST_P(SupplyTrackerNotification, Reacts) {
    const NotificationCase& c = GetParam();
    SupplyTracker tracker;
    tracker.setSupplies({{"/dev/ttyACM0", kFirst}, {"/dev/ttyACM1", kSecond}});
    if (*c.opened)
        tracker.onPortOpened(c.opened);
    EXPECT_EQ(tracker.onDeviceChange({c.action, c.interfaceName}, c.portOpen), c.reaction);
    EXPECT_EQ(tracker.openedSupply(), c.openedAfter);
}

// For the opened supply the reaction depends on event and port state: removal closes an open port
// and is ignored for a closed one, arrival reopens a closed port and only resets when it is open.
// Another device, the other supply, another kind of event or a name with nothing before the
// fragment changes nothing. The last row has "usb" in lower case and {x} in place of the GUID and
// still closes, so neither takes part in the match.
INSTANTIATE_TEST_SUITE_P(
    Cases, SupplyTrackerNotification,
    ::testing::Values(NotificationCase{"RemovalWhileOpenCloses", "/dev/ttyACM0", true,
                                       Action::Removal, interface(kFirst), Reaction::Close, 1},
                      NotificationCase{"RemovalWhileClosedDoesNothing", "/dev/ttyACM0", false,
                                       Action::Removal, interface(kFirst), Reaction::Ignore, 1},
                      NotificationCase{"ArrivalWhileClosedReopens", "/dev/ttyACM0", false,
                                       Action::Arrival, interface(kFirst), Reaction::Reopen, 0},
                      NotificationCase{"ArrivalWhileOpenOnlyForgets", "/dev/ttyACM0", true,
                                       Action::Arrival, interface(kFirst), Reaction::Reset, 0},
                      NotificationCase{"OtherDevice", "/dev/ttyACM0", true, Action::Removal,
                                       interface("USB#VID_0403&PID_6001#FT1"), Reaction::Ignore, 1},
                      NotificationCase{"OtherSupply", "/dev/ttyACM0", true, Action::Removal,
                                       interface(kSecond), Reaction::Ignore, 1},
                      NotificationCase{"FragmentAtTheStart", "/dev/ttyACM0", true, Action::Removal,
                                       "VID_0416&PID_5011#000123", Reaction::Ignore, 1},
                      NotificationCase{"NoSupplyOpened", "/dev/ttyUSB0", true, Action::Removal,
                                       interface(kFirst), Reaction::Ignore, 0},
                      NotificationCase{"OtherEventKind", "/dev/ttyACM0", true, Action::Other,
                                       interface(kFirst), Reaction::Ignore, 1},
                      NotificationCase{"SecondSupplyOpened", "/dev/ttyACM1", true, Action::Removal,
                                       interface(kSecond), Reaction::Close, 2},
                      NotificationCase{"LowerCaseSerialMatches", "/dev/ttyACM0", true,
                                       Action::Removal, "\\\\?\\usb#VID_0416&PID_5011#000123#{x}",
                                       Reaction::Close, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs a whole cycle on one tracker, which the table above cannot do because it builds a new
// tracker for each row.
TEST_F(SupplyTrackerTest, UnplugAndReplugFollowTheOpenedSupply) {
    tracker.onPortOpened("/dev/ttyACM1");
    bool portOpen = true;
    EXPECT_EQ(tracker.onDeviceChange({Action::Removal, interface(kSecond)}, portOpen),
              Reaction::Close);
    portOpen = false;
    // Recognised only because the removal left supply 2 remembered. Answering Reopen forgets it
    // again, so the caller has to report a successful open with onPortOpened.
    EXPECT_EQ(tracker.onDeviceChange({Action::Arrival, interface(kSecond)}, portOpen),
              Reaction::Reopen);
    // The reopen succeeds: the page tells the tracker, and the next unplug closes again.
    tracker.onPortOpened("/dev/ttyACM1");
    portOpen = true;
    EXPECT_EQ(tracker.onDeviceChange({Action::Removal, interface(kSecond)}, portOpen),
              Reaction::Close);
}

TEST_F(SupplyTrackerTest, AFailedReopenIsNotRetried) {
    tracker.onPortOpened("/dev/ttyACM0");
    EXPECT_EQ(tracker.onDeviceChange({Action::Removal, interface(kFirst)}, true), Reaction::Close);
    // The supply is forgotten as soon as Reopen is answered, not when the open succeeds. That is
    // what limits the caller to one attempt per unplugging.
    EXPECT_EQ(tracker.onDeviceChange({Action::Arrival, interface(kFirst)}, false),
              Reaction::Reopen);
    // No successful open follows: later notifications of the supply change nothing.
    EXPECT_EQ(tracker.onDeviceChange({Action::Arrival, interface(kFirst)}, false),
              Reaction::Ignore);
    EXPECT_EQ(tracker.onDeviceChange({Action::Removal, interface(kFirst)}, false),
              Reaction::Ignore);
}

TEST_F(SupplyTrackerTest, ArrivalWhileOpenStopsALaterRemovalFromClosing) {
    tracker.onPortOpened("/dev/ttyACM0");
    // The port is still open when the arrival comes, so there is nothing to reopen; Reset only
    // drops the remembered supply, and the removal below no longer matches.
    EXPECT_EQ(tracker.onDeviceChange({Action::Arrival, interface(kFirst)}, true), Reaction::Reset);
    EXPECT_EQ(tracker.onDeviceChange({Action::Removal, interface(kFirst)}, true), Reaction::Ignore);
}

// A scan while the port is closed rewrites only the entries it fills: the supply that was open
// is still recognised when it comes back, though the new scan no longer lists it.
TEST_F(SupplyTrackerTest, AScanListingFewerSuppliesKeepsTheOpenedOnesEntry) {
    tracker.onPortOpened("/dev/ttyACM1");
    EXPECT_EQ(tracker.onDeviceChange({Action::Removal, interface(kSecond)}, true), Reaction::Close);
    // Fills the first entry only. The second keeps the path of the unplugged supply although it is
    // no longer counted.
    tracker.setSupplies({{"/dev/ttyACM0", kFirst}});
    EXPECT_EQ(tracker.supplyCount(), 1);
    // The match uses the remembered number 2 while supplyCount() is 1. Bounding the lookup by the
    // count, or clearing unused entries in a scan, would lose the reopen.
    EXPECT_EQ(tracker.onDeviceChange({Action::Arrival, interface(kSecond)}, false),
              Reaction::Reopen);
}

} // namespace
