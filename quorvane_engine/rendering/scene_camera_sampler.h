#pragma once

#include <QPointF>
#include <QSizeF>

#include <memory>
#include <optional>
#include <vector>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/cursor_animation_config.h"
#include "quorvane_engine/models/cursor_post_process.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/screen_animation_config.h"
#include "quorvane_engine/models/zoom_region.h"
#include "quorvane_engine/rendering/deterministic_focal_track.h"
#include "quorvane_engine/rendering/scene_motion_blur_signal.h"
#include "quorvane_engine/rendering/zoom_framing.h"
#include "quorvane_engine/state/motion_tuning.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// The zoom camera at any source time, as the scene blur of the export and the preview
// samples it. Unlike the scene pass it keeps no motion state, so the blur may look back
// at earlier times without disturbing the frame's own springs: a region that follows the
// cursor reads its precomputed focal track, or without one the cursor itself.
class SceneCameraSampler {
public:
    struct Inputs {
        std::vector<ZoomRegion> zoomRegions;  // the project's active zoom regions
        QSizeF sourceSize;
        // Default: the identity framing of the source size.
        std::optional<ZoomFraming> framing;
        ScreenAnimationConfig screenAnimation;
        // Null without cursor data: regions that follow the cursor then aim at the video centre.
        std::shared_ptr<const CursorRecording> recording;
        CursorPostProcess cursorPostProcess;
        Duration cursorDelay{0};
        std::optional<Duration> cursorLoopEnd;
        // The owner's focal tracks; null when the caller draws follow regions without one.
        // The remaining fields are the tracks' key, as the owner passes them for its frames.
        std::shared_ptr<DeterministicFocalTrackCache> focalTracks;
        SourceOrderedClipList clips;
        CursorAnimationConfig cursorAnimationConfig;
        int fps = 60;
        std::shared_ptr<const MotionTuning> tuning = MotionTuning::defaults();
    };

    explicit SceneCameraSampler(Inputs inputs);

    SceneCameraSample sampleAt(Duration t) const;

    // A function over a shared copy of this sampler.
    SceneMotionBlurController::SampleFunction sampleFunction() const;

private:
    struct RegionFocus {
        QPointF focal;
        std::optional<QPointF> orientation;
        std::optional<QPointF> exitOrientation;
    };
    RegionFocus focusOf(const ZoomRegion& region, Duration t) const;

    Inputs in_;
    ZoomFraming framing_;
};

}  // namespace quorvane
