#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

// A mocked device tree (umockdev) for the process, with serial devices that can be unplugged
// and plugged back. A tty with a device node is backed by a pseudo-terminal: the program opens
// /dev/<name>, and the test plays the device on the terminal's master side. Needs the process to
// run with umockdev's preload library.
class MockBed {
public:
    struct UsbTty {
        std::string usbPath; // the USB device in the mocked sysfs
        std::string ttyPath; // the tty in the mocked sysfs
        std::string node;    // "/dev/ttyACM0"
        std::string description;
        int master = -1; // the device's side of the line while plugged
    };

    MockBed();
    ~MockBed();
    MockBed(const MockBed&) = delete;
    MockBed& operator=(const MockBed&) = delete;

    // False when the preload library is missing: then nothing is mocked.
    bool active() const { return m_active; }

    // A USB serial device behind a CDC ACM interface: /devices/usb1/<busPath>/<busPath>:1.0/tty/
    // <ttyName>. An empty serial leaves the attribute out; node false leaves the tty without a
    // device node. Plugged in at once.
    UsbTty addUsbTty(std::string_view ttyName, std::string_view vendor, std::string_view product,
                     std::string_view serial, std::string_view busPath, bool node = true);
    // Any other devices, in umockdev's text form; each "N: name" line is replaced by a
    // pseudo-terminal backed node.
    bool addDevices(const std::string& description);

    // The device is hung up as when its cable is pulled, its removal announced and its sysfs
    // entries removed.
    void unplug(UsbTty& device);
    // The same device comes back under the same name, on a fresh line.
    bool plug(UsbTty& device);

    // Announces an action on a device of the tree ("add", "remove", "change").
    void uevent(const std::string& sysPath, const char* action);

    // Plays the device: takes up to max bytes the program wrote, waiting at most timeoutMs.
    int readFromProgram(const UsbTty& device, std::uint8_t* bytes, int max, int timeoutMs);
    bool writeToProgram(const UsbTty& device, const std::uint8_t* bytes, int count);

private:
    bool makeNode(const std::string& name, int& master);

    UMockdevTestbed* m_bed = nullptr;
    UMockdevIoctlBase* m_passIoctls = nullptr;
    std::vector<std::string> m_nodesWithIoctls;
    std::vector<int> m_fixedMasters; // lines of the devices that are never unplugged
    std::string m_root;
    bool m_active = false;
};
