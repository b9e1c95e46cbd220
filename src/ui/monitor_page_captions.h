#pragma once

// What the parts of the Monitor tab (monitor_page*.cpp) share: the captions of the buttons whose
// text tells their state.

#include <QString>

#include <string>

namespace monitor_captions {

inline constexpr char kRecordCaption[] = "Record...";
inline constexpr char kStopRecordingCaption[] = "Stop recording";
inline constexpr char kDetachCaption[] = "Detach";
inline constexpr char kAttachCaption[] = "Attach";
inline constexpr char kOpenRecordingCaption[] = "Open recording...";
inline constexpr char kCloseRecordingCaption[] = "Close recording";

inline QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace monitor_captions
