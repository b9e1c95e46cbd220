#pragma once

#include <string>

#include "core/settings/ini_file.h"

// What the settings file keeps from one run to the next: the texts of the four setpoint edits,
// the text of the terminal page's RS485 ID edit and the Modbus panel's float byte order. Texts
// are kept exactly as the edits show them.
struct SettingsRecord {
    std::u16string vset; // the voltage edit, key "VSET"
    std::u16string iset; // the current edit, key "ISET"
    std::u16string ovp;  // the over-voltage edit, key "OVP"
    std::u16string ocp;  // the over-current edit, key "OCP"
    std::u16string id;   // the RS485 ID edit, key "ID"
    int floatOrder = 0;  // key "FLOATID"

    bool operator==(const SettingsRecord&) const = default;
};

// The settings file in the process's current directory.
inline constexpr char kSettingsPath[] = ".//param.ini";

// Texts a first run puts into the voltage, current and RS485 ID edits; the RS485 ID number
// becomes kFirstRunRs485Id (the ID text is that number formatted with "%02d").
inline constexpr char16_t kFirstRunVset[] = u"12.20";
inline constexpr char16_t kFirstRunIset[] = u"2.10";
inline constexpr int kFirstRunRs485Id = 1;
inline constexpr char16_t kFirstRunId[] = u"01";

// What the start-up load does to the window.
//
// Saved settings present ("VSET" read non-empty): firstRun is false; all five edits take the texts
// in values (a missing key gives an empty text, which empties its edit); the float byte order
// takes values.floatOrder; the RS485 ID number is left alone.
//
// Otherwise (no file, no "VSET" or an empty one): firstRun is true; the voltage, current and RS485
// ID edits take "12.20", "2.10" and "01"; the over-voltage and over-current edits keep their texts
// (values.ovp/ocp are the ones passed in as current); the float byte order becomes 0; the RS485 ID
// number becomes 1. Every other key of the file is ignored.
struct LoadResult {
    SettingsRecord values; // every edit's text after the load, and the float byte order
    bool firstRun = false;

    // Whether the load sets the over-voltage and over-current edits.
    bool setsOvpOcp() const { return !firstRun; }
    // Whether the load sets the terminal page's RS485 ID number (to kFirstRunRs485Id).
    bool setsRs485Id() const { return firstRun; }
};

// The start-up load. current holds the edits' texts from the window's initialisation (only its
// ovp and ocp are used, on a first run). A missing or unreadable file counts as a first run.
LoadResult loadSettings(const IniFile& ini, const SettingsRecord& current);
LoadResult loadSettings(const std::string& path, const SettingsRecord& current);

// The close-time save: all six keys, changed or not, in the order VSET, ISET, OVP, OCP (section
// "SETVAL"), ID, FLOATID (section "MODBUS"). Each text is cut to its first 29 characters, as the
// edit's text buffer holds no more; an empty text is written as an empty value. Failures are
// silent: the old file, or none, stays.
void saveSettings(IniFile& ini, const SettingsRecord& record);
void saveSettings(const std::string& path, const SettingsRecord& record);
