/*
 * Draws the timeline widget and the time ruler and writes the pictures as PNG files to the test
 * output folder, with a handful of assertions about state along the way and no comparison against
 * stored images. The timeline tests build a TimelineHarness, change its fields, hand them over
 * with refresh(), and call grab(), which sizes the widgets, moves the fake clock on and captures
 * the host. Where a test shows several states, stack() joins them into one image before save()
 * writes it. The ruler test needs no harness and paints straight into its rows.
 */
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <cmath>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "timeline_test_support.h"
#include "vantlo/ui/widgets/timeline/playhead_painter.h"
#include "vantlo/ui/widgets/timeline/time_ruler.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::Duration;
using quorvane::millis;

namespace {

constexpr int kWidth = 1600;

// Twenty slices from 0.5x to 5x, some trimmed at either end, over 100 s of recording.
std::vector<ClipSlice> twentySlices() {
    const double speeds[] = {1, 0.5, 2, 1.5, 5, 1, 3, 0.75, 4, 1, 2.5, 1, 0.5, 1.25, 2, 5, 1, 3.5, 1, 2};
    std::vector<ClipSlice> clips;
    for (int i = 0; i < 20; ++i) {
        // Slices lie end to end, 5 s each. Slice 10 meets both trim conditions (10 % 3 == 1, 10 %
        // 4 == 2), so of 50000..55000 it keeps 50800..53800 at 2.5x.
        const std::int64_t a = i * 5000;
        const std::int64_t ts = a + (i % 3 == 1 ? 800 : 0);
        const std::int64_t te = a + 5000 - (i % 4 == 2 ? 1200 : 0);
        clips.push_back(trimmedSlice(a, a + 5000, ts, te, speeds[i]));
    }
    return clips;
}

std::optional<TimelineWaveform> speechLikePeaks(double seconds) {
    // The 100 peaks per second here must match the rate handed over in the return value, or the
    // waveform would be stretched against the slices.
    auto peaks = std::make_shared<std::vector<float>>(static_cast<std::size_t>(seconds * 100));
    for (std::size_t i = 0; i < peaks->size(); ++i) {
        const double t = static_cast<double>(i) / 100.0;
        // The envelope stays within 0..1 and the syllables too, so adding the 0.04 floor can reach
        // 1.04; the clamp below brings that back to 1.
        const double envelope = 0.5 + 0.5 * std::sin(t * 0.9) * std::sin(t * 0.23 + 1);
        const double syllables = std::abs(std::sin(t * 7.3)) * (0.6 + 0.4 * std::sin(t * 31.0));
        (*peaks)[i] = static_cast<float>(std::clamp(envelope * syllables + 0.04, 0.0, 1.0));
    }
    return TimelineWaveform{peaks, 100};
}

QImage grab(TimelineHarness& h) {
    // The size is taken from the timeline's current height, so parameters have to be applied
    // before this call.
    h.host.resize(kWidth, h.timeline->timelineHeight());
    h.timeline->setGeometry(0, 0, kWidth, h.timeline->timelineHeight());
    h.step(300);  // let widths and slides settle
    return h.host.grab().toImage();
}

void save(const QImage& img, const char* name) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(img.save(quorvane::testing::outputDir() + "/" + name)) << name;
}

QImage stack(const std::vector<QImage>& parts) {
    int h = 0;
    for (const auto& p : parts) h += p.height();
    QImage out(kWidth, h, QImage::Format_ARGB32_Premultiplied);
    out.fill(QColor(0x16, 0x17, 0x1c));
    QPainter p(&out);
    int y = 0;
    // Parts are drawn unscaled at x = 0, each directly below the one before, so they are expected
    // to be kWidth wide.
    for (const auto& part : parts) {
        p.drawImage(0, y, part);
        y += part.height();
    }
    return out;
}

}  // namespace

TEST(TimelinePictures, TwentySlicesAtScaleOneAndEight) {
    TimelineHarness h(twentySlices(), kWidth);
    h.waveform = speechLikePeaks(100);
    h.selected = 6;
    h.refresh();
    h.position.set(millis(9000));
    const QImage one = grab(h);
    h.scale = 8;
    h.refresh();
    // The scroll limit is read after refresh() has applied scale 8; read earlier, it would belong
    // to scale 1.
    h.timeline->setScrollOffset(h.timeline->maxScrollOffset() / 2);
    const QImage eight = grab(h);
    save(stack({one, eight}), "timeline_slices_scale1_and_8.png");
    EXPECT_EQ(one.width(), kWidth);
}

TEST(TimelinePictures, LeftEdgeTrimDragWithThePadOpen) {
    // The first slice hides 4 s at its head; dragging its left edge 30 px further in.
    std::vector<ClipSlice> clips{trimmedSlice(0, 14'000, 4000, 14'000), trimmedSlice(15'000, 25'000, 15'000, 25'000),
                                 trimmedSlice(25'000, 33'000, 25'000, 31'000, 2.0)};
    TimelineHarness h(clips, kWidth);
    h.waveform = speechLikePeaks(40);
    h.refresh();
    // Taken once before the press, so all later points are measured from the edge's original place
    // even if the layout moves during the drag. The press lands 5 px inside and the last move 35
    // px, which makes 30 px of travel.
    const QRectF r = h.timeline->clipLane()->sliceRect(0);
    press(h.timeline->clipLane(), QPointF(r.left() + 5, 27));
    dragTo(h.timeline->clipLane(), QPointF(r.left() + 20, 27));
    dragTo(h.timeline->clipLane(), QPointF(r.left() + 35, 27));
    h.step(400);
    ASSERT_TRUE(h.timeline->trimDragging());
    EXPECT_DOUBLE_EQ(h.timeline->leftPadPx(), 220);
    // Band, scissors with seconds and the divider are all there.
    std::vector<std::string> keys;
    for (const auto& item : h.timeline->clipLane()->items(0)) keys.push_back(item.key.toStdString());
    for (const char* k : {"slice-bar-dim-left", "slice-bar-dim-scissors-left", "slice-bar-trim-divider-left"}) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
    }
    // Captured while the button is still down, because the release below ends the drag that this
    // picture is meant to show.
    const QImage img = grab(h);
    save(img, "timeline_trim_left_pad.png");
    release(h.timeline->clipLane(), QPointF(r.left() + 35, 27));
}

TEST(TimelinePictures, RulerAt100And40And5PixelsPerSecond) {
    std::vector<QImage> rows;
    for (double pps : {100.0, 40.0, 5.0}) {
        TimeRuler ruler;
        ruler.resize(kWidth, TimeRuler::rulerHeight);
        // Even the smallest scale gives 3600 * 5 = 18000, so the minimum is 1560 in all three
        // rows.
        ruler.setParams(quorvane::seconds(3600), TimeAxis{pps, std::min(3600 * pps, 1560.0), 20}, {});
        QImage row(kWidth, 34, QImage::Format_ARGB32_Premultiplied);
        row.fill(QColor(0x16, 0x17, 0x1c));
        QPainter p(&row);
        p.translate(0, 7);
        ruler.render(p, QRect(0, 0, kWidth, TimeRuler::rulerHeight));
        // Without the reset the 7 px shift would also apply to the label and push its baseline
        // from 31 to 38, outside the 34 px row.
        p.resetTransform();
        p.setPen(QColor(120, 120, 130));
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(9);
        p.setFont(f);
        p.drawText(QPointF(kWidth - 70, 31), QStringLiteral("%1 px/s").arg(pps));
        rows.push_back(row);
    }
    save(stack(rows), "timeline_ruler.png");
}

TEST(TimelinePictures, PlayheadHoverFlashAndSnapFlash) {
    std::vector<ClipSlice> clips{trimmedSlice(0, 12'000, 0, 12'000), trimmedSlice(12'000, 30'000, 12'000, 30'000)};
    TimelineHarness h(clips, kWidth);
    h.position.set(millis(6000));
    // Hover 10 px to the right of the playhead: the ring slides below the knob.
    const double px = h.timeline->timeAxis().xOf(millis(6000));
    sendMouse(h.timeline, QEvent::MouseMove, QPointF(px + 10, 120), Qt::NoButton);
    sendMouse(h.timeline, QEvent::MouseMove, QPointF(px + 10, 120), Qt::NoButton);
    ASSERT_TRUE(h.timeline->playhead()->hoverProgress());
    h.snapFlashTime = millis(20'000);
    h.refresh();
    const QImage normal = grab(h);
    // The harness has no field for the flash, so it is set on a copy of the parameters. It lasts
    // until the next refresh(), which grab() doesn't call.
    auto p = h.params();
    p.playheadFlash = true;
    h.timeline->setParams(p);
    const QImage flashed = grab(h);
    save(stack({normal, flashed}), "timeline_playhead.png");
}
