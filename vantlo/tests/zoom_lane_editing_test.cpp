/*
 * Drives the timeline's zoom lane with synthetic mouse events and compares what the project, the
 * lane's parameters and its drawn pixels say afterwards. The editing tests open a whole screen
 * through the rig, drag on the lane, and read the result back from the project's timeline, so the
 * full path from pointer to stored region is covered. Picture checks compare the lane on screen
 * with a new lane given the same parameters, which exposes a stale cache. The tip test wires up
 * its own providers, and the last test draws two lanes with no screen at all and writes a picture
 * sheet.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>

#include "store_test_support.h"
#include "vantlo/state/palette_id.h"
#include "vantlo/tests/editor_flow_rig.h"
#include "vantlo/ui/tips/tip_anchor.h"
#include "vantlo/ui/tips/tip_overlay.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_context_inspector.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/timeline/editor_timeline.h"
#include "vantlo/ui/widgets/timeline/keystroke_timeline_lane.h"
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

namespace vantlo {
namespace {

using namespace std::chrono_literals;
using quorvane::Duration;
using quorvane::millis;
using testing::EditorFlowRig;

// Counted from the overhang, so pointer events keep hitting the same height in the lane if that
// constant changes.
constexpr double kPillY = RegionLane::overhang + 23;

// Qt's convention is followed here: a move names no causing button, while the held buttons are
// those after the event. A release therefore passes NoButton in the last argument. Delivery is
// synchronous, so the event may live on the stack.
void mouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// A pointer drag over the lane, from one time to another (edited time on its axis).
void dragAcross(ZoomLane* lane, Duration from, Duration to) {
    const TimeAxis& axis = lane->axis();
    // Both ends are turned into pixels before the press, so a change of the axis during the drag
    // can't move the target.
    const QPointF a(axis.xOf(from), kPillY);
    const QPointF b(axis.xOf(to), kPillY);
    mouse(lane, QEvent::MouseButtonPress, a, Qt::LeftButton);
    mouse(lane, QEvent::MouseMove, (a + b) / 2, Qt::LeftButton);
    mouse(lane, QEvent::MouseMove, b, Qt::LeftButton);
    mouse(lane, QEvent::MouseButtonRelease, b, Qt::NoButton);
    // The pointer moves on: no hovered pill.
    QEvent leave(QEvent::Leave);
    // A pill still drawn as hovered would differ from the one in freshlyDrawn, whose lane never
    // sees a pointer.
    QApplication::sendEvent(lane, &leave);
    QApplication::processEvents();
}

// What the lane shows on screen, through its paint event and cache, without any background.
QImage onScreen(QWidget* lane) {
    // Lets queued updates reach the lane before its picture is taken.
    QApplication::processEvents();
    QImage image(lane->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without the fill two equal drawings could compare as
    // different.
    image.fill(Qt::transparent);
    QPainter p(&image);
    // Leaving out DrawWindowBackground keeps untouched pixels transparent, so a comparison covers
    // just what the lane itself paints.
    lane->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The same regions drawn by a lane that never drew anything before.
QImage freshlyDrawn(ZoomLane* lane) {
    ZoomLane fresh;
    fresh.resize(lane->size());
    ZoomLane::Params p = lane->params();
    // The copied parameters still carry the screen's callbacks. Emptying them keeps this throwaway
    // lane from reporting into the project under test; the original lane keeps its own.
    p.onChanged = {};
    p.onSelected = {};
    p.onDelete = {};
    p.onAddAt = {};
    fresh.setParams(std::move(p));
    return onScreen(&fresh);
}

// Returns a snapshot by value, so tests must call it again after each edit or undo.
std::vector<quorvane::ZoomRegion> zooms(PlaybackScreen& screen) {
    return screen.project().timeline().activeZoomRegions();
}

TEST(ZoomLaneEditing, DragAddsTheDraggedSpanAsOneUndoableEdit) {
    EditorFlowRig rig;
    rig.duration = 10s;
    PlaybackScreen& screen = rig.open({1100, 700});
    rig.settle();
    ZoomLane* lane = screen.timeline()->zoomLane();
    ASSERT_NE(lane, nullptr);
    // Times are turned into pixels through this axis, so a lane without width would make the drags
    // below meaningless.
    ASSERT_GT(lane->axis().contentWidth, 0);

    dragAcross(lane, millis(2000), millis(5000));
    rig.clock->advance(600ms);
    auto regions = zooms(screen);
    ASSERT_EQ(regions.size(), 1u);
    // Within a microsecond of the pixels' times.
    EXPECT_NEAR(double(regions[0].startTime().count()), 2'000'000, 2);
    // Counts are in microseconds: 5000 ms becomes 5'000'000.
    EXPECT_NEAR(double(regions[0].endTime().count()), 5'000'000, 2);
    EXPECT_EQ(screen.selectedZoom(), 0);
    EXPECT_EQ(lane->pillCount(), 1);

    // A second drag from free space across the first zoom stops where that one starts.
    dragAcross(lane, millis(500), millis(8000));
    rig.clock->advance(600ms);
    regions = zooms(screen);
    // The new region comes last although it starts earlier, at 0.5 s against 2 s: the list follows
    // the order of adding, not of time.
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_NEAR(double(regions[1].startTime().count()), 500'000, 2);
    // Compared exactly, unlike the starts: the drag aims at 8 s but ends on the neighbour's own
    // start, not on the time of a pixel.
    EXPECT_EQ(regions[1].endTime(), regions[0].startTime());

    // Each drag is one step back.
    ASSERT_TRUE(screen.canUndo());
    screen.undo();
    EXPECT_EQ(zooms(screen).size(), 1u);
    screen.undo();
    EXPECT_TRUE(zooms(screen).empty());
    // Two undos must use up the whole history, which shows that the moves within a drag and the
    // opening of the project added no steps of their own.
    EXPECT_FALSE(screen.canUndo());
    rig.settle();
    EXPECT_EQ(lane->pillCount(), 0);
}

TEST(ZoomLaneEditing, LaneShowsTheLevelSetInTheInspectorAtOnce) {
    EditorFlowRig rig;
    rig.duration = 10s;
    PlaybackScreen& screen = rig.open({1100, 700});
    rig.settle();
    ZoomLane* lane = screen.timeline()->zoomLane();
    dragAcross(lane, millis(1000), millis(6000));
    ASSERT_EQ(zooms(screen).size(), 1u);
    // The inspector's zoom page edits the selected zoom, so the slider part depends on the drag
    // having selected it.
    ASSERT_EQ(screen.selectedZoom(), 0);
    const QImage before = onScreen(lane);
    // Sets the baseline: the lane has to match a new one before the edit, or the comparison after
    // it would prove nothing.
    EXPECT_EQ(before, freshlyDrawn(lane));

    ZoomContextInspector* page = screen.inspectorPanel()->zoomPage();
    ASSERT_NE(page, nullptr);
    // Read after the first picture, so only drawing caused from here on can raise the count.
    const int renders = lane->renderCount();
    InspectorSliderTrack* level = page->levelSlider()->track();
    const QPointF at(level->xForValue(3.6), level->height() / 2.0);
    mouse(level, QEvent::MouseButtonPress, at, Qt::LeftButton);
    mouse(level, QEvent::MouseButtonRelease, at, Qt::NoButton);
    rig.settle();
    const double chosen = zooms(screen).at(0).zoomLevel();
    // A press lands on a pixel, so the level may be slightly off 3.6; later checks use the level
    // actually stored.
    ASSERT_NEAR(chosen, 3.6, 0.05);
    EXPECT_EQ(zoomLevelLabel(lane->params().regions.at(0).zoomLevel()), zoomLevelLabel(chosen));

    // The pill on screen is redrawn with the new level, not served from the old picture.
    const QImage after = onScreen(lane);
    EXPECT_GT(lane->renderCount(), renders);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, freshlyDrawn(lane));
    // QImage::save does not create missing folders.
    QDir().mkpath(quorvane::testing::outputDir() + QStringLiteral("/timeline"));
    after.save(quorvane::testing::outputDir() + QStringLiteral("/timeline/zoom_lane_after_level_edit.png"));
}

TEST(ZoomLaneEditing, TipIsAnchoredToTheLaneInTheThemesColours) {
    // The preferences live in a folder of their own, so tips seen in another run can't affect this
    // one.
    QTemporaryDir dir;
    auto tips = std::make_shared<TipsController>(std::make_shared<TipsStore>(testing::iniPrefs(dir.filePath("p.ini"))));
    quorvane::testing::runTask(tips->load());
    // Only the lane's tip is still unseen.
    quorvane::testing::runTask(tips->markSeen(TipId::editorExport));
    quorvane::testing::runTask(tips->markSeen(TipId::editorInspector));
    EditorFlowRig rig;
    rig.duration = 10s;
    auto container = std::make_shared<toolkit::ProviderContainer>();
    container->override(tipsControllerProvider, tips);
    container->override(quorvane::editorProjectControllerProvider, rig.controller);
    // Built by hand because the container with the overrides has to be in the services before the
    // screen's constructor takes them.
    PlaybackScreen& screen = [&]() -> PlaybackScreen& {
        rig.theme = std::make_unique<ThemeScope>();
        rig.theme->resize(1100, 700);
        rig.navigator = new RootNavigator(new QWidget, rig.theme.get());
        rig.navigator->resize(1100, 700);
        rig.theme->show();
        rig.navigator->show();
        auto services = rig.services();
        services.container = container;
        rig.screen = new PlaybackScreen(rig.movie, std::move(services));
        startUnawaited(testing::pushPage(rig.navigator, rig.screen), loggingErrorSink());
        quorvane::testing::runTask(rig.screen->opened());
        return *rig.screen;
    }();
    // The overlay may appear some time after the screen has opened, so both pointers are polled
    // until they are set.
    ASSERT_TRUE(testing::spinUntil([&] {
        TipAnchor* anchor = screen.timeline()->zoomTip();
        return anchor && anchor->overlay();
    }));
    TipAnchor* anchor = screen.timeline()->zoomTip();
    EXPECT_EQ(anchor->tip(), TipId::editorZoomKeyframe);
    EXPECT_EQ(anchor->child(), screen.timeline()->zoomLane());
    EXPECT_EQ(tips->active(), TipId::editorZoomKeyframe);
    TipOverlay* overlay = anchor->overlay();
    EXPECT_TRUE(overlay->dimmedBackdrop());
    ZoomLane* lane = screen.timeline()->zoomLane();
    // The anchor rectangle is in the coordinates of the overlay's parent, so the lane's corner is
    // mapped there by way of global coordinates.
    EXPECT_EQ(overlay->anchorRect(),
              QRect(overlay->parentWidget()->mapFromGlobal(lane->mapToGlobal(QPoint(0, 0))), lane->size()));
    // The card's button is in the theme's accent.
    const QString style = overlay->gotItButton()->styleSheet();
    const QColor accent = qcolor(AppPaletteContext::palette(lane).accent());
    // QColor::name gives the "#rrggbb" form, so the style sheet must spell the accent that way.
    EXPECT_TRUE(style.contains(accent.name())) << style.toStdString();
    QDir().mkpath(quorvane::testing::outputDir() + QStringLiteral("/timeline"));
    rig.theme->grab().save(quorvane::testing::outputDir() + QStringLiteral("/timeline/zoom_lane_tip.png"));
    // Got it: stored, and the lane takes drags again.
    overlay->gotItButton()->click();
    rig.settle();
    EXPECT_FALSE(tips->shouldShow(TipId::editorZoomKeyframe));
    EXPECT_EQ(tips->active(), std::nullopt);
}

// The zoom lane (pills, a drag being drawn) and the keystroke lane (shortcuts in words,
// bars too narrow for them) on every palette's background.
TEST(ZoomLaneEditing, PicturesOfTheZoomAndKeystrokeLanesOnEveryPalette) {
    ZoomLane zoom;
    zoom.resize(1000, RegionLane::laneHeight + RegionLane::overhang);
    ZoomLane::Params zp;
    zp.duration = millis(10'000);
    zp.axis = TimeAxis{100, 1000, 0};
    for (const auto& [start, length, level] :
         {std::tuple{500, 2000, 1.8}, std::tuple{3000, 1500, 3.6}, std::tuple{7600, 1800, 2.0}}) {
        zp.regions.emplace_back(quorvane::Rect::fromLTWH(0, 0, 1, 1), millis(start), millis(length), level,
                                quorvane::ZoomRegion::Options{.enterDuration = millis(400), .exitDuration = millis(400)});
    }
    zp.selectedIndex = 1;
    zoom.setParams(zp);
    // With 10 s across 1000 px, a second takes 100 px. The press at 4.8 s lies past the second
    // zoom's end at 4.5 s, and the drag to 7.0 s stops short of the third at 7.6 s. The button
    // stays down until the pictures are done, so the unfinished zoom appears in them.
    mouse(&zoom, QEvent::MouseButtonPress, QPointF(480, kPillY), Qt::LeftButton);
    mouse(&zoom, QEvent::MouseMove, QPointF(600, kPillY), Qt::LeftButton);
    mouse(&zoom, QEvent::MouseMove, QPointF(700, kPillY), Qt::LeftButton);
    ASSERT_TRUE(zoom.addDragging());

    KeystrokeTimelineLane keys;
    keys.resize(1000, KeystrokeTimelineLane::laneHeight);
    std::vector<quorvane::KeystrokeEvent> events;
    // Times are in microseconds, so 500'000 is 0.5 s. The three from 2 s on are only 0.25 s apart,
    // which leaves 25 px between them, and the last two are identical.
    for (const auto& [ms, label] : std::vector<std::pair<std::int64_t, std::string>>{
             {500'000, "\u2303\u21E7Z"}, {2'000'000, "\u2303S"}, {2'250'000, "\u2303\u21E7Z"},
             {2'500'000, "\u2325F4"}, {5'000'000, "\u2318\u2190"}, {7'000'000, "\u2303C"}, {7'000'000, "\u2303C"}}) {
        events.emplace_back(ms, label);
    }
    KeystrokeTimelineLane::Params kp;
    kp.keystrokes = quorvane::KeystrokeRecording(std::move(events));
    kp.overlay = quorvane::KeystrokeOverlaySettings(quorvane::KeystrokeOverlaySettings::Fields{.enabled = true});
    kp.axis = TimeAxis{100, 1000, 0};
    keys.setParams(kp);

    const int gap = 8;
    // Three gaps: above the zoom lane, between the lanes and below the keystroke lane.
    const int h = zoom.height() + keys.height() + 3 * gap;
    std::vector<QImage> rows;
    for (const auto& [id, name] : paletteIdNames.entries()) {
        QImage row(1000, h, QImage::Format_ARGB32_Premultiplied);
        row.fill(qcolor(AppPalette::of(id).appBackground()));
        QPainter p(&row);
        p.translate(0, gap);
        zoom.render(p, zoom.rect());
        // Translations add up, so this one is measured from the zoom lane's top, not from the
        // row's.
        p.translate(0, zoom.height() + gap);
        keys.render(p, keys.rect());
        // Painting has to end before the row is copied into the list, since QImage copies share
        // their pixels.
        p.end();
        rows.push_back(row);
    }
    QImage sheet(1000, int(rows.size()) * h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    // Rows are equally high, so row i starts at i * h.
    for (std::size_t i = 0; i < rows.size(); ++i) p.drawImage(0, int(i) * h, rows[i]);
    p.end();
    QDir().mkpath(quorvane::testing::outputDir() + QStringLiteral("/timeline"));
    EXPECT_TRUE(sheet.save(quorvane::testing::outputDir() + QStringLiteral("/timeline/zoom_and_keystroke_lanes.png")));
    mouse(&zoom, QEvent::MouseButtonRelease, QPointF(700, kPillY), Qt::NoButton);
}

}  // namespace
}  // namespace vantlo
