/*
 * Covers how recording settings travel between the JSON file, the settings controller and the
 * bar's device choices. The store reads leniently and falls back to defaults; the controller keeps
 * the value in memory and writes accepted changes through the store. installDeviceChoices() seeds
 * the device controllers from the settings and sends their changes back the same way. The folder
 * rule for saving is tested on its own.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "quorvane_engine/utils/app_logger.h"
#include "test_support/test_support.h"
#include "vantlo/services/save_directory.h"
#include "vantlo/state/recording_settings_controller.h"
#include "vantlo/tests/fake_capture_platform.h"

using namespace vantlo;
using quorvane::testing::runTask;

namespace {

// A file that cannot be opened reads as empty, so a comparison with expected content fails and the
// test goes on.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because the ASSERT macros need it; a failed open leaves this helper but not the
// test that called it. Truncating keeps the tail of a longer earlier text out of a shorter one.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The same values as in the JSON texts below, so a parsed device can be compared directly.
const MicrophoneConfig mic("m1", "Desk mic");
const CameraConfig cam("c1", "Camera");

}  // namespace

TEST(RecordingSettingsTest, FileReadingFollowsItsRules) {
    QTemporaryDir dir;
    const QString path = dir.filePath("recording_settings.json");
    RecordingSettingsStore store(path);
    int warnings = 0;
    quorvane::AppLogger::setListenerForTesting([&](const quorvane::LogEvent& e) {
        warnings += e.level == quorvane::LogLevel::warning ? 1 : 0;
    });

    // A missing file is the normal first start: defaults and no warning.
    EXPECT_EQ(runTask(store.load()), app::RecordingSettings());
    EXPECT_EQ(warnings, 0);

    const std::string goodMic = R"("microphone": {"deviceUid": "m1", "deviceLabel": "Desk mic"})";
    const std::string goodCam = R"("camera": {"deviceUid": "c1", "deviceLabel": "Camera"})";
    // The countdown accepts 0 and 5 but not 4, a string or 5.0, and falls back to 3. Devices are
    // read in the order microphone, system audio, camera. A malformed object ends the reading
    // there: what came before it is kept, what follows is dropped, so a bad systemAudio keeps the
    // microphone and loses a good camera. A value that is not an object counts as absent, and the
    // reading goes on.
    const std::vector<std::tuple<std::string, app::RecordingSettings>> cases = {
        {R"({"countdownSeconds": 4})", app::RecordingSettings()},
        {R"({"countdownSeconds": "5"})", app::RecordingSettings()},
        {R"({"countdownSeconds": 5.0})", app::RecordingSettings()},
        {R"({"countdownSeconds": 0})", app::RecordingSettings(0, {}, {}, {})},
        {R"({"microphone": {"deviceUid": 1}, )" + goodCam + "}", app::RecordingSettings()},
        {"{" + goodMic + R"(, "camera": {"deviceUid": "a"}})", app::RecordingSettings(3, mic, {}, {})},
        {"{" + goodMic + R"(, "systemAudio": {"mode": "someApps"}, )" + goodCam + "}",
         app::RecordingSettings(3, mic, {}, {})},
        {R"({"microphone": "not an object", )" + goodCam + "}", app::RecordingSettings(3, {}, {}, cam)},
        {R"({"countdownSeconds": 5, "systemAudio": {"mode": "allApps"}})",
         app::RecordingSettings(5, {}, SystemAudioConfig(SystemAudioMode::allApps), {})},
    };
    for (const auto& [text, expected] : cases) {
        writeFile(path, QByteArray::fromStdString(text));
        EXPECT_EQ(runTask(store.load()), expected) << text;
    }
    // Unusable fields inside a valid JSON object are passed over without a warning.
    EXPECT_EQ(warnings, 0);
    // Here the text as a whole is unusable: an array, broken JSON and an empty file. Each gives
    // the defaults and one warning, three in total.
    for (const char* bad : {"[1, 2]", "{not json", ""}) {
        writeFile(path, bad);
        EXPECT_EQ(runTask(store.load()), app::RecordingSettings()) << bad;
    }
    EXPECT_EQ(warnings, 3);
    quorvane::AppLogger::setListenerForTesting({});
}

TEST(RecordingSettingsTest, ControllerWritesAcceptedChangesAndDeviceControllersSkipEqualChoices) {
    QTemporaryDir dir;
    const QString path = dir.filePath("support/recording_settings.json");
    auto store = std::make_shared<RecordingSettingsStore>(path);
    RecordingSettingsController controller(app::RecordingSettings(), store);

    runTask(controller.setCountdownSeconds(4));
    // 4 is not an accepted countdown, so nothing is written and the file does not come into being.
    EXPECT_FALSE(QFile::exists(path));
    // 3 is the default already, yet it is written: the settings controller saves an accepted value
    // even when it is equal, unlike the device controllers below. The save also creates the
    // support folder.
    runTask(controller.setCountdownSeconds(3));
    EXPECT_EQ(readFile(path), R"({"countdownSeconds":3})");
    // No temporary file is left beside the settings after a save.
    EXPECT_FALSE(QFile::exists(path + ".tmp"));

    runTask(controller.setMicrophone(mic));
    runTask(controller.setSystemAudio(SystemAudioConfig(SystemAudioMode::selectedApps, {"org.a"})));
    runTask(controller.setCamera(cam));
    // An exact comparison, so it fixes the order of the keys too. Unset devices are left out, as
    // the earlier content with the countdown alone shows.
    EXPECT_EQ(readFile(path),
              R"({"countdownSeconds":3,"microphone":{"deviceUid":"m1","deviceLabel":"Desk mic","reduceNoise":false,)"
              R"("disableAgc":false},"systemAudio":{"mode":"selectedApps","bundleIds":["org.a"]},)"
              R"("camera":{"deviceUid":"c1","deviceLabel":"Camera"}})");
    EXPECT_EQ(runTask(store->load()), controller.state());
    // An empty choice removes the entry from the file and leaves the camera as it was.
    runTask(controller.setSystemAudio(std::nullopt));
    EXPECT_FALSE(runTask(store->load()).systemAudio());
    EXPECT_EQ(runTask(store->load()).camera(), cam);

    // A device choice equal to the current one neither calls back nor writes.
    std::vector<std::optional<MicrophoneConfig>> changes;
    MicrophoneController microphone(mic, [&](const std::optional<MicrophoneConfig>& c) { changes.push_back(c); });
    microphone.set(MicrophoneConfig("m1", "Desk mic"));
    EXPECT_TRUE(changes.empty());
    microphone.set(std::nullopt);
    EXPECT_EQ(changes, (std::vector<std::optional<MicrophoneConfig>>{std::nullopt}));
    EXPECT_FALSE(microphone.state());

    // A save that cannot be written reaches the caller; the value stays in memory.
    RecordingSettingsController broken(app::RecordingSettings(),
                                       std::make_shared<RecordingSettingsStore>(dir.filePath("file/in/a/file")));
    // An ordinary file now sits where the store's path needs a folder, so the save cannot succeed.
    writeFile(dir.filePath("file"), "x");
    EXPECT_THROW(runTask(broken.setCountdownSeconds(5)), std::exception);
    EXPECT_EQ(broken.state().countdownSeconds(), 5);

    toolkit::ProviderContainer container;
    EXPECT_FALSE(container.read(cameraControllerProvider)->state());
    // The camera choice has a default without any override, but the store has none and must be
    // supplied.
    EXPECT_THROW(container.read(recordingSettingsStoreProvider), toolkit::ProviderNotOverriddenException);
}

TEST(RecordingSettingsTest, SaveFolderFallsBackToDocuments) {
    QTemporaryDir dir;
    const QString documents = dir.filePath("Documents");
    // An existing folder is used as it is. An empty, absent or missing one gives the documents
    // path, which is returned although this test never creates it.
    EXPECT_EQ(resolveSaveDirectory(dir.path(), documents), dir.path());
    EXPECT_EQ(resolveSaveDirectory(QString(), documents), documents);
    EXPECT_EQ(resolveSaveDirectory(std::nullopt, documents), documents);
    EXPECT_EQ(resolveSaveDirectory(dir.filePath("gone"), documents), documents);
}

TEST(RecordingSettingsTest, TheBarsDeviceChoicesStartFromTheSavedOnesAndAreSaved) {
    QTemporaryDir dir;
    const QString path = dir.filePath("recording_settings.json");
    auto store = std::make_shared<RecordingSettingsStore>(path);
    // Starts from values other than the defaults, so the checks can tell seeded choices from empty
    // ones.
    auto settings = std::make_shared<RecordingSettingsController>(
        app::RecordingSettings().copyWith({.countdownSeconds = 5, .microphone = mic}), store);
    toolkit::ProviderContainer container;
    installDeviceChoices(container, settings);
    EXPECT_EQ(container.read(microphoneControllerProvider)->state(), mic);
    EXPECT_FALSE(container.read(systemAudioControllerProvider)->state());
    EXPECT_FALSE(container.read(cameraControllerProvider)->state());

    container.read(microphoneControllerProvider)->set(std::nullopt);
    container.read(systemAudioControllerProvider)->set(SystemAudioConfig(SystemAudioMode::allApps));
    // Set last, so that a camera in the file can serve as the sign that the two earlier changes
    // are written as well.
    container.read(cameraControllerProvider)->set(cam);
    // The writes run on the event loop, one at a time per store; the last one holds all.
    ASSERT_TRUE(vantlo::testing::settle([&] { return QFile::exists(path) && runTask(store->load()).camera(); }));
    const app::RecordingSettings saved = runTask(store->load());
    // The device changes leave the countdown untouched, since each one rewrites the whole settings
    // value.
    EXPECT_EQ(saved.countdownSeconds(), 5);
    EXPECT_FALSE(saved.microphone());
    EXPECT_EQ(saved.systemAudio(), SystemAudioConfig(SystemAudioMode::allApps));
    EXPECT_EQ(saved.camera(), cam);
    // The file and the controller's memory agree once the writes have run.
    EXPECT_EQ(saved, settings->state());
}
