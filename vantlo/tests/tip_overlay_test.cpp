/*
 * Checks where tip cards are placed and how they come and go. The placement functions are tested
 * on bare rectangles; the other tests wrap a control in a TipAnchor, show the window and let
 * queued events run, after which the anchor has claimed its tip from the shared TipsController and
 * put up a TipOverlay. The overlay exists only from then on, so show and settle come before a look
 * at overlay(). Dismissing it writes the tip's name to a temporary preferences file, which the
 * tests read back.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/ui/screens/editor/editor_top_bar.h"
#include "vantlo/ui/screens/editor/editor_widgets.h"
#include "vantlo/ui/tips/tip_anchor.h"
#include "vantlo/ui/tips/tip_overlay.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::testing::runTask;

namespace {

TEST(TipPlacement, CardPositions) {
    const QSize window(1100, 780);
    struct Case {
        const char* what;
        QRect anchor;
        bool dimmed;
        QRect expected;  // for a card 100 high
    };
    // Undimmed, the card is 460 wide, centred in the window and 24 below the anchor: (1100 - 460)
    // / 2 = 320 and 10 + 40 + 24 = 74. Dimmed, it keeps 16 from either side, 1100 - 32 = 1068, and
    // sits 16 below the anchor if at least 140 remain there, else 140 above it; the top is then
    // held between 16 and H - 160. For the anchor ending at 640, 656 is cut to 780 - 160 = 620;
    // for the one at y = 100, 100 - 140 = -40 is raised to 16.
    const Case cases[] = {
        {"centred under a bar button", QRect(40, 10, 90, 40), false, QRect(320, 74, 460, 100)},
        {"dimmed with room below", QRect(900, 12, 120, 36), true, QRect(16, 64, 1068, 100)},
        {"dimmed, room below", QRect(100, 500, 200, 40), true, QRect(16, 556, 1068, 100)},
        {"dimmed, exactly 140 below, then kept above H - 160", QRect(100, 600, 200, 40), true,
         QRect(16, 620, 1068, 100)},
        {"dimmed near the bottom: 140 above", QRect(100, 690, 300, 40), true, QRect(16, 550, 1068, 100)},
        {"dimmed, never above 16", QRect(0, 100, 300, 600), true, QRect(16, 16, 1068, 100)},
        {"dimmed, never below H - 160", QRect(0, 500, 300, 100), true, QRect(16, 616, 1068, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(calloutGeometry(c.anchor, window, c.dimmed, 100), c.expected);
    }
    // A window narrower than 460: the card takes its whole width.
    EXPECT_EQ(calloutGeometry(QRect(0, 0, 10, 10), QSize(300, 100), false, 50), QRect(0, 34, 300, 50));
    // A window shorter than 176: the lower bound wins.
    EXPECT_EQ(calloutGeometry(QRect(0, 40, 10, 10), QSize(300, 100), true, 50).top(), 16);
    // The hole reaches 6 beyond the anchor on all four sides: 10 - 6 = 4, 20 - 6 = 14, 30 + 12 =
    // 42, 40 + 12 = 52.
    EXPECT_EQ(backdropHole(QRect(10, 20, 30, 40)), QRectF(4, 14, 42, 52));
}

// A stand-in for the application window: a top bar with buttons, a canvas and a timeline
// lane near the bottom.
struct StandInWindow {
    // Held by value, so it goes with the struct and deletes its child widgets; the pointers below
    // own nothing.
    QWidget window;
    QWidget* bar;
    QPushButton* screenButton;
    QPushButton* exportButton;
    QWidget* lane;
    QVBoxLayout* root;
    QHBoxLayout* barRow;

    StandInWindow() {
        window.resize(1100, 780);
        window.setStyleSheet(QStringLiteral("background:#14161d; color:#e8eaf0;"));
        root = new QVBoxLayout(&window);
        root->setContentsMargins(0, 0, 0, 0);
        root->setSpacing(0);
        bar = new QWidget(&window);
        bar->setFixedHeight(56);
        bar->setStyleSheet(QStringLiteral("background:#1d2029;"));
        barRow = new QHBoxLayout(bar);
        barRow->setContentsMargins(16, 10, 16, 10);
        // Neither button is placed here: a test adds it to barRow, bare or inside a TipAnchor, and
        // until then it has no parent.
        screenButton = new QPushButton(QStringLiteral("Screen"));
        exportButton = new QPushButton(QStringLiteral("Export"));
        for (QPushButton* b : {screenButton, exportButton}) {
            b->setFixedSize(110, 36);
            b->setStyleSheet(QStringLiteral("background:#2b2e3a; border-radius:8px; color:#e8eaf0;"));
        }
        root->addWidget(bar);
        auto* canvas = new QLabel(QStringLiteral("preview"));
        canvas->setAlignment(Qt::AlignCenter);
        canvas->setStyleSheet(QStringLiteral("background:qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 #3a4a8a,"
                                             "stop:1 #8a3a6a); color:white; font-size:28px;"));
        // The stretch of 1 gives the canvas the spare height, which keeps the bar at the top and
        // the lane at the bottom.
        root->addWidget(canvas, 1);
        lane = new QLabel(QStringLiteral("  zoom lane"));
        lane->setFixedHeight(40);
        lane->setStyleSheet(QStringLiteral("background:#3b2f57; color:#d8ccff;"));
        auto* timeline = new QWidget(&window);
        auto* timelineColumn = new QVBoxLayout(timeline);
        // The 40 under the lane is less than the 140 a dimmed card wants below its anchor, so a
        // tip on the lane has to go above it.
        timelineColumn->setContentsMargins(24, 8, 24, 40);
        timelineColumn->addWidget(lane);
        root->addWidget(timeline);
    }
};

// Gives a test its own preferences file, a loaded controller and a container that hands this
// controller to the anchors.
class TipAnchorTest : public ::testing::Test {
protected:
    // Declared first because prefsPath is built from it; being destroyed last, the directory
    // outlives the controller that writes into it.
    QTemporaryDir dir;
    QString prefsPath = dir.filePath("prefs.ini");
    toolkit::ProviderContainer container;
    std::shared_ptr<TipsController> tips;

    void SetUp() override {
        tips = std::make_shared<TipsController>(std::make_shared<TipsStore>(iniPrefs(prefsPath)));
        // Loading comes before the override, so an anchor cannot ask for its tip while the stored
        // names are still unread.
        runTask(tips->load());
        container.override(tipsControllerProvider, tips);
    }

    // Runs several rounds, since handling one event may queue more work.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Sends only a press, straight to the target: there is no hit testing, so the widget gets it
    // whatever lies at that point, and no release follows. The overlay has to act on the press
    // itself.
    static void click(QWidget* target, QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }

    // Reads through a new QSettings rather than asking the controller; a key that was not written
    // gives an empty list.
    QStringList stored() { return QSettings(prefsPath, QSettings::IniFormat).value(TipsStore::prefsKey).toStringList(); }
};

TEST_F(TipAnchorTest, PicturesOfTheThreePlacements) {
    struct Shot {
        const char* file;
        TipId tip;
        bool dimmed;
        int target;  // 0 screen button, 1 export button, 2 lane
    };
    for (const Shot& shot : {Shot{"tip_callout_plain.png", TipId::barModePicker, false, 0},
                             Shot{"tip_callout_backdrop.png", TipId::editorExport, true, 1},
                             Shot{"tip_callout_near_bottom.png", TipId::editorZoomKeyframe, true, 2}}) {
        SCOPED_TRACE(shot.file);
        StandInWindow w;
        TipAnchor* anchor = nullptr;
        QWidget* controls[] = {w.screenButton, w.exportButton, w.lane};
        QWidget* control = controls[shot.target];
        if (shot.target == 2) {
            // The column is fetched before the anchor is made, because the anchor becomes the
            // control's parent and the lane would no longer lead to its column.
            auto* column = qobject_cast<QVBoxLayout*>(w.lane->parentWidget()->layout());
            anchor = new TipAnchor(shot.tip, control, shot.dimmed, container);
            column->addWidget(anchor);
        } else {
            // The wrapped button goes in as its anchor, the other one bare. The cast gives the
            // conditional a common type, which TipAnchor* and QPushButton* do not have between
            // them.
            w.barRow->addWidget(shot.target == 0 ? new TipAnchor(shot.tip, w.screenButton, shot.dimmed, container)
                                                 : static_cast<QWidget*>(w.screenButton));
            w.barRow->addStretch(1);
            w.barRow->addWidget(shot.target == 1 ? new TipAnchor(shot.tip, w.exportButton, shot.dimmed, container)
                                                 : static_cast<QWidget*>(w.exportButton));
            // Comes out null if no TipAnchor took the control in, which the assertion below
            // catches.
            anchor = qobject_cast<TipAnchor*>(control->parentWidget());
        }
        w.window.show();
        settle();
        ASSERT_TRUE(anchor);
        TipOverlay* overlay = anchor->overlay();
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->anchorRect(), QRect(control->mapTo(&w.window, QPoint(0, 0)), control->size()));
        const QRect card = overlay->cardGeometry();
        // The card's own height is passed back in, so this checks left edge, width and top, not
        // the height.
        EXPECT_EQ(card, calloutGeometry(overlay->anchorRect(), QSize(1100, 780), shot.dimmed, card.height()));
        if (shot.target == 2) {
            EXPECT_EQ(card.top(), overlay->anchorRect().top() - 140);
        }
        const QImage image = w.window.grab().toImage();
        EXPECT_TRUE(image.save(quorvane::testing::outputDir() + "/" + shot.file));
        // Outside the hole the window is darkened to 28 %; inside it, and everywhere without
        // a backdrop, it is as it was.
        overlay->hide();
        // The same pixels without the overlay give the reference colours.
        const QImage plain = w.window.grab().toImage();
        overlay->show();
        // Three pixels in from the left edge at mid height: clear of the rounded corners and the
        // caption, and within the hole, which starts 6 outside the anchor.
        const QPoint inHole = overlay->anchorRect().topLeft() + QPoint(3, overlay->anchorRect().height() / 2);
        // At y = 300 both points lie on the canvas, below a card hung from the bar and above one
        // placed over the lane.
        const QPoint outside(shot.target == 1 ? 60 : 1050, 300);
        EXPECT_EQ(image.pixelColor(inHole), plain.pixelColor(inHole));
        const QColor before = plain.pixelColor(outside);
        const QColor after = image.pixelColor(outside);
        // A black cover of alpha 0xB8 (184) leaves 1 - 184 / 255, about 0.278, of a channel: 200
        // becomes about 56. The tolerance of 2 absorbs rounding.
        const double factor = shot.dimmed ? 1.0 - 0xB8 / 255.0 : 1.0;
        EXPECT_NEAR(after.red(), before.red() * factor, 2.0);
        EXPECT_NEAR(after.green(), before.green() * factor, 2.0);
        EXPECT_NEAR(after.blue(), before.blue() * factor, 2.0);
        // The controller is shared by the three rounds, so the claim is given up before the next
        // window asks for its own tip.
        tips->release(shot.tip);
    }
}

TEST_F(TipAnchorTest, GotItAndOutsideClicksStoreTheTipOnlyOneShowsAtATime) {
    StandInWindow w;
    auto* first = new TipAnchor(TipId::editorExport, w.exportButton, true, container);
    auto* second = new TipAnchor(TipId::editorInspector, w.screenButton, true, container);
    w.barRow->addWidget(second);
    w.barRow->addWidget(first);
    w.window.show();
    settle();
    // Whichever ran its check first is shown; the other stays silent.
    ASSERT_NE(static_cast<bool>(first->overlay()), static_cast<bool>(second->overlay()));
    TipAnchor* shown = first->overlay() ? first : second;
    TipAnchor* silent = shown == first ? second : first;
    const TipId shownTip = shown->tip();
    EXPECT_EQ(tips->active(), shownTip);

    // A click on the card's text does nothing; the button dismisses and stores.
    TipOverlay* overlay = shown->overlay();
    // The overlay fills the window, so its local coordinates are window coordinates; this point is
    // inside the card.
    click(overlay, overlay->cardGeometry().topLeft() + QPoint(30, 20));
    settle();
    EXPECT_TRUE(shown->overlay());
    overlay->gotItButton()->click();
    settle();
    EXPECT_FALSE(shown->overlay());
    // Dismissal ends the claim as well as storing the tip, which is what lets a later anchor show
    // another one.
    EXPECT_FALSE(tips->active());
    EXPECT_EQ(stored(), QStringList{QString::fromStdString(tipIdNames.nameString(shownTip))});
    EXPECT_FALSE(silent->overlay());  // not until its screen opens again

    // A new anchor for the other tip: a click outside the card dismisses and stores it.
    StandInWindow again;
    auto* reopened = new TipAnchor(silent->tip(), again.exportButton, false, container);
    again.barRow->addWidget(reopened);
    again.window.show();
    settle();
    ASSERT_TRUE(reopened->overlay());
    // The undimmed card spans x = 320 to 780, so x = 5 is beside it.
    click(reopened->overlay(), QPoint(5, 700));
    settle();
    EXPECT_FALSE(reopened->overlay());
    EXPECT_EQ(stored().size(), 2);

    // Everything seen: nothing is shown any more.
    StandInWindow third;
    // This tip was stored by the button click above, so the anchor makes no claim even though no
    // other tip is active.
    auto* seen = new TipAnchor(shownTip, third.exportButton, true, container);
    third.barRow->addWidget(seen);
    third.window.show();
    settle();
    EXPECT_FALSE(seen->overlay());
    EXPECT_FALSE(tips->active());
}

TEST_F(TipAnchorTest, AnAnchorThatGoesWhileShownStoresNothing) {
    {
        StandInWindow w;
        auto* anchor = new TipAnchor(TipId::editorZoomKeyframe, w.exportButton, true, container);
        w.barRow->addWidget(anchor);
        w.window.show();
        settle();
        ASSERT_TRUE(anchor->overlay());
        // The overlay is a child of the window, not of the anchor, so the anchor has to delete it
        // in its own destructor. The pointer is read before any events run, so a deferred deletion
        // would not be enough.
        QPointer<TipOverlay> overlay = anchor->overlay();
        // This also destroys w.exportButton, which is the anchor's child; the pointer in w is not
        // usable afterwards.
        delete anchor;  // the editor closes
        EXPECT_FALSE(overlay);
        EXPECT_FALSE(tips->active());
    }
    settle();
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(tips->shouldShow(TipId::editorZoomKeyframe));

    StandInWindow next;
    auto* anchor = new TipAnchor(TipId::editorZoomKeyframe, next.exportButton, true, container);
    next.barRow->addWidget(anchor);
    next.window.show();
    settle();
    EXPECT_TRUE(anchor->overlay());
}

TEST_F(TipAnchorTest, TheCalloutGoesOnTheWindowsOverlayLayer) {
    StandInWindow w;
    auto* layer = new QWidget(&w.window);
    // The mark is a dynamic property, set before events run so that it is in place when the anchor
    // looks for its layer.
    layer->setProperty(overlayLayerProperty, true);
    layer->setGeometry(0, 0, 1100, 780);
    auto* anchor = new TipAnchor(TipId::editorInspector, w.exportButton, true, container);
    w.barRow->addWidget(anchor);
    w.window.show();
    settle();
    ASSERT_TRUE(anchor->overlay());
    EXPECT_EQ(anchor->overlay()->parentWidget(), layer);
    EXPECT_EQ(anchor->overlay()->geometry(), layer->rect());
    // The layer is not an ancestor of the button but a child of its window, so the lookup cannot
    // just walk up the parents.
    EXPECT_EQ(overlayLayerFor(w.exportButton), layer);
    QWidget lonely;
    auto* inside = new QWidget(&lonely);
    // With no marked layer, the top-level widget itself is the answer.
    EXPECT_EQ(overlayLayerFor(inside), &lonely);
}

TEST_F(TipAnchorTest, TheEditorsExportButtonCarriesTheExportTipOverADimmedWindow) {
    QWidget window;
    window.resize(1100, 780);
    window.setStyleSheet(QStringLiteral("background:#18181c;"));
    auto* bar = new editor::EditorTopBar({}, &window);
    bar->setGeometry(0, 0, 1100, 56);
    bar->anchorExportTip(container);
    bar->anchorExportTip(container);  // once only
    window.show();
    settle();
    ASSERT_NE(bar->exportTip(), nullptr);
    EXPECT_EQ(bar->exportButton()->parentWidget(), bar->exportTip());
    TipOverlay* overlay = bar->exportTip()->overlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->dimmedBackdrop());
    EXPECT_EQ(overlay->anchorRect(),
              QRect(bar->exportButton()->mapTo(&window, QPoint(0, 0)), bar->exportButton()->size()));
    // The button keeps the right end of the bar.
    EXPECT_GT(bar->exportButton()->mapTo(&window, QPoint(0, 0)).x(), 900);
    EXPECT_TRUE(window.grab().save(quorvane::testing::outputDir() + "/tip_editor_export.png"));
    overlay->gotItButton()->click();
    settle();
    // The literal pins the stored spelling: if it changed, tips already seen would come back.
    EXPECT_EQ(stored(), QStringList{QStringLiteral("editorExport")});
}

}  // namespace
