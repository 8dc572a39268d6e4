/*
 * Checks the two small JSON stores of the export, one for the chosen settings and one for the
 * measured speed, together with the estimator that turns a speed into time and size texts. Both
 * stores carry a schema version: absent or unusable content falls back to defaults or to no value,
 * while a newer version makes the load fail. Saves go through a replaceable write function, which
 * lets the tests force failures and record order. The speed is normalised to 1080p at 30 fps, so a
 * multiplier measured on one export can be applied to another size and rate.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "quorvane_engine/export/export_estimator.h"
#include "quorvane_engine/export/export_settings_store.h"
#include "quorvane_engine/export/export_telemetry_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::failureMessageOf;
using quorvane::testing::runTask;

namespace {

// Has to return void because ASSERT_TRUE returns from the enclosing function. It ends just this
// helper, and the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The warnings logged on zone ui while it lives.
struct LogCapture {
    std::vector<QString> warnings;
    std::vector<QString> errors;
    LogCapture() {
        // The listener holds this object's address, so the destructor has to remove it before the
        // object goes away. There is one listener slot, so a second capture alive at the same time
        // would take over from the first.
        AppLogger::setListenerForTesting([this](const LogEvent& e) {
            // Messages from other zones would upset the exact counts the tests expect.
            if (e.zone != LogZone::ui) {
                return;
            }
            if (e.level == LogLevel::warning) {
                warnings.push_back(e.message);
            } else if (e.level == LogLevel::error) {
                errors.push_back(e.message);
            }
        });
    }
    ~LogCapture() { AppLogger::setListenerForTesting({}); }
};

// Each field set here differs from the defaults, so a load that quietly fell back to them cannot
// pass for a successful round trip.
const ExportSettings kGif(ExportSettings::Fields{.format = ExportFormat::gif,
                                                 .resolution = ExportResolution::r720p,
                                                 .compression = CompressionTier::studio,
                                                 .frameRate = 15,
                                                 .destination = ExportDestination::clipboard});

}  // namespace

TEST(ExportSettingsStore, ResolvesIntoTheSupportFolderAndRoundTrips) {
    // Must come before any path is resolved: it moves Qt's standard locations to test folders,
    // which keeps the user's real settings out of reach. The expected folder below is computed
    // after it for the same reason.
    QStandardPaths::setTestModeEnabled(true);
    const ExportSettingsStore store = runTask(ExportSettingsStore::resolveDefault());
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/quorvane";
    EXPECT_EQ(store.path(), folder + "/export_settings.json");
    // Resolving also makes sure the folder exists, so the first save has somewhere to write.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    const ExportTelemetryStore telemetry = runTask(ExportTelemetryStore::resolveDefault());
    EXPECT_EQ(telemetry.path(), folder + "/export_telemetry.json");

    QTemporaryDir dir;
    ExportSettingsStore settings(dir.filePath("export_settings.json"));
    EXPECT_EQ(runTask(settings.load()), ExportSettings());  // no file yet
    runTask(settings.save(kGif));
    // Fixes the exact bytes on disk: the settings are nested beside the schema version, without
    // whitespace.
    EXPECT_EQ(readFile(settings.path()),
              R"({"schemaVersion":1,"settings":{"format":"gif","resolution":"r720p","compression":"studio",)"
              R"("frameRate":15,"destination":"clipboard","isPrivate":false}})");
    EXPECT_EQ(runTask(settings.load()), kGif);
    // Writing goes through a neighbouring .tmp file, which must be gone once the save is done.
    EXPECT_FALSE(QFileInfo::exists(settings.path() + ".tmp"));

    ExportTelemetryStore speed(dir.filePath("export_telemetry.json"));
    // With no file there is no multiplier at all. The store does not supply the default; the
    // estimator does that.
    EXPECT_EQ(runTask(speed.loadRealtimeMultiplier()), std::nullopt);
    runTask(speed.saveRealtimeMultiplier(2.0));
    EXPECT_EQ(readFile(speed.path()), R"({"schemaVersion":1,"normalizedRealtimeMultiplier":2.0})");
    EXPECT_EQ(runTask(speed.loadRealtimeMultiplier()), 2.0);
}

TEST(ExportSettingsStore, UnusableFilesFallBackToDefaultsWithTheirWarning) {
    QTemporaryDir dir;
    const QString path = dir.filePath("export_settings.json");
    struct Case {
        QByteArray text;
        QString warning;  // "" for none
    };
    // A blank file counts as no file and stays silent. Valid JSON that is not an object, like [1,
    // 2], is reported as a parse failure. The version must be a number: the text "1" is treated as
    // missing or old, even though the warning prints it as 1.
    const std::vector<Case> cases{
        {"   \n", ""},
        {"{broken", "ExportSettingsStore: failed to parse " + path + ", using defaults: "},
        {"[1, 2]", "ExportSettingsStore: failed to parse " + path + ", using defaults: "},
        {R"({"schemaVersion":1,"settings":{}})",
         "ExportSettingsStore: failed to decode settings in " + path +
             ", using defaults: ExportSettings: missing required field \"format\""},
        {R"({"schemaVersion":1,"settings":[]})", "ExportSettingsStore: failed to decode settings in " + path},
        {R"({"settings":{"format":"gif"}})",
         "ExportSettingsStore: missing/old schemaVersion (null) in " + path + ", using defaults"},
        {R"({"schemaVersion":0,"settings":{}})",
         "ExportSettingsStore: missing/old schemaVersion (0) in " + path + ", using defaults"},
        {R"({"schemaVersion":"1","settings":{}})",
         "ExportSettingsStore: missing/old schemaVersion (1) in " + path + ", using defaults"},
    };
    for (const Case& c : cases) {
        writeFile(path, c.text);
        // Created after the file is written and destroyed at the end of each round, so every case
        // starts with empty lists.
        LogCapture log;
        EXPECT_EQ(runTask(ExportSettingsStore(path).load()), ExportSettings()) << c.text.constData();
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(log.warnings.empty()) << c.text.constData();
        } else {
            // Stops the test if the count is wrong, since the next line reads the first element.
            ASSERT_EQ(log.warnings.size(), 1u) << c.text.constData();
            // Compares just the beginning, because the parser's or decoder's own wording may
            // follow.
            EXPECT_TRUE(log.warnings[0].startsWith(c.warning)) << log.warnings[0].toStdString();
        }
    }
}

TEST(ExportSettingsStore, NewerSchemaIsRefusedAndLeftUntouched) {
    QTemporaryDir dir;
    const QByteArray text = R"({"schemaVersion":2,"settings":{"format":"gif"}})";
    const QString settingsPath = dir.filePath("export_settings.json");
    writeFile(settingsPath, text);
    // Older or broken content gives defaults, but a newer version makes the task fail, so the
    // caller can tell that the file holds settings it cannot read.
    EXPECT_EQ(failureMessageOf(ExportSettingsStore(settingsPath).load()),
              "ExportSettingsStore: unsupported schema version 2 in " + settingsPath.toStdString() +
                  " (max supported: 1)");
    EXPECT_EQ(readFile(settingsPath), text);

    const QString telemetryPath = dir.filePath("export_telemetry.json");
    writeFile(telemetryPath, R"({"schemaVersion":3,"normalizedRealtimeMultiplier":1.5})");
    // The same rule applies to the telemetry file, with its own store name in the message.
    EXPECT_EQ(failureMessageOf(ExportTelemetryStore(telemetryPath).loadRealtimeMultiplier()),
              "ExportTelemetryStore: unsupported schema version 3 in " + telemetryPath.toStdString() +
                  " (max supported: 1)");
}

TEST(ExportTelemetryStore, OnlyAPositiveNumberIsAMultiplier) {
    QTemporaryDir dir;
    const QString path = dir.filePath("export_telemetry.json");
    struct Case {
        QByteArray text;
        std::optional<double> value;
        int warnings;
    };
    // Under a valid version, a value that is zero, negative, text or absent just means there is no
    // multiplier, without a warning. A warning is kept for files whose version or JSON is
    // unusable. Whole numbers are accepted, so 3 reads as 3.0.
    const std::vector<Case> cases{
        {R"({"schemaVersion":1,"normalizedRealtimeMultiplier":1.25})", 1.25, 0},
        {R"({"schemaVersion":1,"normalizedRealtimeMultiplier":3})", 3.0, 0},
        {R"({"schemaVersion":1,"normalizedRealtimeMultiplier":0})", std::nullopt, 0},
        {R"({"schemaVersion":1,"normalizedRealtimeMultiplier":-2})", std::nullopt, 0},
        {R"({"schemaVersion":1,"normalizedRealtimeMultiplier":"fast"})", std::nullopt, 0},
        {R"({"schemaVersion":1})", std::nullopt, 0},
        {R"({"normalizedRealtimeMultiplier":2})", std::nullopt, 1},
        {"not json", std::nullopt, 1},
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        writeFile(path, c.text);
        LogCapture log;
        EXPECT_EQ(runTask(ExportTelemetryStore(path).loadRealtimeMultiplier()), c.value) << c.text.constData();
        EXPECT_EQ(int(log.warnings.size()), c.warnings) << c.text.constData();
    }
}

TEST(ExportSettingsStore, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    QTemporaryDir dir;
    const QString path = dir.filePath("export_settings.json");
    runTask(ExportSettingsStore(path).save(kGif));
    const QByteArray before = readFile(path);

    // The temporary is written, then the rename fails.
    ExportSettingsStore failing(path, [](const QString& target, const QByteArray& bytes) {
        // Leaves its .tmp file behind on purpose, so the cleanup checked below can only come from
        // the store.
        writeFile(target + ".tmp", bytes);
        throw AtomicWriteException("cannot replace " + target.toStdString() + ": Permission denied");
    });
    LogCapture log;
    // The writer's exception reaches the caller with its message unchanged, in addition to the
    // error being logged.
    EXPECT_EQ(failureMessageOf(failing.save(ExportSettings())),
              "cannot replace " + path.toStdString() + ": Permission denied");
    EXPECT_FALSE(QFileInfo::exists(path + ".tmp"));
    // The target was not touched, so the settings saved earlier are still complete.
    EXPECT_EQ(readFile(path), before);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "ExportSettingsStore: save to " + path + " failed");

    // A failed write does not block the next one of the same store.
    int calls = 0;
    // Fails on the first call and really writes from the second on. The counter is captured by
    // reference and so has to outlive the store's pending saves.
    ExportSettingsStore flaky(path, [&calls](const QString& target, const QByteArray& bytes) {
        if (calls++ == 0) {
            throw AtomicWriteException("disk full");
        }
        atomicWriteFile(target, bytes);
    });
    // Both saves are requested before either is awaited, so the second follows a save that is
    // going to fail.
    auto first = flaky.save(ExportSettings());
    auto second = flaky.save(kGif.copyWith({.frameRate = 24}));
    // The failure belongs to the first save alone; the second completes normally and its rate of
    // 24 is what the file holds.
    EXPECT_EQ(failureMessageOf(std::move(first)), "disk full");
    runTask(std::move(second));
    EXPECT_EQ(runTask(ExportSettingsStore(path).load()).frameRate(), 24);
}

TEST(ExportSettingsStore, QuickSavesLandInOrder) {
    QTemporaryDir dir;
    ExportSettingsStore store(dir.filePath("export_settings.json"));
    std::vector<int> order;
    ExportSettingsStore recording(store.path(), [&order](const QString& target, const QByteArray& bytes) {
        // Recognises the save by its bytes: the one with rate 10 is noted as 1, the other as 2.
        // The match depends on the JSON having no space after the colon.
        order.push_back(bytes.contains("\"frameRate\":10") ? 1 : 2);
        atomicWriteFile(target, bytes);
    });
    auto a = recording.save(kGif.copyWith({.frameRate = 10}));
    auto b = recording.save(kGif.copyWith({.frameRate = 20}));
    // Awaited in reverse on purpose. The order of the writes must follow the calls to save, not
    // the order in which the results are collected, or an older setting could overwrite a newer
    // one.
    runTask(std::move(b));
    runTask(std::move(a));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(runTask(store.load()).frameRate(), 20);
}

TEST(ExportTelemetry, NormalisedMultiplierOfAnMp4Export) {
    // 60 s of 1080p30 in 30 s: 2.0; the same wall time for 4K60 means 16.
    EXPECT_DOUBLE_EQ(*normalizedRealtimeMultiplier(60, 30, 30, {1920, 1080}), 2.0);
    EXPECT_DOUBLE_EQ(*normalizedRealtimeMultiplier(60, 30, 60, {3840, 2160}), 16.0);
    EXPECT_DOUBLE_EQ(*normalizedRealtimeMultiplier(10, 20, 30, {1280, 720}), 0.5 * 921600.0 / 2073600.0);
    // A zero or negative time on either side gives no multiplier, so a meaningless speed is not
    // produced for storing.
    EXPECT_EQ(normalizedRealtimeMultiplier(60, 0, 30, {1920, 1080}), std::nullopt);
    EXPECT_EQ(normalizedRealtimeMultiplier(0, 5, 30, {1920, 1080}), std::nullopt);
    EXPECT_EQ(normalizedRealtimeMultiplier(60, -1, 30, {1920, 1080}), std::nullopt);
    ExportPerfSummary summary;
    summary.inputDuration = 60;
    summary.exportWallTime = 30;
    // This overload takes both times from the summary; the remaining fields can stay at their
    // defaults.
    EXPECT_DOUBLE_EQ(*normalizedRealtimeMultiplier(summary, 30, QSize(1920, 1080)), 2.0);
}

TEST(ExportEstimator, TimeSizeAndLine) {
    const ExportEstimator fresh;  // no stored multiplier: 0.7
    EXPECT_EQ(fresh.normalizedRealtimeMultiplier(), 0.7);
    const std::int64_t p1080 = 1920 * 1080;
    const std::int64_t p720 = 1280 * 720;
    // 60 s of 1080p30 at 0.7 times real time: 60 / 0.7 = 85.714 s.
    EXPECT_EQ(fresh.estimateExportTime(30, p1080, 60), std::chrono::milliseconds(85714));
    // Rates count 1024 bits per kilobit, and the first argument is added to the second: (192 +
    // 6000) * 128 bytes * 60 s = 47,554,560. Without it, as in the nullopt case below, 46,080,000
    // remain.
    EXPECT_EQ(fresh.estimateOutputBytes(192, 6000, ExportFormat::mp4, 60), 47554560);
    EXPECT_EQ(fresh.formatLine(192, 6000, ExportFormat::mp4, 30, p1080, 60),
              "Estimation \u2014 Export time 1 minute 26 seconds \u2014 Output size 45.4MB");
    // For GIF the 192 is left out and the result is 0.6 of the plain rate: 750 * 128 * 10 =
    // 960,000, times 0.6 = 576,000.
    EXPECT_EQ(fresh.estimateOutputBytes(192, 750, ExportFormat::gif, 10), 576000);
    EXPECT_EQ(ExportEstimator::formatSize(576000), "562.5KB");
    EXPECT_EQ(fresh.estimateOutputBytes(std::nullopt, 6000, ExportFormat::mp4, 60), 46080000);

    // 720p has 4/9 of the pixels of 1080p, so 1 / 0.7 * 4 / 9 = 0.635 s.
    EXPECT_EQ(fresh.estimateExportTime(30, p720, 1), std::chrono::milliseconds(635));
    EXPECT_EQ(ExportEstimator::formatTime(fresh.estimateExportTime(30, p720, 1)), "1 second");
    // The plain result would be 0.2 / 0.7 = 286 ms; estimates do not go below 500 ms.
    EXPECT_EQ(fresh.estimateExportTime(30, p1080, 0.2), std::chrono::milliseconds(500));
    EXPECT_EQ(ExportEstimator::formatTime(fresh.estimateExportTime(30, p1080, 0.2)), "1 second");
    // 4K60 is 8 times the base load: 3725 * 8 / 2.0 = 14,900 s. That is 4 h 8 min 20 s, and the
    // seconds are dropped once there are hours.
    EXPECT_EQ(ExportEstimator(2.0).estimateExportTime(60, 3840 * 2160, 3725), std::chrono::seconds(14900));
    EXPECT_EQ(ExportEstimator::formatTime(std::chrono::seconds(14900)), "4 hours 8 minutes");
    // A multiplier that could not have been stored falls back to the default.
    EXPECT_EQ(ExportEstimator(0).normalizedRealtimeMultiplier(), 0.7);
}

TEST(ExportEstimator, TextForms) {
    struct TimeCase {
        std::int64_t ms;
        const char* text;
    };
    // Time is first rounded up to whole seconds, so 1 ms shows as 1 second and 59,001 ms becomes a
    // full minute. Parts that are zero are left out: 7,259,000 ms is 2 h 0 min 59 s and prints as
    // "2 hours", since seconds are not shown beside hours.
    for (const TimeCase& c : std::vector<TimeCase>{{0, "0 seconds"},
                                                   {1, "1 second"},
                                                   {59000, "59 seconds"},
                                                   {59001, "1 minute"},
                                                   {60000, "1 minute"},
                                                   {61000, "1 minute 1 second"},
                                                   {120000, "2 minutes"},
                                                   {3599000, "59 minutes 59 seconds"},
                                                   {3600000, "1 hour"},
                                                   {3660000, "1 hour 1 minute"},
                                                   {7259000, "2 hours"},
                                                   {7320000, "2 hours 2 minutes"}}) {
        EXPECT_EQ(ExportEstimator::formatTime(std::chrono::milliseconds(c.ms)), c.text) << c.ms;
    }
    EXPECT_EQ(ExportEstimator::formatSize(1048576), "1.0MB");
    // The unit is picked from the exact byte count before rounding. One byte short of a megabyte
    // therefore stays in KB and rounds to 1024.0, and the same happens below a gigabyte. KB is the
    // smallest unit, even for 0.
    EXPECT_EQ(ExportEstimator::formatSize(1048575), "1024.0KB");
    EXPECT_EQ(ExportEstimator::formatSize(0), "0.0KB");
    EXPECT_EQ(ExportEstimator::formatSize(1073741824), "1.0GB");
    EXPECT_EQ(ExportEstimator::formatSize(1073741823), "1024.0MB");
}
