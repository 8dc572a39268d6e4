#pragma once

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/iso_date_time.h"
#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// What the metadata sidecar "<video>.meta.json" says about a recording. Compared by
// identity: it has no value equality.
class RecordingMetadata {
public:
    static constexpr int schemaVersion = 3;

    // The values a recording without a metadata file reads as.
    RecordingMetadata();
    RecordingMetadata(bool isPureSource, Timestamp recordedAt, int widthPx, int heightPx, int fps,
                      std::optional<Duration> duration, bool isDeviceCapture);

    bool isPureSource() const { return isPureSource_; }
    Timestamp recordedAt() const { return recordedAt_; }
    int widthPx() const { return widthPx_; }
    int heightPx() const { return heightPx_; }
    int fps() const { return fps_; }
    const std::optional<Duration>& duration() const { return duration_; }
    bool isDeviceCapture() const { return isDeviceCapture_; }

    // Throws FormatException for a value of the wrong type or an unparseable time.
    static RecordingMetadata fromJson(const Json& json);
    Json toJson() const;

    // The defaults when the sidecar does not exist; throws when a present one cannot be
    // read or is malformed.
    static QCoro::Task<RecordingMetadata> loadForVideo(QString videoPath);
    // Write errors reach the caller.
    QCoro::Task<void> saveForVideo(QString videoPath) const;

    static QString sidecarPath(const QString& videoPath) { return videoPath + QStringLiteral(".meta.json"); }

private:
    bool isPureSource_;
    Timestamp recordedAt_;
    int widthPx_;
    int heightPx_;
    int fps_;
    std::optional<Duration> duration_;
    bool isDeviceCapture_;
};

}  // namespace quorvane
