/*
 * Restores the operator's edits at start-up and stores them at close. Whether VSET holds text
 * decides everything: with it the whole record comes from the file, without it from the first-run
 * constants and the caller's current texts. The overloads that take a path open an IniFile and
 * pass it to the others.
 */
#include "core/settings/settings.h"

namespace {

constexpr char16_t kSetval[] = u"SETVAL";
constexpr char16_t kModbus[] = u"MODBUS";

// The edits hand out their text through a buffer of 30 characters.
constexpr std::size_t kSavedTextLimit = 29;

// The result is a view into the argument, so the string must outlive it; a shorter or empty text
// passes whole.
std::u16string_view cut(const std::u16string& text) {
    return std::u16string_view(text).substr(0, kSavedTextLimit);
}

} // namespace

LoadResult loadSettings(const IniFile& ini, const SettingsRecord& current) {
    LoadResult result;
    std::u16string vset;
    ini.readString(kSetval, u"VSET", vset);
    const int floatOrder = ini.readInt(kModbus, u"FLOATID", 0);
    // A file with ISET but an empty VSET still counts as a first run, so its ISET is ignored.
    if (!vset.empty()) {
        SettingsRecord& v = result.values;
        ini.readString(kSetval, u"VSET", v.vset);
        ini.readString(kSetval, u"ISET", v.iset);
        ini.readString(kSetval, u"OVP", v.ovp);
        ini.readString(kSetval, u"OCP", v.ocp);
        ini.readString(kModbus, u"ID", v.id);
        v.floatOrder = floatOrder;
        result.firstRun = false;
        return result;
    }
    result.firstRun = true;
    result.values.vset = kFirstRunVset;
    result.values.iset = kFirstRunIset;
    result.values.ovp = current.ovp;
    result.values.ocp = current.ocp;
    result.values.id = kFirstRunId;
    result.values.floatOrder = 0;
    return result;
}

LoadResult loadSettings(const std::string& path, const SettingsRecord& current) {
    return loadSettings(IniFile(path), current);
}

void saveSettings(IniFile& ini, const SettingsRecord& record) {
    // Saving an empty voltage text makes the next load a first run.
    ini.writeString(kSetval, u"VSET", cut(record.vset));
    ini.writeString(kSetval, u"ISET", cut(record.iset));
    ini.writeString(kSetval, u"OVP", cut(record.ovp));
    ini.writeString(kSetval, u"OCP", cut(record.ocp));
    ini.writeString(kModbus, u"ID", cut(record.id));
    ini.writeFloatOrder(record.floatOrder);
}

void saveSettings(const std::string& path, const SettingsRecord& record) {
    IniFile ini(path);
    saveSettings(ini, record);
}
