/*
 * Works out which span of the source an export decodes and at what size, and adapts the edit to
 * the source it is cut from. ensureSlices and fitSlicesToPicture shape the slice list, plan turns
 * such a list into a frame grid and a time window, and slicedOutputSeconds measures its edited
 * length. The two size functions each reduce their inputs to a factor from 0 to 1 and leave the
 * rounding to evenScaledSize. Each function works on its arguments alone.
 */
#include "quorvane_engine/export/export_frame_schedule.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvane {

ExportFrameSchedule ExportFrameSchedule::plan(const SourceOrderedClipList& clips, int fps, Duration sourceDuration) {
    if (fps < 1) {
        throw std::invalid_argument("ExportFrameSchedule: fps must be at least 1");
    }
    ExportFrameSchedule s;
    s.fps = fps;
    // Integer division rounded up: 60 fps gives 16,667 µs, while 25 fps stays exactly 40,000.
    s.frameStep = Duration((fps + 999'999) / fps);
    Duration firstTrim{0};
    Duration lastTrim{0};
    if (!clips.empty()) {
        firstTrim = clips[0].trimStart();
        lastTrim = clips[0].trimEnd();
        // Both ends are searched over all slices, so one that reaches past a later slice still
        // widens the window.
        for (const ClipSlice& c : clips) {
            firstTrim = std::min(firstTrim, c.trimStart());
            lastTrim = std::max(lastTrim, c.trimEnd());
        }
    }
    // Rounds down to a grid frame, and never below 0. A first trim at 1 s and 30 fps: (1,000,000 −
    // 33,334) × 30 / 1,000,000 gives frame 28, so decoding starts at 933,333 µs.
    s.firstFrameIndex = std::int64_t(fps) * std::max(Duration(0), firstTrim - s.frameStep).count() / 1'000'000;
    s.decodeStart = s.sourceTime(s.firstFrameIndex);
    const Duration wanted = lastTrim + s.frameStep;
    s.decodeEnd = (sourceDuration > Duration(0) && sourceDuration < wanted) ? sourceDuration : wanted;
    return s;
}

QSize evenScaledSize(QSizeF size, double factor) {
    const auto side = [factor](double v) {
        const int d = int(v);
        if (d <= 1) {
            return d;
        }
        // 1080 × 0.33 = 356.4 rounds up to 358. An odd 1081 at factor 1 would become 1082, above
        // the source, so it drops to 1080.
        int e = int(2.0 * std::ceil(v * factor / 2.0));
        if (e > d) {
            e = d % 2 == 1 ? d - 1 : d;
        }
        return std::max(e, 2);
    };
    return QSize(side(size.width()), side(size.height()));
}

QSize recommendedVideoDecodeSize(bool noDeviceFrame, QSizeF canvas, QSizeF outputSize, QSizeF sourceSize,
                                 double largestZoom) {
    if (!noDeviceFrame || !(sourceSize.width() > 0) || !(sourceSize.height() > 0) || !(canvas.width() > 0) ||
        !(canvas.height() > 0)) {
        return QSize(int(sourceSize.width()), int(sourceSize.height()));
    }
    const double fx = std::clamp(outputSize.width() / canvas.width(), 0.0, 1.0);
    const double fy = std::clamp(outputSize.height() / canvas.height(), 0.0, 1.0);
    // Zooming in needs more source detail: an output half the canvas size gives 0.5, a zoom of 1.5
    // raises it to 0.75, and from a zoom of 2 the full source size is used.
    const double factor = std::clamp(std::min(fx, fy) * std::max(1.0, largestZoom), 0.0, 1.0);
    return evenScaledSize(sourceSize, factor);
}

QSize recommendedCameraDecodeSize(QSizeF outputSize, QSizeF cameraSize, double largestRegionSize, double pixelAspect) {
    if (!(cameraSize.width() > 0) || !(cameraSize.height() > 0) || !(largestRegionSize > 0) || !(pixelAspect > 0)) {
        return QSize(int(cameraSize.width()), int(cameraSize.height()));
    }
    // The region size is a share of the output width. Output 1920, region 0.25, aspect 1 and a
    // 1280×720 camera need 0.375 of the width but 0.667 of the height; the larger one, × 1.25,
    // gives 0.833.
    const double neededWidth = outputSize.width() * largestRegionSize / cameraSize.width();
    const double neededHeight = outputSize.width() * largestRegionSize / pixelAspect / cameraSize.height();
    const double factor = std::clamp(std::max(neededWidth, neededHeight) * 1.25, 0.0, 1.0);
    return evenScaledSize(cameraSize, factor);
}

EditorProjectState ensureSlices(const EditorProjectState& project, Duration sourceDuration) {
    if (!project.timeline().clips().empty()) {
        return project;
    }
    const Duration end = sourceDuration > Duration(0) ? sourceDuration : millis(1);
    return project.copyWith(
        {.timeline = project.timeline().copyWith({.clips = std::vector<ClipSlice>{ClipSlice(Duration(0), end)}})});
}

EditorProjectState fitSlicesToPicture(const EditorProjectState& project, Duration pictureEnd) {
    const SourceOrderedClipList& clips = project.timeline().clips();
    if (pictureEnd <= Duration(0)) {
        return project;
    }
    bool changed = false;
    std::vector<ClipSlice> kept;
    kept.reserve(clips.size());
    for (const ClipSlice& c : clips) {
        if (c.trimEnd() <= pictureEnd) {
            kept.push_back(c);
            continue;
        }
        changed = true;
        // A slice starting after the picture's end has a negative span here and is dropped too, so
        // the list can end up empty.
        if (pictureEnd - c.trimStart() >= ClipSlice::minTrimSpan) {
            kept.push_back(
                c.copyWith({.cutEnd = std::min(c.cutEnd(), pictureEnd), .trimEnd = std::min(c.trimEnd(), pictureEnd)}));
        }
    }
    if (!changed) {
        return project;
    }
    return project.copyWith({.timeline = project.timeline().copyWith({.clips = std::move(kept)})});
}

double slicedOutputSeconds(const SourceOrderedClipList& clips) {
    double total = 0.0;
    for (const ClipSlice& c : clips) {
        // A speed of 0 or less adds nothing instead of dividing by it; 4 s at speed 2 adds 2 s.
        if (c.playbackSpeed() > 0) {
            total += double((c.trimEnd() - c.trimStart()).count()) / 1e6 / c.playbackSpeed();
        }
    }
    return total;
}

}  // namespace quorvane
