/*
 * Holds the main window's layout as compile-time data: one table row per control, placed in dialog
 * units, and a template that wraps the table. mainWindowLayout hands out the template, while
 * commandPanelControlIds hands out the ids of the rows from the fourth on, derived from the same
 * table so that the two cannot drift apart. The split goes by position alone: the tab and the two
 * frames must stay the first three rows, and whatever follows them counts as command panel.
 */
#include "ui/layout/main_window_layout.h"

#include <array>

namespace {

using K = ControlKind;

// Each row gives id, kind, text, x, y, width, height and style. Edits, spins and combos repeat the
// caption above them as a last field, so a reworded caption has to be changed in both places.
// Button texts do not identify a control: "OCP" is on 1092 and 1108, "OVP" on 1116 and 1109. Combo
// rectangles may reach over later rows: kIdListSense starts at y 154 with height 77 and so ends at
// 231, past the combos at y 186.
constexpr DialogControl kControls[] = {
    {kIdTab, K::Tab, "", 3, 0, 260, 380, kNoStyle},
    {kIdProgramGroup, K::Group, "Program Setting (CH1)", 266, 3, 282, 372, kNoStyle},
    {kNoControlId, K::Group, "", 270, 135, 274, 104, kNoStyle},
    {1182, K::Static, "VOLTage Setiting(V):", 275, 17, 104, 8, kNoStyle},
    {1024, K::Button, "VSET", 278, 29, 36, 14, kNoStyle},
    {kIdEditVoltage, K::Edit, "", 320, 30, 30, 12, kAutoHScroll, "VOLTage Setiting(V):"},
    {kIdSpinVoltage, K::Spin, "", 351, 28, 10, 14, kNoStyle, "VOLTage Setiting(V):"},
    {1183, K::Static, "CURRent Setting(A):", 406, 18, 84, 8, kNoStyle},
    {1103, K::Button, "ISET", 407, 29, 36, 14, kNoStyle},
    {kIdEditCurrent, K::Edit, "", 449, 30, 30, 12, kAutoHScroll, "CURRent Setting(A):"},
    {kIdSpinCurrent, K::Spin, "", 481, 29, 10, 14, kNoStyle, "CURRent Setting(A):"},
    {1184, K::Static, "OutPut and Set Voltage Query", 277, 48, 102, 8, kNoStyle},
    {1081, K::Button, "VSET?", 277, 59, 36, 14, kNoStyle},
    {1115, K::Button, "VOUT?", 320, 59, 36, 14, kNoStyle},
    {1185, K::Static, "OutPut and Set Current Query", 407, 48, 101, 8, kNoStyle},
    {1041, K::Button, "ISET?", 408, 59, 36, 14, kNoStyle},
    {1086, K::Button, "IOUT?", 451, 59, 36, 14, kNoStyle},
    {1186, K::Static, "OverVoltage  Set(V):", 277, 76, 76, 8, kNoStyle},
    {1116, K::Button, "OVP", 277, 87, 36, 14, kNoStyle},
    {kIdEditOvp, K::Edit, "", 319, 87, 30, 12, kAutoHScroll, "OverVoltage  Set(V):"},
    {1124, K::Button, "OVP?", 353, 86, 36, 14, kNoStyle},
    {1187, K::Static, "OverCurrent  Set(A):", 408, 76, 76, 8, kNoStyle},
    {1092, K::Button, "OCP", 407, 86, 36, 14, kNoStyle},
    {kIdEditOcp, K::Edit, "", 449, 87, 30, 12, kAutoHScroll, "OverCurrent  Set(A):"},
    {1125, K::Button, "OCP?", 486, 85, 36, 14, kNoStyle},
    {1239, K::Static, "Measure Power:", 280, 106, 72, 8, kNoStyle},
    {1238, K::Button, "POWER?", 277, 117, 54, 14, kNoStyle},
    {1240, K::Static, "Measure Current(mA):", 408, 107, 77, 8, kNoStyle},
    {1159, K::Button, "MOUT?", 407, 118, 54, 14, kNoStyle},
    {1201, K::Static, "Ext Compensation:", 277, 143, 60, 8, kNoStyle},
    {1110, K::Button, "SENSE", 275, 153, 28, 14, kNoStyle},
    {kIdListSense, K::Combo, "", 307, 154, 25, 77, kNoStyle, "Ext Compensation:"},
    {1190, K::Static, "Beep Set:", 345, 144, 48, 8, kNoStyle},
    {1033, K::Button, "BEEP", 343, 153, 28, 14, kNoStyle},
    {kIdListBeep, K::Combo, "", 374, 154, 25, 45, kNoStyle, "Beep Set:"},
    {1191, K::Static, "LOCK Set:", 412, 144, 33, 8, kNoStyle},
    {1076, K::Button, "LOCK", 412, 153, 28, 14, kNoStyle},
    {kIdListLock, K::Combo, "", 445, 154, 25, 37, kNoStyle, "LOCK Set:"},
    {1154, K::Static, "External Switch:", 480, 143, 55, 8, kNoStyle},
    {1112, K::Button, "EXON", 481, 153, 28, 14, kNoStyle},
    {kIdListExon, K::Combo, "", 513, 154, 25, 38, kNoStyle, "External Switch:"},
    {1192, K::Static, "SAV Value:", 277, 173, 36, 8, kNoStyle},
    {1102, K::Button, "SAV", 275, 185, 28, 14, kNoStyle},
    {kIdListSav, K::Combo, "", 306, 186, 25, 77, kNoStyle, "SAV Value:"},
    {1193, K::Static, "RCL Value:", 343, 173, 48, 8, kNoStyle},
    {1137, K::Button, "RCL", 343, 185, 28, 14, kNoStyle},
    {kIdListRcl, K::Combo, "", 375, 186, 25, 76, kNoStyle, "RCL Value:"},
    {1198, K::Static, "Boot output save", 412, 173, 61, 8, kNoStyle},
    {1107, K::Button, "SOUT", 411, 185, 28, 14, kNoStyle},
    {kIdListSout, K::Combo, "", 445, 186, 25, 37, kNoStyle, "Boot output save"},
    {1194, K::Static, "OUTPut Set:", 481, 173, 56, 8, kNoStyle},
    {1031, K::Button, "OUT", 480, 185, 28, 14, kNoStyle},
    {kIdListOut, K::Combo, "", 513, 185, 25, 42, kNoStyle, "OUTPut Set:"},
    {1199, K::Static, "OCP OnOff Set:", 278, 203, 51, 8, kNoStyle},
    {1108, K::Button, "OCP", 275, 215, 28, 14, kNoStyle},
    {kIdListOcpOnOff, K::Combo, "", 307, 216, 25, 47, kNoStyle, "OCP OnOff Set:"},
    {1200, K::Static, "OVP OnOff Set:", 347, 204, 51, 8, kNoStyle},
    {1109, K::Button, "OVP", 343, 215, 28, 14, kNoStyle},
    {kIdListOvpOnOff, K::Combo, "", 375, 216, 25, 77, kNoStyle, "OVP OnOff Set:"},
    {1202, K::Static, "Current Range Set:", 411, 203, 62, 8, kNoStyle},
    {1111, K::Button, "RANGE", 411, 215, 28, 14, kNoStyle},
    {kIdListRange, K::Combo, "", 443, 216, 25, 77, kNoStyle, "Current Range Set:"},
    {1205, K::Static, "Analog Set:", 482, 203, 42, 8, kNoStyle},
    {1113, K::Button, "ANAL", 479, 215, 28, 14, kNoStyle},
    {kIdListAnal, K::Combo, "", 511, 216, 25, 77, kNoStyle, "Analog Set:"},
    {1204, K::Separator, "", 267, 245, 279, 1, kNoStyle},
    {1023, K::Button, "*IDN?", 272, 251, 36, 14, kNoStyle},
    {1029, K::Button, "STATUS?", 340, 251, 36, 14, kNoStyle},
    {1236, K::Button, "OUT ON", 408, 251, 36, 14, kNoStyle},
    {1237, K::Button, "OUT Off", 476, 251, 36, 14, kNoStyle},
    {1203, K::Separator, "", 268, 271, 279, 1, kNoStyle},
};

// The area of 555 by 381 has to enclose the rows: the program group ends at 266 + 282 = 548
// across, the tab at 0 + 380 = 380 down.
constexpr DialogTemplate kTemplate{102, 555, 381, 9, kControls};

// Rows 3.. of the table (after the tab and the two frames) form the text command panel.
constexpr std::size_t kFirstPanelRow = 3;

// Taken from the table at compile time, so a control appended to the table joins the panel's ids
// without a second list to edit. A row inserted among the first three needs kFirstPanelRow raised
// with it; otherwise the unnamed frame moves to row 3 and its kNoControlId lands among the ids.
constexpr auto kPanelIds = [] {
    std::array<int, std::size(kControls) - kFirstPanelRow> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Entry 0 comes from row 3, id 1182, and the last entry from the table's last row, id
        // 1203.
        ids[i] = kControls[kFirstPanelRow + i].id;
    }
    return ids;
}();

} // namespace

const DialogTemplate& mainWindowLayout() {
    return kTemplate;
}

// The span views static storage, so a caller may keep it for as long as the program runs.
std::span<const int> commandPanelControlIds() {
    return kPanelIds;
}
