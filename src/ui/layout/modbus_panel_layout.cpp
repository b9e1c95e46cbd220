/*
 * Describes the Modbus panel as a compile-time table in dialog units and hands it out as a
 * template. Its frames follow the function codes: coils are switched in the first, registers
 * written in the second and read in the third, with the float byte order chosen between the first
 * two. The register addresses come in pairs because a 32-bit float fills two 16-bit Modbus
 * registers. The addresses here are only label texts; nothing in the table ties a button to the
 * address above it.
 */
#include "ui/layout/modbus_panel_layout.h"

namespace {

using K = ControlKind;
// Marks the rows that have no id of their own to be found by: the inner frames and the address
// labels.
constexpr int kNone = kNoControlId;

// Ids are unique within this table only: 1023, 1154, 1159, 1204 and 1205 also occur in the main
// window's table for other controls, so a lookup by id must start from the right dialog. A combo
// is labelled with its button's text, a value edit with its address range, and both copies must
// change together. Focus order follows position, not row order: 1233 stands early in the table,
// but at y 117 and x 180 it is reached after EXIT (x 15) and CV/CC (x 94). A switch that is not
// offered has kDisabled on both its button and its combo.
constexpr DialogControl kControls[] = {
    {1204, K::Group, "Modbus RTU 0xA001", 3, 0, 274, 370, kNoStyle},
    {kNone, K::Group, "Function code 01H And 05H", 8, 11, 260, 126, kNoStyle},
    {kNone, K::Group, "Function code 10H ", 8, 158, 260, 72, kNoStyle},
    {kNone, K::Group, "Function code 03H", 6, 232, 260, 70, kNoStyle},
    {1235, K::Static, "", 11, 307, 259, 33, kMultiline},
    {1205, K::Button, "Write", 11, 347, 38, 14, kNoStyle},
    {1206, K::Button, "READ", 71, 349, 38, 14, kNoStyle},
    {1233, K::Button, "M12", 180, 117, 28, 14, kNoStyle},
    {1232, K::Combo, "", 216, 117, 29, 30, kNoStyle, "M12"},

    // Coils: address label, button, list.
    {kNone, K::Static, "0001H", 19, 23, 26, 8, kNoStyle},
    {1207, K::Button, "ON/OFF", 15, 33, 28, 14, kNoStyle},
    {1208, K::Combo, "", 49, 34, 28, 30, kNoStyle, "ON/OFF"},
    {kNone, K::Static, "0004H", 100, 23, 26, 8, kNoStyle},
    {1213, K::Button, "BEEP", 95, 33, 28, 14, kNoStyle},
    {1212, K::Combo, "", 131, 34, 28, 30, kNoStyle, "BEEP"},
    {kNone, K::Static, "0005H", 182, 22, 26, 8, kNoStyle},
    {1215, K::Button, "LOCK", 180, 33, 28, 14, kNoStyle},
    {1214, K::Combo, "", 216, 34, 28, 30, kNoStyle, "LOCK"},
    {kNone, K::Static, "0006H", 19, 52, 26, 8, kNoStyle},
    {1217, K::Button, "OVP", 15, 61, 28, 14, kNoStyle},
    {1216, K::Combo, "", 49, 62, 28, 30, kNoStyle, "OVP"},
    {kNone, K::Static, "0007H", 98, 52, 26, 8, kNoStyle},
    {1219, K::Button, "OCP", 95, 61, 28, 14, kNoStyle},
    {1218, K::Combo, "", 130, 62, 28, 30, kNoStyle, "OCP"},
    {kNone, K::Static, "0008H", 183, 52, 26, 8, kNoStyle},
    {1221, K::Button, "AUTO", 180, 61, 28, 14, kDisabled},
    {1220, K::Combo, "", 215, 62, 28, 30, kDisabled, "AUTO"},
    {kNone, K::Static, "0009H", 19, 80, 26, 8, kNoStyle},
    {1223, K::Button, "LIST", 15, 89, 28, 14, kDisabled},
    {1222, K::Combo, "", 49, 90, 28, 30, kDisabled, "LIST"},
    {kNone, K::Static, "000AH", 99, 80, 26, 8, kNoStyle},
    {1225, K::Button, "SENSE", 94, 89, 28, 14, kNoStyle},
    {1224, K::Combo, "", 131, 90, 28, 30, kNoStyle, "SENSE"},
    {kNone, K::Static, "000BH", 183, 80, 26, 8, kNoStyle},
    {1227, K::Button, "TRIG", 180, 89, 28, 14, kDisabled},
    {1226, K::Combo, "", 215, 89, 28, 30, kDisabled, "TRIG"},
    {kNone, K::Static, "0000H", 97, 106, 26, 8, kNoStyle},
    {1229, K::Button, "CV/CC", 94, 117, 28, 14, kNoStyle},
    {1228, K::Combo, "", 130, 118, 28, 30, kNoStyle, "CV/CC"},
    {kNone, K::Static, "000CH", 18, 107, 28, 8, kNoStyle},
    {1231, K::Button, "EXIT", 15, 117, 28, 14, kNoStyle},
    {1230, K::Combo, "", 49, 118, 28, 30, kNoStyle, "EXIT"},

    // Float byte order: one group of radio buttons, none marked.
    {1209, K::Radio, "Float DCBA(0)", 14, 142, 60, 10, kNoStyle},
    {1210, K::Radio, "float ABCD(1)", 80, 142, 56, 10, kNoStyle},
    {1211, K::Radio, "float CDAB(2)", 146, 142, 59, 10, kNoStyle},
    {1234, K::Radio, "float BADC(3)", 212, 142, 53, 10, kNoStyle},

    // Register writes (10H): label, button, value edit.
    {kNone, K::Static, "0004H~0005H", 21, 170, 50, 8, kNoStyle},
    {1153, K::Button, "Voltage SET", 15, 181, 50, 14, kNoStyle},
    {1020, K::Edit, "", 72, 182, 36, 12, kAutoHScroll, "0004H~0005H"},
    {kNone, K::Static, "0006H~0007H", 139, 171, 50, 8, kNoStyle},
    {1154, K::Button, "Current Set", 138, 181, 50, 14, kNoStyle},
    {1021, K::Edit, "", 195, 182, 36, 12, kAutoHScroll, "0006H~0007H"},
    {kNone, K::Static, "0008H~0009H", 19, 198, 50, 8, kNoStyle},
    {1155, K::Button, "OVP", 15, 208, 50, 14, kNoStyle},
    {1022, K::Edit, "", 72, 209, 36, 12, kAutoHScroll, "0008H~0009H"},
    {kNone, K::Static, "000AH~000BH", 138, 198, 50, 8, kNoStyle},
    {1156, K::Button, "OCP", 138, 209, 50, 14, kNoStyle},
    {1023, K::Edit, "", 194, 210, 36, 12, kAutoHScroll, "000AH~000BH"},

    // Register reads (03H): label, button.
    {kNone, K::Static, "0000H~0001H", 24, 243, 50, 8, kNoStyle},
    {1157, K::Button, "VOUT1?", 20, 254, 50, 14, kNoStyle},
    {kNone, K::Static, "0002H~0003H", 98, 244, 50, 8, kNoStyle},
    {1158, K::Button, "IOUT1?", 94, 254, 50, 14, kNoStyle},
    {kNone, K::Static, "0004H~0005H", 172, 244, 50, 8, kNoStyle},
    {1159, K::Button, "VSET1?", 168, 254, 50, 14, kNoStyle},
    {kNone, K::Static, "0006H~0007H", 24, 270, 50, 8, kNoStyle},
    {1160, K::Button, "ISET1?", 20, 281, 50, 14, kNoStyle},
    {kNone, K::Static, "0008H~0009H", 98, 270, 50, 8, kNoStyle},
    {1161, K::Button, "OVP?", 94, 280, 50, 14, kNoStyle},
    {kNone, K::Static, "000AH~000BH", 172, 271, 50, 8, kNoStyle},
    {1162, K::Button, "OCP?", 168, 280, 50, 14, kNoStyle},
};

// The width of 282 is also that of the program group box the panel is laid over. The outer frame
// ends at 3 + 274 = 277 across and at 370 down, which stays inside that box's 282 by 372 too.
constexpr DialogTemplate kTemplate{139, 282, 375, 9, kControls};

} // namespace

const DialogTemplate& modbusPanelLayout() {
    return kTemplate;
}
