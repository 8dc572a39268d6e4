#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/state/recording_settings.h"

namespace vantlo {

// recording_settings.json: one compact JSON object, replaced whole on each save.
class RecordingSettingsStore {
public:
    explicit RecordingSettingsStore(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }

    // The defaults when the file is missing or cannot be read (logged).
    QCoro::Task<app::RecordingSettings> load() const;
    // Through a temporary file and a rename; fails when the file cannot be written.
    QCoro::Task<void> save(app::RecordingSettings settings) const;

private:
    QString path_;
};

inline const toolkit::Provider<RecordingSettingsStore> recordingSettingsStoreProvider{"recordingSettingsStoreProvider"};

}  // namespace vantlo
