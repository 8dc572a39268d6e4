#include "quorvane_engine/models/recording_metadata.h"

#include <QFileInfo>

#include <limits>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/sidecar_io.h"

namespace quorvane {

namespace {

const Json* presentField(const Json& j, std::string_view key) {
    const Json* v = json::field(j, key);
    return v == nullptr || v->is_null() ? nullptr : v;
}

[[noreturn]] void wrongType(std::string_view key, const char* expected) {
    throw FormatException("RecordingMetadata: \"" + std::string(key) + "\" is not " + expected);
}

std::optional<std::int64_t> integerField(const Json& j, std::string_view key) {
    const Json* v = presentField(j, key);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->is_number_integer() || (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX)) {
        wrongType(key, "an integer");
    }
    return v->get<std::int64_t>();
}

int intField(const Json& j, std::string_view key, int fallback) {
    const auto v = integerField(j, key);
    if (!v) {
        return fallback;
    }
    if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
        wrongType(key, "an integer in range");
    }
    return static_cast<int>(*v);
}

bool boolField(const Json& j, std::string_view key) {
    const Json* v = presentField(j, key);
    if (v == nullptr) {
        return false;
    }
    if (!v->is_boolean()) {
        wrongType(key, "a boolean");
    }
    return v->get<bool>();
}

}  // namespace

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
    if (const auto ms = integerField(j, "durationMs")) {
        constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000;
        if (*ms > limit || *ms < -limit) {
            wrongType("durationMs", "a duration in range");
        }
        duration = millis(*ms);
    }
    std::string recordedAtText = "1970-01-01T00:00:00Z";
    if (const Json* v = presentField(j, "recordedAt")) {
        if (!v->is_string()) {
            wrongType("recordedAt", "a text");
        }
        recordedAtText = v->get<std::string>();
    }
    const auto recordedAt = parseIso8601(recordedAtText);
    if (!recordedAt) {
        throw FormatException("RecordingMetadata: invalid date format \"" + recordedAtText + "\"");
    }
    return RecordingMetadata(boolField(j, "isPureSource"), *recordedAt, intField(j, "widthPx", 0),
                             intField(j, "heightPx", 0), intField(j, "fps", 30), duration,
                             boolField(j, "isDeviceCapture"));
}

Json RecordingMetadata::toJson() const {
    Json j = Json::object();
    j["isPureSource"] = isPureSource_;
    j["recordedAt"] = formatIsoUtc(recordedAt_);
    j["widthPx"] = widthPx_;
    j["heightPx"] = heightPx_;
    j["fps"] = fps_;
    if (duration_) {
        j["durationMs"] = duration_->count() / 1000;  // truncated
    }
    j["isDeviceCapture"] = isDeviceCapture_;
    j["schemaVersion"] = schemaVersion;
    return j;
}

QCoro::Task<RecordingMetadata> RecordingMetadata::loadForVideo(QString videoPath) {
    const QString path = sidecarPath(videoPath);
    if (!QFileInfo::exists(path)) {
        co_return RecordingMetadata();
    }
    co_return fromJson(sidecar_io::parseObject(sidecar_io::readFile(path), "RecordingMetadata"));
}

QCoro::Task<void> RecordingMetadata::saveForVideo(QString videoPath) const {
    sidecar_io::writeJson(sidecarPath(videoPath), toJson());
    co_return;
}

}  // namespace quorvane
