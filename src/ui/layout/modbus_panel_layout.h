#pragma once

#include "ui/layout/dialog_template.h"

// The Modbus panel: coil switches, float register writes and reads, the float byte order and a
// display line. Created hidden; the main window lays it over its program group box.
const DialogTemplate& modbusPanelLayout();
