#pragma once

#include <string_view>

// What each button of the text command panel sends for the text of its edit and the selection of
// its list. The panel's rules (tests/panels) and the main window's buttons on a real line
// (tests/ui) are held to this one table, so a case added here is proven at both levels.

// The list as the window starts, the operator having chosen nothing.
inline constexpr int kListAsStarted = -2;

struct CommandCase {
    const char* name;         // letters and digits only: it names a test at both levels
    int buttonId;             // the button clicked
    std::u16string_view edit; // the text of the button's edit, for the commands that take one
    int listIndex;            // the selection of the button's list; -1 none, or kListAsStarted
    std::u16string_view sent; // without the line feed; empty: nothing is sent
};

inline constexpr CommandCase kCommandCases[] = {
    {"Vset", 1024, u"12.00", -1, u"VSET1:12.00"},
    {"VsetEmptyEdit", 1024, u"", -1, u"VSET1:"},
    {"VsetTextAsHeld", 1024, u"12.2", -1, u"VSET1:12.2"},
    {"VsetLongTextSentInFull", 1024, u"123456789.123456789", -1, u"VSET1:123456789.123456789"},
    {"Iset", 1103, u"2.000", -1, u"ISET1:2.000"},
    {"Ovp", 1116, u"31.00", -1, u"OVP1:31.00"},
    {"Ocp", 1092, u"5.100", -1, u"OCP1:5.100"},
    {"VsetQuery", 1081, u"", -1, u"VSET1?"},
    {"IsetQuery", 1041, u"", -1, u"ISET1?"},
    {"VoutQuery", 1115, u"", -1, u"VOUT1?"},
    {"IoutQuery", 1086, u"", -1, u"IOUT1?"},
    {"OvpQuery", 1124, u"", -1, u"OVP1?"},
    {"OcpQuery", 1125, u"", -1, u"OCP1?"},
    {"PowerQuery", 1238, u"", -1, u"POWER?"},
    {"MoutQuery", 1159, u"", -1, u"MOUT1?"},
    {"Idn", 1023, u"", -1, u"*IDN?"},
    {"Status", 1029, u"", -1, u"STATUS?"},
    {"OutOn", 1236, u"", -1, u"OUT1"},
    {"OutOff", 1237, u"", -1, u"OUT0"},
    {"BeepAsStarted", 1033, u"", kListAsStarted, u"BEEP0"},
    {"BeepOff", 1033, u"", 0, u"BEEP0"},
    {"BeepOn", 1033, u"", 1, u"BEEP1"},
    {"BeepNothingSelectedSendsNothing", 1033, u"", -1, u""},
    {"LockOn", 1076, u"", 1, u"LOCK1"},
    {"SavAsStarted", 1102, u"", kListAsStarted, u"SAV1"},
    {"SavFourthItem", 1102, u"", 3, u"SAV4"},
    {"SavFifthItem", 1102, u"", 4, u"SAV5"},
    {"SavNothingSelectedSendsNothing", 1102, u"", -1, u""},
    {"RclFifthItem", 1137, u"", 4, u"RCL5"},
    {"OutAsStarted", 1031, u"", kListAsStarted, u"OUT0"},
    {"OutOnItem", 1031, u"", 1, u"OUT1"},
    {"OutQueryItem", 1031, u"", 2, u"OUT?"},
    {"ExonOn", 1112, u"", 1, u"EXON:1"},
    {"ExonQuery", 1112, u"", 2, u"EXON?"},
    {"SoutAsStarted", 1107, u"", kListAsStarted, u"SOUT:0"},
    {"SoutOff", 1107, u"", 0, u"SOUT:0"},
    {"SoutQuery", 1107, u"", 2, u"SOUT?"},
    {"OcpSwitchAsStartedNoColon", 1108, u"", kListAsStarted, u"OCP0"},
    {"OcpSwitchQuery", 1108, u"", 2, u"OCP?"},
    {"OvpSwitchOn", 1109, u"", 1, u"OVP1"},
    {"OvpSwitchQuery", 1109, u"", 2, u"OVP?"},
    {"SenseAsStartedNothingChosen", 1110, u"", kListAsStarted, u"SENSE?"},
    {"SenseOff", 1110, u"", 0, u"SENSE:0"},
    {"SenseOn", 1110, u"", 1, u"SENSE:1"},
    {"SenseQuery", 1110, u"", 2, u"SENSE?"},
    {"RangeAsStarted", 1111, u"", kListAsStarted, u"CURRENT?"},
    {"RangeAmps", 1111, u"", 0, u"CURRENT A"},
    {"RangeMilliampsUpperCase", 1111, u"", 1, u"CURRENT MA"},
    {"RangeQuery", 1111, u"", 2, u"CURRENT?"},
    {"RangeNothingSelected", 1111, u"", -1, u"CURRENT?"},
    {"AnalogAsStarted", 1113, u"", kListAsStarted, u"ANALOGE?"},
    {"AnalogZero", 1113, u"", 0, u"ANALOGE0"},
    {"AnalogTwo", 1113, u"", 2, u"ANALOGE2"},
    {"AnalogThree", 1113, u"", 3, u"ANALOGE3"},
    {"AnalogQuery", 1113, u"", 4, u"ANALOGE?"},
};
