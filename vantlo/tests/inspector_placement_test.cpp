/*
 * Checks the zoom placement picker, first alone and then inside the inspector's zoom page, and
 * saves pictures of that page. PickerHost wires a lone picker to two vectors, so a drag can be
 * read back as a run of previews followed by a commit. The page tests give an EditorHarness its
 * zooms, and for manual placement also a recording, a still and a geometry, before show() and
 * select(0); only then is the page fetched from the panel. Zoom rectangles are in source units
 * while the picker's box is in its own pixels, so many expected numbers are one scaled to the
 * other.
 */
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "inspector_test_support.h"
#include "quorvane_engine/rendering/device_frame_layout.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_context_inspector.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_placement_picker.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "quorvane_test_paths.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::FollowMode;
using quorvane::Rect;
using quorvane::ZoomRegion;

namespace {

// The callbacks capture this, so a host has to stay at the address where it was built. The picker
// gets theme as its parent, and nothing here deletes the raw pointer.
struct PickerHost {
    ThemeScope theme;
    ZoomPlacementPicker* picker;
    std::vector<Rect> previews;
    std::vector<Rect> commits;

    PickerHost(double zoom, Rect rect) {
        ZoomPlacementPicker::Inputs in;
        in.sourceSize = QSizeF(1920, 1080);
        in.canvasSize = QSizeF(1920, 1080);
        in.screenRect = QRectF(0, 0, 1920, 1080);
        in.zoomLevel = zoom;
        in.rect = rect;
        in.onPreview = [this](const Rect& r) { previews.push_back(r); };
        in.onCommit = [this](const Rect& r) { commits.push_back(r); };
        picker = new ZoomPlacementPicker(std::move(in), &theme);
        theme.resize(280, 200);
        // The width decides the fit: 1080 * 280 / 1920 = 157.5. Widget geometry is in whole
        // pixels, hence 158 here, while the tests expect the unrounded 157.5 from the picker.
        picker->setGeometry(0, 0, 280, 158);
        theme.show();
        settle();
    }
};

TEST(PlacementPicker, ZoomOneCoversEverythingAndDoesNotDrag) {
    PickerHost host(1.0, Rect::fromLTWH(0, 0, 1920, 1080));
    // At zoom 1 the viewport is as large as the source, which leaves the box no room to move. The
    // drag below starts inside the box and still has to report nothing.
    EXPECT_TRUE(host.picker->dragDisabled());
    EXPECT_EQ(host.picker->scaledViewportBox(), QRectF(0, 0, 280, 157.5));
    mouseDrag(host.picker, QPointF(140, 78), QPointF(200, 100), 4);
    EXPECT_TRUE(host.previews.empty());
    EXPECT_TRUE(host.commits.empty());
}

TEST(PlacementPicker, DragFarRightStopsAtTheEdgeAndCommitsTheFocalRect) {
    PickerHost host(2.0, Rect::fromLTWH(480, 270, 960, 540));
    EXPECT_EQ(host.picker->pickerSize(), QSizeF(280, 157.5));
    // Scaled by 280 / 1920, the rectangle at 480, 270 sized 960 x 540 becomes a box at 70, 39.375
    // sized 140 x 78.75.
    const QRectF box = host.picker->scaledViewportBox();
    EXPECT_DOUBLE_EQ(box.width(), 140);
    EXPECT_DOUBLE_EQ(box.height(), 78.75);
    EXPECT_DOUBLE_EQ(box.left(), 70);
    // A press outside the box does not begin a drag.
    mouseDrag(host.picker, QPointF(10, 10), QPointF(200, 10), 2);
    EXPECT_TRUE(host.commits.empty());

    // The box has 70 px to go before its right edge reaches 280, so a pull of 900 px overshoots by
    // far and exercises the clamp.
    mouseDrag(host.picker, box.center(), box.center() + QPointF(900, 0), 5);
    // Five moves give five previews, and the release alone gives the commit.
    ASSERT_EQ(host.previews.size(), 5u);
    ASSERT_EQ(host.commits.size(), 1u);
    // The result is centred on x = 1920, the right edge of the source, so it runs from 1440 to
    // 2400 and half of it lies outside. It is placed around the focal point and not pushed back
    // into the source. The drag was level, so 270 to 810 is unchanged.
    EXPECT_EQ(host.commits[0], (Rect{1440, 270, 2400, 810}));
    EXPECT_EQ(host.previews.back(), host.commits[0]);
    EXPECT_FALSE(host.picker->dragging());

    // No update: the unchanged rectangle; cancel: nothing.
    ASSERT_TRUE(host.picker->beginDrag(box.center()));
    // A release without a move still commits. The value is the rectangle from the inputs and not
    // the earlier commit, because this host records commits without handing them back to the
    // picker.
    host.picker->endDrag();
    ASSERT_EQ(host.commits.size(), 2u);
    EXPECT_EQ(host.commits[1], Rect::fromLTWH(480, 270, 960, 540));
    ASSERT_TRUE(host.picker->beginDrag(box.center()));
    // Moves the current rectangle away from the start, so that Escape has something to restore.
    host.picker->dragBy(QPointF(-30, 0));
    EXPECT_NE(host.picker->currentRect(), Rect::fromLTWH(480, 270, 960, 540));
    keyPress(host.picker, Qt::Key_Escape);
    EXPECT_FALSE(host.picker->dragging());
    EXPECT_EQ(host.commits.size(), 2u);
    EXPECT_EQ(host.picker->currentRect(), Rect::fromLTWH(480, 270, 960, 540));
}

// Scrolls the page so the named part is in view, and saves the panel.
void savePicture(EditorHarness& editor, QWidget* part, const QString& file) {
    ZoomContextInspector* page = editor.panel->zoomPage();
    // A null part leaves the scroll position as it is, which the mid-drag picture relies on.
    if (part) {
        page->scrollArea()->ensureWidgetVisible(part, 0, 20);
    }
    // Settling comes after the scroll so that the grab shows the new position.
    settle();
    const QImage shot = editor.grab();
    EXPECT_EQ(shot.width(), 380);
    EXPECT_TRUE(shot.save(inspectorOutputDir() + QStringLiteral("/") + file));
}

TEST(ZoomPagePictures, FollowingModes) {
    for (auto [mode, file] : {std::pair{FollowMode::smart, "zoom_follow_smart.png"},
                              std::pair{FollowMode::bounded, "zoom_follow_bounded.png"},
                              std::pair{FollowMode::centered, "zoom_follow_centered.png"}}) {
        // A new harness for each mode keeps selection and scroll position from carrying over into
        // the next picture.
        EditorHarness editor({zoomAt(65.5, {.followMode = mode, .tilt = quorvane::Tilt3D(quorvane::ZoomTiltStyle::subtle)})});
        editor.show();
        editor.select(0);
        ZoomContextInspector* page = editor.panel->zoomPage();
        ASSERT_TRUE(page);
        savePicture(editor, page->followBlock(), QString::fromLatin1(file));
        // Nothing reaches past the panel's right edge.
        for (QWidget* w : {static_cast<QWidget*>(page->followBlock()), static_cast<QWidget*>(page->levelSlider())}) {
            // QRect::right() is left + width - 1, so the last pixel column inside a panel 380 px
            // wide is 379.
            const QRect inPanel(w->mapTo(editor.panel, QPoint(0, 0)), w->size());
            EXPECT_LE(inPanel.right(), 379) << file;
        }
    }
}

TEST(ZoomPagePictures, ManualPlacementOverAStillInADeviceFrameAndMidDrag) {
    TestMovie& movie = TestMovie::instance();
    ASSERT_TRUE(movie.ok());

    // Plain recording with a solid wallpaper and padding.
    {
        // Turning followCursor off is what makes the page offer manual placement with a picker.
        EditorHarness editor({zoomAt(1, {.followCursor = false})}, true);
        editor.recordingPath = movie.path();
        editor.still = movie.frameAt(1.0, 640, 360);
        ASSERT_FALSE(editor.still.isNull());
        // The padding is even on both sides: 96 + 1920 + 96 = 2112 and 54 + 1080 + 54 = 1188.
        editor.geometry = ZoomPlacementGeometry{.canvasSize = QSizeF(2112, 1188),
                                                .screenRect = QRectF(96, 54, 1920, 1080),
                                                .wallpaperCategory = std::string("Solid"),
                                                .wallpaperIndex = 3,
                                                .solidColor = 0xFF2E6F9Eu};
        editor.show();
        editor.select(0);
        ZoomContextInspector* page = editor.panel->zoomPage();
        ASSERT_TRUE(page);
        settle();
        // Showing and selecting must lead to a single still request, for the zoom's start: 1 s is
        // 1'000'000 in the key's microseconds.
        ASSERT_EQ(editor.requested.size(), 1u);
        EXPECT_EQ(editor.requested[0], (StillFrameKey{movie.path(), 1'000'000, 640, 360}));
        ZoomPlacementPicker* picker = page->picker();
        // Comparing the whole list also proves the order of the layers and that no device layer
        // exists without a device frame.
        EXPECT_EQ(picker->layerKeys(),
                  (QStringList{"zoom-placement-wallpaper", "zoom-placement-screen", "zoom-placement-spotlight",
                               "zoom-placement-inner-rect"}));
        savePicture(editor, page->placementSection(), QStringLiteral("zoom_manual_placement.png"));

        // Mid-drag: the preview follows, nothing is committed yet.
        const QRectF box = picker->scaledViewportBox();
        ASSERT_TRUE(picker->beginDrag(box.center()));
        picker->dragBy(QPointF(-60, -25));
        EXPECT_EQ(editor.previews.size(), 1u);
        // The count is taken after the first preview and compared again after the picture, so an
        // edit written during the drag would show up as a difference.
        const int edits = editor.edits;
        savePicture(editor, nullptr, QStringLiteral("zoom_manual_mid_drag.png"));
        EXPECT_EQ(editor.edits, edits);
        picker->endDrag();
        EXPECT_EQ(editor.edits, edits + 1) << "one edit at release";
        // What is stored must equal the last preview, so the picture does not jump at release.
        EXPECT_EQ(editor.zooms()[0].rect(), editor.previews.back());
        editor.quiet();
        editor.history->undo();
        // One undo is enough to bring back the starting rectangle, since the drag was written as
        // one edit.
        EXPECT_EQ(editor.zooms()[0].rect(), zoomAt(1).rect());
    }

    // Device recording inside a phone frame.
    {
        const QString framePath =
            QStringLiteral(QUORVANE_SOURCE_DIR) + QStringLiteral("/assets/device_frames/phone-classic-graphite-portrait.png");
        QImage frameImage(framePath);
        ASSERT_FALSE(frameImage.isNull());
        // The screen edges are fractions of the bezel: 0.0575 * 1322 is about 76 and 0.9425 * 1322
        // about 1246, which leaves 1170. Vertically, 68 to 2600 of 2668 leaves 2532. That is
        // exactly the size of the video below.
        quorvane::DeviceFrameOrientationAsset asset{.asset = "assets/device_frames/phone-classic-graphite-portrait.png",
                                                    .bezelWidth = 1322,
                                                    .bezelHeight = 2668,
                                                    .screenRect = {0.057488653555219364, 0.025487256371814093,
                                                                   0.9425113464447806, 0.974512743628186},
                                                    .screenCornerRadius = 0.11346444780635401};
        const QSizeF video(1170, 2532);
        const quorvane::DeviceFrameLayout layout = quorvane::resolveDeviceFrameLayout(
            false, quorvane::OutputAspect::auto_, asset, quorvane::EdgeInsets::all(120), video);
        // The rectangle is half of 1170 x 2532 in each direction, matching zoom 2, and lies
        // practically in the middle.
        EditorHarness editor({ZoomRegion(Rect::fromLTWH(292, 633, 585, 1266), quorvane::millis(500),
                                         quorvane::millis(3000), 2.0)},
                             true);
        editor.videoSize = video;
        editor.isDevice = true;
        editor.recordingPath = movie.path();
        editor.still = movie.frameAt(0.5, 296, 640);
        // Canvas and screen rectangle come from the same layout that is passed on as the device
        // frame, so the picture and the frame line up.
        editor.geometry = ZoomPlacementGeometry{.canvasSize = layout.canvasSize,
                                                .screenRect = layout.videoRect,
                                                .wallpaperCategory = std::string("Solid"),
                                                .wallpaperIndex = 1,
                                                .solidColor = 0xFF3B2F57u,
                                                .deviceFrameLayout = layout,
                                                .deviceFrameImage = frameImage};
        editor.show();
        editor.select(0);
        ZoomContextInspector* page = editor.panel->zoomPage();
        ASSERT_TRUE(page);
        settle();
        ASSERT_EQ(editor.requested.size(), 1u);
        // The still keeps the video's shape with its long side at 640: 640 * 1170 / 2532 is about
        // 295.7, which is requested as 296.
        EXPECT_EQ(editor.requested[0].width, 296);
        EXPECT_EQ(editor.requested[0].height, 640);
        EXPECT_TRUE(page->picker()->layerKeys().contains(QStringLiteral("zoom-placement-device")));
        // A portrait canvas: the picker is narrower than it is tall and fits the page.
        EXPECT_GT(page->picker()->pickerSize().height(), page->picker()->pickerSize().width());
        savePicture(editor, page->placementSection(), QStringLiteral("zoom_manual_device_frame.png"));
    }
}

}  // namespace
