/*
 * Drives a whole playback screen through its buttons, menus, key handlers and timeline callbacks,
 * then checks the project, the player and the visible widgets. A test makes a Rig, may put a
 * project or cursor file beside the movie, and calls open, which returns once the screen has
 * finished opening. From there the test moves time itself: it reports a player position, fires the
 * tickers and advances the fake clock. The screen's services point into the rig, so the screen,
 * declared after the rig, has to be destroyed before it.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>

#include "vantlo/ui/spring_hover_button.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>

#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"
#include "vantlo/tests/fake_editor_player.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "vantlo/ui/screens/editor/canvas_toolbar.h"
#include "vantlo/ui/screens/editor/editor_key_handler.h"
#include "vantlo/ui/screens/editor/editor_top_bar.h"
#include "vantlo/ui/screens/editor/editor_widgets.h"
#include "vantlo/ui/screens/editor/transport_bar.h"
#include "vantlo/ui/screens/playback_screen.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/theme_scope.h"
#include "vantlo/ui/widgets/timeline/editor_timeline.h"
#include "editor_test_services.h"

namespace vantlo {
namespace {

using namespace std::chrono_literals;
using quorvane::ClipSlice;
using quorvane::EditorProjectState;
using quorvane::testing::runTask;
using testing::FakeEditorPlayer;
using testing::noDeviceFrames;
using testing::testProjectStores;
using testing::FakeUiClock;
using testing::ManualTickers;
using us = std::chrono::microseconds;
using editor::ViewMenuAction;

// A fatal GoogleTest assertion leaves through a plain return, so it needs a function returning
// void and can't stand in a constructor. Rig's constructor therefore calls this helper.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QImage testFrame() {
    QImage image(320, 180, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    QLinearGradient g(0, 0, 320, 180);
    g.setColorAt(0, QColor(0x33, 0x66, 0xaa));
    g.setColorAt(1, QColor(0x22, 0x99, 0x77));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(0xff, 0xcc, 0x33));
    p.drawEllipse(QPointF(160, 90), 40, 40);
    return image;
}

// One editor over fake players in a temporary folder, its keys always active unless a
// test asks for the real check.
struct Rig {
    QTemporaryDir dir;
    QString movie;
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    ManualTickers tickers;
    // Borrowed pointers in the order of creation. The screen's side owns the players, so an entry
    // must not be used once its player is gone.
    std::vector<FakeEditorPlayer*> players;
    std::vector<QString> infos, successes, errors;
    std::shared_ptr<quorvane::EditorProjectController> controller = std::make_shared<quorvane::EditorProjectController>();
    PendingProjectSaves pending;
    // The stores get its address, so it can be flipped while the editor is open.
    bool failWrites = false;
    // Read anew whenever the screen asks whether its keys are active.
    bool realKeyCheck = false;
    // Copied into a player as the factory makes it, so it has to be set before open.
    std::optional<std::string> initError;

    // The name has two dots, which lets the title test tell the extension apart from a dot inside
    // the base name.
    Rig() : movie(dir.filePath(QStringLiteral("demo.take2.mp4"))) { writeFile(movie, "movie"); }

    PlaybackScreenServices services() {
        PlaybackScreenServices s;
        s.players = [this](const QString&) {
            auto p = std::make_unique<FakeEditorPlayer>(10s);
            p->frame = testFrame();
            p->initError = initError;
            players.push_back(p.get());
            return p;
        };
        s.tickers = tickers.factory();
        s.clock = clock;
        s.controller = controller;
        s.pendingSaves = &pending;
        s.warning = [](const QString&) {};
        s.error = [this](const QString& t) { errors.push_back(t); };
        s.info = [this](const QString& t) { infos.push_back(t); };
        s.success = [this](const QString& t) { successes.push_back(t); };
        s.deviceFrames = noDeviceFrames;
        s.stores = testProjectStores(&failWrites);
        // Answering true by default keeps the key tests independent of which window happens to be
        // active during the run.
        s.keysActive = [this](const QWidget& screen) {
            return realKeyCheck ? editor::editorWindowActive(screen) : true;
        };
        return s;
    }

    // The editor lives under the program's theme, as in the window.
    ThemeScope theme;

    // The screen is a child of the theme and also held by the returned pointer. That works as long
    // as the pointer lets go first: a destroyed Qt child removes itself from its parent, so the
    // theme won't delete it a second time.
    std::unique_ptr<PlaybackScreen> open() {
        auto screen = std::make_unique<PlaybackScreen>(movie, services(), &theme);
        theme.resize(1280, 800);
        screen->resize(1280, 800);
        theme.show();
        runTask(screen->opened());
        QCoreApplication::processEvents();
        return screen;
    }
    void writeProject(const EditorProjectState& p) {
        writeFile(movie + QStringLiteral(".editor.json"), QByteArray::fromStdString(p.toJson().dump()));
    }
    // Replaces the clips of a default project and leaves the rest as it was. Call it before open,
    // so that the file is there when the editor loads.
    void withSlices(std::vector<ClipSlice> clips) {
        auto p = EditorProjectState::defaults();
        writeProject(p.copyWith({.timeline = p.timeline().copyWith({.clips = std::move(clips)})}));
    }
    FakeEditorPlayer& main() { return *players.at(0); }
};

// Takes seconds and stores whole microseconds: slice(4, 6.5) runs from 4'000'000 to 6'500'000.
ClipSlice slice(double from, double to) {
    return ClipSlice(us(static_cast<std::int64_t>(from * 1e6)), us(static_cast<std::int64_t>(to * 1e6)));
}

// Saves a picture of the screen for viewing; nothing is compared with it.
void shoot(PlaybackScreen& w, const char* name) {
    QDir().mkpath(quorvane::testing::outputDir() + QStringLiteral("/editor"));
    // The timeline's bars grow to their width over a few frames.
    if (auto* clock = dynamic_cast<FakeUiClock*>(w.timeline() ? w.timeline()->params().clock.get() : nullptr)) {
        // Ten steps of 40 ms move the shared fake clock on by 400 ms, and with it every flash or
        // delay still running. A test that checks exact times has to do so before taking a
        // picture, or allow for the jump.
        for (int i = 0; i < 10; ++i) {
            clock->advance(40ms);
            w.timeline()->advanceAnimations();
        }
    }
    QCoreApplication::processEvents();
    w.grab().save(quorvane::testing::outputDir() + QStringLiteral("/editor/") + QString::fromLatin1(name) +
                  QStringLiteral(".png"));
}

// The event goes straight to a handler instead of through Qt's delivery, so the handler's result
// can be checked: true means it took the key, false leaves it to others.
QKeyEvent key(int k, Qt::KeyboardModifiers m = Qt::NoModifier, bool repeat = false) {
    return QKeyEvent(QEvent::KeyPress, k, m, QString(), repeat);
}

// Asks whether the widget would be visible if its window were, so a hidden parent in between also
// makes it count as hidden. A null pointer counts as not shown.
bool shown(QWidget* w) { return w && w->isVisibleTo(w->window()); }

TEST(EditorLayout, OpenedShowsEveryPartAndTheTimelineIsWired) {
    Rig rig;
    auto screen = rig.open();
    ASSERT_TRUE(screen->initialised());
    EXPECT_TRUE(shown(screen->topBar()));
    EXPECT_TRUE(shown(screen->canvasToolbar()));
    EXPECT_TRUE(shown(screen->inspectorPanel()));
    EXPECT_EQ(screen->inspectorPanel()->width(), 380);
    EXPECT_EQ(screen->inspectorPanel()->objectName(), QStringLiteral("inspectorPanel"));
    EXPECT_TRUE(shown(screen->controlsArea()));
    ASSERT_NE(screen->timeline(), nullptr);
    EXPECT_TRUE(shown(screen->timeline()));
    EXPECT_EQ(screen->topBar()->height(), 56);
    // Title: base name and extension apart.
    EXPECT_TRUE(screen->topBar()->title()->text().contains(QStringLiteral("demo.take2")));
    EXPECT_TRUE(screen->topBar()->title()->text().contains(QStringLiteral(".mp4")));
    // One slice over the movie: the timeline gets its clips, the edited duration, the playhead.
    const auto& p = screen->timeline()->params();
    EXPECT_EQ(p.duration, us(10s));
    EXPECT_EQ(p.clips, screen->project().timeline().clips());
    // Addresses are compared: the timeline has to follow the screen's own notifier, not a copy of
    // its value.
    EXPECT_EQ(p.position, &screen->editedPlayheadNotifier());
    EXPECT_FALSE(p.hasCamera);
    // Right after opening nothing can be undone; Export has no flow yet and says so.
    EXPECT_FALSE(screen->topBar()->undoButton()->isEnabled());
    EXPECT_FALSE(screen->undoRowUndo()->isEnabled());
    EXPECT_FALSE(screen->topBar()->exportButton()->isEnabled());
    EXPECT_FALSE(screen->topBar()->exportButton()->toolTip().isEmpty());
    // No buttons take the focus.
    for (auto* child : screen->findChildren<editor::EditorIconButton*>()) EXPECT_EQ(child->focusPolicy(), Qt::NoFocus);
    shoot(*screen, "opened");
}

TEST(EditorLayout, TransportShowsEditedTimesAndHoverKeepsTheCommittedTime) {
    Rig rig;
    rig.withSlices({slice(0, 2), slice(4, 6.5)});
    auto screen = rig.open();
    // The slices keep 2 s and 2.5 s, which makes the total 4.5 s. Source time 5 s is 1 s into the
    // second slice, behind the 2 s of the first, so the bar shows 3 s.
    rig.main().report(us(5'000'000));
    rig.tickers.tick();
    auto* bar = screen->transportBar();
    EXPECT_EQ(bar->totalLabel()->text(), QStringLiteral("0:04.50"));
    EXPECT_EQ(bar->currentLabel()->text(), QStringLiteral("0:03.00"));
    EXPECT_TRUE(bar->playButton()->playing());  // an opened recording plays
    // The play button follows the player when it stops by itself.
    runTask(rig.main().pause());
    EXPECT_FALSE(bar->playButton()->playing());
    EXPECT_TRUE(bar->playButton()->toolTip().contains(QStringLiteral("Play")));
    // Hovering the timeline moves the picture, not the shown time.
    screen->timeline()->params().onHover(us(500'000));
    QCoreApplication::processEvents();
    // The first slice starts at 0, so edited and source time are the same in it and the player
    // lands on the hovered 500'000 itself.
    EXPECT_EQ(rig.main().value().position, us(500'000));
    EXPECT_EQ(bar->currentLabel()->text(), QStringLiteral("0:03.00"));
    screen->timeline()->params().onHoverEnd();

    // The transport buttons lean toward the pointer on springs, and a tap still presses.
    struct Button {
        const char* name;
        SpringHoverButton* spring;
    };
    for (const Button b : {Button{"first", bar->startButton()->spring()}, Button{"play", bar->playButton()->spring()},
                           Button{"last", bar->endButton()->spring()}}) {
        // The pointer enters near the top right corner, away from the centre in both directions,
        // so that both tilts have something to react to.
        b.spring->pointerEnter(QPointF(b.spring->width() - 2, 2));
        b.spring->stepForTesting(0.5);
        EXPECT_NE(b.spring->tiltX().value, 0.0) << b.name;
        EXPECT_NE(b.spring->tiltY().value, 0.0) << b.name;
        EXPECT_EQ(b.spring->focusPolicy(), Qt::NoFocus) << b.name;
        b.spring->pointerExit(QPointF(-1, -1));
    }
    EXPECT_FALSE(bar->playButton()->hovered());
    bar->playButton()->spring()->pointerEnter(QPointF(18, 18));
    EXPECT_TRUE(bar->playButton()->hovered());
    // A click is a press and a release at the same spot. As in a real release, the left button is
    // named as the cause but is no longer among the buttons held down.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(18, 18), bar->playButton()->mapToGlobal(QPointF(18, 18)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(bar->playButton()->spring(), &e);
    }
    // The player was paused further up, so playing again shows that the click toggled it once.
    EXPECT_TRUE(rig.main().value().isPlaying);
}

TEST(EditorLayout, CutModePreviewModeAndHiddenPanels) {
    Rig rig;
    auto screen = rig.open();
    screen->transportBar()->cutButton()->press();
    EXPECT_TRUE(screen->cutMode());
    EXPECT_TRUE(screen->timeline()->params().cutMode);
    EXPECT_TRUE(screen->transportBar()->cutButton()->selected());
    shoot(*screen, "cut_mode");
    screen->transportBar()->cutButton()->press();
    EXPECT_FALSE(screen->timeline()->params().cutMode);

    // Preview mode leaves the exit button on the screen and hides the top bar, the canvas toolbar,
    // the inspector and the controls.
    EXPECT_TRUE(screen->handleScreenKey(key(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier)));
    EXPECT_TRUE(screen->previewMode());
    EXPECT_FALSE(shown(screen->topBar()));
    EXPECT_FALSE(shown(screen->canvasToolbar()));
    EXPECT_FALSE(shown(screen->inspectorPanel()));
    EXPECT_FALSE(shown(screen->controlsArea()));
    EXPECT_TRUE(shown(screen->previewExitButton()));
    EXPECT_FALSE(screen->previewExitButton()->hovered());
    shoot(*screen, "preview_mode");
    EXPECT_TRUE(screen->handleScreenKey(key(Qt::Key_Escape)));
    EXPECT_FALSE(screen->previewMode());
    EXPECT_FALSE(screen->handleScreenKey(key(Qt::Key_Escape)));  // outside preview mode: left to others
    // Qt reports the keypad's Enter as a key of its own with the keypad modifier set, so it is
    // tried apart from Return.
    EXPECT_TRUE(screen->handleScreenKey(key(Qt::Key_Enter, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier)));
    EXPECT_TRUE(screen->previewMode());
    screen->previewExitButton()->press();
    EXPECT_FALSE(screen->previewMode());
    EXPECT_TRUE(shown(screen->topBar()));

    // View menu: checks follow the flags; hiding the timeline hides the whole controls area.
    std::unique_ptr<QMenu> menu(screen->topBar()->buildViewMenu());
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Show editor sidebar"));
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    EXPECT_EQ(menu->actions()[3]->text(), QStringLiteral("Enter preview mode"));
    // Entry 1 switches the timeline and entry 0 the sidebar. Both start out checked, so one
    // trigger hides them.
    menu->actions()[1]->trigger();
    menu->actions()[0]->trigger();
    EXPECT_FALSE(screen->timelineVisible());
    EXPECT_FALSE(screen->sidebarVisible());
    EXPECT_FALSE(shown(screen->controlsArea()));
    EXPECT_FALSE(shown(screen->inspectorPanel()));
    // Hiding the controls area takes its undo row away too, so the undo button in the top bar has
    // to stay reachable.
    EXPECT_TRUE(screen->topBar()->undoButton()->isVisibleTo(screen.get()));
    // A menu built now shows the present flags. The caller owns the menu, so reset also deletes
    // the one built before.
    menu.reset(screen->topBar()->buildViewMenu());
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    EXPECT_FALSE(menu->actions()[1]->isChecked());
    shoot(*screen, "panels_hidden");
    menu->actions()[3]->trigger();
    EXPECT_TRUE(screen->previewMode());
}

TEST(EditorKeys, SplitFlashesWhenRefusedAndUndoRedoFollow) {
    Rig rig;
    auto screen = rig.open();
    rig.main().report(us(4'000'000));
    rig.tickers.tick();
    EXPECT_TRUE(screen->handleGlobalKey(key(Qt::Key_K, Qt::ControlModifier)));
    ASSERT_EQ(screen->project().timeline().clips().size(), 2u);
    EXPECT_FALSE(screen->playheadFlash());
    // Undo is looked at after 600 ms on the fake clock, which gives an edit recorded with a delay
    // the time to become an undo step.
    rig.clock->advance(600ms);
    EXPECT_TRUE(screen->topBar()->undoButton()->isEnabled());
    // At the very same place the split is refused: the playhead flashes for 120 ms.
    EXPECT_TRUE(screen->handleGlobalKey(key(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier)));
    EXPECT_EQ(screen->project().timeline().clips().size(), 2u);
    EXPECT_TRUE(screen->playheadFlash());
    EXPECT_TRUE(screen->timeline()->params().playheadFlash);
    // Steps of 119 ms and 1 ms pin the end of the flash to exactly 120 ms.
    rig.clock->advance(119ms);
    EXPECT_TRUE(screen->playheadFlash());
    rig.clock->advance(1ms);
    EXPECT_FALSE(screen->playheadFlash());
    EXPECT_FALSE(screen->timeline()->params().playheadFlash);

    EXPECT_FALSE(screen->handleScreenKey(key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier)));  // nothing to redo
    // One undo brings back the single slice and the redo below restores both, so the refused split
    // has left no step of its own in between.
    EXPECT_TRUE(screen->handleScreenKey(key(Qt::Key_Z, Qt::ControlModifier)));
    EXPECT_EQ(screen->project().timeline().clips().size(), 1u);
    EXPECT_TRUE(screen->topBar()->redoButton()->isEnabled());
    EXPECT_TRUE(screen->handleScreenKey(key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier)));
    EXPECT_EQ(screen->project().timeline().clips().size(), 2u);
    // Repeats pass through the screen's handler.
    EXPECT_FALSE(screen->handleScreenKey(key(Qt::Key_Space, Qt::NoModifier, true)));
}

TEST(EditorKeys, SplitSnapsToAClickAndTheSnapFlashLasts240Ms) {
    Rig rig;
    std::vector<quorvane::CursorPosition> samples;
    // Samples 50 ms apart cover 0 to 4 s. The button is down for two samples from 1.3 s and for
    // two from 3.0 s, so the recording holds two clicks, starting at 1'300'000 and 3'000'000.
    for (int i = 0; i <= 80; ++i) {
        const std::int64_t t = i * 50'000;
        const bool pressed = t == 1'300'000 || t == 1'350'000 || t == 3'000'000 || t == 3'050'000;
        samples.emplace_back(100 + i, 60, t, pressed);
    }
    // The recording has to lie beside the movie before open, or the timeline would have no click
    // times to snap to.
    runTask(quorvane::CursorRecording(samples).saveToFile(rig.movie + QStringLiteral(".cursor.json")));
    auto screen = rig.open();
    ASSERT_FALSE(screen->timeline()->params().clickTimes.empty());
    // Alt+Ctrl+K splits at the playhead even with a click 10 ms away.
    rig.main().report(us(3'010'000));
    rig.tickers.tick();
    // The click at 3'000'000 is nearer here than the one in the snapping case below, so an exact
    // cut at 3'010'000 shows that Alt turns snapping off and not that the click was too far away.
    EXPECT_TRUE(screen->handleGlobalKey(key(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier)));
    ASSERT_EQ(screen->project().timeline().clips().size(), 2u);
    EXPECT_EQ(screen->project().timeline().clips()[0].trimEnd(), us(3'010'000));
    EXPECT_EQ(screen->snapFlashTime(), std::nullopt);
    // Ctrl+K 100 ms after a click: the cut lands on the click, which flashes.
    rig.main().report(us(1'400'000));
    rig.tickers.tick();
    EXPECT_TRUE(screen->handleGlobalKey(key(Qt::Key_K, Qt::ControlModifier)));
    ASSERT_EQ(screen->project().timeline().clips().size(), 3u);
    // The playhead at 1.4 s is moved back to the click at 1.3 s. This cut falls into the first
    // slice made above, which is why its end is read from clip 0 again and the count goes from 2
    // to 3.
    EXPECT_EQ(screen->project().timeline().clips()[0].trimEnd(), us(1'300'000));
    EXPECT_EQ(screen->snapFlashTime(), us(1'300'000));
    EXPECT_EQ(screen->timeline()->params().snapFlashTime, us(1'300'000));
    // A second flash restarts the timer and moves the flash.
    rig.clock->advance(200ms);
    screen->flashSnap(us(2'000'000));
    rig.clock->advance(200ms);
    EXPECT_EQ(screen->snapFlashTime(), us(2'000'000));
    rig.clock->advance(40ms);
    EXPECT_EQ(screen->snapFlashTime(), std::nullopt);
}

TEST(EditorKeys, SliceNavigationAtTheEdgesAndInATextField) {
    Rig rig;
    rig.withSlices({slice(0, 2), slice(3, 5), slice(6, 8)});
    auto screen = rig.open();
    screen->setSelectedZoom(std::nullopt);
    // With nothing selected, going forward starts at the first slice and going back starts at the
    // last.
    EXPECT_TRUE(screen->handleGlobalKey(key(Qt::Key_BracketRight, Qt::AltModifier)));
    EXPECT_EQ(screen->selectedSlice(), 0);
    screen->setSelectedSlice(2);
    // There is no wrapping at the last slice: the selection stays, the playhead flashes and the
    // key still counts as taken.
    EXPECT_TRUE(screen->handleGlobalKey(key(Qt::Key_BracketRight, Qt::AltModifier)));
    EXPECT_EQ(screen->selectedSlice(), 2);
    EXPECT_TRUE(screen->playheadFlash());
    screen->setSelectedSlice(std::nullopt);
    EXPECT_TRUE(screen->handleGlobalKey(key(Qt::Key_BracketLeft, Qt::AltModifier)));
    EXPECT_EQ(screen->selectedSlice(), 2);
    // The slice's edited start, mapped into the earlier slice at a boundary.
    const auto& clips = screen->project().timeline().clips();
    // The first two slices last 2 s each, so the third starts at 4'000'000 in edited time.
    EXPECT_EQ(rig.main().seeks.back(), quorvane::editedToSource(clips, us(4'000'000)));
    EXPECT_TRUE(screen->handleGlobalKey(key(Qt::Key_BracketLeft, Qt::AltModifier)));
    EXPECT_EQ(screen->selectedSlice(), 1);

    // A text field with the focus keeps the key.
    auto* field = new QLineEdit(screen->inspectorPanel());
    field->show();
    screen->activateWindow();
    field->setFocus();
    QCoreApplication::processEvents();
    // Whether the field really gets the focus depends on the platform's window activation, so the
    // check is skipped where it doesn't.
    if (QApplication::focusWidget() == field) {
        EXPECT_FALSE(screen->handleGlobalKey(key(Qt::Key_BracketRight, Qt::AltModifier)));
        EXPECT_EQ(screen->selectedSlice(), 1);
    }
}

TEST(EditorKeys, PressesThroughTheApplicationReachBothHandlers) {
    Rig rig;
    auto screen = rig.open();
    rig.main().report(us(4'000'000));
    rig.tickers.tick();
    // The presses go through the application instead of a direct call, so their routing is tested
    // as well. Ctrl+K stands for the global handler's keys and Space for the screen's own.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : screen.get();
    QKeyEvent split(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier);
    QApplication::sendEvent(target, &split);
    EXPECT_EQ(screen->project().timeline().clips().size(), 2u);
    // The split must leave playback alone, so that the pause further down can be put down to
    // Space.
    EXPECT_TRUE(rig.main().value().isPlaying);
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(target, &space);
    EXPECT_FALSE(rig.main().value().isPlaying);
    // Gone with the screen: a press after it does nothing and does not crash.
    screen.reset();
    QWidget other;
    QKeyEvent again(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier);
    QApplication::sendEvent(&other, &again);
}

TEST(EditorKeys, NothingActsUnderAModalDialog) {
    Rig rig;
    // With the default answer of true, the keys would stay active under the dialog and the test
    // would say nothing about the real check.
    rig.realKeyCheck = true;
    auto screen = rig.open();
    rig.main().report(us(4'000'000));
    rig.tickers.tick();
    QDialog dialog(screen.get());
    dialog.setModal(true);
    dialog.show();
    QCoreApplication::processEvents();
    // The rest has a meaning just while Qt really treats the dialog as modal, so the test stops
    // here if it doesn't.
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    // Through the application, as a real press: the editor's global handler stays out.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier);
    QApplication::sendEvent(&dialog, &press);
    EXPECT_FALSE(screen->handleGlobalKey(key(Qt::Key_K, Qt::ControlModifier)));
    // An opened recording starts with one slice, so a count of 1 shows that neither of the two
    // presses made a cut.
    EXPECT_EQ(screen->project().timeline().clips().size(), 1u);
    dialog.hide();
}

TEST(EditorKeys, TimelineZoomKeysStopAtEightAndOne) {
    Rig rig;
    auto screen = rig.open();
    std::vector<double> scales;
    // A step multiplies the scale by 1.25, giving 1.25, 1.5625 and so on. Nine steps reach about
    // 7.45 and a tenth would pass 9.3, so it is held at 8 and the remaining presses change
    // nothing.
    for (int i = 0; i < 12; ++i) {
        screen->zoomTimelineIn();
        scales.push_back(screen->project().timelineScale());
    }
    EXPECT_DOUBLE_EQ(scales[0], 1.25);
    EXPECT_DOUBLE_EQ(scales[1], 1.5625);
    EXPECT_DOUBLE_EQ(scales.back(), 8.0);
    EXPECT_DOUBLE_EQ(screen->timeline()->params().timelineScale, 8.0);
    EXPECT_DOUBLE_EQ(screen->transportBar()->scaleSlider()->position(), 1.0);
    for (int i = 0; i < 12; ++i) screen->zoomTimelineOut();
    EXPECT_DOUBLE_EQ(screen->project().timelineScale(), 1.0);
    EXPECT_DOUBLE_EQ(screen->transportBar()->scaleSlider()->position(), 0.0);
    // The slider's middle gives 2.83 with its anchor.
    screen->transportBar()->scaleSlider()->dragTo(0.5);
    EXPECT_NEAR(screen->project().timelineScale(), 2.828, 1e-3);
    EXPECT_EQ(screen->transportBar()->scaleSlider()->tooltipText(), QStringLiteral("2.8\u00D7"));
    // Rates: the menu lists four, and a choice reaches the player at once.
    std::unique_ptr<QMenu> rates(screen->transportBar()->scaleSlider()->buildRateMenu());
    ASSERT_EQ(rates->actions().size(), 4);
    rates->actions()[2]->trigger();
    EXPECT_DOUBLE_EQ(screen->userPreviewRate(), 4.0);
    // The chosen rate has to show on the player itself, not just in the screen's setting.
    EXPECT_DOUBLE_EQ(rig.main().value().playbackSpeed, 4.0);
}

TEST(EditorCommands, SelectionsZoomsAndPalette) {
    Rig rig;
    rig.withSlices({slice(0, 2), slice(3, 5), slice(6, 8)});
    auto screen = rig.open();
    // Fetches the parameters afresh on every call, because an edit may hand the timeline new ones
    // and a reference to the old values could no longer be relied on.
    const auto& p = [&]() -> const EditorTimeline::Params& { return screen->timeline()->params(); };
    // Adding a zoom while a camera region is selected keeps both.
    screen->setSelectedCameraRegion(0);
    p().onAddZoomAt(us(1'000'000), us(2'000'000));
    ASSERT_EQ(screen->project().timeline().activeZoomRegions().size(), 1u);
    EXPECT_EQ(screen->selectedZoom(), 0);
    EXPECT_EQ(screen->viewState().selectedCamera, 0);
    // Zoom and camera are both set in the view state, but the camera ranks above the zoom when a
    // single selection is derived.
    EXPECT_EQ(screen->selection().kind, editor::EditorSelection::Kind::camera);
    EXPECT_EQ(p().selectedZoomIndex, 0);
    p().onAddZoomAt(us(4'000'000), us(4'000'000));  // empty span: nothing
    EXPECT_EQ(screen->project().timeline().activeZoomRegions().size(), 1u);
    // A tap 499 ms after the zoom's start selects it, 500 ms after does not.
    screen->setSelectedSlice(1);
    p().onSeek(us(1'499'000));
    // The tap clears the slice and the camera as well, so the zoom whose start it hit is what
    // remains selected.
    EXPECT_EQ(screen->selectedZoom(), 0);
    EXPECT_EQ(screen->selectedSlice(), std::nullopt);
    EXPECT_EQ(screen->viewState().selectedCamera, std::nullopt);
    // This time is still inside the zoom, which runs from 1 s to 2 s. A tap is judged by the
    // distance to the start, not by the span.
    p().onSeek(us(1'500'000));
    EXPECT_EQ(screen->selectedZoom(), std::nullopt);
    // Removing zoom 1 from the timeline while zoom 3 is selected leaves zoom 2; from the
    // inspector the selection goes.
    for (int i = 0; i < 3; ++i) p().onAddZoomAt(us(2'100'000 + i * 100'000), us(2'150'000 + i * 100'000));
    // The three later zooms last 50 ms and start 100 ms apart, so none of them overlaps and the
    // indices 0 to 3 follow the order of time.
    ASSERT_EQ(screen->project().timeline().activeZoomRegions().size(), 4u);
    screen->setSelectedZoom(3);
    p().onZoomDelete(1);
    EXPECT_EQ(screen->selectedZoom(), 2);
    screen->inspectorZoomDelete(1);
    EXPECT_EQ(screen->selectedZoom(), std::nullopt);
    ASSERT_EQ(screen->project().timeline().activeZoomRegions().size(), 2u);
    // Placement: a preview only with a selected zoom; a commit stores and clears it.
    screen->placementPreview(quorvane::Rect::fromLTWH(0, 0, 100, 50));
    EXPECT_FALSE(screen->zoomPreviewOverride());
    screen->setSelectedZoom(1);
    screen->placementPreview(quorvane::Rect::fromLTWH(0, 0, 100, 50));
    ASSERT_TRUE(screen->zoomPreviewOverride());
    // A zoom placed by hand stays where it was put, so its preview must not follow the cursor.
    EXPECT_FALSE(screen->zoomPreviewOverride()->followCursor());
    screen->placementCommit(quorvane::Rect::fromLTWH(0, 0, 100, 50));
    EXPECT_FALSE(screen->zoomPreviewOverride());
    // The rectangle starts at 0 and is 100 wide, so its right edge is at 100.
    EXPECT_EQ(screen->project().timeline().activeZoomRegions()[1].rect().right, 100);
    screen->closeInspectorContext();
    EXPECT_EQ(screen->selection(), editor::EditorSelection{});
    // Merging seams shifts the slice selection.
    screen->setSelectedSlice(2);
    // Seam 1 joins slices 1 and 2, so the selected slice 2 lives on as part of slice 1.
    p().onMergeSeam(1);
    EXPECT_EQ(screen->selectedSlice(), 1);
    // Music: every selection goes, the inspector shows audio.
    p().onMusicSelected();
    EXPECT_TRUE(screen->musicSelected());
    EXPECT_EQ(screen->inspectorTab(), editor::InspectorTabId::audio);
    EXPECT_EQ(screen->selection(), editor::EditorSelection{});

    // Palette: remove enabled with zooms; restore disabled without clicks; export without a flow.
    auto groups = screen->commandGroups();
    EXPECT_TRUE(groups[0].commands[1].enabled);
    EXPECT_FALSE(groups[0].commands[2].enabled);
    EXPECT_FALSE(groups[1].commands[0].enabled);
    groups[0].commands[1].action();
    EXPECT_TRUE(rig.successes.size() >= 1);
    EXPECT_TRUE(screen->project().timeline().activeZoomRegions().empty());
    EXPECT_EQ(rig.successes.back(), QStringLiteral("All zoom ranges removed"));
    // The groups fetched earlier are a copy from before the removal, so they are asked for again
    // to see the new state.
    EXPECT_FALSE(screen->commandGroups()[0].commands[1].enabled);

    // With an export flow: the button starts it; while exporting it spins and is disabled.
    int exports = 0;
    screen->setActions({.exportRequested = [&exports] { ++exports; }});
    EXPECT_TRUE(screen->topBar()->exportButton()->isEnabled());
    screen->topBar()->exportButton()->press();
    EXPECT_EQ(exports, 1);
    // Ctrl+E, which the export tip names, does the same; Ctrl+Shift+E is no export key.
    EXPECT_TRUE(screen->handleScreenKey(key(Qt::Key_E, Qt::ControlModifier)));
    EXPECT_FALSE(screen->handleScreenKey(key(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier)));
    EXPECT_EQ(exports, 2);
    screen->setExporting(true);
    // During an export the key is still taken, but it must not start a second one: the count stays
    // at 2.
    EXPECT_TRUE(screen->handleScreenKey(key(Qt::Key_E, Qt::ControlModifier)));
    EXPECT_EQ(exports, 2);
    EXPECT_EQ(screen->topBar()->exportButton()->label(), QStringLiteral("Exporting\u2026"));
    EXPECT_TRUE(screen->topBar()->exportButton()->busy());
    EXPECT_FALSE(screen->topBar()->exportButton()->isEnabled());
    EXPECT_FALSE(screen->commandGroups()[1].commands[0].enabled);
    shoot(*screen, "exporting");
}

TEST(EditorCommands, AspectPickerAndFailedSave) {
    Rig rig;
    auto screen = rig.open();
    auto* picker = screen->aspectPicker();
    std::unique_ptr<QMenu> menu(picker->buildMenu());
    ASSERT_EQ(menu->actions().size(), 7);
    EXPECT_EQ(menu->actions()[4]->text(), QStringLiteral("Vertical 9:16"));
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    menu->actions()[0]->trigger();  // the current aspect: no edit
    // The wait gives a delayed undo step time to appear, so finding none means that no edit was
    // made.
    rig.clock->advance(600ms);
    EXPECT_FALSE(screen->canUndo());
    menu->actions()[2]->trigger();
    EXPECT_EQ(screen->project().outputAspect(), quorvane::OutputAspect::square1x1);
    EXPECT_EQ(picker->value(), quorvane::OutputAspect::square1x1);

    rig.failWrites = true;
    rig.clock->advance(600ms);
    // Flushing writes the pending project at once, and the write fails as the flag now demands.
    // The top bar then offers a retry in place of the saved text.
    runTask(screen->flushProject());
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(screen->topBar()->retryButton()));
    EXPECT_FALSE(shown(screen->topBar()->savedText()));
    shoot(*screen, "failed_save");
    rig.failWrites = false;
    screen->topBar()->retryButton()->press();
    // The retried save finishes through the event loop, so the loop is turned until the status
    // changes. The bound of 20 rounds makes a stuck save fail the next check instead of hanging
    // the test.
    for (int i = 0; i < 20 && screen->autosave()->status() != ProjectSaveStatus::saved; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(screen->topBar()->savedText()->text(), QStringLiteral("Saved"));
}

TEST(EditorLayout, SidePanelFollowsTheSelectionAndEditsThroughTheScreen) {
    Rig rig;
    auto screen = rig.open();
    InspectorPanel* panel = screen->inspectorPanel();
    ASSERT_NE(panel, nullptr);
    // Nothing selected: the format tabs, at the screen's tab.
    EXPECT_FALSE(panel->args().selection.has_value());
    EXPECT_EQ(panel->args().initialTab, InspectorTab::background);
    EXPECT_EQ(panel->zoomPage(), nullptr);
    // A tab chosen in the panel is kept by the screen, so the next rebuild keeps it.
    panel->args().onTabChanged(InspectorTab::animation);
    EXPECT_EQ(screen->inspectorTab(), InspectorTab::animation);
    EXPECT_EQ(panel->args().initialTab, InspectorTab::animation);
    // A selected zoom shows its page.
    screen->timeline()->params().onAddZoomAt(us(1'000'000), us(2'000'000));
    ASSERT_EQ(screen->project().timeline().activeZoomRegions().size(), 1u);
    screen->setSelectedZoom(0);
    ASSERT_TRUE(panel->args().selection.has_value());
    // std::get throws when another kind of selection is held, so this line checks the kind along
    // with the index.
    EXPECT_EQ(std::get<ZoomSelected>(*panel->args().selection).index, 0);
    EXPECT_NE(panel->zoomPage(), nullptr);
    // Without metadata the video size is unknown, so the picker gets no geometry.
    EXPECT_FALSE(panel->args().placementGeometry.has_value());
    // Its edits are the screen's: deleting from the panel removes the zoom and the selection.
    panel->args().onZoomDelete(0);
    EXPECT_TRUE(screen->project().timeline().activeZoomRegions().empty());
    EXPECT_EQ(screen->selectedZoom(), std::nullopt);
    EXPECT_FALSE(panel->args().selection.has_value());
    // The captured look is the project's.
    EXPECT_EQ(panel->args().captureLook(), screen->captureLook());
}

TEST(EditorLayout, ErrorViewHidesTheControls) {
    Rig rig;
    rig.initError = "Failed to load video: no such stream";
    auto screen = rig.open();
    // A failed player still lets opening come to an end: open returns, and the error is kept on
    // the screen for the view to show.
    EXPECT_TRUE(screen->loadError().has_value());
    EXPECT_FALSE(shown(screen->controlsArea()));
    EXPECT_FALSE(shown(screen->inspectorPanel()));
    // The top bar stays, unlike in preview mode, where it is hidden along with the panels.
    EXPECT_TRUE(shown(screen->topBar()));
    EXPECT_FALSE(screen->handleGlobalKey(key(Qt::Key_K, Qt::ControlModifier)));  // left to others
    shoot(*screen, "error_view");
}

}  // namespace
}  // namespace vantlo
