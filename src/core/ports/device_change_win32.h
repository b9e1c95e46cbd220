#pragma once

#include "core/ports/port_discovery.h"

#include <cstdint>
#include <optional>

// What a WM_DEVICECHANGE message tells, as the plain record the supply tracker takes: the arrival
// or removal of a device interface, named as the message's record names it. Nothing for a
// message without a device-interface record. eventCode and eventData are the message's wParam
// and lParam.
std::optional<DeviceEvent> deviceEventFromMessage(std::uintptr_t eventCode, const void* eventData);
