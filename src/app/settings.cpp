/*
 * Moves settings between a SettingsRecord and the SETVAL and MODBUS sections of an ini file. A
 * load returns either the stored values or a first-run set, never a mix; a save shortens each text
 * first. The path overloads build a CIniFile for that one call.
 */
#include "app/settings.h"

namespace {

constexpr char16_t kSetval[] = u"SETVAL";
constexpr char16_t kModbus[] = u"MODBUS";

// The edits hand out their text through a buffer of 30 characters.
constexpr std::size_t kSavedTextLimit = 29;

// The result points into text, so that string must outlive it. A text of 35 characters yields its
// first 29, an empty one an empty view.
std::u16string_view Cut(const std::u16string& text) {
    return std::u16string_view(text).substr(0, kSavedTextLimit);
}

} // namespace

LoadResult LoadSettings(const CIniFile& ini, const SettingsRecord& current) {
    LoadResult result;
    std::u16string vset;
    ini.ReadString(kSetval, u"VSET", vset);
    const int floatOrder = ini.ReadInt(kModbus, u"FLOATID", 0);
    // VSET alone decides: when it reads empty, the other stored keys are ignored, even if they
    // hold values.
    if (!vset.empty()) {
        SettingsRecord& v = result.values;
        ini.ReadString(kSetval, u"VSET", v.vset);
        ini.ReadString(kSetval, u"ISET", v.iset);
        ini.ReadString(kSetval, u"OVP", v.ovp);
        ini.ReadString(kSetval, u"OCP", v.ocp);
        ini.ReadString(kModbus, u"ID", v.id);
        v.floatOrder = floatOrder;
        result.firstRun = false;
        return result;
    }
    result.firstRun = true;
    result.values.vset = kFirstRunVset;
    result.values.iset = kFirstRunIset;
    // No constant for these two: the caller's present texts come back unchanged.
    result.values.ovp = current.ovp;
    result.values.ocp = current.ocp;
    result.values.id = kFirstRunId;
    result.values.floatOrder = 0;
    return result;
}

LoadResult LoadSettings(const std::string& path, const SettingsRecord& current) {
    return LoadSettings(CIniFile(path), current);
}

void SaveSettings(CIniFile& ini, const SettingsRecord& record) {
    ini.WriteString(kSetval, u"VSET", Cut(record.vset));
    ini.WriteString(kSetval, u"ISET", Cut(record.iset));
    ini.WriteString(kSetval, u"OVP", Cut(record.ovp));
    ini.WriteString(kSetval, u"OCP", Cut(record.ocp));
    ini.WriteString(kModbus, u"ID", Cut(record.id));
    ini.WriteFloatOrder(record.floatOrder);
}

void SaveSettings(const std::string& path, const SettingsRecord& record) {
    CIniFile ini(path);
    SaveSettings(ini, record);
}
