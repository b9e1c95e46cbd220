// tavrin-cli list-ports: the serial ports the system knows, and which is the supply.
#include "cli_runner.h"

#include "json_line.h"

#include "core/ports/port_discovery.h"

ExitCode CliRunner::listPorts(const CliCommand&) {
    // No list at all is an error, but an empty list is not: the loop then prints nothing and the
    // command ends with kExitOk.
    const auto ports = createPortDiscovery()->listPortDetails();
    if (!ports)
        return fail(kExitPort, "the system's list of serial ports cannot be read");
    for (const PortDetails& port : *ports) {
        const std::string vidPid = usbVidPidOf(port.instanceId);
        const bool supply = isSupplyInstanceId(port.instanceId);
        if (m_options.json) {
            print(JsonLine()
                      .text("port", port.port)
                      .text("usb", vidPid)
                      .boolean("supply", supply)
                      .str());
        } else {
            // The dash holds the place of a missing USB id, so the supply mark does not slide into
            // the second column.
            print(port.port + " " + (vidPid.empty() ? "-" : vidPid) + (supply ? " supply" : ""));
        }
    }
    return kExitOk;
}
