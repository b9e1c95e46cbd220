#pragma once

// Control IDs the windows' code addresses, one enum per window. An ID is unique within its window
// only: 1020 is the terminal page's RS485 ID edit and the Modbus panel's voltage value edit, 1038
// the terminal page's baud list and the main window's "SAV" list.

// The main window: the tab with the terminal page, and the text command panel.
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

// The serial terminal page in the main window's tab.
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

// The Modbus panel, laid over the main window's program group box.
enum ModbusPanelControl : int {
    kIdPanelVoltageEdit = 1020,
    kIdPanelCurrentEdit = 1021,
    kIdPanelOvpEdit = 1022,
    kIdPanelOcpEdit = 1023,
    kIdPanelDisplay = 1235,
};
