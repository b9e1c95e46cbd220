// The names discovery gives USB devices: instance IDs, instance paths, interface names, and the
// supply test on them.

#include "core/ports/port_discovery.h"

#include <gtest/gtest.h>

namespace {

// The first four texts are what the USB device reports and where it is plugged in; id is the
// Windows-style instance ID expected from them.
struct InstanceIdCase {
    const char* name;
    const char* vendor;
    const char* product;
    const char* serial;
    const char* busPath;
    const char* id;
};

class PortDiscoveryInstanceId : public ::testing::TestWithParam<InstanceIdCase> {};

TEST_P(PortDiscoveryInstanceId, IsBuiltFromTheUsbDevice) {
    const InstanceIdCase& c = GetParam();
    EXPECT_EQ(makeUsbInstanceId(c.vendor, c.product, c.serial, c.busPath), c.id);
}

// Vendor and product are put in upper case. The serial is trimmed and a run of blanks inside it
// becomes one underscore, so "  AB \t 12 " gives AB_12. A serial that is empty or only blanks is
// replaced by the bus path, which keeps two such devices on different sockets apart. Replacement
// works by byte: the two bytes C3 A9 of one letter give two underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortDiscoveryInstanceId,
    ::testing::Values(
        InstanceIdCase{"Supply", "0416", "5011", "000123", "1-1", "USB\\VID_0416&PID_5011\\000123"},
        InstanceIdCase{"HexUpperCased", "10c4", "ea60", "0001", "1-2",
                       "USB\\VID_10C4&PID_EA60\\0001"},
        InstanceIdCase{"NoSerialUsesBusPath", "0416", "5011", "", "2-1.4",
                       "USB\\VID_0416&PID_5011\\2-1.4"},
        InstanceIdCase{"BlankSerialUsesBusPath", "0416", "5011", "  \t ", "3-2",
                       "USB\\VID_0416&PID_5011\\3-2"},
        InstanceIdCase{"BlanksFolded", "0416", "5011", "  AB \t 12 ", "1-1",
                       "USB\\VID_0416&PID_5011\\AB_12"},
        // A backslash would split the ID; a "#" is kept as the device database keeps it.
        InstanceIdCase{"OddCharacters", "0416", "5011", "A\\B/C#D\xC3\xA9", "1-1",
                       "USB\\VID_0416&PID_5011\\A_B_C#D__"}),
    [](const auto& info) { return std::string(info.param.name); });

// A serial may arrive raw or already normalized. Both give the same ID only if normalizing a
// second time changes nothing, which is what the loop checks.
TEST(PortDiscoveryNames, SerialFromTheDeviceAndFromTheDatabaseGiveTheSameId) {
    for (const char* raw : {"000123", " AB  12 ", "x:y=z@1+2", "\xC3\xA9t\xC3\xA9"}) {
        const std::string once = normalizeSerial(raw);
        EXPECT_EQ(normalizeSerial(once), once) << raw;
    }
}

TEST(PortDiscoveryNames, InstancePathAndInterfaceName) {
    const std::string path = instancePathOf("USB\\VID_0416&PID_5011\\6&1A2B3C4D&0&2");
    EXPECT_EQ(path, "USB#VID_0416&PID_5011#6&1A2B3C4D&0&2");
    EXPECT_EQ(interfaceNameOf(path),
              "\\\\?\\USB#VID_0416&PID_5011#6&1A2B3C4D&0&2#{86E0D1E0-8089-11D0-9CE4-08A002BE3D3E}");
}

TEST(PortDiscoveryNames, SupplyIdNeedsUsbAndTheFragmentAfterItsStart) {
    EXPECT_TRUE(isSupplyInstanceId("USB\\VID_0416&PID_5011\\000123"));
    // The interface suffix &MI_00 of a composite device does not hide the fragment.
    EXPECT_TRUE(isSupplyInstanceId("USB\\VID_0416&PID_5011&MI_00\\7&1"));
    EXPECT_FALSE(isSupplyInstanceId("VID_0416&PID_5011\\USB"));        // fragment at the start
    EXPECT_FALSE(isSupplyInstanceId("FTDIBUS\\VID_0416&PID_5011\\1")); // not USB
    // The right bus but another vendor and product.
    EXPECT_FALSE(isSupplyInstanceId("USB\\VID_0403&PID_6001\\FT1"));
    EXPECT_FALSE(isSupplyInstanceId("USB\\vid_0416&pid_5011\\1")); // the fragment is exact
    EXPECT_FALSE(isSupplyInstanceId(""));
}

struct BusPathCase {
    const char* name;
    const char* devPath;
    const char* busPath;
};

class PortDiscoveryBusPath : public ::testing::TestWithParam<BusPathCase> {};

TEST_P(PortDiscoveryBusPath, IsTakenFromTheDevicePath) {
    EXPECT_EQ(usbBusPathFromDevPath(GetParam().devPath), GetParam().busPath);
}

// The result is the device folder directly above the interface folder: for "1-1.2/1-1.2:1.0" it is
// 1-1.2, not the hub 1-1 further up. A colon alone does not mark an interface, since the PCI
// folder 0000:00:14.0 and the pnp folder 00:05 have one too. Paths without a USB device give an
// empty text.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortDiscoveryBusPath,
    ::testing::Values(
        BusPathCase{"AcmBehindHub",
                    "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/tty/ttyACM0",
                    "1-1.2"},
        BusPathCase{"UsbSerial",
                    "/devices/pci0000:00/0000:00:14.0/usb3/3-4/3-4:1.0/ttyUSB0/tty/ttyUSB0", "3-4"},
        BusPathCase{"ArmPlatform",
                    "/devices/platform/soc/3f980000.usb/usb1/1-1/1-1.3/1-1.3:1.1/tty/ttyACM1",
                    "1-1.3"},
        BusPathCase{"OnBoard", "/devices/pnp0/00:05/tty/ttyS0", ""},
        BusPathCase{"Virtual", "/devices/virtual/tty/tty0", ""}, BusPathCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortDiscoveryNames, VidPidForTheList) {
    EXPECT_EQ(usbVidPidOf("USB\\VID_0416&PID_5011\\000123"), "0416:5011");
    EXPECT_EQ(usbVidPidOf("USB\\VID_0403&PID_6001\\1-1.2"), "0403:6001");
    // Digits are passed on in the case they have in the ID, unlike in makeUsbInstanceId, which
    // puts them in upper case.
    EXPECT_EQ(usbVidPidOf("USB\\VID_10c4&PID_ea60\\X"), "10c4:ea60");
    EXPECT_EQ(usbVidPidOf(""), "");
    EXPECT_EQ(usbVidPidOf("ACPI\\PNP0501\\1"), "");
    // Two digits after VID_ are not enough; the answer is empty and not a shortened pair.
    EXPECT_EQ(usbVidPidOf("USB\\VID_04&PID_5011\\1"), "");
}

} // namespace
