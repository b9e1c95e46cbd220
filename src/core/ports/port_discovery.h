#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The system's serial ports, the supply's own ports among them, and their arrival and removal.
// Devices are named as the device-setup layer names them, so that one matching rule serves every
// platform: a USB device's instance ID is USB\VID_vvvv&PID_pppp\<serial or bus path>, its instance
// path the same with every backslash turned into "#", and a device-interface name holds that path
// (\\?\USB#VID_0416&PID_5011#000123#{...}).

// The fragment of the hardware ID that marks the supply's USB virtual COM port.
inline constexpr std::string_view kSupplyHardwareId = "VID_0416&PID_5011";

// One supply port found by a scan.
struct SupplyPort {
    std::string port;         // the name the port list shows and the port opens with
    std::string instancePath; // instance ID with "#" for "\"
};

// A serial port and the USB device behind it, for listing.
struct PortDetails {
    std::string port;
    std::string instanceId; // "USB\VID_0416&PID_5011\000123"; empty when no USB device is behind it
};

// An arrival or removal of a device interface.
struct DeviceEvent {
    enum class Action { Arrival, Removal, Other };
    Action action = Action::Other;
    std::string interfaceName;
};

class PortDiscovery {
public:
    static constexpr int kMaxSupplies = 12;

    virtual ~PortDiscovery() = default;
    // The serial ports present, in the system's enumeration order; nullopt when the system's
    // list of serial ports cannot be read at all (the caller then keeps what it shows).
    virtual std::optional<std::vector<std::string>> listPorts() = 0;
    // The first kMaxSupplies supply ports in enumeration order; empty when none or unreadable.
    virtual std::vector<SupplyPort> listSupplies() = 0;
    // The ports of listPorts with the USB device behind each. A platform layer that cannot tell
    // the devices gives the ports alone.
    virtual std::optional<std::vector<PortDetails>> listPortDetails();
};

// Arrivals and removals of serial devices. Fd becomes readable when an event waits; readEvent
// never blocks.
class HotplugMonitor {
public:
    virtual ~HotplugMonitor() = default;
    virtual int fd() const = 0;
    // Takes one waiting event; false when none could be taken.
    virtual bool readEvent(DeviceEvent& event) = 0;
};

// The platform's implementations. createHotplugMonitor gives null when the system offers no
// device notifications.
std::unique_ptr<PortDiscovery> createPortDiscovery();
std::unique_ptr<HotplugMonitor> createHotplugMonitor();

// Naming helpers shared by the platform layers and their tests.

// a-z made A-Z, every other byte kept: device names compare without regard to ASCII case.
std::string upperAscii(std::string_view text);

// "USB\VID_0416&PID_5011\000123": vendor and product in upper-case hex, then the serial number,
// or the device's bus path when it has no usable serial number.
std::string makeUsbInstanceId(std::string_view vendorId, std::string_view productId,
                              std::string_view serial, std::string_view busPath);
// The serial number as the device database stores it: surrounding blanks dropped, each run of
// blanks one "_", every byte outside [0-9A-Za-z#+-.:=@_] a "_". Idempotent.
std::string normalizeSerial(std::string_view serial);
// Every backslash turned into "#".
std::string instancePathOf(std::string_view instanceId);
// The name of the serial-port interface of the device with that instance path.
std::string interfaceNameOf(std::string_view instancePath);
// True for a USB device whose ID carries the supply's fragment after its start.
bool isSupplyInstanceId(std::string_view instanceId);
// "0416:5011" (lower-case hex, as lsusb shows it) from a USB instance ID; empty when it has none.
std::string usbVidPidOf(std::string_view instanceId);
// The USB device's bus path ("1-1.2") from a sysfs device path below it
// ("/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/tty/ttyACM0"); empty if none.
std::string usbBusPathFromDevPath(std::string_view devPath);
