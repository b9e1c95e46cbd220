// Port discovery on Windows: the registry's list of serial ports, the supply table from the
// device-setup database (with devices the test registers itself), and device notifications
// turned into the records the supply tracker takes.

#include "core/ports/device_change_win32.h"
#include "core/ports/port_discovery.h"
#include "core/ports/supply_tracker.h"
#include "device_records.h"
#include "far_end_client.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <windows.h>

#include <dbt.h>
#include <setupapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

// Found by argument-dependent lookup, so beside SupplyPort's own namespace.
bool operator==(const SupplyPort& a, const SupplyPort& b) {
    // Lets EXPECT_EQ compare whole tables of supplies; the comparison is exact, upper and lower
    // case included.
    return a.port == b.port && a.instancePath == b.instancePath;
}

namespace {

using Action = DeviceEvent::Action;
using Reaction = SupplyTracker::Reaction;

constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

TEST(PortDiscoveryWin32, ListsTheMappedComPort) {
    const auto ports = createPortDiscovery()->listPorts();
    ASSERT_TRUE(ports.has_value()) << "the registry's serial device map is missing";
    // Looks for the one port instead of comparing the list, since the machine may have other ports
    // as well.
    EXPECT_NE(std::find(ports->begin(), ports->end(), FarEndClient::comPort()), ports->end());
    for (const std::string& port : *ports)
        EXPECT_EQ(port.compare(0, 3, "COM"), 0) << port;
}

// Registers devices of the Ports class as a driver's installation would, and removes them again.
class RegisteredPorts {
public:
    // Runs also when an assertion leaves the test early, so the registered devices do not stay in
    // the system's database for the next test.
    ~RegisteredPorts() {
        for (const std::wstring& id : m_ids)
            remove(id);
    }

    // friendlyName null: the device has none.
    bool add(const std::wstring& id, const wchar_t* friendlyName) {
        remove(id); // left over from a run that did not finish
        const HDEVINFO set = ::SetupDiCreateDeviceInfoList(&kPortsClass, nullptr);
        if (set == INVALID_HANDLE_VALUE)
            return false;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        // Without the flag that generates an ID, the name passed is taken as the complete device
        // instance ID. The tests depend on this, as they expect exactly these paths back.
        bool ok = ::SetupDiCreateDeviceInfoW(set, id.c_str(), &kPortsClass, nullptr, nullptr, 0,
                                             &device) != FALSE;
        if (ok && friendlyName != nullptr) {
            // The size is in bytes and includes the closing zero: "Supply port" has 11 characters,
            // so (11 + 1) * 2 = 24 bytes.
            const DWORD size =
                static_cast<DWORD>((std::wcslen(friendlyName) + 1) * sizeof(wchar_t));
            std::vector<BYTE> bytes(size);
            std::memcpy(bytes.data(), friendlyName, size);
            ok = ::SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, bytes.data(),
                                                     size) != FALSE;
        }
        // Up to here the device exists in this set alone; registering it is what lets the
        // discovery code find it through a set of its own. An earlier failure skips the step, and
        // the set is freed either way.
        ok = ok && ::SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr);
        ::SetupDiDestroyDeviceInfoList(set);
        // Only registered devices are remembered for removal. An ID added twice is listed twice,
        // and its second removal finds nothing to do.
        if (ok)
            m_ids.push_back(id);
        return ok;
    }

private:
    static void remove(const std::wstring& id) {
        const HDEVINFO set = ::SetupDiCreateDeviceInfoList(&kPortsClass, nullptr);
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        // Opening fails for an ID that is not registered, which makes removal a harmless no-op;
        // add relies on that when it clears an ID before its first use.
        if (::SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &device))
            ::SetupDiRemoveDevice(set, &device);
        ::SetupDiDestroyDeviceInfoList(set);
    }

    std::vector<std::wstring> m_ids;
};

TEST(PortDiscoveryWin32, SupplyTableFromTheDeviceSetupDatabase) {
    RegisteredPorts devices;
    ASSERT_TRUE(devices.add(L"USB\\VID_0416&PID_5011\\TAVRINA1", L"USB Serial Port (COM12)"));
    ASSERT_TRUE(devices.add(L"USB\\VID_0416&PID_5011\\TAVRINA2", L"Supply port")); // no "(COM"
    ASSERT_TRUE(devices.add(L"USB\\VID_0416&PID_5011\\TAVRINA3", nullptr));        // no name
    ASSERT_TRUE(devices.add(L"USB\\VID_1A86&PID_7523\\TAVRINA4", L"USB-SERIAL (COM9)")); // foreign
    ASSERT_TRUE(devices.add(L"ROOT\\PORTS\\TAVRINA5", L"Communications Port (COM1)"));
    // Of five devices two remain. The port comes from the bracketed part of the friendly name, and
    // a name without one still gives an entry, with COM0. The device without a name, the one with
    // another hardware ID and the ROOT device are left out. In the path each backslash of the
    // instance ID has become a #.
    const std::vector<SupplyPort> expected = {
        {"COM12", "USB#VID_0416&PID_5011#TAVRINA1"},
        {"COM0", "USB#VID_0416&PID_5011#TAVRINA2"},
    };
    // Compares the whole table, order included, so a real supply attached to the machine would
    // make this fail.
    EXPECT_EQ(createPortDiscovery()->listSupplies(), expected);
}

TEST(PortDiscoveryWin32, TheTableHoldsTheFirstTwelveSupplies) {
    RegisteredPorts devices;
    std::vector<SupplyPort> expected;
    // Thirteen devices are registered and twelve expected: the last entry is TAVRINB12 on COM32,
    // and TAVRINB13 on COM33 must be missing.
    for (int i = 1; i <= 13; ++i) {
        // The leading zero keeps the order by text the same as the order by number; without it
        // TAVRINB10 would sort before TAVRINB2.
        const std::wstring serial =
            L"TAVRINB" + std::wstring(i < 10 ? L"0" : L"") + std::to_wstring(i);
        const std::wstring name = L"USB Serial Port (COM" + std::to_wstring(20 + i) + L")";
        ASSERT_TRUE(devices.add(L"USB\\VID_0416&PID_5011\\" + serial, name.c_str()));
        if (i <= 12)
            expected.push_back({"COM" + std::to_string(20 + i), "USB#VID_0416&PID_5011#TAVRINB" +
                                                                    std::string(i < 10 ? "0" : "") +
                                                                    std::to_string(i)});
    }
    EXPECT_EQ(createPortDiscovery()->listSupplies(), expected);
}

const wchar_t kSupplyInterface[] =
    L"\\\\?\\USB#VID_0416&PID_5011#TAVRIN7#{86e0d1e0-8089-11d0-9ce4-08a002be3d3e}";

// One device message and what should become of it, first as an event and then in the tracker.
struct MessageCase {
    const char* name;
    UINT_PTR code;
    Record record;
    std::wstring interfaceName;
    // Whether the port counts as open when the tracker is told of the event.
    bool portOpen;
    // Whether the message gives an event at all; if not, action and reaction are not checked and
    // their values in the table mean nothing.
    bool translated;
    Action action;
    Reaction reaction; // of a tracker whose opened supply is TAVRIN7 on COM7
};

class DeviceChangeMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DeviceChangeMessage, BecomesTheTrackersRecord) {
    const MessageCase& c = GetParam();
    const std::vector<std::uint8_t> record = makeRecord(c.record, c.interfaceName);
    // A message without a record carries a null pointer, so that is what the translation gets,
    // whatever makeRecord returned for Record::None.
    const auto event =
        deviceEventFromMessage(c.code, c.record == Record::None ? nullptr : record.data());
    ASSERT_EQ(event.has_value(), c.translated);
    SupplyTracker tracker;
    tracker.setSupplies(
        {{"COM3", "USB#VID_0416&PID_5011#TAVRIN3"}, {"COM7", "USB#VID_0416&PID_5011#TAVRIN7"}});
    tracker.onPortOpened("COM7");
    // Supplies are counted from 1: COM7 is the second entry, so the answer is 2. Checked first,
    // because the expected reactions all assume this opened supply.
    ASSERT_EQ(tracker.openedSupply(), 2);
    if (!event)
        return; // the page ignores such a message before the tracker sees it
    EXPECT_EQ(event->action, c.action);
    // Narrows character by character, which is enough because the names in the table are plain
    // ASCII.
    std::string narrow(c.interfaceName.begin(), c.interfaceName.end());
    EXPECT_EQ(event->interfaceName, narrow);
    EXPECT_EQ(tracker.onDeviceChange(*event, c.portOpen), c.reaction);
}

// The opened supply's arrival with the port closed asks for a reopen, and its removal with the
// port open asks for a close. Other devices still become events but are ignored by the tracker, as
// is a mere query about removal, which is translated to Action::Other. A port record or a missing
// record gives no event.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceChangeMessage,
    ::testing::Values(
        MessageCase{"SupplyArrives", DBT_DEVICEARRIVAL, Record::Interface, kSupplyInterface, false,
                    true, Action::Arrival, Reaction::Reopen},
        MessageCase{"SupplyRemoved", DBT_DEVICEREMOVECOMPLETE, Record::Interface, kSupplyInterface,
                    true, true, Action::Removal, Reaction::Close},
        // The supply's path is matched without regard to case (the hardware ID is not).
        MessageCase{"PathInOtherCaseMatches", DBT_DEVICEREMOVECOMPLETE, Record::Interface,
                    L"\\\\?\\usb#VID_0416&PID_5011#tavrin7#{86e0d1e0-8089-11d0-9ce4-08a002be3d3e}",
                    true, true, Action::Removal, Reaction::Close},
        MessageCase{"OtherSupplyRemoved", DBT_DEVICEREMOVECOMPLETE, Record::Interface,
                    L"\\\\?\\USB#VID_0416&PID_5011#TAVRIN3#{86e0d1e0-8089-11d0-9ce4-08a002be3d3e}",
                    true, true, Action::Removal, Reaction::Ignore},
        MessageCase{"ForeignDeviceArrives", DBT_DEVICEARRIVAL, Record::Interface,
                    L"\\\\?\\USB#VID_1A86&PID_7523#5&2B7C1D&0&3#{86e0d1e0-8089-11d0-9ce4-"
                    L"08a002be3d3e}",
                    false, true, Action::Arrival, Reaction::Ignore},
        MessageCase{"QueryRemoveIsNoRemoval", DBT_DEVICEQUERYREMOVE, Record::Interface,
                    kSupplyInterface, true, true, Action::Other, Reaction::Ignore},
        MessageCase{"PortRecordIsNoInterface", DBT_DEVICEARRIVAL, Record::Port, L"COM7", false,
                    false, Action::Other, Reaction::Ignore},
        MessageCase{"NoRecord", DBT_DEVNODES_CHANGED, Record::None, L"", false, false,
                    Action::Other, Reaction::Ignore}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceChangeMessage, NameEndsWithTheRecord) {
    // A name without its closing zero is cut where the record ends.
    std::vector<std::uint8_t> record = makeRecord(Record::Interface, L"\\\\?\\USB#ABCD");
    // The header is copied out, changed and copied back, so the byte buffer is never accessed
    // through a pointer to the structure.
    DEV_BROADCAST_DEVICEINTERFACE_W header;
    std::memcpy(&header, record.data(), sizeof header);
    // Two characters of two bytes each make the stated size 4 smaller, so the name now ends in the
    // middle, after ABC, with no zero.
    header.dbcc_size -= 2 * sizeof(wchar_t); // drops "D" and the zero
    std::memcpy(record.data(), &header, sizeof header);
    // The buffer is cut as well, so D and the zero are really gone and cannot be picked up by
    // reading on. It keeps at least the size of the fixed structure.
    record.resize(std::max<std::size_t>(header.dbcc_size, sizeof header));
    const auto event = deviceEventFromMessage(DBT_DEVICEARRIVAL, record.data());
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->interfaceName, "\\\\?\\USB#ABC");
}

// Waits until the descriptor, a socket here, has something to read. Both a timeout (0) and an
// error (-1) from select count as not readable.
bool readable(int fd, int limitMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(static_cast<SOCKET>(fd), &set);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    timeval limit{limitMs / 1000, (limitMs % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &limit) == 1;
}

TEST(HotplugWindow, DeviceChangeMessagesBecomeEventsForTheReader) {
    const auto monitor = createHotplugMonitor();
    ASSERT_NE(monitor, nullptr) << "no device notifications";
    // Wine sends no USB notifications: the test sends the window what the system would.
    const HWND window = hotplugWindow();
    ASSERT_NE(window, nullptr);
    // The port record goes first and should be dropped; the removal of the supply after it is the
    // one event expected.
    const auto port = makeRecord(Record::Port, L"COM7");
    const auto supply = makeRecord(Record::Interface, kSupplyInterface);
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                   reinterpret_cast<LPARAM>(port.data()));
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                   reinterpret_cast<LPARAM>(supply.data()));
    // SendMessageW returns once the window has handled the message, so both are done by now and
    // the limit only covers the signal reaching the descriptor.
    ASSERT_TRUE(readable(monitor->fd(), 5000));
    // Events come in order, so the port record, had it made one, would come first.
    DeviceEvent event;
    ASSERT_TRUE(monitor->readEvent(event));
    EXPECT_EQ(event.action, Action::Removal);
    const std::wstring name = kSupplyInterface;
    EXPECT_EQ(event.interfaceName, std::string(name.begin(), name.end()));
    // With the one event taken, a further read must report that there is none, which also rules
    // out a late event from the port record.
    EXPECT_FALSE(monitor->readEvent(event));
}

} // namespace
