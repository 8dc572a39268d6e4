#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "quorvane_engine/utils/json_util.h"

namespace vantlo {

// One capture that started and has not been finished cleanly.
class SessionMarker {
public:
    struct Fields {
        QString id;  // the start instant in Unix milliseconds, as decimal text
        QString videoPath;
        QString cursorNdjsonPath;
        QDateTime startedAt;  // UTC
        int width = 0;
        int height = 0;
        int fps = 0;
        bool isDeviceCapture = false;
        std::optional<QString> cameraDeviceLabel;

        bool operator==(const Fields&) const = default;
    };

    explicit SessionMarker(Fields f) : f_(std::move(f)) {}

    const QString& id() const { return f_.id; }
    const QString& videoPath() const { return f_.videoPath; }
    const QString& cursorNdjsonPath() const { return f_.cursorNdjsonPath; }
    const QDateTime& startedAt() const { return f_.startedAt; }
    int width() const { return f_.width; }
    int height() const { return f_.height; }
    int fps() const { return f_.fps; }
    bool isDeviceCapture() const { return f_.isDeviceCapture; }
    const std::optional<QString>& cameraDeviceLabel() const { return f_.cameraDeviceLabel; }

    // Keys in a fixed order; "cameraDeviceLabel" always written, null when none.
    quorvane::Json toJson() const;
    // Throws std::runtime_error on a missing required key or a value of the wrong type.
    static SessionMarker fromJson(const quorvane::Json& json);

    bool operator==(const SessionMarker&) const = default;

private:
    Fields f_;
};

}  // namespace vantlo
