#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The description "<video>.camera.json" of the webcam movie "<video>.camera.mov" recorded
// beside the screen movie.
class CameraSidecarMeta {
public:
    static constexpr double defaultSelfView = 0.82;

    CameraSidecarMeta(std::string deviceLabel, int width, int height, int frameCount, std::int64_t offsetMicros,
                      double selfViewX = defaultSelfView, double selfViewY = defaultSelfView);

    const std::string& deviceLabel() const { return deviceLabel_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int frameCount() const { return frameCount_; }
    // Camera start minus screen start; positive when the camera started later.
    std::int64_t offsetMicros() const { return offsetMicros_; }
    double selfViewX() const { return selfViewX_; }
    double selfViewY() const { return selfViewY_; }

    // Throws FormatException for a value of the wrong type.
    static CameraSidecarMeta fromJson(const Json& json);
    Json toJson() const;

    // None when the sidecar is missing or unusable in any way.
    static QCoro::Task<std::optional<CameraSidecarMeta>> loadForVideo(QString videoPath);
    // Write errors reach the caller.
    QCoro::Task<void> saveForVideo(QString videoPath) const;

    static QString sidecarPath(const QString& videoPath) { return videoPath + QStringLiteral(".camera.json"); }
    static QString moviePathForVideo(const QString& videoPath) { return videoPath + QStringLiteral(".camera.mov"); }

    bool operator==(const CameraSidecarMeta& other) const = default;

private:
    std::string deviceLabel_;
    int width_;
    int height_;
    int frameCount_;
    std::int64_t offsetMicros_;
    double selfViewX_;
    double selfViewY_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::CameraSidecarMeta> {
    std::size_t operator()(const quorvane::CameraSidecarMeta& m) const noexcept;
};
