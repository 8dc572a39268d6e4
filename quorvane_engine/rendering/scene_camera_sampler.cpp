/*
 * Computes where the zoom camera stands at a given source time from the inputs it was built with,
 * keeping no position from one call to the next. sampleAt picks the active region, focusOf finds
 * the point that region aims at, and ZoomTransformer turns both into a matrix, from which the zoom
 * and the clamped focal point are taken. sampleFunction packs the same lookup for the motion blur
 * controller, which asks for a frame's time and for earlier ones.
 */
#include "quorvane_engine/rendering/scene_camera_sampler.h"

#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/follow_strategy.h"
#include "quorvane_engine/rendering/scene_pass_builder.h"
#include "quorvane_engine/rendering/zoom_transformer.h"

namespace quorvane {

namespace {

QPointF centreOf(const QSizeF& size) { return {size.width() / 2.0, size.height() / 2.0}; }

}  // namespace

// framing_ reads in_ and not the moved-from parameter; this works because in_ is declared first in
// the class and is therefore initialised first.
SceneCameraSampler::SceneCameraSampler(Inputs inputs)
    : in_(std::move(inputs)), framing_(in_.framing ? *in_.framing : ZoomFraming::identity(in_.sourceSize)) {}

SceneCameraSampler::RegionFocus SceneCameraSampler::focusOf(const ZoomRegion& region, Duration t) const {
    if (!region.followCursor()) {
        return {region.rect().center(), std::nullopt, std::nullopt};
    }
    // A track needs both the cache and a recording. Without them the aim falls back to the
    // recorded cursor, and then to the region's own focal point.
    if (in_.focalTracks && in_.recording) {
        const FocalTrackInputs key{.clips = in_.clips,
                                   .cursorAnimationConfig = in_.cursorAnimationConfig,
                                   .cursorDelay = in_.cursorDelay,
                                   .cursorLoopEnd = in_.cursorLoopEnd,
                                   .cursorPostProcess = in_.cursorPostProcess,
                                   .rampDurationScale = in_.screenAnimation.rampDurationScale(),
                                   .recording = in_.recording,
                                   .fps = in_.fps,
                                   .framing = framing_,
                                   .region = region,
                                   .rampCurve = in_.screenAnimation.rampCurve(),
                                   .tuning = in_.tuning,
                                   .sourceSize = in_.sourceSize};
        const auto track = in_.focalTracks->getAnswering(key, t);
        return {track->focalAt(t), track->orientationFocalAt(t), track->exitOrientationFocalAt(t)};
    }
    // The camera lags the recorded cursor by the cursor delay, as the drawn cursor does.
    if (in_.recording) {
        // With a delay of 100 ms, the camera at 2.0 s aims at the cursor recorded at 1.9 s.
        if (const auto p = cursorAtFiltered(*in_.recording, t - in_.cursorDelay, in_.cursorPostProcess,
                                            in_.cursorLoopEnd)) {
            return {clampToVideoSize(QPointF(p->x(), p->y()), in_.sourceSize), std::nullopt, std::nullopt};
        }
    }
    return {baseFocalOf(region, in_.sourceSize), std::nullopt, std::nullopt};
}

SceneCameraSample SceneCameraSampler::sampleAt(Duration t) const {
    SceneCameraSample sample;
    sample.t = t;
    sample.canvasCenter = centreOf(framing_.canvasSize());
    // Looking back from a frame near the start can give a negative time. It counts as outside
    // every region, so the sample keeps zoom 1 and the identity matrix.
    const ZoomRegion* region = t < Duration(0) ? nullptr : ZoomRegion::activeAt(t, in_.zoomRegions);
    if (region == nullptr) {
        sample.focalPoint = centreOf(in_.sourceSize);
        return sample;
    }
    const RegionFocus focus = focusOf(*region, t);
    const ZoomTransformer::Options options{
        .focalPoint = focus.focal,
        .exitOrientationFocalPoint = focus.exitOrientation,
        .orientationFocalPoint = focus.orientation,
        .framing = framing_,
        .rampCurve = ZoomTransformer::rampCurveFor(*region, in_.screenAnimation.rampCurve()),
        .rampDurationScale = in_.screenAnimation.rampDurationScale(),
    };
    sample.transform = ZoomTransformer().getTransform(t, in_.sourceSize, *region, options);
    // The zoom reached at t, partway through a ramp included, must be known before the focal point
    // can be clamped for it.
    sample.zoom = sample.transform(0, 0);
    sample.focalPoint = framing_.clampFocal(focus.focal, sample.zoom);
    return sample;
}

SceneMotionBlurController::SampleFunction SceneCameraSampler::sampleFunction() const {
    // The lambda owns its sampler, so it may outlive this object, and copies of the function share
    // that sampler instead of duplicating regions and clips.
    return [self = std::make_shared<const SceneCameraSampler>(*this)](Duration t) { return self->sampleAt(t); };
}

}  // namespace quorvane
