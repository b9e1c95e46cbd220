// Port discovery and hot-plug over the system's device database (libudev).

#include "core/ports/port_discovery.h"

#include <libudev.h>

#include <cstdlib>
#include <cstring>

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string_view text(const char* value) {
    return value ? std::string_view(value) : std::string_view();
}

// An on-board 8250 port that the kernel reserves although no UART answers behind it (ttyS1 to
// ttyS31 on most PCs): the serial core reports its port type as 0, "unknown", and it cannot be
// opened.
bool isPortWithoutUart(udev_device* tty) {
    const char* type = udev_device_get_sysattr_value(tty, "type");
    if (!type)
        return false;
    char* end = nullptr;
    const long value = std::strtol(type, &end, 0);
    return end != type && value == 0;
}

// A port the list shows: a real device behind it (virtual consoles and pseudo-terminals have
// none), a device node, and a UART where the kernel reports one.
bool isListedPort(udev_device* tty) {
    return udev_device_get_parent(tty) != nullptr && udev_device_get_devnode(tty) != nullptr &&
           !isPortWithoutUart(tty);
}

// The instance ID of the USB device behind a tty, or empty when there is none. The USB device
// itself is asked while it is there; a removal may come after it has gone, and then the event's
// own record (the database's copy of the same values) answers.
std::string usbInstanceIdOf(udev_device* tty) {
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
        const std::string_view vendor = text(udev_device_get_sysattr_value(usb, "idVendor"));
        const std::string_view product = text(udev_device_get_sysattr_value(usb, "idProduct"));
        if (vendor.empty() || product.empty())
            return {};
        return makeUsbInstanceId(vendor, product,
                                 text(udev_device_get_sysattr_value(usb, "serial")),
                                 text(udev_device_get_sysname(usb)));
    }
    if (text(udev_device_get_property_value(tty, "ID_BUS")) != "usb")
        return {};
    const std::string_view vendor = text(udev_device_get_property_value(tty, "ID_VENDOR_ID"));
    const std::string_view product = text(udev_device_get_property_value(tty, "ID_MODEL_ID"));
    if (vendor.empty() || product.empty())
        return {};
    return makeUsbInstanceId(vendor, product,
                             text(udev_device_get_property_value(tty, "ID_SERIAL_SHORT")),
                             usbBusPathFromDevPath(text(udev_device_get_devpath(tty))));
}

class UdevPortDiscovery : public PortDiscovery {
public:
    std::optional<std::vector<std::string>> listPorts() override {
        std::vector<std::string> ports;
        if (!forEachPort([&](udev_device* tty) {
                ports.emplace_back(udev_device_get_devnode(tty));
                return true;
            }))
            return std::nullopt;
        return ports;
    }

    std::optional<std::vector<PortDetails>> listPortDetails() override {
        std::vector<PortDetails> ports;
        if (!forEachPort([&](udev_device* tty) {
                ports.push_back({udev_device_get_devnode(tty), usbInstanceIdOf(tty)});
                return true;
            }))
            return std::nullopt;
        return ports;
    }

    std::vector<SupplyPort> listSupplies() override {
        std::vector<SupplyPort> supplies;
        forEachPort([&](udev_device* tty) {
            const std::string id = usbInstanceIdOf(tty);
            if (!isSupplyInstanceId(id))
                return true;
            supplies.push_back({udev_device_get_devnode(tty), instancePathOf(id)});
            return static_cast<int>(supplies.size()) < kMaxSupplies;
        });
        return supplies;
    }

private:
    // Calls visit for every listed port until it returns false; false when the device database
    // could not be read.
    template <typename Visit> bool forEachPort(Visit visit) {
        UdevPtr<udev> context(udev_new());
        if (!context)
            return false;
        UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
        if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
            udev_enumerate_scan_devices(enumerate.get()) < 0)
            return false;
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
            UdevPtr<udev_device> tty(
                udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
            if (!tty || !isListedPort(tty.get()))
                continue;
            if (!visit(tty.get()))
                break;
        }
        return true;
    }
};

class UdevHotplugMonitor : public HotplugMonitor {
public:
    bool start() {
        m_context.reset(udev_new());
        if (!m_context)
            return false;
        // "udev": events after the device manager has set the device up, node and access rights
        // included, so an arrival can be opened at once.
        m_monitor.reset(udev_monitor_new_from_netlink(m_context.get(), "udev"));
        return m_monitor &&
               udev_monitor_filter_add_match_subsystem_devtype(m_monitor.get(), "tty", nullptr) >=
                   0 &&
               udev_monitor_enable_receiving(m_monitor.get()) >= 0;
    }

    int fd() const override { return udev_monitor_get_fd(m_monitor.get()); }

    bool readEvent(DeviceEvent& event) override {
        UdevPtr<udev_device> device(udev_monitor_receive_device(m_monitor.get()));
        if (!device)
            return false;
        const std::string_view action = text(udev_device_get_action(device.get()));
        event.action = action == "add"      ? DeviceEvent::Action::Arrival
                       : action == "remove" ? DeviceEvent::Action::Removal
                                            : DeviceEvent::Action::Other;
        const std::string id = usbInstanceIdOf(device.get());
        if (!id.empty()) {
            event.interfaceName = interfaceNameOf(instancePathOf(id));
        } else {
            event.interfaceName =
                interfaceNameOf("TTY#" + std::string(text(udev_device_get_sysname(device.get()))));
        }
        return true;
    }

private:
    UdevPtr<udev> m_context;
    UdevPtr<udev_monitor> m_monitor;
};

} // namespace

std::unique_ptr<PortDiscovery> createPortDiscovery() {
    return std::make_unique<UdevPortDiscovery>();
}

std::unique_ptr<HotplugMonitor> createHotplugMonitor() {
    auto monitor = std::make_unique<UdevHotplugMonitor>();
    if (!monitor->start())
        return nullptr;
    return monitor;
}
