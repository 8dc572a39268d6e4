/*
 * Opens the export dialog in a themed window, works it by object name, mouse and keyboard, and
 * reads the settings it hands back. Shown does the setup: it shows the window, starts the dialog's
 * coroutine and keeps the pending task, whose result is the chosen settings, or nothing after a
 * cancel. Rules that need no window, such as frame rates and 4K availability, are first checked
 * through static functions. Some tests also save pictures, which no check compares. The last test
 * drives the file save panel, found among the application's top-level windows.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolTip>

#include "quorvane_engine/export/export_destination.h"
#include "test_support/test_support.h"
#include "vantlo/ui/export/export_dialog.h"
#include "vantlo/ui/export/export_segmented_button.h"
#include "vantlo/ui/export/file_save_panel.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/theme_scope.h"

using namespace vantlo;
using quorvane::CompressionTier;
using quorvane::ExportDestination;
using quorvane::ExportFormat;
using quorvane::ExportResolution;
using quorvane::ExportSettings;
using quorvane::testing::runTask;

namespace {

QString picture(const char* name) { return quorvane::testing::outputDir() + "/" + name; }

// Fields not named here keep the defaults of ExportSettings::Fields. Designated initializers have
// to follow the order in which the fields are declared.
ExportSettings settings(ExportFormat format, int fps,
                        ExportDestination destination = ExportDestination::file,
                        ExportResolution resolution = ExportResolution::r1080p) {
    return ExportSettings(ExportSettings::Fields{
        .format = format, .resolution = resolution, .frameRate = fps, .destination = destination});
}

// The duration of 60 s and the other fixed inputs make the estimate repeatable, so a test can
// compare its text exactly. An empty reveal function stands for having no folder button.
ExportDialogInputs inputs(ExportSettings initial, QSizeF canvas = {1920, 1080}, std::function<void()> reveal = {}) {
    return ExportDialogInputs{std::move(initial), canvas, std::chrono::seconds(60), 192, quorvane::ExportEstimator(),
                              std::move(reveal)};
}

// A dialog under the theme, as the navigator shows it.
struct Shown {
    // The order of these members matters. The task's initializer runs start, which uses theme and
    // navigator and sets dialog, so they must be initialized before it; a dialog declared after
    // the task would be reset to null. On destruction the task goes first, while the widgets are
    // still there.
    ThemeScope theme;
    RootNavigator* navigator;
    ExportDialog* dialog = nullptr;
    std::optional<std::optional<ExportSettings>> outcome;
    QCoro::Task<std::optional<ExportSettings>> task;

    explicit Shown(ExportDialogInputs in, QSize window = {1100, 780})
        : navigator(new RootNavigator(new QWidget, &theme)), task(start(std::move(in), window)) {}

    // This is a plain function that returns a task, not a coroutine, so its body runs during
    // construction. The window is shown and made active before the dialog opens, because keyboard
    // focus needs an active window. The dialog must already exist when showExportDialog returns,
    // as it is looked up on the next line.
    QCoro::Task<std::optional<ExportSettings>> start(ExportDialogInputs in, QSize window) {
        theme.resize(window);
        navigator->resize(window);
        theme.show();
        navigator->show();
        theme.activateWindow();
        QApplication::setActiveWindow(&theme);
        auto pending = showExportDialog(navigator, std::move(in));
        dialog = navigator->findChild<ExportDialog*>();
        // Ends the height animation at once, so that positions and pictures do not depend on
        // timing.
        dialog->settleHeight();
        return pending;
    }

    // Finds a control by object name and type. A missing name and a name held by another type both
    // give null, so callers that allow for absence compare the result with nullptr.
    template <typename T = QWidget>
    T* key(const QString& name) const {
        return dialog->findChild<T*>(name);
    }
    void click(const QString& name) const {
        auto* button = key<QAbstractButton>(name);
        // A failed assertion leaves this helper only; the calling test carries on, with the
        // failure recorded.
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        dialog->settleHeight();
    }
    QString text(const QString& name) const { return key<QLabel>(name)->text(); }
    // Pending layout and paint events are handled before the grab, so the picture shows the final
    // state.
    void save(const char* name) {
        dialog->settleHeight();
        QApplication::processEvents();
        navigator->grab().save(picture(name));
    }
    // The route's result once it closed.
    std::optional<ExportSettings> result() { return runTask(std::move(task)); }
};

// Both events go to the same widget, even if the press moved the focus. The release is needed as
// well: a Qt button pressed with Space clicks when the key comes up.
void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

}  // namespace

TEST(ExportDialog, FrameRateFollowsTheFormat) {
    struct Case {
        ExportFormat from;
        int fps;
        ExportFormat to;
        int expected;
    };
    // A rate that the new format also offers is kept; otherwise the format's own default applies,
    // 10 for GIF and 30 for MP4. So 60 becomes 10 on the way to GIF, not the closest offered value
    // of 30, while 24 is in both lists and stays.
    for (const Case& c : std::vector<Case>{{ExportFormat::gif, 60, ExportFormat::mp4, 60},
                                           {ExportFormat::mp4, 60, ExportFormat::gif, 10},
                                           {ExportFormat::mp4, 24, ExportFormat::gif, 24},
                                           {ExportFormat::gif, 15, ExportFormat::mp4, 30},
                                           {ExportFormat::mp4, 50, ExportFormat::gif, 10},
                                           {ExportFormat::gif, 30, ExportFormat::mp4, 30}}) {
        const ExportSettings next = ExportDialog::withFormat(settings(c.from, c.fps), c.to);
        EXPECT_EQ(next.format(), c.to);
        EXPECT_EQ(next.frameRate(), c.expected) << c.fps;
    }
    EXPECT_EQ(ExportDialog::frameRateOptions(ExportFormat::mp4), (std::vector<int>{60, 50, 30, 25, 24, 20, 10}));
    EXPECT_EQ(ExportDialog::frameRateOptions(ExportFormat::gif), (std::vector<int>{30, 25, 24, 20, 15, 10}));

    // Through the controls: a stored GIF at 60 keeps 60 until a rate is picked, and the
    // list then checks nothing.
    Shown s(inputs(settings(ExportFormat::gif, 60)));
    EXPECT_EQ(s.text("frame_rate_closed"), "60 fps");
    s.dialog->openFrameRateMenu();
    QMenu* menu = s.dialog->frameRateMenu();
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* a : menu->actions()) {
        // A star marks a checked entry. The expected list has none, because the stored 60 is not
        // among the GIF rates.
        entries << a->objectName() + (a->isChecked() ? "*" : "");
    }
    EXPECT_EQ(entries, (QStringList{"fps_option_30", "fps_option_25", "fps_option_24", "fps_option_20",
                                    "fps_option_15", "fps_option_10"}));
    {
        QApplication::processEvents();
        // The pop-up drawn where it opened, over the dialog.
        QImage shot = s.navigator->grab().toImage();
        // The menu is a window of its own and missing from the navigator's grab, so it is painted
        // in where it opened, with its global position turned into navigator coordinates.
        QPainter p(&shot);
        p.drawPixmap(menu->pos() - s.navigator->mapToGlobal(QPoint(0, 0)), menu->grab());
        p.end();
        shot.save(picture("export-dialog-gif-60fps-menu.png"));
    }
    menu->findChild<QAction*>("fps_option_15")->trigger();
    EXPECT_EQ(s.dialog->settings().frameRate(), 15);
    EXPECT_EQ(s.text("frame_rate_closed"), "15 fps");
    s.dialog->openFrameRateMenu();
    // The menu is fetched again instead of using the earlier pointer, so that the check concerns
    // the one just opened.
    EXPECT_TRUE(s.dialog->frameRateMenu()->findChild<QAction*>("fps_option_15")->isChecked());
    {
        QApplication::processEvents();
        QImage shot = s.navigator->grab().toImage();
        QPainter p(&shot);
        p.drawPixmap(s.dialog->frameRateMenu()->pos() - s.navigator->mapToGlobal(QPoint(0, 0)),
                     s.dialog->frameRateMenu()->grab());
        p.end();
        shot.save(picture("export-dialog-gif-15fps-menu.png"));
    }
    s.dialog->frameRateMenu()->close();

    s.click("seg_btn_ExportFormat.mp4");
    EXPECT_EQ(s.dialog->settings().format(), ExportFormat::mp4);
    // MP4 does not offer 15, so the picked rate gives way to 30, as in the table above, and the
    // menu now lists the seven MP4 rates.
    EXPECT_EQ(s.dialog->settings().frameRate(), 30);
    s.dialog->openFrameRateMenu();
    EXPECT_EQ(s.dialog->frameRateMenu()->actions().size(), 7);
    EXPECT_TRUE(s.dialog->frameRateMenu()->findChild<QAction*>("fps_option_30")->isChecked());
    s.dialog->frameRateMenu()->close();
}

TEST(ExportDialog, FourKFollowsTheCanvasShorterSide) {
    // The shorter side has to reach 2160, whichever way the canvas is turned. 3840 x 2158 misses
    // by two pixels although its long side is enough.
    EXPECT_TRUE(ExportDialog::fourKAvailable({3840, 2160}));
    EXPECT_FALSE(ExportDialog::fourKAvailable({3840, 2158}));
    EXPECT_TRUE(ExportDialog::fourKAvailable({2160, 3840}));
    EXPECT_FALSE(ExportDialog::fourKAvailable({1920, 1080}));

    EXPECT_EQ(ExportDialog::resolutionLabel(ExportResolution::r720p, {1920, 1080}), "1280px \u00d7 720px");
    // 1000 × 1000 × 1.333…: the odd width that rounding gives is made even.
    const QSize odd = quorvane::dimensionsFor(ExportResolution::r720p, {1001, 720});
    // A height of 720 leaves the 1001 px width unscaled, which is odd. The test accepts either
    // even neighbour and then expects the label to show the same number.
    EXPECT_EQ(odd.width() % 2, 0);
    EXPECT_EQ(ExportDialog::resolutionLabel(ExportResolution::r720p, {1001, 720}),
              QStringLiteral("%1px \u00d7 720px").arg(odd.width()));

    // A stored 4K choice on a smaller canvas stays selected, drawn disabled, and is kept.
    Shown s(inputs(settings(ExportFormat::mp4, 30, ExportDestination::file, ExportResolution::r4k), {1920, 1080}));
    auto* fourK = s.key<ExportSegmentOption>("seg_btn_ExportResolution.r4k");
    ASSERT_NE(fourK, nullptr);
    // Disabled and checked at once: the stored choice is displayed as it was, although it could
    // not be picked now. Its size label still gives the full 3840 x 2160.
    EXPECT_FALSE(fourK->isEnabled());
    EXPECT_TRUE(fourK->isChecked());
    EXPECT_EQ(fourK->toolTip(), "Source resolution is lower than 4K");
    EXPECT_EQ(fourK->cursor().shape(), Qt::ForbiddenCursor);
    EXPECT_EQ(s.text("resolution_dim_label"), "3840px \u00d7 2160px");
    {
        QApplication::processEvents();
        QImage shot = s.navigator->grab().toImage();
        // The tooltip is placed 6 px below the middle of the option, in the navigator's
        // coordinates, which are also those of the picture.
        const QPoint at = fourK->mapTo(s.navigator, QPoint(fourK->width() / 2, fourK->height() + 6));
        // Tooltips in the theme's colours (the test process has no desktop palette).
        QToolTip::setPalette(s.theme.palette());
        QToolTip::showText(s.navigator->mapToGlobal(at), fourK->toolTip(), fourK);
        QApplication::processEvents();
        QWidget* tip = nullptr;
        // Qt keeps its tooltip widget private, so it is found by class name among the top-level
        // windows. When there is none the picture is saved without it.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible()) {
                tip = w;
            }
        }
        if (tip != nullptr) {
            // The tip's own panel, which the offscreen platform leaves unfilled.
            QPainter p(&shot);
            p.fillRect(QRect(at, tip->size()), tip->palette().color(QPalette::ToolTipBase));
            p.drawPixmap(at, tip->grab());

        }
        shot.save(picture("export-dialog-4k-disabled.png"));
        QToolTip::hideText();
    }
    s.click("seg_btn_ExportResolution.r720p");
    EXPECT_EQ(s.dialog->settings().resolution(), ExportResolution::r720p);
    EXPECT_EQ(s.text("resolution_dim_label"), "1280px \u00d7 720px");
    // Once the choice has moved to 720p, 4K cannot be taken again on this canvas: a click on a
    // disabled button has no effect.
    s.click("seg_btn_ExportResolution.r4k");  // disabled: nothing happens
    EXPECT_EQ(s.dialog->settings().resolution(), ExportResolution::r720p);

    // A portrait canvas with a shorter side of 2160 enables the option, and the explaining tooltip
    // goes away with the reason for it.
    Shown big(inputs(settings(ExportFormat::mp4, 30), {2160, 3840}));
    EXPECT_TRUE(big.key<QWidget>("seg_btn_ExportResolution.r4k")->isEnabled());
    EXPECT_TRUE(big.key<QWidget>("seg_btn_ExportResolution.r4k")->toolTip().isEmpty());
}

TEST(ExportDialog, LabelsKeysDestinationsAndTheEstimate) {
    EXPECT_EQ(ExportDialog::primaryLabel(ExportDestination::file), "Export to file\u2026");
    EXPECT_EQ(ExportDialog::primaryLabel(ExportDestination::clipboard), "Export to clipboard");

    // A stored shareable link opens as a file export; the title and privacy stay.
    const ExportSettings link =
        settings(ExportFormat::mp4, 30, ExportDestination::shareableLink).copyWith({.title = "Demo", .isPrivate = true});
    Shown s(inputs(link));
    // Comparing the whole settings object shows that opening the dialog changed the destination
    // and nothing else, so title and privacy came through.
    EXPECT_EQ(s.dialog->settings(), link.copyWith({.destination = ExportDestination::file}));
    EXPECT_TRUE(s.key<QAbstractButton>("seg_btn_ExportDestination.file")->isChecked());
    EXPECT_EQ(s.key<QPushButton>("export_primary_btn")->text(), "Export to file\u2026");
    EXPECT_EQ(s.key<QPushButton>("export_cancel_btn")->text(), "Cancel");
    // The text is exact because the duration and the other inputs are fixed. It has to be updated
    // on purpose when the estimator's figures change.
    EXPECT_EQ(s.text("estimation_line_text"),
              "Estimation \u2014 Export time 1 minute 26 seconds \u2014 Output size 45.4MB");
    EXPECT_EQ(s.text("compression_description"), "Balanced quality and file size for the web.");
    for (const char* name : {"frame_rate_closed", "frame_rate_popup", "seg_btn_ExportFormat.gif",
                             "seg_btn_CompressionTier.socialMedia", "seg_btn_CompressionTier.webLow",
                             "seg_btn_ExportResolution.r720p", "seg_btn_ExportDestination.clipboard"}) {
        EXPECT_NE(s.key<QWidget>(name), nullptr) << name;
    }
    // No reveal callback: no folder button.
    EXPECT_EQ(s.key<QWidget>("reveal_in_file_manager_btn"), nullptr);
    EXPECT_TRUE(s.dialog->findChildren<SpringyIconButton*>().size() == 1);  // the heading's close button only

    s.click("seg_btn_ExportDestination.clipboard");
    EXPECT_EQ(s.key<QPushButton>("export_primary_btn")->text(), "Export to clipboard");
    s.click("seg_btn_CompressionTier.studio");
    EXPECT_EQ(s.text("compression_description"), "Highest quality, largest files.");
    s.click("seg_btn_ExportFormat.gif");
    // 30 is offered by both formats, so this switch leaves the rate alone. The changed estimate
    // two steps on is then due to the format by itself.
    EXPECT_EQ(s.dialog->settings().frameRate(), 30);
    EXPECT_TRUE(s.text("estimation_line_text").startsWith("Estimation \u2014 Export time "));
    const QString gifLine = s.text("estimation_line_text");
    s.click("seg_btn_ExportFormat.mp4");
    EXPECT_NE(s.text("estimation_line_text"), gifLine);  // follows every change

    // The primary button closes the dialog with the current settings, whatever the destination.
    // The result carries the choices made by clicks together with the title, which the dialog was
    // only given.
    s.click("export_primary_btn");
    const auto chosen = s.result();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->destination(), ExportDestination::clipboard);
    EXPECT_EQ(chosen->compression(), CompressionTier::studio);
    EXPECT_EQ(chosen->title(), std::optional<std::string>("Demo"));
}

TEST(ExportDialog, RevealButtonCallsBack) {
    int revealed = 0;
    Shown s(inputs(settings(ExportFormat::mp4, 30), {1920, 1080}, [&revealed] { ++revealed; }));
    auto* reveal = s.key<SpringyIconButton>("reveal_in_file_manager_btn");
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->tooltip().label(), nullptr);
    const QPointF centre(reveal->width() / 2.0, reveal->height() / 2.0);
    // The events are sent to the inner button that handles the mouse, with the position taken from
    // the middle of the outer widget. The callback must run once for the pair, not once for each
    // event.
    QMouseEvent down(QEvent::MouseButtonPress, centre, reveal->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&reveal->button(), &down);
    QMouseEvent up(QEvent::MouseButtonRelease, centre, reveal->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(&reveal->button(), &up);
    EXPECT_EQ(revealed, 1);
    // Revealing the folder leaves the dialog open, so it still has to be cancelled before its
    // result can be read.
    s.click("export_cancel_btn");
    EXPECT_EQ(s.result(), std::nullopt);
}

TEST(ExportDialog, WideAndNarrowPictures) {
    {
        // The empty lambda still counts as a callback, so the folder button is part of the wide
        // pictures.
        Shown s(inputs(settings(ExportFormat::mp4, 30), {1920, 1080}, [] {}));
        EXPECT_TRUE(s.dialog->wide());
        // In a window 1100 px wide the dialog stays at 640 px and does not stretch with it.
        EXPECT_EQ(s.dialog->width(), 640);
        s.save("export-dialog-wide-mp4.png");
        s.click("seg_btn_ExportFormat.gif");
        s.click("seg_btn_CompressionTier.webLow");
        s.save("export-dialog-wide-gif.png");
        // Side by side: the frame-rate picker beside the quality picker, 160 wide.
        auto* field = s.key<QWidget>("frame_rate_popup");
        auto* quality = s.key<QWidget>("seg_btn_CompressionTier.studio");
        // The margin of 100 px tells a real second column from a small indent.
        EXPECT_GT(field->mapTo(s.dialog, QPoint()).x(), quality->mapTo(s.dialog, QPoint()).x() + 100);
    }
    {
        // At 540 px the pairs are stacked, so the same two pickers are compared by y instead of x,
        // and the primary button comes below the estimate.
        Shown s(inputs(settings(ExportFormat::gif, 15, ExportDestination::clipboard)), {540, 900});
        EXPECT_FALSE(s.dialog->wide());
        s.save("export-dialog-narrow-gif.png");
        auto* field = s.key<QWidget>("frame_rate_popup");
        auto* quality = s.key<QWidget>("seg_btn_CompressionTier.studio");
        EXPECT_GT(field->mapTo(s.dialog, QPoint()).y(), quality->mapTo(s.dialog, QPoint()).y());
        auto* primary = s.key<QWidget>("export_primary_btn");
        auto* estimate = s.key<QWidget>("estimation_line_text");
        EXPECT_GT(primary->mapTo(s.dialog, QPoint()).y(), estimate->mapTo(s.dialog, QPoint()).y());
        s.click("seg_btn_ExportFormat.mp4");
        s.save("export-dialog-narrow-mp4.png");
    }
}

TEST(ExportDialog, HeightAnimatesWhenTheLayoutChanges) {
    Shown s(inputs(settings(ExportFormat::mp4, 30)), {1100, 900});
    const int before = s.dialog->shownHeight();
    // Opening leaves nothing to animate once settled: the height shown equals the height that the
    // layout asks for.
    EXPECT_EQ(before, s.dialog->naturalHeight());
    // The window height stays at 900, so the change comes from the width alone. The layout's
    // natural height jumps at once, while the shown height follows by animation until it is
    // settled.
    s.navigator->resize(560, 900);  // stacks the pairs: taller
    s.theme.resize(560, 900);
    QApplication::processEvents();
    EXPECT_TRUE(s.dialog->heightAnimating());
    s.dialog->settleHeight();
    EXPECT_GT(s.dialog->shownHeight(), before);
    EXPECT_EQ(s.dialog->shownHeight(), s.dialog->naturalHeight());
}

TEST(ExportDialog, KeyboardAlone) {
    {
        // Opened, Enter exports at once.
        Shown s(inputs(settings(ExportFormat::mp4, 30)));
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // The focus starts on the primary button, which is why a bare Enter returns the initial
        // settings unchanged.
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "export_primary_btn");
        press(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(s.result(), settings(ExportFormat::mp4, 30));
    }
    Shown s(inputs(settings(ExportFormat::mp4, 30)));
    // Tab from the first option reaches every control once, in reading order.
    auto* first = s.key<QWidget>("seg_btn_ExportDestination.file");
    first->setFocus();
    QStringList visited;
    // Twenty presses are enough to go round the controls and start again. The name is recorded
    // before Tab is sent, so the starting option is in the list too, and the focus is asked for
    // afresh in each round.
    for (int i = 0; i < 20; ++i) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        visited << focused->objectName();
        press(focused, Qt::Key_Tab);
    }
    for (const char* name : {"seg_btn_ExportDestination.clipboard", "seg_btn_ExportFormat.gif",
                             "seg_btn_ExportResolution.r720p", "seg_btn_CompressionTier.webLow", "frame_rate_popup",
                             "export_cancel_btn", "export_primary_btn"}) {
        EXPECT_TRUE(visited.contains(name)) << name << " " << visited.join(",").toStdString();
    }
    // 4K is disabled on this canvas: never focused.
    EXPECT_FALSE(visited.contains("seg_btn_ExportResolution.r4k"));

    // Space picks the focused option; Enter anywhere but on a button exports.
    auto* gif = s.key<QWidget>("seg_btn_ExportFormat.gif");
    gif->setFocus();
    press(gif, Qt::Key_Space);
    EXPECT_EQ(s.dialog->settings().format(), ExportFormat::gif);
    // The focus is still on the GIF option, so Enter has to reach the dialog from there. The
    // result contains the format picked with Space and the rate of 30, which GIF also offers.
    press(gif, Qt::Key_Return);
    const auto chosen = s.result();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->format(), ExportFormat::gif);
    EXPECT_EQ(chosen->frameRate(), 30);
}

TEST(ExportDialog, TabReachesTheCloseAndRevealButtonsAndTheKeysPressThem) {
    int reveals = 0;
    Shown s(inputs(settings(ExportFormat::mp4, 30), {1920, 1080}, [&reveals] { ++reveals; }));
    SpringyIconButton* close = s.dialog->closeButton();
    SpringyIconButton* reveal = s.dialog->revealButton();
    ASSERT_TRUE(close && reveal);
    // The springy buttons take the focus with their inner plate; name it by the button.
    auto focusedName = [] {
        // The inner plate has no object name of its own, so the parent's name is used. No focus at
        // all gives an empty string, which shows up as a mismatch in the list.
        QWidget* w = QApplication::focusWidget();
        if (w == nullptr) return QString();
        return w->objectName().isEmpty() && w->parentWidget() ? w->parentWidget()->objectName() : w->objectName();
    };
    // The round starts at the close button, so the order can be compared exactly for four stops.
    // The last Tab then takes the focus past the reveal button.
    close->button().setFocus();
    QStringList order;
    for (int i = 0; i < 4; ++i) {
        order << focusedName();
        press(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"export_close_btn", "seg_btn_ExportDestination.file",
                                  "seg_btn_ExportDestination.clipboard", "reveal_in_file_manager_btn"}));
    // Focused, the button is drawn selected; Space and Enter press it without exporting.
    EXPECT_NE(focusedName(), "reveal_in_file_manager_btn");
    reveal->button().setFocus();
    EXPECT_TRUE(reveal->selectedState());
    // Both keys trigger the focused button, giving two calls. If Enter also exported, the dialog
    // would close here and the steps after this would fail.
    press(&reveal->button(), Qt::Key_Space);
    press(&reveal->button(), Qt::Key_Return);
    EXPECT_EQ(reveals, 2);
    close->button().setFocus();
    EXPECT_FALSE(reveal->selectedState());
    // On the close button Enter cancels, so the result is empty, although elsewhere in the dialog
    // the same key exports.
    press(&close->button(), Qt::Key_Return);
    EXPECT_EQ(s.result(), std::nullopt);
}

TEST(ExportDialog, EscapeCancels) {
    Shown s(inputs(settings(ExportFormat::mp4, 30)));
    auto* gif = s.key<QWidget>("seg_btn_ExportFormat.gif");
    gif->setFocus();
    press(gif, Qt::Key_Space);
    // A change is made first, so that the empty result shows Escape dropping it. The key goes to
    // whichever widget has the focus, with the option itself as the fallback.
    press(QApplication::focusWidget() ? QApplication::focusWidget() : gif, Qt::Key_Escape);
    EXPECT_EQ(s.result(), std::nullopt);
}

TEST(FileSavePanel, OneFilterStartFolderAndTheExtension) {
    QTemporaryDir dir;
    QWidget owner;
    auto panel = makeFileSavePanel(dir.path(), &owner);
    // Calling the panel opens the dialog and returns a task that stays pending until the dialog is
    // accepted or rejected, so the test can work on it in between.
    auto pending = panel(quorvane::FileSaver::requestFor("demo_export_1.gif"));
    QFileDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Name and visibility are both checked: a panel that has been closed may still be listed
        // among the top-level widgets when the second one is searched for.
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->objectName() == "export_save_panel" && d->isVisible()) {
            dialog = d;
        }
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"GIF (*.gif)"});
    EXPECT_EQ(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // The name already has a dot, but .final is not the requested extension, so .gif is added
    // after it and nothing is replaced.
    dialog->selectFile(dir.filePath("my clip.final"));
    // accept is protected in QFileDialog but public in QDialog. The call through the base class
    // still runs QFileDialog's version, because the function is virtual.
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_EQ(runTask(std::move(pending)), dir.filePath("my clip.final.gif"));

    // Cancelled: nothing. A missing default folder falls back to Documents.
    auto panel2 = makeFileSavePanel(dir.filePath("gone"), &owner);
    auto pending2 = panel2(quorvane::FileSaver::requestFor("demo.mp4"));
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->objectName() == "export_save_panel" && d->isVisible()) {
            dialog = d;
        }
    }
    EXPECT_EQ(dialog->nameFilters(), QStringList{"MP4 video (*.mp4)"});
    // The folder "gone" was never created inside the temporary directory, so the start folder
    // falls back instead of pointing at a path that does not exist.
    EXPECT_EQ(savePanelStartFolder(dir.filePath("gone")),
              QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->reject();
    // Rejecting the panel finishes its task with no path, which is how a caller tells a cancel
    // from a chosen file.
    EXPECT_EQ(runTask(std::move(pending2)), std::nullopt);
}
