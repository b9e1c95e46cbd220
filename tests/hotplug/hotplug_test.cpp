// Port discovery, supply recognition and hot-plug against a mocked device tree, with the real
// serial port opened on a mocked supply's node. Runs under umockdev's preload library.

#include "core/ports/port_discovery.h"
#include "core/ports/supply_tracker.h"
#include "core/serial/serial_port.h"
#include "mock_bed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

namespace {

// Upper bound in milliseconds for the waits below. They return as soon as the awaited thing
// happens, so the full time is spent on a failure.
constexpr int kWaitMs = 3000;
// The instance path without the prefix and the braces part of an interface name. It can therefore
// be compared whole with a listed supply and also searched for inside an event's name.
constexpr const char* kSupplyPath = "USB#VID_0416&PID_5011#000123";

// main() may replace it before the tests run, with a value of at least 1.
int g_soakCycles = 50;

// Devices every bed holds besides the USB ones: an on-board port with a UART, a legacy 8250 slot
// without one, a virtual console and the pty multiplexer.
const char* const kOnBoardTtys = R"(P: /devices/pnp0/00:05
E: SUBSYSTEM=pnp

P: /devices/pnp0/00:05/tty/ttyS0
E: SUBSYSTEM=tty
N: ttyS0
A: type=4
A: dev=4:64

P: /devices/platform/serial8250
E: SUBSYSTEM=platform
E: DRIVER=serial8250

P: /devices/platform/serial8250/tty/ttyS1
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyS1
A: type=0
A: dev=4:65

P: /devices/virtual/tty/tty0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/tty0
A: dev=4:0

P: /devices/virtual/tty/ptmx
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ptmx
A: dev=5:2
)";

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A readable descriptor need not yield an event, so the wait goes round again with what is left of
// one deadline: if 1200 of 3000 ms are gone, the next poll gets 1800.
bool nextEvent(HotplugMonitor& monitor, DeviceEvent& event, int timeoutMs = kWaitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{monitor.fd(), POLLIN, 0};
        if (poll(&p, 1, millisLeft(deadline)) != 1)
            return false;
        if (monitor.readEvent(event))
            return true;
    }
}

// Events until the first one whose name holds the fragment.
bool eventAbout(HotplugMonitor& monitor, const std::string& fragment, DeviceEvent& event) {
    // Events that don't match are consumed and lost to later calls. The time limit starts afresh
    // for the next event, so unrelated ones can stretch the total wait beyond kWaitMs.
    while (nextEvent(monitor, event)) {
        if (event.interfaceName.find(fragment) != std::string::npos)
            return true;
    }
    return false;
}

// Received bytes can come from the port's thread while the test waits on its own, so the buffer is
// touched under the lock and the condition variable wakes the waiting test.
class CollectingSink : public RxSink {
public:
    void onPortRx(const std::uint8_t* data, int count) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bytes.insert(m_bytes.end(), data, data + count);
        m_changed.notify_all();
    }
    // Waits until the byte has come; everything up to it is consumed.
    bool waitForByte(std::uint8_t byte, int timeoutMs = kWaitMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The buffer is searched before the first sleep, so a byte that came before the call is
        // found too.
        const bool came = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (std::uint8_t b : m_bytes) {
                if (b == byte)
                    return true;
            }
            return false;
        });
        // Empties the whole buffer, bytes behind the match included. After a timeout the bytes
        // stay for the next call.
        if (came)
            m_bytes.clear();
        return came;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::uint8_t> m_bytes;
};

// Plays the terminal page: the port list's selection, its port and the supply table, the
// Open/Close operation and the device-notification handler.
struct Page {
    CollectingSink sink; // outlives the port
    // Declared before the port, which is bound to it on construction; members are destroyed in
    // reverse order, so the ring also outlives the port.
    RxRing ring;
    SerialPort port{ring};
    SupplyTracker tracker;
    std::string selected;
    bool portOpen = false;
    int opens = 0;
    int closes = 0;

    // A toggle, like one button for both operations. A failed open changes neither the state nor
    // the counter. Closing doesn't inform the tracker, which therefore still knows the opened
    // supply when it is plugged in again.
    bool openClose() {
        if (!portOpen) {
            if (!port.open(selected, &sink, 9600))
                return false;
            portOpen = true;
            tracker.onPortOpened(selected);
            ++opens;
        } else {
            portOpen = false;
            port.close();
            ++closes;
        }
        return true;
    }
    void onDeviceChange(const DeviceEvent& event) {
        // The tracker judges the event together with the open state; the page just toggles. The
        // same call thus closes on a removal and opens again on an arrival.
        if (SupplyTracker::runsOpenClose(tracker.onDeviceChange(event, portOpen)))
            openClose();
    }
};

// A byte written by the program reaches the device, and the device's answer comes back.
::testing::AssertionResult roundTrip(MockBed& bed, const MockBed::UsbTty& device, Page& page,
                                     std::uint8_t byte) {
    page.port.write(&byte, 1);
    std::uint8_t got[16] = {};
    const int n = bed.readFromProgram(device, got, sizeof got, kWaitMs);
    // readFromProgram() gives 0 on a timeout, so silence, extra bytes and a wrong byte end up here
    // alike.
    if (n != 1 || got[0] != byte)
        return ::testing::AssertionFailure() << "device got " << n << " bytes";
    // The complement differs from the byte in each bit, so an echo of what was sent can't pass for
    // the answer: 0x41 is answered with 0xBE.
    const std::uint8_t answer = static_cast<std::uint8_t>(byte ^ 0xFF);
    if (!bed.writeToProgram(device, &answer, 1))
        return ::testing::AssertionFailure() << "device could not answer";
    if (!page.sink.waitForByte(answer))
        return ::testing::AssertionFailure() << "the answer did not come back";
    return ::testing::AssertionSuccess();
}

// Plugs or unplugs and hands the supply's event to the page.
void deliverSupplyEvent(HotplugMonitor& monitor, Page& page, DeviceEvent::Action action) {
    // A failed ASSERT leaves just this function, without telling the page. The callers check
    // portOpen right after the call, which shows that the event was handled.
    DeviceEvent event;
    ASSERT_TRUE(eventAbout(monitor, kSupplyPath, event));
    ASSERT_EQ(event.action, action);
    page.onDeviceChange(event);
}

class Hotplug : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a test starts with a fresh bed and the
    // same on-board devices. A skip here keeps the test body from running.
    void SetUp() override {
        if (!bed.active())
            GTEST_SKIP() << "needs umockdev's preload library (umockdev-wrapper)";
        ASSERT_TRUE(bed.addDevices(kOnBoardTtys));
    }

    // Gives the vendor and product pair that the tests expect to be recognised as a supply; the
    // foreign devices use 0403 and 6001.
    MockBed::UsbTty addSupply(const char* tty, const char* serial, const char* busPath) {
        return bed.addUsbTty(tty, "0416", "5011", serial, busPath);
    }

    MockBed bed;
};

TEST_F(Hotplug, PortListShowsRealPortsInEnumerationOrderAndFollowsChanges) {
    MockBed::UsbTty supply = addSupply("ttyACM0", "000123", "1-1");
    MockBed::UsbTty foreign = bed.addUsbTty("ttyACM4", "0403", "6001", "FT1", "1-2");
    // Has no entry under /dev, so there is nothing a program could open.
    bed.addUsbTty("ttyACM5", "0403", "6001", "FT2", "1-3", /*node=*/false);
    auto discovery = createPortDiscovery();

    const auto ports = discovery->listPorts();
    ASSERT_TRUE(ports.has_value());
    // ttyS1 with type 0, tty0, ptmx and ttyACM5 without a node must be missing.
    EXPECT_EQ(*ports, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyACM4"}));

    bed.unplug(foreign);
    MockBed::UsbTty second = addSupply("ttyACM1", "000456", "1-4");
    // The same discovery object is asked again and has to see the changed tree. The result is an
    // optional, so a failed listing compares unequal and fails here too.
    EXPECT_EQ(discovery->listPorts(),
              (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyACM0", "/dev/ttyACM1"}));
    bed.unplug(supply);
    bed.unplug(second);
    EXPECT_EQ(discovery->listPorts(), (std::vector<std::string>{"/dev/ttyS0"}));
}

TEST_F(Hotplug, SuppliesAreRecognisedWithTheirInstancePaths) {
    addSupply("ttyACM0", "000123", "1-1");
    bed.addUsbTty("ttyACM4", "0403", "6001", "FT1", "1-2");
    addSupply("ttyACM2", "", "1-5.3"); // no serial number: its place on the bus names it
    // The blanks and the star are in the raw attribute, while the database property holds
    // "AB_12_x": outer blanks dropped, the inner pair made one "_", the star another. The instance
    // path must have the latter form.
    bed.addUsbTty("ttyACM3", "0416", "5011", "  AB  12*x ", "1-6");

    const auto supplies = createPortDiscovery()->listSupplies();
    ASSERT_EQ(supplies.size(), 3u);
    EXPECT_EQ(supplies[0].port, "/dev/ttyACM0");
    EXPECT_EQ(supplies[0].instancePath, kSupplyPath);
    EXPECT_EQ(supplies[1].port, "/dev/ttyACM2");
    EXPECT_EQ(supplies[1].instancePath, "USB#VID_0416&PID_5011#1-5.3");
    EXPECT_EQ(supplies[2].port, "/dev/ttyACM3");
    EXPECT_EQ(supplies[2].instancePath, "USB#VID_0416&PID_5011#AB_12_x");
}

TEST_F(Hotplug, ThirteenSuppliesFillTheTableWithTheFirstTwelve) {
    // The last round adds ttyACM12 with serial number S12 at 1-13.
    for (int i = 0; i < 13; ++i) {
        const std::string n = std::to_string(i);
        bed.addUsbTty("ttyACM" + n, "0416", "5011", "S" + n, "1-" + std::to_string(i + 1));
    }
    auto discovery = createPortDiscovery();
    const auto ports = discovery->listPorts();
    ASSERT_TRUE(ports.has_value());
    ASSERT_EQ(ports->size(), 14u); // the on-board port and the thirteen supplies
    const auto supplies = discovery->listSupplies();
    ASSERT_EQ(supplies.size(), 12u);
    // The offset of one steps over the on-board port, which is first in the port list.
    for (std::size_t i = 0; i < supplies.size(); ++i)
        EXPECT_EQ(supplies[i].port, (*ports)[i + 1]) << "entry " << i;

    SupplyTracker tracker;
    tracker.setSupplies(supplies);
    EXPECT_EQ(tracker.supplyCount(), 12);
    tracker.onPortOpened(ports->back()); // the thirteenth supply's port
    // Supplies are counted from 1, and 0 means that the opened port is not in the table.
    EXPECT_EQ(tracker.openedSupply(), 0);
}

TEST_F(Hotplug, UnplugAndReplugAnnounceTheSupplyByItsInterfaceName) {
    MockBed::UsbTty supply = addSupply("ttyACM0", "000123", "1-1");
    MockBed::UsbTty foreign = bed.addUsbTty("ttyACM4", "0403", "6001", "FT1", "1-2");
    auto monitor = createHotplugMonitor();
    ASSERT_NE(monitor, nullptr);

    // unplug() announces the tty, its interface and the USB device, yet the next event read after
    // this one has to be the arrival: one unplugging may surface just once.
    bed.unplug(supply);
    DeviceEvent event;
    ASSERT_TRUE(nextEvent(*monitor, event));
    EXPECT_EQ(event.action, DeviceEvent::Action::Removal);
    // The prefix, the instance path, a "#" and the part in braces; the backslashes are doubled for
    // C++.
    EXPECT_EQ(event.interfaceName,
              "\\\\?\\USB#VID_0416&PID_5011#000123#{86E0D1E0-8089-11D0-9CE4-08A002BE3D3E}");

    ASSERT_TRUE(bed.plug(supply));
    ASSERT_TRUE(nextEvent(*monitor, event));
    EXPECT_EQ(event.action, DeviceEvent::Action::Arrival);
    EXPECT_NE(event.interfaceName.find(kSupplyPath), std::string::npos);

    bed.unplug(foreign);
    ASSERT_TRUE(nextEvent(*monitor, event));
    EXPECT_EQ(event.action, DeviceEvent::Action::Removal);
    EXPECT_NE(event.interfaceName.find("USB#VID_0403&PID_6001#FT1"), std::string::npos);
}

// A removal may be read after the USB device has left the tree; the event's own record then
// names the device, the same way.
TEST_F(Hotplug, RemovalAfterTheUsbDeviceHasGoneNamesTheSameSupply) {
    // Neither tty has a USB parent in the tree, so the name must come from the ID_ properties.
    // ttyACM8 lacks ID_SERIAL_SHORT; its place on the bus, 1-8 in the path, has to stand in.
    const char* const orphan = R"(P: /devices/usb1/1-7/1-7:1.0/tty/ttyACM7
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyACM7
E: ID_BUS=usb
E: ID_VENDOR_ID=0416
E: ID_MODEL_ID=5011
E: ID_SERIAL_SHORT=AB_12
A: dev=166:7

P: /devices/usb1/1-8/1-8:1.0/tty/ttyACM8
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyACM8
E: ID_BUS=usb
E: ID_VENDOR_ID=0416
E: ID_MODEL_ID=5011
A: dev=166:8
)";
    ASSERT_TRUE(bed.addDevices(orphan));
    auto monitor = createHotplugMonitor();
    ASSERT_NE(monitor, nullptr);
    DeviceEvent event;
    for (const char* tty : {"1-7/1-7:1.0/tty/ttyACM7", "1-8/1-8:1.0/tty/ttyACM8"}) {
        const std::string path = std::string("/sys/devices/usb1/") + tty;
        // Sends the announcement alone; the two records stay in the tree.
        bed.uevent(path, "remove");
    }
    ASSERT_TRUE(nextEvent(*monitor, event));
    EXPECT_NE(event.interfaceName.find("\\USB#VID_0416&PID_5011#AB_12#"), std::string::npos)
        << event.interfaceName;
    ASSERT_TRUE(nextEvent(*monitor, event));
    EXPECT_NE(event.interfaceName.find("\\USB#VID_0416&PID_5011#1-8#"), std::string::npos)
        << event.interfaceName;
}

TEST_F(Hotplug, OpenedSupplyClosesOnUnplugAndReopensOnReplugWithDataFlowing) {
    MockBed::UsbTty supply = addSupply("ttyACM0", "000123", "1-1");
    MockBed::UsbTty other = addSupply("ttyACM1", "000456", "1-4");
    MockBed::UsbTty foreign = bed.addUsbTty("ttyACM4", "0403", "6001", "FT1", "1-2");
    auto discovery = createPortDiscovery();
    auto monitor = createHotplugMonitor();
    ASSERT_NE(monitor, nullptr);

    Page page;
    // The table has to be filled before the port is opened, as the tracker finds the opened supply
    // by its port.
    page.tracker.setSupplies(discovery->listSupplies());
    page.selected = "/dev/ttyACM0";
    ASSERT_TRUE(page.openClose());
    EXPECT_EQ(page.tracker.openedSupply(), 1);
    EXPECT_TRUE(roundTrip(bed, supply, page, 0x41));

    // Other devices come and go: the open port is left alone.
    bed.unplug(foreign);
    // This one has the same vendor and product as the opened supply, so its removal shows that the
    // serial number is told apart as well.
    bed.unplug(other);
    for (int i = 0; i < 2; ++i) {
        DeviceEvent event;
        ASSERT_TRUE(nextEvent(*monitor, event));
        page.onDeviceChange(event);
    }
    EXPECT_TRUE(page.portOpen);
    EXPECT_EQ(page.closes, 0);

    bed.unplug(supply);
    deliverSupplyEvent(*monitor, page, DeviceEvent::Action::Removal);
    EXPECT_FALSE(page.portOpen);
    EXPECT_FALSE(page.port.isOpen());
    // Still remembered with the port closed; this lets the coming arrival open it again.
    EXPECT_EQ(page.tracker.openedSupply(), 1);

    // A new pseudo-terminal now stands behind /dev/ttyACM0, so the round trip below can't succeed
    // over a descriptor left from before.
    ASSERT_TRUE(bed.plug(supply));
    deliverSupplyEvent(*monitor, page, DeviceEvent::Action::Arrival);
    EXPECT_TRUE(page.portOpen);
    EXPECT_EQ(page.tracker.openedSupply(), 1);
    EXPECT_TRUE(roundTrip(bed, supply, page, 0x42));
    EXPECT_EQ(page.opens, 2);
    EXPECT_EQ(page.closes, 1);
}

// Names that start with a dot are left out, which drops "." and "..". For /proc/self/fd the count
// includes the descriptor opendir() itself holds; that one is in each measurement and cancels out
// in comparisons. A directory that can't be opened counts as 0.
std::size_t countEntries(const char* dir) {
    std::size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                ++n;
        }
        closedir(d);
    }
    return n;
}

long vmRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is 6 characters long; strtol() skips the blanks after it and stops before the
        // unit, so "VmRSS:   5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

struct Usage {
    std::size_t fds;
    std::size_t threads;
    long rssKb;
};

Usage measure() {
    return {countEntries("/proc/self/fd"), countEntries("/proc/self/task"), vmRssKb()};
}

// Unplug and replug the opened supply again and again while it sends; after every replug the
// port is open again and a byte makes the round trip. Nothing may pile up: descriptors,
// threads, memory. TAVRIN_SOAK_CYCLES or --soak-cycles=N sets the number of cycles.
TEST_F(Hotplug, SoakUnplugReplugKeepsThePortWorkingWithoutGrowth) {
    MockBed::UsbTty supply = addSupply("ttyACM0", "000123", "1-1");
    auto monitor = createHotplugMonitor();
    ASSERT_NE(monitor, nullptr);
    Page page;
    page.tracker.setSupplies(createPortDiscovery()->listSupplies());
    page.selected = "/dev/ttyACM0";
    ASSERT_TRUE(page.openClose());

    const int cycles = g_soakCycles;
    // The baseline is taken after a tenth of the cycles, so that memory and descriptors acquired
    // on first use don't count as growth. 50 cycles give 5, and 7 give 1. It can't exceed the
    // number of cycles, so the baseline does get set.
    const int warmUp = std::max(1, cycles / 10);
    Usage base{};
    Usage peak{};
    std::uint8_t burst[256];
    for (int i = 0; i < 256; ++i)
        burst[i] = static_cast<std::uint8_t>(i);
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        // Data in flight when the cable goes.
        ASSERT_TRUE(bed.writeToProgram(supply, burst, sizeof burst));
        bed.unplug(supply);
        deliverSupplyEvent(*monitor, page, DeviceEvent::Action::Removal);
        ASSERT_FALSE(page.portOpen) << "cycle " << cycle;
        ASSERT_TRUE(bed.plug(supply));
        deliverSupplyEvent(*monitor, page, DeviceEvent::Action::Arrival);
        ASSERT_TRUE(page.portOpen) << "cycle " << cycle;
        // The mask gives 0x80 to 0xBF, so neighbouring cycles send different bytes: cycle 1 sends
        // 0x81, cycle 64 sends 0x80.
        ASSERT_TRUE(roundTrip(bed, supply, page, static_cast<std::uint8_t>(0x80 | (cycle & 0x3F))))
            << "cycle " << cycle;
        const Usage now = measure();
        if (cycle == warmUp)
            base = now;
        // The peaks include the warm-up and are printed, not checked.
        peak.fds = std::max(peak.fds, now.fds);
        peak.threads = std::max(peak.threads, now.threads);
        peak.rssKb = std::max(peak.rssKb, now.rssKb);
    }
    // A closed port's thread ends on its own; give it a bounded moment.
    Usage end = measure();
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while ((end.fds > base.fds || end.threads > base.threads) && millisLeft(deadline) > 0) {
        // With no descriptors to watch, poll() is a plain sleep of 10 ms.
        poll(nullptr, 0, 10);
        end = measure();
    }
    std::printf("soak: %d cycles; after cycle %d: fds %zu threads %zu VmRSS %ld kB; "
                "end: fds %zu threads %zu VmRSS %ld kB; peak: fds %zu threads %zu VmRSS %ld kB\n",
                cycles, warmUp, base.fds, base.threads, base.rssKb, end.fds, end.threads, end.rssKb,
                peak.fds, peak.threads, peak.rssKb);
    // The opening before the loop plus one per cycle: 50 cycles make 51 opens and 50 closes.
    EXPECT_EQ(page.opens, cycles + 1);
    EXPECT_EQ(page.closes, cycles);
    // Descriptors and threads must be back at the baseline or below; resident memory gets some
    // slack, as it varies from run to run.
    EXPECT_LE(end.fds, base.fds);
    EXPECT_LE(end.threads, base.threads);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers hold freed memory back on purpose; their own leak checks cover memory there.
    EXPECT_LT(end.rssKb - base.rssKb, 1024) << "resident memory grew";
#endif
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Read before the command line, so --soak-cycles wins when both are given. atoi() gives 0 for
    // text that is no number, which becomes 1 cycle.
    if (const char* env = std::getenv("TAVRIN_SOAK_CYCLES"))
        g_soakCycles = std::max(1, std::atoi(env));
    for (int i = 1; i < argc; ++i) {
        // 14 is the length of "--soak-cycles=", so the number starts right behind it.
        if (std::strncmp(argv[i], "--soak-cycles=", 14) == 0)
            g_soakCycles = std::max(1, std::atoi(argv[i] + 14));
    }
    return RUN_ALL_TESTS();
}
