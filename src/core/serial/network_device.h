#pragma once

#include "core/serial/serial_device.h"

#include <cstdint>
#include <string>

// Opens a port over the network ("socket://HOST:PORT", "rfc2217://HOST:PORT") as a SerialDevice:
// the host is resolved and connected within a few seconds; over telnet the far port is set to 8N1
// at baud and must confirm the rate. A peer that closes the connection is a device that has gone.
// cancel, when given, ends the wait for the host early.
OpenedDevice openNetworkDevice(const std::string& name, std::uint32_t baud,
                               const OpenCancel* cancel = nullptr);
