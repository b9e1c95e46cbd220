#pragma once

#include "res/dialog_template.h"

// The serial terminal page: port and baud selection, the receive display, the command log, the
// send box and the byte counters. Embedded in the main window's tab.
const DialogTemplate& template129();

// Control IDs the page's code addresses.
enum TerminalPageControl : int {
    kIdClearReceive = 1011,
    kIdModbusMode = 1016,
    kIdRs485Id = 1020,
    kIdClearSend = 1036,
    kIdBaudList = 1038,
    kIdPortList = 1039,
    kIdOpenClose = 1040,
    kIdSend = 1041,
    kIdReceiveDisplay = 1042,
    kIdSendEdit = 1043,
    kIdClearCount = 1046,
    kIdCommandLog = 1048,
    kIdReceiveHex = 1120,
    kIdSendHex = 1121,
    kIdClearCommand = 1134,
    kIdCommandHex = 1137,
    kIdStatusBar = 1512,
};
