#pragma once

#include "core/settings/ini_file.h"

#include <optional>
#include <string>

// What the Monitor tab keeps in the settings file, in a section of its own ("MONITOR") after the
// six keys of the windows:
//   INTERVAL  the poll interval in milliseconds, kMinIntervalMs..kMaxIntervalMs
//   FOLDER    the folder the last recording went to, UTF-8 with every byte outside letters,
//             digits and "-._~/\:" written as %XX, so any path survives the file's code page
//   PLOTSPAN  the plot's time span: 0 the last minute, 1 ten minutes, 2 an hour, 3 the whole run
//   WINDOW    where the Monitor's own window was last (after "Detach"): "x,y,width,height" in
//             pixels of the screen; absent until it was detached once
struct MonitorWindow {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const MonitorWindow&) const = default;
};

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

// Writes the keys. A key the file does not have yet is left out while its value is the
// default, so a file from a program that never polled stays as it was. Failures are silent.
void saveMonitorSettings(IniFile& ini, const MonitorSettings& settings);

// FOLDER's encoding, both ways; decoding leaves a malformed %XX as it stands.
std::string encodeFolder(const std::string& utf8);
std::string decodeFolder(const std::string& text);

// WINDOW: none while the key is absent, or is not four whole numbers, or is smaller than 100 by
// 100 or beyond 32000 pixels. Saving writes the key where it stands or adds it to the section.
std::optional<MonitorWindow> loadMonitorWindow(const IniFile& ini);
void saveMonitorWindow(IniFile& ini, const MonitorWindow& window);
// WINDOW's text, both ways.
std::string windowText(const MonitorWindow& window);
std::optional<MonitorWindow> parseWindow(const std::string& text);
