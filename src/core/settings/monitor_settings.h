#pragma once

#include "core/settings/ini_file.h"

#include <string>

// What the Monitor tab keeps in the settings file, in a section of its own ("MONITOR") after the
// six keys of the windows:
//   INTERVAL  the poll interval in milliseconds, kMinIntervalMs..kMaxIntervalMs
//   FOLDER    the folder the last recording went to, UTF-8 with every byte outside letters,
//             digits and "-._~/\:" written as %XX, so any path survives the file's code page
//   PLOTSPAN  the plot's time span: 0 the last minute, 1 ten minutes, 2 an hour, 3 the whole run
struct MonitorSettings {
    static constexpr int kMinIntervalMs = 100;
    static constexpr int kMaxIntervalMs = 60000;
    static constexpr int kDefaultIntervalMs = 500;
    static constexpr int kPlotSpans = 4;
    static constexpr int kDefaultPlotSpan = 0;

    int intervalMs = kDefaultIntervalMs;
    std::string folder; // empty: none chosen yet
    int plotSpan = kDefaultPlotSpan;

    bool operator==(const MonitorSettings&) const = default;
};

// A missing or unreadable value gives its default; an interval out of range is brought into it,
// a span out of range gives the default.
MonitorSettings loadMonitorSettings(const IniFile& ini);

// Writes the three keys. A key the file does not have yet is left out while its value is the
// default, so a file from a program that never polled stays as it was. Failures are silent.
void saveMonitorSettings(IniFile& ini, const MonitorSettings& settings);

// FOLDER's encoding, both ways; decoding leaves a malformed %XX as it stands.
std::string encodeFolder(const std::string& utf8);
std::string decodeFolder(const std::string& text);
