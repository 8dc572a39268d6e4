#include "quorvane_engine/models/recording_history_entry.h"

#include <limits>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

const Json* presentField(const Json& j, std::string_view key) {
    const Json* v = json::field(j, key);
    return v == nullptr || v->is_null() ? nullptr : v;
}

std::string requiredText(const Json& j, std::string_view key) {
    const Json* v = presentField(j, key);
    if (v == nullptr || !v->is_string()) {
        throw FormatException("RecordingHistoryEntry: \"" + std::string(key) + "\" is not a text");
    }
    return v->get<std::string>();
}

int intField(const Json& j, std::string_view key, int fallback) {
    const Json* v = presentField(j, key);
    if (v == nullptr) {
        return fallback;
    }
    const auto n = json::asStrictInt(v);
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
        throw FormatException("RecordingHistoryEntry: \"" + std::string(key) + "\" is not an integer");
    }
    return static_cast<int>(*n);
}

}  // namespace

RecordingHistoryEntry::RecordingHistoryEntry(std::string videoPath, Timestamp recordedAt, int widthPx, int heightPx,
                                             int fps)
    : videoPath_(std::move(videoPath)), recordedAt_(recordedAt), widthPx_(widthPx), heightPx_(heightPx), fps_(fps) {}

RecordingHistoryEntry RecordingHistoryEntry::fromJson(const Json& j) {
    std::string path = requiredText(j, "videoPath");
    const std::string timeText = requiredText(j, "recordedAt");
    const auto recordedAt = parseIso8601(timeText);
    if (!recordedAt) {
        throw FormatException("RecordingHistoryEntry: invalid date format \"" + timeText + "\"");
    }
    return RecordingHistoryEntry(std::move(path), *recordedAt, intField(j, "widthPx", 0), intField(j, "heightPx", 0),
                                 intField(j, "fps", 30));
}

Json RecordingHistoryEntry::toJson() const {
    Json j = Json::object();
    j["videoPath"] = videoPath_;
    j["recordedAt"] = formatIsoUtc(recordedAt_);
    j["widthPx"] = widthPx_;
    j["heightPx"] = heightPx_;
    j["fps"] = fps_;
    return j;
}

}  // namespace quorvane

std::size_t std::hash<quorvane::RecordingHistoryEntry>::operator()(
    const quorvane::RecordingHistoryEntry& e) const noexcept {
    return quorvane::hashValues(e.videoPath(), e.recordedAt().time_since_epoch().count(), e.widthPx(), e.heightPx(),
                                e.fps());
}
