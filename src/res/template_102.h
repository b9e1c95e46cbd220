#pragma once

#include "res/dialog_template.h"

#include <span>

// The main window: a tab with the terminal page on the left, the text command panel on the right.
const DialogTemplate& template102();

// Control IDs the main window's code addresses.
enum MainWindowControl : int {
    kIdTab = 1000,
    kIdProgramGroup = 1181, // "Program Setting (CH1)"; the Modbus panel is placed on it
    kIdEditVoltage = 1025,
    kIdEditCurrent = 1026,
    kIdEditOvp = 1027,
    kIdEditOcp = 1028,
    kIdSpinVoltage = 1128,
    kIdSpinCurrent = 1129,
    kIdListSense = 1047,
    kIdListBeep = 1011,
    kIdListLock = 1007,
    kIdListExon = 1008,
    kIdListSav = 1038,
    kIdListRcl = 1036,
    kIdListSout = 1044,
    kIdListOut = 1009,
    kIdListOcpOnOff = 1045,
    kIdListOvpOnOff = 1046,
    kIdListRange = 1048,
    kIdListAnal = 1049,
};

// Every control of the text command panel, in table order: hidden in Modbus mode, shown again
// in text-command mode. The tab, group box 1181 and the unnamed frame are not among them.
std::span<const int> commandPanelControlIds();
