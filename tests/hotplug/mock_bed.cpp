/*
 * Builds a mocked device tree with umockdev and puts pseudo-terminals behind its serial nodes: the
 * bed works the master side as the device, while the program opens the slave through a link under
 * the bed's root directory. addUsbTty() composes a description and hands it to plug(), which makes
 * the node and announces the device; unplug() takes both away, and the kept description allows
 * plugging in again. addDevices() serves fixed devices, whose masters stay open as long as the
 * bed.
 */
#include "mock_bed.h"

#include <umockdev.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The preload library hands every device ioctl to the bed; a node backed by a real
// pseudo-terminal wants the terminal's own answers (bytes waiting, exclusive use).
gboolean runIoctlOnTheTerminal(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    // The program's ioctl is waiting for this answer, so the result and errno must be handed back
    // through complete. TRUE says that the request has been handled.
    gint error = 0;
    const gint result = umockdev_ioctl_client_execute(client, &error, nullptr);
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

// The serial number as the device manager's database keeps it: blanks around dropped, blanks
// inside one "_" each run, anything unusual "_".
std::string databaseSerial(std::string_view serial) {
    // "  AB  12*x " becomes "AB_12_x". A serial number of blanks alone gives an empty string.
    const std::size_t first = serial.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    serial = serial.substr(first, serial.find_last_not_of(' ') - first + 1);
    std::string out;
    for (char c : serial) {
        // Looks at the output, not at the previous input character, so a blank after a replaced
        // character vanishes too: "A* B" gives "A_B", but "A *B" gives "A__B".
        if (c == ' ' && !out.empty() && out.back() == '_')
            continue;
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '_';
    }
    return out;
}

} // namespace

MockBed::MockBed() {
    // The testbed must exist before anything asks whether the process is mocked: the answer is
    // taken once and kept.
    m_bed = umockdev_testbed_new();
    // The returned string belongs to the caller, hence the copy and g_free().
    gchar* root = umockdev_testbed_get_root_dir(m_bed);
    m_root = root;
    g_free(root);
    m_active = umockdev_in_mock_environment();
    // makeNode() puts its links into this directory, so it has to be there before the first
    // device.
    mkdir((m_root + "/dev").c_str(), 0755);
    m_passIoctls = umockdev_ioctl_base_new();
    g_signal_connect(m_passIoctls, "handle-ioctl", G_CALLBACK(runIoctlOnTheTerminal), nullptr);
}

MockBed::~MockBed() {
    // These belong to the bed; the master of a UsbTty is closed by unplug().
    for (int master : m_fixedMasters)
        close(master);
    g_object_unref(m_bed);
    g_object_unref(m_passIoctls);
}

// On success the caller owns the open master. The link has the device's name and points to a new
// pseudo-terminal, so the same name can get a fresh line at each plugging.
bool MockBed::makeNode(const std::string& name, int& master) {
    int slave = -1;
    char slaveName[128] = {};
    if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0)
        return false;
    // The program opens its own slave end by name, so this one isn't needed.
    close(slave);
    const std::string link = m_root + "/dev/" + name;
    // symlink() refuses a name that exists, so an older link has to go first.
    unlink(link.c_str());
    if (symlink(slaveName, link.c_str()) != 0) {
        close(master);
        master = -1;
        return false;
    }
    // Attached once per name and kept: a program may still hold the previous line's descriptor
    // and talk to the handler through it.
    const std::string node = "/dev/" + name;
    for (const std::string& known : m_nodesWithIoctls) {
        if (known == node)
            return true;
    }
    if (!umockdev_testbed_attach_ioctl(m_bed, node.c_str(), m_passIoctls, nullptr))
        return false;
    m_nodesWithIoctls.push_back(node);
    return true;
}

MockBed::UsbTty MockBed::addUsbTty(std::string_view ttyName, std::string_view vendor,
                                   std::string_view product, std::string_view serial,
                                   std::string_view busPath, bool node) {
    // For "ttyACM0" at "1-1" the tty path is /sys/devices/usb1/1-1/1-1:1.0/tty/ttyACM0. The "P:"
    // lines below name the same places without "/sys".
    UsbTty device;
    const std::string bus(busPath);
    const std::string tty(ttyName);
    device.usbPath = "/sys/devices/usb1/" + bus;
    device.ttyPath = device.usbPath + "/" + bus + ":1.0/tty/" + tty;
    device.node = node ? "/dev/" + tty : "";
    std::string& d = device.description;
    d = "P: /devices/usb1/" + bus + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    // The description holds three records, parent first: the USB device with its raw attributes,
    // its interface, and the tty with the database's properties. An empty serial number leaves out
    // both the attribute and ID_SERIAL_SHORT.
    d += "A: idVendor=" + std::string(vendor) + "\nA: idProduct=" + std::string(product) + "\n";
    if (!serial.empty())
        d += "A: serial=" + std::string(serial) + "\n";
    d += "\nP: /devices/usb1/" + bus + "/" + bus + ":1.0\nE: SUBSYSTEM=usb\n";
    d += "E: DEVTYPE=usb_interface\nE: DRIVER=cdc_acm\nA: bInterfaceClass=02\n";
    d += "\nP: /devices/usb1/" + bus + "/" + bus + ":1.0/tty/" + tty + "\nE: SUBSYSTEM=tty\n";
    if (node)
        d += "E: DEVNAME=/dev/" + tty + "\n";
    d += "E: ID_BUS=usb\nE: ID_VENDOR_ID=" + std::string(vendor) +
         "\nE: ID_MODEL_ID=" + std::string(product) + "\nA: dev=166:0\n";
    if (!serial.empty())
        d += "E: ID_SERIAL_SHORT=" + databaseSerial(serial) + "\n";
    // An empty ttyPath tells the caller that the device could not be plugged in.
    if (!plug(device))
        device.ttyPath.clear();
    return device;
}

bool MockBed::addDevices(const std::string& description) {
    std::string text;
    std::size_t pos = 0;
    while (pos < description.size()) {
        std::size_t end = description.find('\n', pos);
        // The last line may lack its newline.
        if (end == std::string::npos)
            end = description.size();
        const std::string line = description.substr(pos, end - pos);
        pos = end + 1;
        // "N: ttyS0" is handled here: it gets a pseudo-terminal and goes on to the testbed as "E:
        // DEVNAME=/dev/ttyS0". Other lines pass unchanged.
        if (line.rfind("N: ", 0) == 0) {
            const std::string name = line.substr(3);
            int master = -1;
            if (!makeNode(name, master))
                return false;
            m_fixedMasters.push_back(master);
            text += "E: DEVNAME=/dev/" + name + "\n";
            continue;
        }
        text += line + "\n";
    }
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(m_bed, text.c_str(), &error)) {
        std::fprintf(stderr, "mock devices refused: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    return true;
}

bool MockBed::plug(UsbTty& device) {
    // The node comes before the announcement, so a program that reacts to the arrival can open it
    // at once. substr(5) cuts "/dev/" off; a device without a node skips this step.
    if (!device.node.empty() && !makeNode(device.node.substr(5), device.master))
        return false;
    GError* error = nullptr;
    // Adding announces each device, as the system does when the device comes.
    if (!umockdev_testbed_add_from_string(m_bed, device.description.c_str(), &error)) {
        std::fprintf(stderr, "mock device refused: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    return true;
}

void MockBed::unplug(UsbTty& device) {
    // The line goes dead first, as when the cable is pulled; the announcements follow.
    if (device.master >= 0)
        close(device.master);
    // Keeps a second unplug() from closing a descriptor number that may be in use elsewhere by
    // then.
    device.master = -1;
    // Cuts the path at "/tty/", which leaves the interface, such as .../1-1/1-1:1.0.
    const std::string intf = device.ttyPath.substr(0, device.ttyPath.find("/tty/"));
    // Child first, and the three are announced while they are still in the tree; the second loop
    // then removes them in the same order.
    for (const std::string& path : {device.ttyPath, intf, device.usbPath})
        umockdev_testbed_uevent(m_bed, path.c_str(), "remove");
    for (const std::string& path : {device.ttyPath, intf, device.usbPath})
        umockdev_testbed_remove_device(m_bed, path.c_str());
    if (!device.node.empty())
        unlink((m_root + device.node).c_str());
}

// Changes nothing in the tree, so a test can announce a removal apart from the device's going.
void MockBed::uevent(const std::string& sysPath, const char* action) {
    umockdev_testbed_uevent(m_bed, sysPath.c_str(), action);
}

int MockBed::readFromProgram(const UsbTty& device, std::uint8_t* bytes, int max, int timeoutMs) {
    pollfd p{device.master, POLLIN, 0};
    // poll() also returns 1 for a bare hang-up, which a master reports when the slave side is
    // closed; without POLLIN that counts as no data. A timeout and a read error give 0 as well.
    if (poll(&p, 1, timeoutMs) != 1 || !(p.revents & POLLIN))
        return 0;
    const ssize_t n = read(device.master, bytes, static_cast<std::size_t>(max));
    return n > 0 ? static_cast<int>(n) : 0;
}

bool MockBed::writeToProgram(const UsbTty& device, const std::uint8_t* bytes, int count) {
    // A partial write counts as a failure, just like an error.
    return write(device.master, bytes, static_cast<std::size_t>(count)) == count;
}
