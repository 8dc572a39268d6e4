#pragma once

#include <cstddef>
#include <string>

#include "quorvane_engine/utils/iso_date_time.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// One recording in the recent-recordings list.
class RecordingHistoryEntry {
public:
    RecordingHistoryEntry(std::string videoPath, Timestamp recordedAt, int widthPx = 0, int heightPx = 0,
                          int fps = 30);

    const std::string& videoPath() const { return videoPath_; }
    Timestamp recordedAt() const { return recordedAt_; }
    int widthPx() const { return widthPx_; }
    int heightPx() const { return heightPx_; }
    int fps() const { return fps_; }

    // Throws FormatException when "videoPath" or "recordedAt" is missing, a value has the
    // wrong type, or the time does not parse.
    static RecordingHistoryEntry fromJson(const Json& json);
    Json toJson() const;

    bool operator==(const RecordingHistoryEntry& other) const = default;

private:
    std::string videoPath_;
    Timestamp recordedAt_;
    int widthPx_;
    int heightPx_;
    int fps_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::RecordingHistoryEntry> {
    std::size_t operator()(const quorvane::RecordingHistoryEntry& e) const noexcept;
};
