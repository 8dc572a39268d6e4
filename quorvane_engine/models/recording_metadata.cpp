/*
 * Keeps a recording's metadata in a sidecar file whose path is derived from the video's path.
 * Loading reads and parses on a worker, then resumes the awaiting coroutine, and a video without a
 * sidecar gets the default metadata. Saving has no co_await, so its call to writeJson runs on the
 * calling thread.
 */
#include "quorvane_engine/models/recording_metadata.h"

#include "quorvane_engine/utils/json_util.h"

#include <QFileInfo>

#include <limits>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace quorvane {

namespace {

constexpr std::string_view reader = "RecordingMetadata";

// A missing flag reads as false.
bool boolField(const Json& j, std::string_view key) { return json::optionalBool(j, key, reader).value_or(false); }

}  // namespace

// These are also the values loadForVideo gives when there is no sidecar; they match the fallbacks
// in fromJson.
RecordingMetadata::RecordingMetadata()
    : RecordingMetadata(false, Timestamp{}, 0, 0, 30, std::nullopt, false) {}

RecordingMetadata::RecordingMetadata(bool isPureSource, Timestamp recordedAt, int widthPx, int heightPx, int fps,
                                     std::optional<Duration> duration, bool isDeviceCapture)
    : isPureSource_(isPureSource),
      recordedAt_(recordedAt),
      widthPx_(widthPx),
      heightPx_(heightPx),
      fps_(fps),
      duration_(duration),
      isDeviceCapture_(isDeviceCapture) {}

RecordingMetadata RecordingMetadata::fromJson(const Json& j) {
    if (!j.is_object()) {
        throw FormatException("RecordingMetadata: the metadata is not a JSON object");
    }
    std::optional<Duration> duration;
    if (const Json* ms = json::field(j, "durationMs"); !json::isAbsent(ms)) {
        // Durations count microseconds, so the milliseconds are multiplied by 1000. Anything
        // beyond 9223372036854775 either way would overflow 64 bits and is refused first.
        constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
        const auto n = json::asStrictInt(ms);
        if (!n || *n > limit || *n < -limit) {
            json::throwWrongType(reader, "durationMs", "an integer");
        }
        duration = millis(*n);
    }
    // Only a missing time falls back to the epoch; text that is present but does not parse throws
    // below.
    const std::string recordedAtText =
        json::optionalString(j, "recordedAt", reader).value_or("1970-01-01T00:00:00Z");
    const auto recordedAt = parseIso8601(recordedAtText);
    if (!recordedAt) {
        throw FormatException("RecordingMetadata: invalid date format \"" + recordedAtText + "\"");
    }
    return RecordingMetadata(boolField(j, "isPureSource"), *recordedAt, sidecar_io::strictIntField(j, "widthPx", 0, reader),
                             sidecar_io::strictIntField(j, "heightPx", 0, reader),
                             sidecar_io::strictIntField(j, "fps", 30, reader), duration,
                             boolField(j, "isDeviceCapture"));
}

Json RecordingMetadata::toJson() const {
    Json j = Json::object();
    j["isPureSource"] = isPureSource_;
    j["recordedAt"] = formatIsoUtc(recordedAt_);
    j["widthPx"] = widthPx_;
    j["heightPx"] = heightPx_;
    j["fps"] = fps_;
    // An unknown duration leaves the key out, which fromJson reads back as none. A known one loses
    // its part below a millisecond: 1234567 µs is stored as 1234 and loads as 1234000 µs.
    if (duration_) {
        j["durationMs"] = duration_->count() / 1000;  // truncated
    }
    j["isDeviceCapture"] = isDeviceCapture_;
    j["schemaVersion"] = schemaVersion;
    return j;
}

QCoro::Task<RecordingMetadata> RecordingMetadata::loadForVideo(QString videoPath) {
    // Read and parsed on a worker: a hostile or huge file must not hold up the window.
    auto read = [path = sidecarPath(videoPath)]() -> std::optional<RecordingMetadata> {
        // Done before the existence check, so a leftover temporary is dealt with even when there
        // is no sidecar.
        removeStaleTemporary(path);
        if (!QFileInfo::exists(path)) {
            return std::nullopt;
        }
        const auto& limits = json::smallFileLimits;
        // The same limits apply twice: the byte cap while reading, then the whole set while
        // parsing.
        return fromJson(sidecar_io::parseObject(sidecar_io::readFile(path, limits.maxBytes), limits,
                                                "RecordingMetadata"));
    };
    auto future = sidecar_file::startInWorker(std::move(read));
    auto outcome = co_await future;
    // An empty result means the sidecar did not exist, not that it was unreadable.
    co_return outcome.take().value_or(RecordingMetadata());
}

QCoro::Task<void> RecordingMetadata::saveForVideo(QString videoPath) const {
    sidecar_io::writeJson(sidecarPath(videoPath), toJson());
    co_return;
}

}  // namespace quorvane
