// Each timeline lane keeps a picture of what it shows; after an edit, a scale change or a
// width change, what the lane puts on screen must be what it draws from scratch.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "quorvane_engine/models/music_track.h"
#include "test_support/test_support.h"
#include "timeline_test_support.h"
#include "vantlo/ui/widgets/timeline/camera_lane.h"
#include "vantlo/ui/widgets/timeline/cut_marker_strip.h"
#include "vantlo/ui/widgets/timeline/keystroke_timeline_lane.h"
#include "vantlo/ui/widgets/timeline/music_lane.h"
#include "vantlo/ui/widgets/timeline/time_ruler.h"
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::millis;

namespace {

// What the lane shows through its paint event (served from its picture where valid).
QImage onScreen(QWidget* lane) {
    // Pending layout and paint events are delivered first, so the lane has its final size before
    // that size is used for the image.
    QApplication::processEvents();
    QImage image(lane->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // DrawChildren alone leaves out the window background. Pixels the lane does not paint stay
    // transparent here as they do in drawnNow, and the two images can be compared exactly.
    lane->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// What the lane draws from scratch, bypassing its picture.
template <typename Lane>
QImage drawnNow(Lane* lane) {
    QImage image(lane->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // This is the lane's own render(QPainter, QRect), not QWidget::render, so no paint event runs.
    // Size, format and fill match onScreen, because QImage equality would fail on a difference in
    // any of them.
    lane->render(p, lane->rect());
    return image;
}

// Gathers lanes of different types behind one call signature, so the test can loop over them. The
// stored functions hold raw lane pointers, so a Lanes object must not be used after the timeline
// that owns those widgets is gone.
struct Lanes {
    // In each returned pair the first image is the one on screen and the second is the one drawn
    // from scratch.
    std::vector<std::pair<const char*, std::function<std::pair<QImage, QImage>()>>> all;

    explicit Lanes(EditorTimeline* t) {
        add("clips", t->clipLane());
        add("zoom", t->zoomLane());
        add("camera", t->cameraLane());
        add("keystrokes", t->keystrokeLane());
        add("music", t->musicLane());
        add("cut markers", t->cutMarkers());
        add("ruler", t->ruler());
    }
    template <typename Lane>
    void add(const char* name, Lane* lane) {
        // A fatal assertion returns from add alone, and the constructor goes on to the next lane.
        // The test therefore has to look at HasFatalFailure itself after building this.
        ASSERT_NE(lane, nullptr) << name;
        // Braces evaluate left to right: the screen image is taken before the fresh drawing, so
        // drawing from scratch cannot influence what the paint event showed.
        all.emplace_back(name, [lane] { return std::pair{onScreen(lane), drawnNow(lane)}; });
    }
};

// Regions share one rectangle, one level and a length of 1.5 s, so two calls differ just in the
// starts or the level that a test wants to change.
std::vector<quorvane::ZoomRegion> zoomsAt(std::initializer_list<std::int64_t> startsMs, double level) {
    std::vector<quorvane::ZoomRegion> out;
    for (std::int64_t ms : startsMs) {
        out.emplace_back(quorvane::Rect::fromLTWH(0.1, 0.1, 0.5, 0.5), millis(ms), millis(1500), level);
    }
    return out;
}

}  // namespace

TEST(TimelineLaneCache, EditsScaleAndWidthChangesRedrawEveryLanesPicture) {
    // The slices keep 4 s, 4.5 s and 2 s. The 500 ms missing at the first seam and the 1 s missing
    // at the tail give the cut marker lane trimmed markers as well as a plain seam.
    TimelineHarness h({trimmedSlice(0, 4000, 0, 4000), trimmedSlice(4000, 9000, 4500, 9000),
                       trimmedSlice(9000, 12'000, 9000, 11'000)});
    h.zoomRegions = zoomsAt({500, 6000}, 2);
    h.hasCamera = true;
    h.cameraRegions = {quorvane::CameraRegion(millis(2000), millis(3000), 0.8, 0.75, 0.2)};
    h.keystrokeLane = true;
    h.keystrokes = quorvane::KeystrokeRecording(
        {quorvane::KeystrokeEvent(1'000'000, "\u2318C"), quorvane::KeystrokeEvent(7'000'000, "\u2318\u21E74")});
    h.controller->setMusic(quorvane::MusicTrack("/nonexistent/bed.m4a", "Bed",
                                                quorvane::MusicTrack::Options{.sourceDuration = 60, .start = 1}));
    auto peaks = std::make_shared<std::vector<float>>(1200);
    // The peaks swing between 0.05 and 0.95, so a waveform drawn at a wrong offset or scale
    // differs visibly from the right one.
    for (std::size_t i = 0; i < peaks->size(); ++i) (*peaks)[i] = float(0.5 + 0.45 * std::sin(double(i) * 0.37));
    h.waveform = TimelineWaveform{peaks, 100};
    h.refresh();
    h.host.show();
    QApplication::processEvents();
    h.step(400);
    Lanes lanes(h.timeline);
    // Goes no further with a missing lane, since the comparisons below would silently skip it.
    if (::testing::Test::HasFatalFailure()) return;
    // The first change must meet pictures that already exist, or a lane that failed to renew its
    // picture would go unnoticed.
    for (auto& [name, pictures] : lanes.all) pictures();  // every picture drawn once

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // The changes build on one another in this order. The scroll comes after the scale of 3, which
    // makes the content wider than the view and gives setScrollOffset somewhere to go.
    const Change changes[] = {
        {"a trim", [&] { h.controller->setSliceTrimEnd(0, millis(3000), true); }},
        {"a zoom's level", [&] {
             h.zoomRegions = zoomsAt({500, 6000}, 3.5);
             h.refresh();
         }},
        {"a zoom moved", [&] {
             h.zoomRegions = zoomsAt({1500, 6000}, 3.5);
             h.refresh();
         }},
        {"the scale", [&] {
             h.scale = 3;
             h.refresh();
         }},
        {"the width", [&] { h.resize(760); }},
        {"the scroll", [&] { h.timeline->setScrollOffset(h.timeline->maxScrollOffset() / 2); }},
    };
    for (const Change& c : changes) {
        std::vector<QImage> before;
        // Taking the screen images again right before the change also leaves each lane with a
        // picture of the old state, which is the one that must not survive.
        for (auto& [name, pictures] : lanes.all) before.push_back(pictures().first);
        c.apply();
        h.step(400);  // every lane's motion settles
        bool anyChanged = false;
        for (std::size_t i = 0; i < lanes.all.size(); ++i) {
            const auto [shown, fresh] = lanes.all[i].second();
            EXPECT_EQ(shown, fresh) << lanes.all[i].first << " after " << c.what;
            // Images of different sizes count as different too, so a change of width registers
            // here even for a lane with little drawn in it.
            anyChanged = anyChanged || shown != before[i];
        }
        // Guards against an empty proof: if a change had no visible effect, an outdated picture
        // would still equal the fresh one.
        EXPECT_TRUE(anyChanged) << c.what << " changed no lane";
    }
    const QString dir = quorvane::testing::outputDir() + QStringLiteral("/timeline");
    // The two images saved from here on are for looking at. No expectation reads them.
    QDir().mkpath(dir);
    h.timeline->grab().save(dir + QStringLiteral("/lane-cache-after-changes.png"));
    h.timeline->setScrollOffset(0);
    h.step(400);
    h.timeline->grab().save(dir + QStringLiteral("/lane-cache-scrolled-to-start.png"));
}

// The keystroke bars and cut markers keep what a change of scale or width leaves alone (the
// shown groups' spans, the markers' keys): an edit arriving with such a change must still
// reach them. After each pair of changes, both lanes stand where a fresh layout puts them.
TEST(TimelineLaneCache, KeptLayoutsFollowEditsThatComeWithAScaleOrWidthChange) {
    TimelineHarness h({trimmedSlice(0, 4000, 0, 4000), trimmedSlice(4000, 9000, 4500, 9000),
                       trimmedSlice(9000, 12'000, 9000, 11'000)});
    h.keystrokeLane = true;
    // Takes milliseconds and stores microseconds. The labels rotate through three shortcuts, so
    // neighbouring presses differ and do not merge into one group: 1000, 3500 and 4200 ms give
    // three bars.
    const auto presses = [](std::initializer_list<std::int64_t> ms) {
        std::vector<quorvane::KeystrokeEvent> e;
        const char* const labels[] = {"\u2318C", "\u2318V", "\u2318\u21E74"};
        int i = 0;
        for (std::int64_t t : ms) e.emplace_back(t * 1000, labels[i++ % 3]);
        return quorvane::KeystrokeRecording(std::move(e));
    };
    h.keystrokes = presses({1000, 3500, 4200, 6000, 7000, 10'500});
    h.refresh();
    h.host.show();
    QApplication::processEvents();
    h.step(400);

    // A snapshot of both lanes reduced to plain values. The defaulted comparison is exact for the
    // doubles, so a kept layout has to give the same numbers as a new one, not merely close ones.
    struct Layout {
        std::vector<std::tuple<std::int64_t, double, double, bool, double>> keys;
        std::vector<std::tuple<QString, double, std::int64_t, double>> markers;
        bool operator==(const Layout&) const = default;
    };
    const auto shown = [&] {
        Layout l;
        for (const auto& b : h.timeline->keystrokeLane()->bars()) {
            l.keys.emplace_back(b.group.startMicros(), b.left, b.right, b.enabled, b.fittedWidth);
        }
        // Reads left, the place the layout assigned, and not shownLeft, which may still be gliding
        // towards it.
        for (const auto& m : h.timeline->cutMarkers()->markers()) {
            l.markers.emplace_back(m.item.key, m.item.idealX, m.item.trimmed.count(), m.left);
        }
        return l;
    };
    // Computes both layouts from the timeline's current parameters and axis with the free layout
    // functions. They take their whole input as arguments, so nothing a lane has kept can leak
    // into the expected result.
    const auto fresh = [&] {
        const auto& p = h.timeline->params();
        const TimeAxis axis = h.timeline->timeAxis();
        Layout l;
        for (const auto& b : keystrokeBarLayouts(p.keystrokes, p.keystrokeOverlay, p.clips, axis.pps,
                                                 axis.contentWidth)) {
            l.keys.emplace_back(b.group.startMicros(), b.left, b.right, b.enabled, b.fittedWidth);
        }
        const auto items = cutMarkerItems(p.clips, axis.pps);
        // The result runs parallel to items: lefts[i] belongs to items[i], which the loop below
        // relies on.
        const auto lefts = layoutCutMarkers(items, cutMarkerContentEnd(p.clips, axis.pps));
        for (std::size_t i = 0; i < items.size(); ++i) {
            l.markers.emplace_back(items[i].key, items[i].idealX, items[i].trimmed.count(), lefts[i]);
        }
        return l;
    };
    // Both must agree before the first change, or a later mismatch could not be blamed on that
    // change.
    ASSERT_EQ(shown(), fresh());

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"a trim with a new scale", [&] {
             // The missing time at the first seam grows from 500 ms to 1500 ms, so the marker's
             // trimmed amount changes along with its place.
             h.controller->setSliceTrimEnd(0, millis(3000));
             h.scale = 2;
             h.refresh();
         }},
        {"a hidden group with a new width", [&] {
             h.overlay = quorvane::KeystrokeOverlaySettings(quorvane::KeystrokeOverlaySettings::Fields{
                 .enabled = true, .showTimeline = true, .disabledKeys = {3'500'000}});
             h.timeline->resize(760, h.timeline->height());
             h.refresh();
         }},
        {"new presses with the old scale", [&] {
             // The scale returns to 1, where this test began. A layout remembered for that scale
             // would bring back the old presses unless the new recording also counts.
             h.keystrokes = presses({500, 2000, 5000, 8000});
             h.scale = 1;
             h.refresh();
         }},
        {"a head trim with the old width", [&] {
             // The press at 500 ms now lies in trimmed material and loses its bar, while the width
             // goes from 760 up to 1040.
             h.controller->setSliceTrimStart(0, millis(800));
             h.timeline->resize(1040, h.timeline->height());
             h.refresh();
         }},
    };
    for (const Change& c : changes) {
        const Layout before = shown();
        c.apply();
        h.step(400);
        const Layout after = shown();
        // Both lanes must have moved, otherwise the comparison with the fresh layout would also
        // pass for a change that never reached them.
        EXPECT_NE(after.keys, before.keys) << c.what << " moved no keystroke bar";
        EXPECT_NE(after.markers, before.markers) << c.what << " moved no cut marker";
        EXPECT_EQ(after, fresh()) << c.what;
    }
}
