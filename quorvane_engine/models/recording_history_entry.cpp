/*
 * Converts an entry of the recent-recordings list to and from JSON and hashes it. Reading checks
 * the path and the time first and builds the entry last, so a failure throws without leaving a
 * half-filled entry.
 */
#include "quorvane_engine/models/recording_history_entry.h"

#include "quorvane_engine/utils/json_util.h"

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

namespace {

constexpr std::string_view reader = "RecordingHistoryEntry";

}  // namespace

RecordingHistoryEntry::RecordingHistoryEntry(std::string videoPath, Timestamp recordedAt, int widthPx, int heightPx,
                                             int fps)
    : videoPath_(std::move(videoPath)), recordedAt_(recordedAt), widthPx_(widthPx), heightPx_(heightPx), fps_(fps) {}

RecordingHistoryEntry RecordingHistoryEntry::fromJson(const Json& j) {
    std::string path = json::requireString(j, "videoPath", reader);
    const std::string timeText = json::requireString(j, "recordedAt", reader);
    // A failed parse comes back as an empty result; it becomes an exception that quotes the
    // offending text.
    const auto recordedAt = parseIso8601(timeText);
    if (!recordedAt) {
        throw FormatException("RecordingHistoryEntry: invalid date format \"" + timeText + "\"");
    }
    // The fallbacks 0, 0 and 30 repeat the constructor's default arguments; keep the two in step.
    return RecordingHistoryEntry(std::move(path), *recordedAt, sidecar_io::strictIntField(j, "widthPx", 0, reader),
                                 sidecar_io::strictIntField(j, "heightPx", 0, reader),
                                 sidecar_io::strictIntField(j, "fps", 30, reader));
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
    // Covers the same five fields as the defaulted equality, with the time taken as its tick
    // count.
    return quorvane::hashValues(e.videoPath(), e.recordedAt().time_since_epoch().count(), e.widthPx(), e.heightPx(),
                                e.fps());
}
