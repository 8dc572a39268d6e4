// The settings page (countdown, save folder, consents, the section layout) and the theme
// playground, with pictures in build/test-output/shell-screens/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <coroutine>

#include "quorvane_engine/captions/whisper_model_store.h"
#include "test_support/test_support.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/app_palette_controller.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/recording_settings_controller.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/update/updater_service.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/feedback/feedback_dialog.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/settings/settings_controls.h"
#include "vantlo/ui/settings/settings_screen.h"
#include "vantlo/ui/theme_playground/theme_playground_screen.h"
#include "vantlo/ui/theme_scope.h"

using namespace vantlo;
using quorvane::testing::Gate;
using quorvane::testing::runTask;

namespace {

// Turns the event loop until the condition holds, bounded by turns, not by time. Each turn
// waits for an event (a tick keeps it from waiting for ever), so work finishing on another
// thread under load gets its turns instead of being outspun.
bool turnUntil(const std::function<bool()>& done, int turns = 20000) {
    QTimer tick;
    tick.start(1);
    for (int i = 0; i < turns && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // The condition is asked once more, so work finished in the very last turn still counts.
    return done();
}

// A missing or broken file gives an empty object, so a caller that polls simply sees its keys
// absent until the write has landed.
QJsonObject readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void savePicture(QWidget& w, const QString& name) {
    const QString dir = quorvane::testing::outputDir() + "/shell-screens";
    QDir().mkpath(dir);
    // Pending layout work is done first, so that the picture shows the current state.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.grab().save(dir + "/" + name));
}

// Holds what a settings page needs, with every file inside one temporary folder. The page's
// callbacks and its theme point back into this object, so the fixture must outlive the page; tests
// get this by declaring it first. The folder is the first member and therefore goes last, after
// the controllers that write into it.
struct SettingsFixture {
    QTemporaryDir dir;
    ThemeScope theme;
    std::shared_ptr<toolkit::ProviderContainer> container = std::make_shared<toolkit::ProviderContainer>();
    std::shared_ptr<RecordingSettingsController> recording;
    std::shared_ptr<GlobalPreferencesController> preferences;
    // Counts the notifications of the preferences controller, so a test can tell one change from
    // two, or from none.
    int publishes = 0;
    // The answer of the next folder choice; no value stands for a cancelled chooser.
    std::optional<QString> nextFolder;
    // When set, the chooser waits here until the test releases it, which leaves time to close the
    // page in between.
    Gate* chooserGate = nullptr;
    std::vector<QUrl> opened;
    std::shared_ptr<QSettings> settings;

    explicit SettingsFixture(int countdown = 3) {
        settings = std::make_shared<QSettings>(dir.filePath("quorvane.conf"), QSettings::IniFormat);
        recording = std::make_shared<RecordingSettingsController>(
            app::RecordingSettings(countdown, std::nullopt, std::nullopt, std::nullopt),
            std::make_shared<RecordingSettingsStore>(dir.filePath("recording_settings.json")));
        // The starting state is handed in directly, not read from disk; the file appears only once
        // something is saved.
        preferences = std::make_shared<GlobalPreferencesController>(
            std::make_shared<GlobalPreferencesStore>(prefsPath()), GlobalPreferences());
        preferences->addListener([this](const auto&) { ++publishes; });
        // The page finds its controllers through the container, so these overrides make it share
        // the very objects that the test inspects. They are in place before screen() builds a
        // page.
        container->override(recordingSettingsControllerProvider, recording);
        container->override(globalPreferencesControllerProvider, preferences);
    }
    QString prefsPath() const { return dir.filePath("global_preferences.json"); }

    // Each call builds a new page on the same controllers and settings, so a second call shows
    // what an earlier page has stored. An empty website leaves out the website row.
    std::unique_ptr<SettingsScreen> screen(QSize size, QString website = {}) {
        ServiceSettings services;
        services.website = website;
        auto s = std::make_unique<SettingsScreen>(
            SettingsScreen::Deps{
                .container = container,
                .services = services,
                .chooseFolder = [this](QWidget*) -> QCoro::Task<std::optional<QString>> {
                    if (chooserGate) co_await chooserGate->wait();
                    co_return std::optional<QString>(nextFolder);  // a copy: the member stays
                },
                .openUrl = [this](const QUrl& url) {
                    opened.push_back(url);
                    return true;
                },
                .version = QStringLiteral("1.4.0+25"),
                .settings = settings,
            },
            &theme);
        theme.resize(size);
        s->resize(size);
        theme.show();
        s->show();
        // Lets the layout settle before the test measures widths or grabs pictures.
        QCoreApplication::processEvents();
        return s;
    }
};

// The whole page, tall enough to hold every section.
void saveWholePage(SettingsScreen& s, int width, const QString& name) {
    auto* scroll = s.findChild<QScrollArea*>();
    // The width is set first, because it decides whether the sections lie side by side or stack,
    // and with that how tall the content is.
    s.resize(width, 900);
    QCoreApplication::processEvents();
    // Fits the page to its content: a content height of 2000 gives a page of 56 + 2000 + 4 = 2060.
    // A widget whose height does not depend on its width reports -1 here, and then the next line
    // takes the size hint instead.
    s.resize(width, 56 + scroll->widget()->heightForWidth(width) + 4);
    if (scroll->widget()->heightForWidth(width) <= 0) s.resize(width, 56 + scroll->widget()->sizeHint().height());
    QCoreApplication::processEvents();
    savePicture(s, name);
}

}  // namespace

TEST(SettingsScreen, CountdownSegmentsFollowTheControllerAndFourSelectsNothing) {
    // The segments stand for 0, 3 and 5 seconds at index 0, 1 and 2. A stored 4 matches none of
    // them, so nothing is selected until a segment is pressed.
    SettingsFixture f(4);
    auto s = f.screen({1100, 800});
    EXPECT_EQ(s->countdownToggle()->selected(), std::nullopt);
    s->countdownToggle()->press(2);
    EXPECT_EQ(f.recording->state().countdownSeconds(), 5);
    EXPECT_EQ(s->countdownToggle()->selected(), 2);
    s->countdownToggle()->press(0);
    EXPECT_EQ(f.recording->state().countdownSeconds(), 0);
    EXPECT_EQ(s->countdownToggle()->selected(), 0);
    // A change made elsewhere shows at once.
    runTask(f.recording->setCountdownSeconds(3));
    EXPECT_EQ(s->countdownToggle()->selected(), 1);
    QCoreApplication::processEvents();
    // The file must hold the last of the three changes, not the 5 or the 0 before it.
    EXPECT_EQ(readJson(f.dir.filePath("recording_settings.json"))["countdownSeconds"].toInt(), 3);
}

TEST(SettingsScreen, ChoosingAndResettingTheSaveFolder) {
    SettingsFixture f;
    auto s = f.screen({1100, 800});
    // The text shown while no folder is stored. The reset button appears only once there is
    // something to reset.
    const QString ask = QStringLiteral("Ask each time · saved to Documents");
    EXPECT_EQ(s->saveFolderText(), ask);
    EXPECT_FALSE(s->chooseButton()->isHidden());
    EXPECT_TRUE(s->resetButton()->isHidden());
    saveWholePage(*s, 1100, "settings-1100-no-folder.png");
    saveWholePage(*s, 700, "settings-700-no-folder.png");

    // A cancelled chooser changes nothing.
    runTask(s->chooseFolder());
    EXPECT_EQ(f.publishes, 0);
    EXPECT_EQ(s->saveFolderText(), ask);

    f.nextFolder = f.dir.filePath("Screen recordings");
    runTask(s->chooseFolder());
    EXPECT_EQ(s->saveFolderText(), *f.nextFolder);
    EXPECT_FALSE(s->resetButton()->isHidden());
    // The choice has to be on disk as soon as the task has finished, not only in the controller.
    EXPECT_EQ(readJson(f.prefsPath())["defaultSaveLocation"].toString(), *f.nextFolder);
    saveWholePage(*s, 1100, "settings-1100-folder.png");
    saveWholePage(*s, 700, "settings-700-folder.png");

    runTask(s->resetFolder());
    EXPECT_EQ(s->saveFolderText(), ask);
    EXPECT_TRUE(s->resetButton()->isHidden());
    // A reset takes the key out of the file instead of storing an empty folder.
    EXPECT_FALSE(readJson(f.prefsPath()).contains("defaultSaveLocation"));
}

TEST(SettingsScreen, APageClosedWhileTheChooserIsOpenTakesNoAnswer) {
    SettingsFixture f;
    Gate gate;
    f.chooserGate = &gate;
    f.nextFolder = f.dir.filePath("late");
    auto s = f.screen({1100, 800});
    // A QCoro task starts at once, so the page is already waiting at the gate when it is destroyed
    // below. The task must still run to its end once the gate opens, but without touching the page
    // or storing the "late" folder.
    auto task = s->chooseFolder();
    s.reset();
    gate.release();
    runTask(std::move(task));
    EXPECT_EQ(f.publishes, 0);
    EXPECT_FALSE(f.preferences->state().defaultSaveLocation().has_value());
}

TEST(SettingsScreen, EachSwitchWritesOnceAndLeavesTheOtherAlone) {
    SettingsFixture f;
    auto s = f.screen({1100, 800});
    ASSERT_TRUE(s->analyticsSwitch()->isChecked());
    ASSERT_TRUE(s->diagnosticsSwitch()->isChecked());
    // A click only starts the write, so the file is polled. Both keys are compared each time,
    // which also shows that the other consent kept its value. An absent key equals neither true
    // nor false, so a file that is not written yet does not match.
    const auto fileSays = [&f](bool analytics, bool diagnostics) {
        return turnUntil([&] {
            const QJsonObject json = readJson(f.prefsPath());
            return json["shareAnalytics"] == analytics && json["shareDiagnostics"] == diagnostics;
        });
    };
    s->analyticsSwitch()->click();
    EXPECT_TRUE(fileSays(false, true));
    // One click is one notification: the count goes 1, 2, 3 over the three clicks, so a switch
    // that published twice would show up.
    EXPECT_EQ(f.publishes, 1);
    EXPECT_FALSE(s->analyticsSwitch()->isChecked());
    EXPECT_TRUE(s->diagnosticsSwitch()->isChecked());
    s->analyticsSwitch()->click();
    EXPECT_TRUE(fileSays(true, true));
    EXPECT_EQ(f.publishes, 2);
    s->diagnosticsSwitch()->click();
    EXPECT_TRUE(fileSays(true, false));
    EXPECT_EQ(f.publishes, 3);
    EXPECT_FALSE(s->diagnosticsSwitch()->isChecked());
    EXPECT_TRUE(s->analyticsSwitch()->isChecked());
}

TEST(SettingsScreen, SectionsStackWhenNarrowAndOptionalRowsFollowTheSettings) {
    SettingsFixture f;
    auto s = f.screen({1100, 800});
    ASSERT_EQ(s->sections().size(), 8u) << "no Notifications section without its controller";
    EXPECT_EQ(s->section("Notifications"), nullptr);
    // At 1100 every section is wide, at 700 every one is stacked, and widening the page again has
    // to bring the wide form back.
    for (SettingsSection* section : s->sections()) EXPECT_TRUE(section->wide()) << section->title().toStdString();
    s->resize(700, 800);
    QCoreApplication::processEvents();
    for (SettingsSection* section : s->sections()) EXPECT_FALSE(section->wide()) << section->title().toStdString();
    s->resize(1100, 800);
    QCoreApplication::processEvents();
    EXPECT_TRUE(s->sections().front()->wide());

    // The version "1.4.0+25" is split at the plus into the version and the build number.
    EXPECT_EQ(s->aboutText(), QStringLiteral("Quorvane · v1.4.0 (25)"));
    EXPECT_EQ(s->websiteRow(), nullptr);
    // Measures the text in the system's fixed font at 13 pixels, so the check holds whatever font
    // the machine has.
    QFont keys = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    keys.setPixelSize(13);
    EXPECT_GE(s->shortcutKeyColumnWidth(), QFontMetrics(keys).horizontalAdvance("Ctrl+Shift+P"));
    // Each label is measured with its own font: one narrower than its text would cut off the keys.
    for (QLabel* label : s->findChildren<QLabel*>("shortcutKeys")) {
        EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()))
            << label->text().toStdString();
    }

    auto withSite = f.screen({1100, 800}, "https://quorvane.example");
    ASSERT_NE(withSite->websiteRow(), nullptr);
    withSite->websiteRow()->click();
    // The click hands the address to the callback exactly once, and no browser is opened.
    EXPECT_EQ(f.opened, std::vector<QUrl>{QUrl("https://quorvane.example")});
}

TEST(SettingsScreen, TheSpeechModelAddressIsAWebAddressTheDownloadTakesAndEmptyIsTheDefault) {
    using quorvane::SpeechModelSettings;
    SettingsFixture f;
    auto s = f.screen({1100, 800});
    ASSERT_NE(s->section("Captions"), nullptr);
    QLineEdit* field = s->speechModelField();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(field->placeholderText(), QLatin1String(SpeechModelSettings::kDefaultUrl));
    const QString key = QLatin1String(SpeechModelSettings::kUrlKey);
    const QString mirror = "https://models.example/whisper/ggml-small.bin";
    // One step of a sequence on the same field. The last member is what the settings hold after
    // the step, so for a refused address it is the value kept from before.
    struct Case {
        QString typed;
        bool kept;
        std::optional<QString> stored;  // none: no key, the program's own address
    };
    // The order matters. The first case stores the mirror without its outer spaces, the next four
    // are refused and leave it there, and plain http is taken for the loopback address only. Empty
    // text and the default address both remove the key, so a later change of the default would
    // still reach those users.
    const Case cases[] = {
        {"  " + mirror + " ", true, mirror},
        {"http://models.example/ggml-small.bin", false, mirror},  // unencrypted over the network
        {"ftp://models.example/ggml-small.bin", false, mirror},
        {"models.example/ggml-small.bin", false, mirror},
        {"https://", false, mirror},
        {"http://127.0.0.1:8080/ggml-small.bin", true, "http://127.0.0.1:8080/ggml-small.bin"},
        {"", true, std::nullopt},
        {QLatin1String(SpeechModelSettings::kDefaultUrl), true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        field->setText(c.typed);
        EXPECT_EQ(s->applySpeechModelAddress(), c.kept);
        // Asks whether the label would show within the page, which does not depend on the page's
        // window being on screen. Label and text go together: a refused address shows a message, a
        // kept one clears it.
        EXPECT_EQ(s->speechModelProblemLabel()->isVisibleTo(s.get()), !c.kept);
        EXPECT_EQ(s->speechModelProblemLabel()->text().isEmpty(), c.kept);
        // A second object on the same file. QSettings objects in one process see each other's
        // changes at once, so no sync is needed before reading.
        QSettings written(f.settings->fileName(), QSettings::IniFormat);
        EXPECT_EQ(written.contains(key), c.stored.has_value());
        // What the download will use.
        EXPECT_EQ(SpeechModelSettings::fromSettings(written).url,
                  c.stored.value_or(QLatin1String(SpeechModelSettings::kDefaultUrl)));
    }

    // A page opened later shows what is kept.
    f.settings->setValue(key, mirror);
    auto again = f.screen({1100, 800});
    EXPECT_EQ(again->speechModelField()->text(), mirror);
    saveWholePage(*again, 1100, "settings_speech_model.png");
}

// On Wayland the shortcuts reach other apps only through the desktop: one line says so.
TEST(SettingsScreen, ShortcutsSayWhereTheyWorkOnWayland) {
    SettingsFixture f;
    // The variable belongs to the whole process, so its value is put back at the end for the tests
    // that follow. A null value means it was not set at all, which differs from set but empty;
    // hence the two ways of restoring it.
    const QByteArray before = qgetenv("QUORVANE_SESSION");
    for (const char* session : {"x11", "wayland"}) {
        // Set before the page is built, because the note is looked for right after.
        qputenv("QUORVANE_SESSION", session);
        auto s = f.screen({1100, 800});
        QLabel* note = s->findChild<QLabel*>("shortcutsScopeNote");
        EXPECT_EQ(note != nullptr, std::string(session) == "wayland") << session;
        if (note != nullptr) saveWholePage(*s, 1100, "settings-wayland.png");
    }
    if (before.isNull()) qunsetenv("QUORVANE_SESSION"); else qputenv("QUORVANE_SESSION", before);
}

TEST(SettingsScreen, PackageInfoFallsBack) {
    EXPECT_EQ(packageInfoOf("2.0.1+7"), std::make_pair(QString("2.0.1"), QString("7")));
    EXPECT_EQ(packageInfoOf("garbage"), std::make_pair(QString("0.0.0"), QString("0")));
    // Without a version in front of the plus, the build number is dropped too: the result is 0.0.0
    // and 0, not 0.0.0 and 3.
    EXPECT_EQ(packageInfoOf("+3"), std::make_pair(QString("0.0.0"), QString("0")));
}

namespace {

// A theme playground on its own, with a palette controller that saves into a temporary folder. The
// fixture stands in for the root view by applying each choice to the theme, so a tap goes from the
// tile to the controller and from there back to the colours on screen.
struct PlaygroundFixture {
    QTemporaryDir dir;
    ThemeScope theme;
    std::shared_ptr<AppPaletteController> controller;
    std::unique_ptr<ThemePlaygroundScreen> screen;

    explicit PlaygroundFixture(PaletteId initial) {
        controller = std::make_shared<AppPaletteController>(
            std::make_shared<AppPaletteStore>(dir.filePath("app_palette.json")), initial);
        // The listener below hears of later changes only, so the first palette has to be applied
        // by hand.
        theme.setAppPalette(AppPalette::of(initial), false);
        // As the root view does: every choice re-themes.
        controller->addListener([this](const auto& id) { theme.setAppPalette(AppPalette::of(*id), false); });
        screen = std::make_unique<ThemePlaygroundScreen>(controller, &theme);
        theme.resize(900, 1000);
        screen->resize(900, 1000);
        theme.show();
        screen->show();
        QCoreApplication::processEvents();
    }
    // Draws the tile into an image of its own, so pixel positions count from the tile's corner.
    QImage tileImage(PaletteId id) { return screen->tile(id)->grab().toImage(); }
};

// Drops the alpha of a colour given as ARGB. The comparisons mask with 0xFFFFFF for the same
// reason: only red, green and blue count.
QRgb rgbOf(uint32_t argb) { return QColor::fromRgba(argb).rgb(); }

}  // namespace

TEST(ThemePlayground, SelectedTileIsOutlinedInTheAccentWithABadge) {
    PlaygroundFixture f(PaletteId::carbon);
    const AppPalette& carbon = AppPalette::of(PaletteId::carbon);
    // The badge is probed 9 pixels from the right and 15 from the top. In a tile 200 wide that is
    // x = 191: the badge covers 176 to 193, so the probe lies near its right edge and halfway
    // down.
    const QImage chosen = f.tileImage(PaletteId::carbon);
    const int midY = chosen.height() / 2;
    // Both pixels of the two-pixel outline, on the straight left edge.
    EXPECT_EQ(chosen.pixel(0, midY) & 0xFFFFFF, rgbOf(carbon.accent()) & 0xFFFFFF);
    EXPECT_EQ(chosen.pixel(1, midY) & 0xFFFFFF, rgbOf(carbon.accent()) & 0xFFFFFF);
    // The badge: 18 across, 6 from the top right corner.
    EXPECT_EQ(chosen.pixel(chosen.width() - 6 - 3, 6 + 9) & 0xFFFFFF, rgbOf(carbon.accent()) & 0xFFFFFF);
    // A tile that is not chosen has a line of one pixel, so its second pixel is already the fill.
    // The line takes its colour from the palette in use, carbon, while the fill is the tile's own
    // palette. At the badge's place the accent must be missing.
    for (PaletteId other : {PaletteId::midnight, PaletteId::obsidian}) {
        const QImage plain = f.tileImage(other);
        EXPECT_EQ(plain.pixel(0, midY) & 0xFFFFFF, rgbOf(carbon.dividerSubtle()) & 0xFFFFFF);
        EXPECT_EQ(plain.pixel(1, midY) & 0xFFFFFF, rgbOf(AppPalette::of(other).appBackground()) & 0xFFFFFF);
        EXPECT_NE(plain.pixel(plain.width() - 6 - 3, 6 + 9) & 0xFFFFFF, rgbOf(carbon.accent()) & 0xFFFFFF);
    }
}

TEST(ThemePlayground, TappingATileRethemesAndSavesAndTokensFollow) {
    PlaygroundFixture f(PaletteId::midnight);
    // Tokens are shown as #AARRGGBB, so the 2E at the start of the one checked further down is its
    // alpha.
    EXPECT_EQ(f.screen->tokenText(0), QStringLiteral("#FF050507"));
    savePicture(*f.screen, "theme-playground-midnight.png");
    QWidget* tile = f.screen->tile(PaletteId::obsidian);
    // Only the release is sent, without a press before it: the release alone makes the choice.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 20), tile->mapToGlobal(QPointF(20, 20)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tile, &release);
    EXPECT_EQ(f.controller->state(), PaletteId::obsidian);
    EXPECT_EQ(f.screen->tokenText(7), QStringLiteral("#2E6C63FF"));
    runTask(f.controller->store()->load());  // waits for the write queued before it
    EXPECT_EQ(runTask(f.controller->store()->load()), PaletteId::obsidian);
    savePicture(*f.screen, "theme-playground-obsidian.png");
    // Chooses without a mouse event, and the page must report the new palette as selected.
    f.screen->select(PaletteId::carbon);
    savePicture(*f.screen, "theme-playground-carbon.png");
    EXPECT_EQ(f.screen->selected(), PaletteId::carbon);
}

namespace {

// Stands in for the real window: each call finishes at once and does nothing, and the gear menu
// answers as if nothing was picked. With it the root view runs without touching a native window.
class NullChrome final : public WindowChrome {
public:
    QCoro::Task<void> setMode(WindowMode) override { co_return; }
    QCoro::Task<void> setBarSize(double, double) override { co_return; }
    QCoro::Task<void> startWindowDrag() override { co_return; }
    QCoro::Task<void> hideBar() override { co_return; }
    QCoro::Task<std::optional<std::string>> showGearMenu() override { co_return std::nullopt; }
};

}  // namespace

// Through the root view: the stored palette themes it, Settings opens from the menu, its
// Appearance row pushes the playground whose tiles re-theme everything, and its feedback
// row opens the feedback dialog over it.
TEST(SettingsScreen, FromTheRootViewToThePlaygroundAndTheFeedbackDialog) {
    toolkit::BinaryMessenger hostEnd, appEnd;
    // Joins the two ends, so the test can play the host: what it sends on hostEnd reaches the root
    // view, which listens on appEnd.
    toolkit::BinaryMessenger::link(hostEnd, appEnd);
    SettingsFixture f;
    auto palette = std::make_shared<AppPaletteController>(
        std::make_shared<AppPaletteStore>(f.dir.filePath("app_palette.json")), PaletteId::carbon);
    // Overrides come before the root view is built, so that it starts from the carbon palette and
    // these controllers.
    f.container->override(appPaletteControllerProvider, palette);
    f.container->override(windowChromeProvider, std::shared_ptr<WindowChrome>(std::make_shared<NullChrome>()));
    auto startup = std::make_shared<StartupResult>();
    startup->container = f.container;
    startup->onboarding.complete = true;
    RootView root(startup, appEnd);
    root.resize(1100, 780);
    root.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(root.targetPalette(), AppPalette::of(PaletteId::carbon));

    runTask(toolkit::MethodChannel("quorvane/menu", hostEnd).invokeMethod("menuAction", toolkit::EncodableValue("settings")));
    // The page opens while the event loop turns. The result is not checked here, but a different
    // page on top makes the cast below give null, and the assertion stops the test before the
    // pointer is used.
    turnUntil([&root] { return root.openPageKind() == PageKind::settings; });
    auto* settings = qobject_cast<SettingsScreen*>(root.navigator().top()->content());
    ASSERT_NE(settings, nullptr);
    settings->appearanceRow()->click();
    // Three deep: the first page, Settings, and the playground on top.
    turnUntil([&root] { return root.navigator().depth() == 3; });
    auto* playground = qobject_cast<ThemePlaygroundScreen*>(root.navigator().top()->content());
    ASSERT_NE(playground, nullptr);
    playground->select(PaletteId::obsidian);
    // The root takes on the palette while the playground is still open, with no need to close it
    // first.
    EXPECT_EQ(root.targetPalette(), AppPalette::of(PaletteId::obsidian));
    // Back to Settings, which stayed below the playground, so the settings pointer still holds.
    // The depth must drop to 2 here, or the next wait for 3 would be met before the dialog has
    // opened.
    root.navigator().pop();
    QCoreApplication::processEvents();

    settings->feedbackRow()->click();
    turnUntil([&root] { return root.navigator().depth() == 3; });
    ASSERT_EQ(root.navigator().top()->kind(), Route::Kind::dialog);
    EXPECT_NE(root.navigator().top()->content()->findChild<FeedbackBody*>(), nullptr);
    root.navigator().pop();
    root.navigator().pop();
    QCoreApplication::processEvents();
}

namespace {

// Records each update check and can be told to fail. The check is noted before the throw, so
// failed ones count too.
class CountingBackend final : public UpdaterBackend {
public:
    std::vector<bool> checks;
    bool fail = false;
    QCoro::Task<void> setFeedURL() override { co_return; }
    QCoro::Task<void> checkForUpdates(bool inBackground) override {
        checks.push_back(inBackground);
        // Thrown inside a coroutine, the exception is kept in the task and reaches whoever awaits
        // it, not the caller that started it.
        if (fail) throw std::runtime_error("no feed");
        co_return;
    }
};

}  // namespace

TEST(SettingsScreen, CheckForUpdatesRunsAForegroundCheckAndSwallowsItsFailure) {
    SettingsFixture f;
    auto backend = std::make_shared<CountingBackend>();
    // Put in place before the page is built, so that its updates row reaches the counting backend.
    f.container->override(updaterServiceProvider, std::make_shared<UpdaterService>(backend, nullptr));
    auto s = f.screen({1100, 800});
    s->updatesRow()->click();
    EXPECT_TRUE(turnUntil([&] { return backend->checks.size() == 1; }));
    // The second check throws. An exception that escaped the page would end the test here, in the
    // event loop, instead of letting it go on to the count.
    backend->fail = true;
    s->updatesRow()->click();
    EXPECT_TRUE(turnUntil([&] { return backend->checks.size() == 2; }));
    // Both entries are false, meaning not in the background: a check the user asked for.
    EXPECT_EQ(backend->checks, (std::vector<bool>{false, false}));
}
