/*
 * Plays a recorded session with clicks in the corners through the scene pass, frame by frame, and
 * measures where the view is centred on the video. One test compares those centres with the
 * precomputed focal track at three frame rates; the other checks that the cursor and the clicks
 * are in view. Both use the same sequence: build a region, step a fresh builder through it in time
 * order, then turn each focal point into the centre a viewer is shown. Distances are in source
 * pixels, times in microseconds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/tests/focal_session.h"
#include "quorvane_engine/tests/human_session_fixture.h"

using namespace quorvane;

namespace {

const QSizeF source = quorvane::testing::FocalSession::source;

double dist(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

struct Session : quorvane::testing::FocalSession {
    Session() : FocalSession(quorvane::testing::cornerClickSession()) {}
};

// One played frame: the centre shown after the transform has clamped it, and the scale in force at
// that moment, which during a ramp differs from the region's level.
struct Frame {
    Duration t;
    QPointF shown;
    double zoom;
    QPointF cursor;  // clamped to the video: no camera shows the spring's overshoot past its edge
};

// Steps one new builder through the region in time order, with the end excluded. Each time is
// computed from k, so rounding does not add up: at 144 Hz the steps fall at 6944, 13889 and so on,
// and k = 144 lands on exactly one second.
std::vector<Frame> play(const Session& s, const ZoomRegion& region, double stepUs) {
    ScenePassBuilder builder;
    const ScenePassInputs in = s.pass(region);
    std::vector<Frame> frames;
    for (std::int64_t k = 0;; ++k) {
        const Duration t = region.startTime() + Duration(std::llround(static_cast<double>(k) * stepUs));
        if (t >= region.endTime()) {
            break;
        }
        const ScenePass p = builder.build(in, t);
        // A frame without zoom or cursor ends the run, so the result can be shorter than the
        // region.
        if (!p.zoom || !p.cursor) {
            break;
        }
        Frame f{t, {}, 1.0, clampToVideoSize(p.cursor->position, source)};
        f.shown = s.shownCentre(region, t, p.zoom->focalPoint, &f.zoom);
        frames.push_back(f);
    }
    return frames;
}

ZoomRegion regionFor(FollowMode mode, double level) {
    return ZoomRegion(Rect::fromLTWH(0, 0, 1280, 720), millis(300), millis(6000), level,
                      {.followCursor = true, .followMode = mode});
}

constexpr FollowMode modes[] = {FollowMode::smart, FollowMode::bounded, FollowMode::centered};

}  // namespace

// After clicks in the corners, where the drawn cursor's spring overshoots the video's edge,
// a 30 fps export and 60 and 144 Hz previews show what the precomputed focal track shows.
TEST(FocalCornerClicks, EveryFrameRateShowsTheFocalTrack) {
    const Session s;
    for (const FollowMode mode : modes) {
        for (const double level : {1.5, 2.0}) {
            const ZoomRegion region = regionFor(mode, level);
            // The track does not depend on the frame rate, so one is built per mode and level and
            // compared with all three rates.
            const auto track = DeterministicFocalTrack::build(s.track(region));
            for (const double fps : {30.0, 60.0, 144.0}) {
                double worst = 0;
                Duration worstAt{0};
                for (const Frame& f : play(s, region, 1e6 / fps)) {
                    // Both focal points go through the same transform, so a difference that its
                    // clamping hides from the viewer does not count.
                    const double d = dist(f.shown, s.shownCentre(region, f.t, track->focalAt(f.t)));
                    if (d > worst) {
                        worst = d;
                        worstAt = f.t;
                    }
                }
                EXPECT_LE(worst, 2.0) << followModeNames.name(mode) << " at " << level << "x, " << fps
                                      << " fps, worst at " << worstAt.count() << " µs";
            }
        }
    }
}

// While the zoom follows, the cursor is in view; where a throw outruns the camera's pan
// limit, the view closes in on it at a good share of that limit, never waiting for the
// next click elsewhere. Every click is in view when it happens.
TEST(FocalCornerClicks, TheCursorStaysInViewWhileFollowing) {
    const Session s;
    const MotionTuning tuning;
    // Ramp lengths in microseconds, taken from one region and used for all the modes and levels
    // below.
    const auto [enter, exit] = regionFor(FollowMode::smart, 2.0).resolvedRampsUs(s.screen.rampDurationScale());
    const auto index = s.recording->eventIndex();
    for (const FollowMode mode : modes) {
        for (const double level : {1.5, 2.0}) {
            const ZoomRegion region = regionFor(mode, level);
            const QSizeF view = s.framing.visibleViewportSizeInSource(level);
            // The pan limit for one 60 Hz frame, 1.5 view widths a second: a view 1280 wide may
            // move 1.5 * 1280 / 60 = 32 pixels.
            const double maxStep = 1.5 * view.width() / 60.0;
            const std::vector<Frame> frames = play(s, region, 1e6 / 60.0);
            for (std::size_t i = 1; i < frames.size(); ++i) {
                const Frame& f = frames[i];
                const std::int64_t since = (f.t - region.startTime()).count();
                // Frames inside the ramps are left out, because the view size above holds for the
                // full level.
                if (since <= enter || since >= region.duration().count() - exit) {
                    continue;
                }
                // How far the cursor lies outside the view on each axis, 0 when inside. With a
                // view 960 wide, a cursor 500 from the centre is 500 - 480 = 20 outside.
                const QPointF off(std::max(0.0, std::abs(f.cursor.x() - f.shown.x()) - view.width() / 2),
                                  std::max(0.0, std::abs(f.cursor.y() - f.shown.y()) - view.height() / 2));
                if (std::hypot(off.x(), off.y()) <= 2.0) {
                    continue;
                }
                const QPointF towards = f.cursor - frames[i - 1].shown;
                // The part of this frame's movement that points at the cursor; sideways movement
                // adds nothing. It must reach the smaller of 30% of the limit and 5% of the
                // distance outside: with a limit of 32 and a cursor 100 outside, that is min(9.6,
                // 5) = 5.
                const double closing =
                    QPointF::dotProduct(f.shown - frames[i - 1].shown, towards) / std::hypot(towards.x(), towards.y());
                // (A spring slows down as it arrives: the last stretch closes in proportionally.)
                EXPECT_GE(closing, std::min(0.3 * maxStep, 0.05 * std::hypot(off.x(), off.y())))
                    << followModeNames.name(mode) << " at " << level << "x: cursor (" << f.cursor.x() << ", "
                    << f.cursor.y() << ") out of view at " << f.t.count() << " µs, view centred on (" << f.shown.x()
                    << ", " << f.shown.y() << ")";
            }
            // Clicks are checked during the ramps too, which is why the frame's own zoom is used
            // here.
            for (const std::int64_t press : index->pressTimes()) {
                // The first frame at or after the press. The ASSERT below stops the test if there
                // is none, before the iterator is read.
                const auto frame = std::find_if(frames.begin(), frames.end(),
                                                [&](const Frame& f) { return f.t.count() >= press; });
                ASSERT_NE(frame, frames.end());
                const QPointF at = index->lastClickAtOrBefore(press)->position;
                // Asks which centre would keep the click in view with no margin. If that is less
                // than 2 pixels from the shown one, the click was visible already.
                const QPointF needed = s.framing.clampFocalKeepCursorInView(frame->shown, at, frame->zoom, 0.0);
                EXPECT_LT(dist(needed, frame->shown), 2.0)
                    << followModeNames.name(mode) << " at " << level << "x: the click at " << press
                    << " µs is out of view";
            }
        }
    }
}
