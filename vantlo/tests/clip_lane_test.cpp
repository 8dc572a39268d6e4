/*
 * These tests drive a timeline lane and its slice bars with a fake clock and synthetic mouse
 * events, then check text, geometry, opacity, paint order and the callbacks sent. A fixture owns
 * the lane and writes callbacks into one list of strings, so a test can compare both their content
 * and their order. The fixture does not feed reported changes back: a selection or trim takes
 * effect when a test edits the params and calls setParams again. Animated values need the clock
 * moved before they are read. Free functions for ticks, waveform shapes and ghost widths are
 * tested directly, without a lane.
 */
#include <cmath>

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>

#include <gtest/gtest.h>

#include "timeline_test_support.h"
#include "vantlo/ui/widgets/timeline/clip_lane.h"
#include "vantlo/ui/widgets/timeline/slice_bar.h"
#include "vantlo/ui/widgets/timeline/timeline_waveform.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::Duration;
using quorvane::millis;

namespace {

// A lane on its own, recording what it reports.
struct LaneFixture {
    // Must stay above the lane: members are built in declaration order, and the lane's initializer
    // reads this pointer.
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    ClipLane lane{clock};
    std::vector<std::string> calls;
    ClipLane::Params params;

    // The callbacks capture this, so a fixture must stay where it was built; a copy or a move
    // would leave them writing to the old object. They are set before setParams hands the params
    // over. pps is the scale in pixels per second of edited time.
    LaneFixture(std::vector<ClipSlice> clips, double pps, std::optional<int> selected = std::nullopt) {
        params.clips = quorvane::SourceOrderedClipList(std::move(clips));
        params.selectedIndex = selected;
        params.axis = TimeAxis{pps, 5000, 0};
        params.onSelected = [this](std::optional<int> i) {
            // An empty index means the selection was cleared, and is logged as "select none".
            calls.push_back("select " + (i ? std::to_string(*i) : std::string("none")));
        };
        params.onTrimStart = [this](int i, Duration t) {
            // The count is in microseconds, so a trim at 4.52 s is logged as 4520000.
            calls.push_back("trimStart " + std::to_string(i) + " " + std::to_string(t.count()));
        };
        params.onTrimEnd = [this](int i, Duration t) {
            calls.push_back("trimEnd " + std::to_string(i) + " " + std::to_string(t.count()));
        };
        params.onTrimDrag = [this](std::optional<TrimDragInfo> info) {
            // An empty info marks the end of the drag; otherwise the side appears in its toString
            // form, as in "drag 0 TrimSide.left".
            calls.push_back(info ? "drag " + std::to_string(info->index) + " " + toString(info->side) : "drag end");
        };
        params.hasMicrophoneAudio = true;
        lane.resize(2000, ClipLane::laneHeight);
        lane.setParams(params);
    }
    // The clock moves first, so that the animation pass already sees the new time.
    void step(int ms) {
        clock->advance(std::chrono::milliseconds(ms));
        lane.advanceAnimations();
    }
    // Looks for a layer by its key, so the tests can ask what a bar would draw without comparing
    // pixels.
    bool hasItem(int i, const char* key) const {
        for (const SliceLayer& l : lane.items(i)) {
            if (l.key == QLatin1String(key)) return true;
        }
        return false;
    }
};

}  // namespace

TEST(SliceBar, TextsOfLengthsSpeedsAndHiddenTime) {
    // Lengths are in microseconds. The unrounded length picks the format: 9.96 s is below ten and
    // keeps a decimal, giving "10.0s", while 10.4 s drops it and gives "10s".
    const std::pair<std::int64_t, const char*> lengths[] = {
        {9'960'000, "10.0s"}, {10'400'000, "10s"}, {3'420'000, "3.4s"}, {12'400'000, "12s"}, {0, "0.0s"}};
    for (const auto& [us, text] : lengths) {
        EXPECT_EQ(sliceDurationText(Duration(us)).toStdString(), text) << us;
    }
    // A speed of zero or below has no meaning for playback and reads as 1x.
    const std::pair<double, const char*> speeds[] = {{1, "1x"}, {2, "2x"}, {1.5, "1.5x"}, {0.5, "0.5x"}, {0, "1x"}, {-3, "1x"}};
    for (const auto& [speed, text] : speeds) {
        EXPECT_EQ(sliceSpeedText(speed).toStdString(), text) << speed;
    }
    EXPECT_EQ(hiddenSecondsText(millis(3000)).toStdString(), "3.0s");
    EXPECT_EQ(hiddenSecondsText(millis(2500)).toStdString(), "2.5s");
    EXPECT_EQ(toString(TrimSide::left), "TrimSide.left");
    EXPECT_EQ(toString(TrimSide::right), "TrimSide.right");
}

TEST(ClipLane, WhatABarShowsAtEachWidth) {
    // At 100 px/s one second is 100 px: each slice's edited length sets its width.
    struct Case {
        std::int64_t lengthMs;
        bool label, caption, ticks, pills;
    };
    // The rows come in pairs on either side of a limit: pills need 32 px, ticks 48, the label 80
    // and the caption 140. For example 790 ms is 79 px and has no label, while 800 ms is 80 px and
    // has one.
    const Case cases[] = {
        {790, false, false, true, true},  {800, true, false, true, true},   {1400, true, true, true, true},
        {1390, true, false, true, true},  {470, false, false, false, true}, {480, false, false, true, true},
        {310, false, false, false, false}, {320, false, false, false, true},
    };
    for (const Case& c : cases) {
        LaneFixture f({ClipSlice(Duration(0), millis(c.lengthMs))}, 100);
        ASSERT_DOUBLE_EQ(f.lane.bar(0).renderWidth(f.lane.nowMs()), c.lengthMs / 10.0);
        // Half the width is the middle of the bar, and 27 is its vertical centre, since a slice
        // starts at y 4 and is 46 high. The pointer has to be over the bar for the pills to be
        // expected.
        sendMouse(&f.lane, QEvent::MouseMove, QPointF(c.lengthMs / 20.0, 27), Qt::NoButton);
        f.step(200);
        EXPECT_EQ(f.hasItem(0, "slice-bar-label"), c.label) << c.lengthMs;
        EXPECT_EQ(f.hasItem(0, "slice-bar-caption"), c.caption) << c.lengthMs;
        EXPECT_EQ(f.hasItem(0, "slice-bar-ticks"), c.ticks) << c.lengthMs;
        EXPECT_EQ(f.hasItem(0, "slice-bar-hover-pill-left"), c.pills) << c.lengthMs;
        EXPECT_EQ(f.hasItem(0, "slice-bar-hover-pill-right"), c.pills) << c.lengthMs;
        EXPECT_TRUE(f.hasItem(0, "clip-lane-slice-0"));
    }
}

TEST(SliceBar, DimBandsScissorsAndSeconds) {
    // At 20 px/s a hidden second is 20 px: 17.5 s -> 350 px, 1.5 s -> 30 px, 3 s -> 60 px.
    struct Case {
        std::int64_t hiddenMs;
        double band;
        bool scissors, seconds;
    };
    // The four cases separate three rules: the band stops growing at 200 px even when 350 px are
    // hidden, scissors fit at 30 px but not at 20, and the seconds fit at 60 px but not at 30.
    for (const Case c : {Case{17'500, 200, true, true}, Case{1500, 30, true, false}, Case{3000, 60, true, true},
                         Case{1000, 20, false, false}}) {
        LaneFixture f({trimmedSlice(0, 30'000, c.hiddenMs, 30'000)}, 20);
        // This bar is a local object driven with explicit times, so the drag needs no mouse events
        // and reports nothing to the fixture.
        SliceBar bar = f.lane.bar(0);
        double now = f.lane.nowMs();
        bar.beginDrag(TrimSide::left, 0, now);
        // The refresh comes 220 ms after the drag began and the reading 150 ms after that. By then
        // the band must have its full width, which is why the checks below can ask for exact
        // values.
        now += 220;
        bar.refreshSwitches(now, true, false, 0);
        now += 150;
        EXPECT_DOUBLE_EQ(bar.dimLeft(now), c.band) << c.hiddenMs;
        // The slice ends where its source ends, so there is nothing hidden on the right to show.
        EXPECT_EQ(bar.dimRight(now), 0);
        EXPECT_EQ(dimScissorsFit(bar.dimLeft(now)), c.scissors) << c.hiddenMs;
        EXPECT_EQ(dimSecondsFit(bar.dimLeft(now), bar.hiddenLeft()), c.seconds) << c.hiddenMs;
    }
    EXPECT_EQ(ghostPixels(Duration(0), 1, 100), 0);
    EXPECT_EQ(ghostPixels(Duration(999), 1, 100), 0);  // under a millisecond: nothing whole
    EXPECT_EQ(ghostPixels(millis(1000), 0, 100), 100);  // speed 0 counts as 1
}

TEST(ClipLane, ATrimDragProposesTheWholeDistanceInSourceTime) {
    // 50 px at 100 px/s on a 2x slice is a second of source time.
    LaneFixture f({trimmedSlice(0, 20'000, 4000, 20'000, 2.0)}, 100);
    // The rectangle is taken before the press, so the pointer positions below stay fixed whatever
    // the lane does during the drag.
    const QRectF r = f.lane.sliceRect(0);
    press(&f.lane, QPointF(r.left() + 4, 27));
    dragTo(&f.lane, QPointF(r.left() + 30, 27));
    dragTo(&f.lane, QPointF(r.left() + 54, 27));
    release(&f.lane, QPointF(r.left() + 54, 27));
    // The distance runs from the press at 4 px, not from the previous move. The first move covers
    // 26 px, which is 0.26 s edited and 0.52 s of source at 2x, so 4 s becomes 4.52 s. The second
    // covers 50 px in total and gives 5 s. The drag is announced before the selection, and both
    // come before the first trim.
    const std::vector<std::string> want{"drag 0 TrimSide.left", "select 0", "trimStart 0 4520000", "trimStart 0 5000000",
                                        "drag end"};
    EXPECT_EQ(f.calls, want);

    // Without a scale, a drag proposes the unchanged trim.
    LaneFixture flat({trimmedSlice(0, 20'000, 4000, 20'000)}, 100);
    // With zero pixels per second a distance has no length in time, so the proposal has to fall
    // back to the trim the drag began with, even for an infinite argument.
    flat.params.axis.pps = 0;
    flat.lane.setParams(flat.params);
    SliceBar bar = flat.lane.bar(0);
    bar.beginDrag(TrimSide::left, 10, 0);
    EXPECT_EQ(bar.proposedTrim(500), millis(4000));
    EXPECT_EQ(bar.proposedTrim(std::numeric_limits<double>::infinity()), millis(4000));
}

TEST(ClipLane, ClickOnTheSelectedSliceClearsADragOnAnotherSelectsIt) {
    LaneFixture f({ClipSlice(Duration(0), millis(2000)), ClipSlice(millis(2000), millis(4000))}, 100, 0);
    const QPointF body = f.lane.sliceRect(0).center();
    press(&f.lane, body);
    release(&f.lane, body);
    // Slice 0 was passed in as selected, so a press and release without a move toggles it off.
    EXPECT_EQ(f.calls, std::vector<std::string>{"select none"});
    f.calls.clear();
    const QRectF r1 = f.lane.sliceRect(1);
    // Six pixels in from the right edge lies on the trim handle, so this press can start a drag
    // where one on the body would be a click.
    press(&f.lane, QPointF(r1.right() - 6, 27));
    dragTo(&f.lane, QPointF(r1.right() - 20, 27));
    release(&f.lane, QPointF(r1.right() - 20, 27));
    // The list is checked for length first because the next lines index into it. The trim values
    // themselves are left open here.
    ASSERT_GE(f.calls.size(), 3u);
    EXPECT_EQ(f.calls[0], "drag 1 TrimSide.right");
    EXPECT_EQ(f.calls[1], "select 1");
    f.calls.clear();
    press(&f.lane, f.lane.sliceRect(1).center());
    release(&f.lane, f.lane.sliceRect(1).center());
    // The earlier "select 1" never reached the params, where slice 0 is still the selected one.
    // The lane goes by the params, so this click selects slice 1 again instead of clearing it.
    EXPECT_EQ(f.calls, std::vector<std::string>{"select 1"});
}

TEST(ClipLane, OpacitiesAndPaintOrder) {
    std::vector<ClipSlice> clips;
    for (int i = 0; i < 4; ++i) clips.push_back(ClipSlice(millis(i * 1000), millis(i * 1000 + 1000)));
    LaneFixture f(clips, 100);
    auto opacities = [&] {
        std::vector<double> out;
        for (int i = 0; i < 4; ++i) out.push_back(f.lane.bar(i).opacity(f.lane.nowMs()));
        return out;
    };
    EXPECT_EQ(opacities(), (std::vector<double>{1, 1, 1, 1}));
    f.params.selectedIndex = 2;
    f.lane.setParams(f.params);
    // The dimming is animated, and 220 ms brings it to its end; the exact comparison below depends
    // on that.
    f.step(220);
    EXPECT_EQ(opacities(), (std::vector<double>{0.7, 0.7, 1, 0.7}));
    // Later entries are painted on top, so the selected slice moves to the end and the others keep
    // their list order.
    EXPECT_EQ(f.lane.paintOrder(), (std::vector<int>{0, 1, 3, 2}));
    // Dragging slice 0: it is drawn last, the selected one under it, others at 0.4.
    const QRectF r = f.lane.sliceRect(0);
    press(&f.lane, QPointF(r.left() + 4, 27));
    // Eight pixels of travel on the left handle are enough to turn the press into a drag.
    dragTo(&f.lane, QPointF(r.left() + 12, 27));
    f.step(220);
    EXPECT_EQ(opacities(), (std::vector<double>{1, 0.4, 1, 0.4}));
    EXPECT_EQ(f.lane.paintOrder(), (std::vector<int>{1, 3, 2, 0}));
    release(&f.lane, QPointF(r.left() + 12, 27));
    // A stale selection is ignored.
    f.params.selectedIndex = 9;
    // Index 9 does not exist among four slices. If it counted as a selection, the four bars would
    // be dimmed with none standing out. The drag was released above, so it no longer dims them
    // either.
    f.lane.setParams(f.params);
    f.step(220);
    EXPECT_EQ(opacities(), (std::vector<double>{1, 1, 1, 1}));
}

TEST(SliceBar, WaveformOpacity) {
    struct Case {
        const char* name;
        double speed;
        bool micMuted, systemMuted, hasMic, hasSystem;
        std::size_t samples;
        double body;
        double want;
    };
    // Three results are possible: 1.0 for sound that is heard, 0.12 for a slice that stays silent,
    // and 0 where no waveform can be shown. Silence comes from a speed of 5, from muting the one
    // existing track or from having no track; one live track is enough to be heard. A single
    // sample or a 15 px body gives 0 although the sound is on.
    const Case cases[] = {
        {"speed 5 is silent", 5, false, false, true, true, 100, 200, 0.12},
        {"speed 4 is heard", 4, false, false, true, true, 100, 200, 1.0},
        {"only track muted", 1, true, false, true, false, 100, 200, 0.12},
        {"muted mic, live system", 1, true, false, true, true, 100, 200, 1.0},
        {"no tracks", 1, false, false, false, false, 100, 200, 0.12},
        {"one sample", 1, false, false, true, true, 1, 200, 0},
        {"narrow body", 1, false, false, true, true, 100, 15, 0},
    };
    for (const Case& c : cases) {
        const ClipSlice s(Duration(0), millis(1000),
                          {.playbackSpeed = c.speed, .micMuted = c.micMuted, .systemMuted = c.systemMuted});
        EXPECT_EQ(sliceWaveformOpacity(s, c.hasMic, c.hasSystem, c.samples, c.body), c.want) << c.name;
    }
}

TEST(SliceBar, TicksFollowTheEditedGridAndTheSpeed) {
    // 100 px/s: major 1 s, ticks every 0.2 s of source time -> 20 px at 1x, 10 px at 2x.
    EXPECT_EQ(sliceTickXs(100, 100, 0, 1), (std::vector<double>{20, 40, 60, 80}));
    // At 2x one edited second covers two of source, so 0.2 s of source takes 0.1 s on screen, or
    // 10 px.
    EXPECT_EQ(sliceTickXs(60, 100, 0, 2), (std::vector<double>{10, 20, 30, 40, 50}));
    // Anchored at edited zero: a bar starting at 115 px has its first tick at 5 px... skipped
    // (<= 6), so the first drawn is at 25.
    EXPECT_EQ(sliceTickXs(100, 100, 115, 1).front(), 25);
    // A bar without width or a scale of zero gives no ticks at all, rather than an endless or
    // undefined spacing.
    EXPECT_TRUE(sliceTickXs(0, 100, 0, 1).empty());
    EXPECT_TRUE(sliceTickXs(100, 0, 0, 1).empty());
    // Too dense at 10x and 10 px/s: a 2 px spacing grows five times to 10 px.
    const auto dense = sliceTickXs(100, 10, 0, 10);
    ASSERT_GE(dense.size(), 2u);
    EXPECT_NEAR(dense[1] - dense[0], 10, 1e-9);
}

TEST(TimelineWaveform, RangeReductionKeepsPeaksAndShapeIsCached) {
    auto peaks = std::make_shared<std::vector<float>>(360'000, 0.1f);
    (*peaks)[123'457] = 1.0f;  // one short peak in an hour
    const TimelineWaveform wave{peaks, 100};
    // At 100 samples per second 1.234 s falls within sample 123, so the start is rounded down to
    // keep it.
    EXPECT_EQ(wave.range(millis(1234), millis(2000)), (std::pair<std::size_t, std::size_t>{123, 200}));
    // A start before zero is clamped to the first sample.
    EXPECT_EQ(wave.range(millis(-50), millis(10)), (std::pair<std::size_t, std::size_t>{0, 1}));
    // The recording is 3600 s long, so a span that begins at 4000 s lies wholly past it and yields
    // an empty range.
    EXPECT_EQ(wave.range(quorvane::seconds(4000), quorvane::seconds(5000)), (std::pair<std::size_t, std::size_t>{0, 0}));
    // Each of the 1000 values stands for 360 samples. Averaging would flatten the single peak to
    // about 0.10, so the reduction has to keep the maximum.
    const auto reduced = reducePeaks(peaks->data(), peaks->size(), 1000);
    ASSERT_EQ(reduced.size(), 1000u);
    EXPECT_EQ(*std::max_element(reduced.begin(), reduced.end()), 1.0f);
    // Ten samples are returned as ten: the reduction never stretches its input to the requested
    // count.
    EXPECT_EQ(reducePeaks(peaks->data(), 10, 1000).size(), 10u);

    WaveformPathCache cache;
    cache.shape(wave, 0, 360'000, 900, 46, 1);
    cache.shape(wave, 0, 360'000, 900, 46, 1);
    EXPECT_EQ(cache.builds(), 1);
    // A cubic segment takes three path elements and the starting move one, so this bounds the
    // curve by its 900 px width instead of its 360,000 samples. The call is also a third cache
    // hit, since the count below is still 2 after one more build.
    EXPECT_LE(cache.shape(wave, 0, 360'000, 900, 46, 1).curve.elementCount(), 3 * 900 + 1);
    cache.shape(wave, 0, 360'000, 901, 46, 1);
    EXPECT_EQ(cache.builds(), 2);
    // A curve needs at least two samples and a width above zero.
    EXPECT_TRUE(buildWaveformShape({0.5f}, 100, 46).curve.isEmpty());
    EXPECT_TRUE(buildWaveformShape({0.5f, 0.2f}, 0, 46).curve.isEmpty());
    // Peaks rise from the bottom to at most 60 % of the height.
    const WaveformShape full = buildWaveformShape({1.0f, 1.0f, 7.0f}, 100, 50);
    // Sixty percent of 50 is 30, which puts the top at 20. The sample of 7.0 has to be limited to
    // full scale, or the curve would rise far above the bar.
    EXPECT_NEAR(full.curve.boundingRect().top(), 20, 1e-9);
}

TEST(TimelineWaveform, DenseFillPictureMatchesTheShadedColumnsItReplaces) {
    auto peaks = std::make_shared<std::vector<float>>(36'000);
    for (std::size_t i = 0; i < peaks->size(); ++i) {
        (*peaks)[i] = static_cast<float>(std::abs(std::sin(static_cast<double>(i) * 0.013)));
    }
    const TimelineWaveform wave{peaks, 100};
    struct Case {
        double width;
        double dpr;
        double originX;  // where the bar starts in the picture
        int worst;       // at other pixel ratios a few column edges land one pixel apart
    };
    for (const Case c : {Case{600, 1, 10, 8}, Case{600, 1, 10.4, 8}, Case{333.25, 2, 7.75, 80}, Case{900, 1.5, 3, 80}}) {
        WaveformPathCache cache;
        // This call must come before denseFill, which is given no waveform and relies on the shape
        // the cache holds.
        const WaveformShape& shape = cache.shape(wave, 0, peaks->size(), c.width, 46, c.dpr);
        ASSERT_TRUE(shape.dense);
        // The images are sized in device pixels with 20 logical pixels to spare: 333.25 wide at
        // ratio 2 gives 706.5, rounded up to 707.
        const QSize size(static_cast<int>(std::ceil((c.width + 20) * c.dpr)), static_cast<int>(std::ceil(46 * c.dpr)));
        QImage columns(size, QImage::Format_ARGB32_Premultiplied);
        columns.setDevicePixelRatio(c.dpr);
        columns.fill(Qt::black);
        // Copied before anything is drawn, so both images start from the same black background,
        // size and pixel ratio.
        QImage picture = columns;
        {
            QLinearGradient g(0, 0, 0, 1);
            // The gradient is relative to the bounds of what is painted, so its stops are
            // fractions of a height and not pixel positions.
            g.setCoordinateMode(QGradient::ObjectBoundingMode);
            g.setColorAt(0, QColor(255, 255, 255, 0));
            g.setColorAt(0.2, QColor(255, 255, 255, 0));
            g.setColorAt(1, QColor(255, 255, 255, int(0.3 * 255)));
            QPainter p(&columns);
            p.translate(c.originX, 0);
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawRects(shape.columns);
        }
        {
            QPainter p(&picture);
            p.translate(c.originX, 0);
            QPoint at;
            // The cache wants the bar's origin in device pixels, hence the factor: 7.75 at ratio 2
            // is 15.5. It answers through at with the whole device pixel where the picture
            // belongs.
            const QImage& fill = cache.denseFill(c.dpr, p.transform().map(QPointF(0, 0)) * c.dpr, &at);
            ASSERT_FALSE(fill.isNull());
            // Undoes the ratio and the translation, so the picture lands on the pixel given by at.
            // With the origin at 10.4 and at.x at 10, it is drawn at -0.4, which the translation
            // turns back into 10.
            p.drawImage(p.transform().inverted().map(QPointF(at) / c.dpr), fill);
        }
        // The picture is the columns' own, but for a level or two of gradient rounding
        // (and those few edges).
        int off = 0, worst = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                // White over black gives pure greys, so one channel speaks for the three.
                const int d = std::abs(qRed(columns.pixel(x, y)) - qRed(picture.pixel(x, y)));
                worst = std::max(worst, d);
                off += d > 3 ? 1 : 0;
            }
        }
        // One pixel in a thousand may be off by more than three levels: for 620 by 46 pixels that
        // is 28.
        EXPECT_LE(off, size.width() * size.height() / 1000) << c.width << " at " << c.dpr << ", x " << c.originX;
        // The gradient peaks at 76 of 255 over black. A limit of 80 therefore lets a pixel be
        // filled in one image and empty in the other, as at a shifted edge, while a limit of 8
        // allows rounding alone.
        EXPECT_LE(worst, c.worst) << c.width << " at " << c.dpr << ", x " << c.originX;
    }
}

TEST(ClipLane, HandCutSlicesOutOfOrderStillLayOutInListOrderAndTrim) {
    // Overlapping spans: the second starts inside the first in source time.
    LaneFixture f({ClipSlice(Duration(0), millis(3000)), ClipSlice(millis(1000), millis(2000))}, 100);
    EXPECT_EQ(f.lane.sliceRect(0), QRectF(0, 4, 300, 46));
    // The second slice starts at 300, where the first ends on screen, although its source time
    // begins inside the first.
    EXPECT_EQ(f.lane.sliceRect(1), QRectF(300, 4, 100, 46));
    const QRectF r = f.lane.sliceRect(1);
    press(&f.lane, QPointF(r.left() + 4, 27));
    dragTo(&f.lane, QPointF(r.left() + 14, 27));
    release(&f.lane, QPointF(r.left() + 14, 27));
    // Ten pixels are 0.1 s, added to the slice's own start at 1 s. Neither its place on screen nor
    // the overlap enters the sum.
    EXPECT_NE(std::find(f.calls.begin(), f.calls.end(), "trimStart 1 1100000"), f.calls.end());
}

TEST(ClipLane, WidthsAndSlidesAnimateAtRestAndJumpDuringADrag) {
    LaneFixture f({ClipSlice(Duration(0), millis(2000)), ClipSlice(millis(2000), millis(4000))}, 100);
    auto width = [&](int i) { return f.lane.bar(i).renderWidth(f.lane.nowMs()); };
    auto x = [&](int i) { return f.lane.bar(i).renderX(f.lane.nowMs()); };
    // Slice 0 shrinks by a second: it narrows and slice 1 slides over 220 ms.
    f.params.clips = quorvane::SourceOrderedClipList(
        {trimmedSlice(0, 2000, 0, 1000), ClipSlice(millis(2000), millis(4000))});
    f.lane.setParams(f.params);
    // Halfway through, the checks ask just for values strictly between start and end, so they do
    // not depend on the easing curve.
    f.step(110);
    EXPECT_GT(width(0), 100);
    EXPECT_LT(width(0), 200);
    EXPECT_GT(x(1), 100);
    EXPECT_LT(x(1), 200);
    f.step(110);
    EXPECT_EQ(width(0), 100);
    EXPECT_EQ(x(1), 100);
    // Under half a pixel: no animation at all.
    f.params.clips = quorvane::SourceOrderedClipList(
        {trimmedSlice(0, 2000, 0, 1004), ClipSlice(millis(2000), millis(4000))});
    f.lane.setParams(f.params);
    // Read without moving the clock: a change of 0.4 px must already be in place.
    EXPECT_DOUBLE_EQ(width(0), 100.4);
    // While slice 1 is dragged, every change jumps.
    const QRectF r = f.lane.sliceRect(1);
    press(&f.lane, QPointF(r.right() - 6, 27));
    dragTo(&f.lane, QPointF(r.right() - 20, 27));
    f.params.clips = quorvane::SourceOrderedClipList(
        {trimmedSlice(0, 2000, 0, 1500), trimmedSlice(2000, 4000, 2000, 3000)});
    f.lane.setParams(f.params);
    // The clock has not moved since setParams, so these values prove a jump. Slice 0 now lasts 1.5
    // s, and slice 1 starts right after it and lasts 1 s.
    EXPECT_EQ(width(0), 150);
    EXPECT_EQ(x(1), 150);
    EXPECT_EQ(width(1), 100);
    release(&f.lane, QPointF(r.right() - 20, 27));
}

TEST(ClipLane, HandlesShowTheResizeCursor) {
    LaneFixture f({ClipSlice(Duration(0), millis(3000))}, 100);
    const QRectF r = f.lane.sliceRect(0);
    // The three positions are 5 px inside the left edge, the middle, and 6 px inside the right
    // edge; the outer two lie on handles.
    sendMouse(&f.lane, QEvent::MouseMove, QPointF(r.left() + 5, 27), Qt::NoButton);
    EXPECT_EQ(f.lane.cursor().shape(), Qt::SizeHorCursor);
    sendMouse(&f.lane, QEvent::MouseMove, r.center(), Qt::NoButton);
    EXPECT_EQ(f.lane.cursor().shape(), Qt::ArrowCursor);
    sendMouse(&f.lane, QEvent::MouseMove, QPointF(r.right() - 6, 27), Qt::NoButton);
    EXPECT_EQ(f.lane.cursor().shape(), Qt::SizeHorCursor);
    EXPECT_TRUE(f.lane.bar(0).hovering());
    QEvent leave(QEvent::Leave);
    // Leaving has to clear the hover state by itself, since no further move reaches the lane once
    // the pointer is outside.
    QApplication::sendEvent(&f.lane, &leave);
    EXPECT_FALSE(f.lane.bar(0).hovering());
}
