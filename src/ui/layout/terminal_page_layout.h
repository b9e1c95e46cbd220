#pragma once

#include "panels/control_ids.h"
#include "ui/layout/dialog_builder.h"

// The serial terminal page: port and baud selection, the receive display, the command log, the
// send box and the byte counters. Embedded in the main window's tab.
const DialogTemplate& terminalPageLayout();
