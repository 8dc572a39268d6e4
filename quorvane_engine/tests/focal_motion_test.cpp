#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/tests/focal_session.h"
#include "quorvane_engine/tests/human_session_fixture.h"

using namespace quorvane;

namespace {

double dist(const QPointF& a, const QPointF& b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

struct Session : quorvane::testing::FocalSession {
    Session() : FocalSession(quorvane::testing::humanSession()) {}
};

struct Frame {
    Duration t;
    QPointF focal;
    std::optional<QPointF> cursor;
};

// A fresh builder stepped through the region every `stepUs` (fractional steps rounded to
// whole microseconds, as a 60 or 144 Hz clock gives them).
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
        if (!p.zoom) {
            break;
        }
        frames.push_back({t, p.zoom->focalPoint,
                          p.cursor ? std::optional<QPointF>(p.cursor->position) : std::nullopt});
    }
    return frames;
}


}  // namespace

// The camera does not depend on how often it is asked: the 16 ms focal track, a 30 fps
// export and 60 and 144 Hz previews frame every time alike.
TEST(FocalFrameRate, TrackExportAndPreviewsAgreeAtCommonTimes) {
    const Session s;
    for (const FollowMode mode : {FollowMode::smart, FollowMode::bounded, FollowMode::centered}) {
        const ZoomRegion region(Rect::fromLTWH(0, 0, 1280, 720), millis(300), millis(8800), 1.5,
                                {.followCursor = true, .followMode = mode});
        const auto track = DeterministicFocalTrack::build(s.track(region));
        for (const double step : {16'000.0, 50'000.0 / 3.0, 100'000.0 / 3.0, 1e6 / 144.0}) {
            double worst = 0;
            Duration worstAt{0};
            for (const Frame& f : play(s, region, step)) {
                const double d =
                    dist(s.shownCentre(region, f.t, f.focal), s.shownCentre(region, f.t, track->focalAt(f.t)));
                if (d > worst) {
                    worst = d;
                    worstAt = f.t;
                }
            }
            EXPECT_LE(worst, 2.0) << followModeNames.name(mode) << ", step " << step << " µs, worst at "
                                  << worstAt.count() << " µs";
        }
    }
}
// Clicks in a corner and on the bottom row, at the edges of the video, are on screen when
// they happen: the press point and the drawn cursor lie inside the shown view (with the
// keep-in-view margin where the video's edge allows it), and the view never whips there.
// The shorter zoom ends while the last corner click happens, during its zoom-out.
TEST(FocalFrameRate, EdgeClicksAreInViewWhenTheyHappen) {
    const Session s;
    const MotionTuning tuning;
    const struct {
        Duration at;
        QPointF where;
    } presses[] = {{millis(2750), {1905, 12}}, {millis(4100), {700, 1068}}, {millis(5450), {10, 10}}};
    for (const auto& [mode, length] : {std::pair{FollowMode::smart, 8800}, std::pair{FollowMode::bounded, 8800},
                                       std::pair{FollowMode::centered, 8800}, std::pair{FollowMode::smart, 5700}}) {
        const ZoomRegion region(Rect::fromLTWH(0, 0, 1280, 720), millis(300), millis(length), 1.5,
                                {.followCursor = true, .followMode = mode});
        const QSizeF view = s.framing.visibleViewportSizeInSource(1.5);
        // 1.5 view widths a second, one 60 Hz frame's worth, with rounding to spare.
        const double maxStep = 1.5 * view.width() / 60.0 + 1.0;
        std::optional<QPointF> before;
        double fastest = 0;
        for (const Frame& f : play(s, region, 50'000.0 / 3.0)) {
            double zoom = 1.0;
            const QPointF shown = s.shownCentre(region, f.t, f.focal, &zoom);
            if (before) {
                fastest = std::max(fastest, dist(shown, *before));
            }
            before = shown;
            for (const auto& press : presses) {
                if (f.t < press.at || f.t >= press.at + millis(17)) {
                    continue;
                }
                for (const QPointF p : {press.where, *f.cursor}) {
                    const QPointF needed =
                        s.framing.clampFocalKeepCursorInView(shown, p, zoom, tuning.keepInViewEdgeMargin());
                    EXPECT_LT(dist(needed, shown), 0.5)
                        << followModeNames.name(mode) << ": (" << p.x() << ", " << p.y() << ") out of view at "
                        << f.t.count() << " µs, view centred on (" << shown.x() << ", " << shown.y() << ")";
                }
            }
        }
        EXPECT_LE(fastest, maxStep) << followModeNames.name(mode);
    }
}
