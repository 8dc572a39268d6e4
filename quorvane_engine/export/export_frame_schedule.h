#pragma once

#include <QSize>
#include <QSizeF>

#include <cstdint>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// Which source frames an export decodes and sends, on the grid of the export frame rate:
// source frame i is at i × 1 s ÷ fps. Only the span the edit shows is decoded, from one frame
// step before the first kept start to one after the last kept end (capped by the source).
struct ExportFrameSchedule {
    int fps = 30;
    Duration frameStep{0};             // one frame, rounded up (33,334 µs at 30 fps)
    std::int64_t firstFrameIndex = 0;  // the first source frame decoded
    Duration decodeStart{0};
    Duration decodeEnd{0};

    // Throws std::invalid_argument for an fps below 1.
    static ExportFrameSchedule plan(const SourceOrderedClipList& clips, int fps, Duration sourceDuration);

    Duration sourceTime(std::int64_t index) const { return Duration(index * 1'000'000 / fps); }
    // Where the compositor is advanced to before the first decoded frame (when there is one).
    Duration warmUpTime() const { return sourceTime(firstFrameIndex - 1); }
};

// The size the recording is decoded at: no larger than the output needs of it, the deepest
// zoom included (the source size itself under a device frame).
QSize recommendedVideoDecodeSize(bool noDeviceFrame, QSizeF canvas, QSizeF outputSize, QSizeF sourceSize,
                                 double largestZoom);
// The camera no larger than its largest overlay needs, with 25 % headroom.
QSize recommendedCameraDecodeSize(QSizeF outputSize, QSizeF cameraSize, double largestRegionSize, double pixelAspect);
// Each side scaled, even, at least 2 and never above the side itself (sides of 1 or less stay).
QSize evenScaledSize(QSizeF size, double factor);

// The project as exported: one slice over the whole source when it has none (1 ms when the
// duration is unknown).
EditorProjectState ensureSlices(const EditorProjectState& project, Duration sourceDuration);
// The project with no slice past the picture's end: a slice running over it ends there, one
// left with less than the shortest trim is dropped. Sound past the picture is not exported:
// the recording is as long as what it shows. An unknown end (0 or less) changes nothing.
EditorProjectState fitSlicesToPicture(const EditorProjectState& project, Duration pictureEnd);
// Seconds of edited output: each slice's kept span over its speed.
double slicedOutputSeconds(const SourceOrderedClipList& clips);

}  // namespace quorvane
