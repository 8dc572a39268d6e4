/*
 * Checks the timeline's ruler, playhead and snap flash, partly through their pure functions and
 * partly by painting into an image and reading pixels back. The ruler tests go from step sizes to
 * marks to label text, and then to the seeks a drag produces. The painting tests clear the image
 * before each render, so a pixel belongs to that render alone.
 */
#include <QApplication>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include "vantlo/ui/widgets/timeline/playhead_painter.h"
#include "vantlo/ui/widgets/timeline/snap_flash_overlay.h"
#include "vantlo/ui/widgets/timeline/time_ruler.h"
#include "timeline_test_support.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::Duration;
using quorvane::millis;

// The minor step is a fifth of the major one, for example 5 s and 1 s. In these cases the major
// marks stand 100 to 200 px apart: 30 px/s times 5 s is 150 px, and 0.5 px/s times 200 s is 100
// px.
TEST(TimeRuler, StepsAndDotsPerScale) {
    struct Case {
        double pps, major, minor;
        bool dots;
    };
    for (const Case c : {Case{100, 1, 0.2, true}, Case{30, 5, 1, true}, Case{5, 20, 4, true}, Case{40, 5, 1, true},
                         Case{200, 1, 0.2, true}, Case{0.5, 200, 40, true}}) {
        const RulerSteps s = rulerSteps(c.pps);
        EXPECT_DOUBLE_EQ(s.major, c.major) << c.pps;
        EXPECT_DOUBLE_EQ(s.minor, c.minor) << c.pps;
        EXPECT_EQ(s.minorDots, c.dots) << c.pps;
    }
}

TEST(TimeRuler, LabelsAndDotsOfAShortRecording) {
    // 3.5 s at 100 px/s over 350 px.
    const auto marks = rulerMarks(millis(3500), 100, 350, 0, 350);
    std::vector<std::string> labels;
    double lastMinor = -1;
    for (const RulerMark& m : marks) {
        if (m.major) {
            labels.push_back(m.label.toStdString());
        } else {
            lastMinor = std::max(lastMinor, m.x);
        }
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"0:00", "0:01", "0:02", "0:03"}));
    // Minor marks come every 0.2 s, so the last one within 3.5 s is at 3.4 s, which is x 340.
    EXPECT_NEAR(lastMinor, 340, 1e-9);
    // The first label starts at 0, not half its width to the left; the last stays inside.
    ASSERT_TRUE(marks.back().major);
    // The major marks come after the minor ones in the list, so the first label has to be searched
    // for.
    EXPECT_EQ(std::find_if(marks.begin(), marks.end(), [](const RulerMark& m) { return m.major; })->labelLeft, 0);
    const auto end = rulerMarks(millis(3000), 100, 300, 0, 300);
    const double lw = QFontMetricsF(rulerFont()).horizontalAdvance(QStringLiteral("0:03"));
    // The mark for 0:03 stands on the right edge at x 300, so its label is moved left by its full
    // width to end there.
    EXPECT_DOUBLE_EQ(end.back().labelLeft, 300 - lw);
    // Nothing without a duration or a scale.
    EXPECT_TRUE(rulerMarks(Duration(0), 100, 300, 0, 300).empty());
    EXPECT_TRUE(rulerMarks(millis(3000), 0, 300, 0, 300).empty());
    EXPECT_TRUE(rulerMarks(millis(3000), std::nan(""), 300, 0, 300).empty());
}

// Minutes are not carried into hours, so 3600 s reads 60:00. Seconds are rounded before they are
// split: 99.6 becomes 100 and reads 1:40, not 1:39 or 1:60.
TEST(TimeRuler, LabelTextAndEqualWidthDigits) {
    EXPECT_EQ(rulerLabel(65).toStdString(), "1:05");
    EXPECT_EQ(rulerLabel(3600).toStdString(), "60:00");
    EXPECT_EQ(rulerLabel(0).toStdString(), "0:00");
    EXPECT_EQ(rulerLabel(4500).toStdString(), "75:00");
    EXPECT_EQ(rulerLabel(99.6).toStdString(), "1:40");
    const QFontMetricsF fm(rulerFont());
    // With digits of equal width, a label's width depends on how many characters it has, not on
    // which.
    EXPECT_EQ(fm.horizontalAdvance(QStringLiteral("0:00")), fm.horizontalAdvance(QStringLiteral("1:11")));
    EXPECT_EQ(fm.horizontalAdvance(QStringLiteral("0:00")), fm.horizontalAdvance(QStringLiteral("8:47")));
}

TEST(TimeRuler, ClicksAndDragsSeekWithinTheContent) {
    TimeRuler ruler;
    ruler.resize(1040, TimeRuler::rulerHeight);
    std::vector<Duration> seeks;
    // The content is 1000 px wide at 100 px/s, after an inset of 20 px. So x 270 is (270 - 20) /
    // 100 = 2.5 s, while x 1035 would be 10.15 s and is held at 10 s.
    ruler.setParams(millis(10'000), TimeAxis{100, 1000, 20}, [&](Duration t) { seeks.push_back(t); });
    EXPECT_EQ(ruler.cursor().shape(), Qt::PointingHandCursor);
    press(&ruler, QPointF(1035, 10));    // past the content: the end
    dragTo(&ruler, QPointF(270, 10));    // scrubbing
    dragTo(&ruler, QPointF(5, 10));      // before the content: the start
    release(&ruler, QPointF(5, 10));
    // The press and the two moves seek once each; the release adds nothing.
    EXPECT_EQ(seeks, (std::vector<Duration>{millis(10'000), millis(2500), Duration(0)}));
}

// The ring sits at 19 when it is right on the playhead and rises as the distance grows: 14.3 at 10
// px, and 6.5 at 24 px to the left or 30 px to the right.
TEST(Playhead, HoverRingSlidesUnderTheKnob) {
    EXPECT_NEAR(PlayheadPainter::hoverKnobY(110, 100), 14.3, 0.05);
    EXPECT_DOUBLE_EQ(PlayheadPainter::hoverKnobY(100, 100), 19);
    EXPECT_DOUBLE_EQ(PlayheadPainter::hoverKnobY(130, 100), 6.5);
    EXPECT_DOUBLE_EQ(PlayheadPainter::hoverKnobY(76, 100), 6.5);
}

TEST(Playhead, SpritesAreMadeOncePerFlashStateAndProgressIsGuarded) {
    PlayheadPainter layer(std::make_shared<FakeUiClock>());
    layer.resize(1040, 162);
    layer.setAxis(TimeAxis{100, 1000, 20});
    QImage img(1040, 162, QImage::Format_ARGB32_Premultiplied);
    std::vector<QColor> line;
    for (bool flash : {false, true, false, true}) {
        layer.setFlash(flash);
        img.fill(Qt::transparent);
        QPainter p(&img);
        layer.render(p, img.rect());
        p.end();
        // With progress at 0 the line stands at the 20 px inset, so this pixel lies on it.
        line.push_back(img.pixelColor(20, 20));
    }
    // Four renders switch between two states, yet the sprites are built twice: going back to a
    // state reuses its sprites.
    EXPECT_EQ(layer.spriteBuilds(), 2);
    // The flash draws the line in the accent colour 0xFF6C63FF; normally it starts light blue.
    EXPECT_NEAR(line[1].red(), 0x6C, 12);
    EXPECT_NEAR(line[1].green(), 0x63, 12);
    EXPECT_NEAR(line[1].blue(), 0xFF, 12);
    EXPECT_GT(line[0].green(), line[1].green() + 40);
    // Progress that is not a number becomes 0 and progress above 1 becomes 1, while an infinite
    // hover progress removes the marker.
    layer.setProgress(std::nan(""));
    EXPECT_EQ(layer.progress(), 0);
    layer.setProgress(7);
    EXPECT_EQ(layer.progress(), 1);
    layer.setHoverProgress(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(layer.hoverProgress());
}

TEST(SnapFlash, EmptyWithoutATimeOrAFiniteX) {
    SnapFlashOverlay flash;
    flash.resize(400, 162);
    QImage img(400, 162, QImage::Format_ARGB32_Premultiplied);
    // Paints afresh and counts the pixels in row 80 that are not fully transparent, so 0 means
    // nothing was drawn there.
    auto painted = [&] {
        img.fill(Qt::transparent);
        QPainter p(&img);
        flash.render(p, img.rect());
        p.end();
        int count = 0;
        for (int x = 0; x < img.width(); ++x) count += qAlpha(img.pixel(x, 80)) > 0;
        return count;
    };
    flash.setParams(std::nullopt, [](Duration) { return 100.0; });
    EXPECT_FALSE(flash.barX());
    EXPECT_EQ(painted(), 0);
    // Here the time is set but its position is not a number, which must hide the bar just as a
    // missing time does.
    flash.setParams(millis(1000), [](Duration) { return std::nan(""); });
    EXPECT_FALSE(flash.barX());
    EXPECT_EQ(painted(), 0);
    flash.setParams(millis(1000), [](Duration t) { return timeToX(t, 100); });
    EXPECT_EQ(flash.barX(), 100);
    EXPECT_GT(painted(), 8);
    // Blurred: strongest over the bar, fading to either side.
    EXPECT_GT(qAlpha(img.pixel(100, 80)), qAlpha(img.pixel(108, 80)));
    EXPECT_GT(qAlpha(img.pixel(108, 80)), qAlpha(img.pixel(118, 80)));
}
