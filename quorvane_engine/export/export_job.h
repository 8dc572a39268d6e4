#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "quorvane_engine/export/export_settings.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/motion_tuning.h"

namespace quorvane {

// What one export is asked to make, as the MP4 and the GIF pipelines both take it.
struct ExportJob {
    QString videoPath;
    QString outputPath;
    RecordingMetadata metadata;
    std::optional<CursorRecording> cursorRecording;
    EditorProjectState project;
    ExportSettings settings;
    std::shared_ptr<const DeviceFrameCatalog> deviceFrameCatalog;
    std::shared_ptr<const MotionTuning> motionTuning;
};

}  // namespace quorvane
