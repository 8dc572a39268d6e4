// Menus, tooltips, message boxes and the bar's overlays in the theme's colours, and the
// pictures of the screens they appear on in each palette.

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QToolTip>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <chrono>

#include "fake_ui_clock.h"
#include "inspector_look_rig.h"
#include "store_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/state/countdown_controller.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/app_style.h"
#include "vantlo/ui/onboarding/onboarding_screen.h"
#include "vantlo/ui/recording/countdown_overlay.h"
#include "vantlo/ui/recording/recording_bar.h"
#include "vantlo/ui/theme_scope.h"
#include "vantlo/ui/tips/tip_overlay.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/tabs/background_tab.h"
#include "vantlo/ui/window_shape.h"

using namespace vantlo;
using namespace vantlo::testing;
using namespace std::chrono_literals;

namespace {

QString picture(const QString& name) {
    const QString dir = quorvane::testing::outputDir() + QStringLiteral("/look");
    // Creates the folder on first use; mkpath() also succeeds when it is already there, so
    // repeated calls do no harm.
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// A light palette: none ships yet, but nothing in the style may assume a dark one.
const AppPalette& lightPalette() {
    // Function-local and static, so the reference returned stays good for the whole run and the
    // tests can compare against the same object.
    static const AppPalette light(0xFFF7F7FA, 0xFFF2F2F6, 0xFFFFFFFF, 0xFFE4E9F6, 0xFFDADDE6, 0xFFB8BCCA, 0xFF5B4BFF,
                                  0x2E5B4BFF, 0xFF16161C, 0xFF5C5C6A);
    return light;
}

// Keeps a reference, so the palette must outlive the entry.
struct NamedPalette {
    const char* name;
    const AppPalette& palette;
};

std::vector<NamedPalette> palettes() {
    return {{"midnight", AppPalette::of(PaletteId::midnight)},
            {"obsidian", AppPalette::of(PaletteId::obsidian)},
            {"light", lightPalette()}};
}

int distance(QColor a, QColor b) {
    // The largest difference in a single channel, not the sum, and alpha is ignored. For (10, 20,
    // 30) and (12, 20, 25) the result is 5.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// How many pixels of `image` lie within `tolerance` of `colour`.
int pixelsNear(const QImage& image, QColor colour, int tolerance) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The limit is inclusive, so a tolerance of 0 would count exact matches.
            n += distance(image.pixelColor(x, y), colour) <= tolerance ? 1 : 0;
        }
    }
    return n;
}

// The application style is process-wide: every test leaves it as it found it.
class AppStyleTest : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test early, so a failed test does not pass its style
    // on to the next one.
    void TearDown() override {
        // A tooltip left on screen would be found by shownToolTip() in a later test.
        QToolTip::hideText();
        qApp->setStyleSheet(QString());
        QApplication::setPalette(palette_);
        QToolTip::setPalette(toolTipPalette_);
        // This switch is global too, and one test turns it on to act as a desktop without a
        // compositor.
        setWindowsNeedShapeMask(false);
    }

private:
    // Copied while the fixture is built, before the test body can apply a style.
    const QPalette palette_ = QApplication::palette();
    const QPalette toolTipPalette_ = QToolTip::palette();
};

QWidget* shownToolTip() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The tooltip's class is private to Qt, so it is recognised by its class name. Hidden ones
        // are skipped, because Qt may keep the label around after hiding it.
        if (w->inherits("QTipLabel") && w->isVisible()) return w;
    }
    return nullptr;
}

// The surface at a point inside the pop-up's frame, and enough text in the palette's ink.
void expectThemed(const QImage& image, const AppPalette& palette, const QString& what) {
    // Inside a helper this leaves the helper alone; the calling test carries on with its next
    // check.
    ASSERT_FALSE(image.isNull()) << what.toStdString();
    const QColor surface = qcolor(palette.surfaceCard());
    // Two sample points a few pixels in from the edge, past the frame and clear of the text. The
    // tolerance of 2 allows for rounding in the blend.
    EXPECT_LE(distance(image.pixelColor(3, image.height() / 2), surface), 2) << what.toStdString();
    EXPECT_LE(distance(image.pixelColor(image.width() - 4, 3), surface), 2) << what.toStdString();
    // Smoothed letters rarely reach the exact ink, hence the wide tolerance of 40 and a small
    // minimum of 8 pixels.
    EXPECT_GE(pixelsNear(image, qcolor(palette.textPrimary()), 40), 8) << what.toStdString() << ": no text in the ink";
}

}  // namespace

TEST_F(AppStyleTest, MenusTooltipsAndMessageBoxesTakeTheActivePalette) {
    for (const NamedPalette& p : palettes()) {
        applyAppStyle(p.palette);
        const QString name = QString::fromLatin1(p.name);

        QMenu menu;
        menu.addAction(QStringLiteral("Recent recordings"));
        menu.addAction(QStringLiteral("Settings"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("Quit Quorvane"));
        // As the device menus show them: the chosen one checked, an unusable one greyed.
        QAction* chosen = menu.addAction(QStringLiteral("Built-in microphone"));
        chosen->setCheckable(true);
        chosen->setChecked(true);
        menu.addAction(QStringLiteral("No camera found"))->setEnabled(false);
        // popup() returns at once, while exec() would block the test until someone chose an entry.
        menu.popup(QPoint(40, 40));
        QApplication::processEvents();
        const QImage menuImage = menu.grab().toImage();
        menuImage.save(picture("menu_" + name + ".png"));
        expectThemed(menuImage, p.palette, "menu " + name);
        menu.close();

        QToolTip::showText(QPoint(200, 200), QStringLiteral("Microphone off"));
        QApplication::processEvents();
        QWidget* tip = shownToolTip();
        // Stops here when no tooltip appeared, since the next line uses the pointer.
        ASSERT_NE(tip, nullptr);
        const QImage tipImage = tip->grab().toImage();
        tipImage.save(picture("tooltip_" + name + ".png"));
        expectThemed(tipImage, p.palette, "tooltip " + name);
        QToolTip::hideText();

        QMessageBox box(QMessageBox::Information, QStringLiteral("Software update"),
                        QStringLiteral("Quorvane is up to date."), QMessageBox::Ok);
        // Shown without exec(), which would wait for the button to be pressed.
        box.show();
        QApplication::processEvents();
        const QImage boxImage = box.grab().toImage();
        boxImage.save(picture("message_box_" + name + ".png"));
        expectThemed(boxImage, p.palette, "message box " + name);
        // Its button: the palette's raised surface, never the default light grey.
        const QRect ok(box.button(QMessageBox::Ok)->mapTo(&box, QPoint(0, 0)), box.button(QMessageBox::Ok)->size());
        // Four pixels below the button's top edge, at its middle, the sample lies above the label
        // and so hits the plain surface. The rectangle was mapped to the box because the image has
        // the box's coordinates.
        EXPECT_LE(distance(boxImage.pixelColor(ok.center().x(), ok.top() + 4), qcolor(p.palette.surfaceElevated())), 2)
            << name.toStdString();
        box.close();
    }
}

TEST_F(AppStyleTest, FollowsTheScopeWhenItSettlesOnAnotherPalette) {
    ThemeScope scope(nullptr, PaletteId::midnight);
    // Applies the scope's present palette at once, and then again when the scope settles on
    // another one.
    followAppStyle(&scope);
    EXPECT_EQ(qApp->styleSheet(), appStyleSheet(AppPalette::of(PaletteId::midnight)));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), qcolor(AppPalette::of(PaletteId::midnight).appBackground()));
    // With false there is no blend, so the scope settles within the call and the style can be
    // compared on the next line.
    scope.setAppPalette(AppPalette::of(PaletteId::obsidian), false);
    EXPECT_EQ(qApp->styleSheet(), appStyleSheet(AppPalette::of(PaletteId::obsidian)));
    scope.setAppPalette(lightPalette(), false);
    EXPECT_EQ(qApp->styleSheet(), appStyleSheet(lightPalette()));
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipText), qcolor(lightPalette().textPrimary()));
    // Mid-blend the scope's colours are neither palette: nothing is applied until it ends.
    scope.setAppPalette(AppPalette::of(PaletteId::carbon), true);
    // Still the light style, because the blend to carbon has only just begun.
    EXPECT_EQ(qApp->styleSheet(), appStyleSheet(lightPalette()));
}

namespace {

// The bar as the bar screen stacks it: the row, and the countdown above it.
struct BarRig {
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    std::shared_ptr<CountdownController> countdown = std::make_shared<CountdownController>(clock);
    ThemeScope theme;
    RecordingBar* bar;
    CountdownOverlay* overlay;

    explicit BarRig(PaletteId palette) : theme(nullptr, palette) {
        bar = new RecordingBar(RecordingBar::Callbacks{}, &theme);
        // Rounded up after adding 12, so a fractional natural width is never cut short.
        const int width = static_cast<int>(std::ceil(bar->naturalWidth() + 12));
        theme.resize(width, 68);
        bar->setGeometry(0, 0, width, 68);
        overlay = new CountdownOverlay(countdown, &theme);
        // The same rectangle as the bar. Being created later, the overlay lies above it and covers
        // it entirely.
        overlay->setGeometry(bar->geometry());
        theme.show();
        QApplication::processEvents();
    }
    QRect rectOf(QWidget* w) const { return QRect(w->mapTo(&theme, QPoint(0, 0)), w->size()); }
};

}  // namespace

TEST(OneLookBar, EveryModeLabelIsDrawnAtFullSize) {
    BarRig rig(PaletteId::midnight);
    QFont f = rig.bar->font();
    // The measurement is worth something only if this font matches the one the buttons draw with;
    // change the size or weight in both places.
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    for (BarSourceMode mode : {BarSourceMode::display, BarSourceMode::window, BarSourceMode::area, BarSourceMode::device}) {
        QWidget* button = rig.bar->sourceButton(mode);
        // The room a button needs is 25 plus the width of its text, and 8 of its width do not
        // count. Text 50 wide needs 75, so the button must be at least 83 wide. The accessible
        // name serves as the text.
        const double label = 18 + 7 + QFontMetricsF(f).horizontalAdvance(button->accessibleName());
        EXPECT_GE(button->width() - 8, label) << button->accessibleName().toStdString() << " would be squeezed";
    }
    rig.theme.grab().save(picture("bar_midnight.png"));
}

TEST(OneLookBar, TheCountdownHidesTheBarsLabelsUnderItsVeil) {
    for (PaletteId id : {PaletteId::midnight, PaletteId::obsidian}) {
        BarRig rig(id);
        rig.countdown->run([] {}, 3);
        // One second on the fake clock takes the count from 3 to 2, with no real waiting.
        rig.clock->advance(1s);
        ASSERT_EQ(rig.overlay->shownNumber(), 2);
        // Jumps to the end of the number's entrance, so the picture does not catch it partly faded
        // or scaled.
        rig.overlay->setEntranceElapsedForTesting(CountdownOverlay::kEntranceMs);
        const QImage image = rig.theme.grab().toImage();
        image.save(picture(QStringLiteral("countdown_%1.png").arg(QString::fromStdString(paletteIdNames.nameString(id)))));
        // The veil: 70 % black over the bar's surface, the same everywhere but the number
        // and "Cancel" (drawn in the middle).
        const QColor surface = qcolor(AppPalette::of(id).surfaceElevated());
        // Black at 70 % leaves 30 % of the surface: a channel of 45 gives 13.5, cut to 13. The
        // tolerance of 3 below absorbs that rounding.
        const QColor veil(surface.red() * 0.3, surface.green() * 0.3, surface.blue() * 0.3);
        // Everything but the band of the number and "Cancel", inside the rounded ends.
        const QRect cancel = rig.overlay->cancelRect();
        // The number stands to the left of "Cancel", so the band left out begins 100 pixels before
        // it and ends just past it.
        const int bandLeft = cancel.left() - 100;
        int off = 0;
        for (int y = 12; y < 56; ++y) {
            for (int x = 20; x < image.width() - 20; ++x) {
                if (x >= bandLeft && x <= cancel.right() + 2) continue;
                // Counted and checked once after the loops, so a fault gives one message instead
                // of one for each pixel.
                off += distance(image.pixelColor(x, y), veil) > 3 ? 1 : 0;
            }
        }
        EXPECT_EQ(off, 0) << "the bar's labels and icons show through the veil";
        // Without this, an overlay that drew nothing but the veil would pass the check above.
        EXPECT_GE(pixelsNear(image, Qt::white, 10), 50) << "the number is drawn";
    }
}

TEST_F(AppStyleTest, TheTipShapesTheFloatingWindowWithoutACompositor) {
    // Set before the window is shaped, so that applyWindowShape() gives it a mask as it would on a
    // desktop without a compositor.
    setWindowsNeedShapeMask(true);
    QWidget window;
    window.setAttribute(Qt::WA_TranslucentBackground);
    auto* theme = new ThemeScope(&window);
    auto* bar = new RecordingBar(RecordingBar::Callbacks{}, theme);
    const int width = static_cast<int>(std::ceil(bar->naturalWidth() + 12));
    // The bar takes the top 68 of these 218 pixels; the 150 below are clear space in which the tip
    // can appear.
    window.resize(width, 218);
    theme->setGeometry(window.rect());
    bar->setGeometry(0, 0, width, 68);
    applyWindowShape(&window, 18);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.mask(), roundedRegion(QSize(width, 68), 18)) << "the clear space below the bar is cut away";

    QWidget* screen = bar->sourceButton(BarSourceMode::display);
    // In the coordinates of theme, since the tip is its child and places its card from this
    // rectangle.
    const QRect anchor(screen->mapTo(theme, QPoint(0, 0)), screen->size());
    const TipColors colours = TipColors::fromPalette(theme->appPalette());
    auto* tip = new TipOverlay(anchor, QStringLiteral("Pick a capture mode: Screen, Window, Area, or a connected Device."),
                               {}, false, theme, colours);
    QApplication::processEvents();
    const QRect card = tip->cardGeometry();
    // The card has to start below the bar, or there would be no gap for the check on the band
    // between them. With a card top of 78, that check samples y = 68 + 10 / 2 = 73.
    ASSERT_GT(card.top(), 68);
    const QRegion mask = window.mask();
    EXPECT_TRUE(mask.contains(card.center()));
    EXPECT_TRUE(mask.contains(QPoint(width / 2, 34)));
    // One pixel in from the corner of the card's rectangle lies outside its rounded outline, so a
    // mask made from the plain rectangle would fail here.
    EXPECT_FALSE(mask.contains(QPoint(card.left() + 1, card.top() + 1))) << "the card's corner is round";
    EXPECT_FALSE(mask.contains(QPoint(card.center().x(), 68 + (card.top() - 68) / 2))) << "no black band";
    EXPECT_FALSE(mask.contains(QPoint(2, card.center().y()))) << "nothing beside the card";

    // What a desktop without a compositor shows: the mask's pixels, black elsewhere.
    QImage seen(window.size(), QImage::Format_ARGB32_Premultiplied);
    seen.fill(Qt::black);
    {
        // The inner block ends the painter, so the image is finished before it is saved and
        // sampled.
        QPainter p(&seen);
        p.setClipRegion(mask);
        p.drawImage(0, 0, window.grab().toImage());
    }
    seen.save(picture("tip_without_compositor.png"));
    EXPECT_LE(distance(seen.pixelColor(card.left() + 6, card.center().y()), colours.surface), 1) << "the theme's card";

    // Hiding is enough to take the card out of the mask; the tip does not have to be deleted for
    // that.
    tip->hide();
    EXPECT_EQ(window.mask(), roundedRegion(QSize(width, 68), 18)) << "a dismissed tip leaves no hole";
    delete tip;
    clearWindowShape(&window);
    EXPECT_TRUE(window.mask().isEmpty());
    // Made after the shape was cleared: a new tip must not bring a mask back by itself. Theme owns
    // it and deletes it.
    tip = new TipOverlay(anchor, QStringLiteral("x"), {}, false, theme);
    EXPECT_TRUE(window.mask().isEmpty()) << "an unshaped window (a compositor runs) stays unshaped";
}

TEST(OneLookInspector, EveryWallpaperCategoryChipIsInSight) {
    for (PaletteId id : {PaletteId::midnight, PaletteId::obsidian}) {
        LookRig rig;
        // Switched without a blend, so the picture shows the palette itself.
        rig.theme.setAppPalette(AppPalette::of(id), false);
        rig.theme.resize(380, 768);
        rig.show();
        settle();
        auto* tab = dynamic_cast<BackgroundTab*>(rig.panel->tabPage());
        // The cast gives null unless the panel is showing the background tab, which the rest of
        // the test relies on.
        ASSERT_NE(tab, nullptr);
        const auto* chips = tab->categoryChips();
        ASSERT_EQ(chips->chipCount(), 6);
        const QRect page(tab->mapTo(&rig.theme, QPoint(0, 0)), tab->size());
        for (int i = 0; i < chips->chipCount(); ++i) {
            QWidget* chip = chips->chipAt(i);
            const QRect r(chip->mapTo(&rig.theme, QPoint(0, 0)), chip->size());
            EXPECT_TRUE(chip->isVisible()) << i;
            // isVisible() stays true for a chip that has been pushed beyond the edge, so its
            // rectangle is compared with the page as well.
            EXPECT_TRUE(page.contains(r)) << chip->accessibleName().toStdString() << " is cut";
            // Nothing between the chip and the page clips it.
            EXPECT_EQ(chip->visibleRegion().boundingRect(), chip->rect()) << chip->accessibleName().toStdString();
        }
        rig.grabWindow().save(
            picture(QStringLiteral("background_tab_%1.png").arg(QString::fromStdString(paletteIdNames.nameString(id)))));
    }
}

namespace {

// Lets the mode controller run without a real window; unlike a recording fake it keeps nothing,
// because this test does not look at modes.
class NoChrome final : public WindowChrome {
public:
    QCoro::Task<void> setMode(WindowMode) override { co_return; }
    QCoro::Task<void> setBarSize(double, double) override { co_return; }
    QCoro::Task<void> startWindowDrag() override { co_return; }
    QCoro::Task<void> hideBar() override { co_return; }
    QCoro::Task<std::optional<std::string>> showGearMenu() override { co_return std::nullopt; }
};

}  // namespace

TEST(OneLookOnboarding, TheFeatureSwitchNeverShowsTwoTitlesAtOnce) {
    QTemporaryDir dir;
    ThemeScope theme;
    theme.resize(1366, 768);
    auto* screen = new OnboardingScreen(
        OnboardingScreen::Deps{std::make_shared<OnboardingStore>(iniPrefs(dir.filePath("p.ini"))),
                               std::make_shared<seam::InertPermissions>(),
                               std::make_shared<WindowModeController>(std::make_shared<NoChrome>()),
                               std::make_shared<seam::TelemetryService>(), [] {}, {}},
        OnboardingStep::features, &theme);
    screen->setTickerRunning(false);
    screen->setGeometry(theme.rect());
    theme.show();
    // Repeated after the window is shown, so the tour cannot advance on its own and start a switch
    // the test did not ask for.
    screen->setTickerRunning(false);
    QApplication::processEvents();
    screen->settle();
    // The first block follows the window's size, though it was built before the window had one.
    QWidget* video = screen->currentVideo();
    ASSERT_NE(video, nullptr);
    // Half of 1366 is 683; the 2 pixels allow for rounding of odd widths.
    EXPECT_NEAR(video->mapTo(&theme, video->rect().center()).x(), theme.width() / 2, 2);
    Q_EMIT screen->featureTabs()->chipClicked(2);
    auto* overlay = screen->findChild<QWidget*>(QStringLiteral("featureSwitch"));
    // Found by its object name, and available while the switch is running, so this must come
    // before settle().
    ASSERT_NE(overlay, nullptr);
    auto* animation = overlay->findChild<QVariantAnimation*>();
    ASSERT_NE(animation, nullptr);
    // The sample times are fractions of this, so the test still holds when the duration is
    // changed.
    const int total = animation->duration();
    const QImage empty = [&] {
        // The same size and format as the frames below, so that comparing the images comes down to
        // their pixels.
        QImage i(overlay->size(), QImage::Format_ARGB32_Premultiplied);
        i.fill(Qt::transparent);
        return i;
    }();
    for (const auto& [fraction, label] : {std::pair{0.2, "early"}, {0.45, "between"}, {0.7, "late"}}) {
        // Places the animation at a chosen moment without waiting for real time. With a duration
        // of 400, the fraction 0.45 would give 180.
        animation->setCurrentTime(static_cast<int>(fraction * total));
        QImage frame(overlay->size(), QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        // Draws just the overlay's children onto a transparent image. The screen behind it stays
        // out, so any pixel that is not clear belongs to one of the two blocks.
        overlay->render(&frame, QPoint(), QRegion(), QWidget::DrawChildren);
        if (fraction == 0.45) {
            EXPECT_EQ(frame, empty) << "between the two blocks neither shows";
        }
        theme.grab().save(picture(QStringLiteral("onboarding_switch_%1.png").arg(QLatin1String(label))));
    }
    // Finishes the switch, so the last two pictures show the third feature at rest in both
    // palettes.
    screen->settle();
    theme.grab().save(picture("onboarding_features_midnight_1366x768.png"));
    theme.setAppPalette(AppPalette::of(PaletteId::obsidian), false);
    theme.grab().save(picture("onboarding_features_obsidian_1366x768.png"));
}
