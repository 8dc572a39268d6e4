/*
 * Checks the motion tuning record and its path from an optional JSON file to the controller. The
 * store returns null when the file is absent, blank or unusable, and start-up then chooses the
 * values for the no-file case, which differ from the defaults of an existing but empty object. The
 * record bounds its values whether it is read or constructed, but only reading logs a warning. Log
 * output is part of what is tested, so events are captured through the global test listener.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <vector>

#include "quorvane_engine/state/motion_tuning.h"
#include "quorvane_engine/state/motion_tuning_controller.h"
#include "quorvane_engine/state/motion_tuning_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"

using namespace quorvane;

namespace {

// Collects the log events raised while it lives.
class LogCapture {
public:
    // The global listener keeps the address of this object, so a capture must not be copied or
    // moved while it lives, and two captures should not overlap.
    LogCapture() {
        AppLogger::setListenerForTesting([this](const LogEvent& e) { events.push_back(e); });
    }
    // Runs before the event list is destroyed, so no later log event can reach it.
    ~LogCapture() { AppLogger::setListenerForTesting({}); }
    std::vector<LogEvent> events;
};

// Replaces the whole content, as opening for writing truncates the file. The bytes are flushed
// when the file object goes out of scope, so a load right after the call sees them. A failed
// assertion leaves only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

TEST(MotionTuning, DefaultsToJson) {
    const Json expected = Json::parse(R"({
        "schemaVersion": 3, "reverseScrubFloorMs": 200, "subStepCapMicros": 16000, "dtCapMs": 250,
        "cursorAtRestPxPerSec": 80.0, "cursorVelocityLookbackMs": 33, "cursorFeedforwardStrength": 0.5,
        "cursorFeedforwardFadeStartPxPerSec": 200.0, "cursorFeedforwardFullSpeedPxPerSec": 800.0,
        "keepInViewEdgeMargin": 0.04, "sceneBlurExposureMs": 32.0, "sceneBlurMaxTranslation": 64.0,
        "sceneBlurSampleCount": 21, "sceneBlurSpeedCurveExp": 1.0, "sceneBlurSpeedCurveRefPx": 10.0,
        "pauseStabilizeThresholdMs": 100})");
    const Json written = MotionTuning::defaults()->toJson();
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.dump(), expected.dump());  // same key order, reals written as reals
    EXPECT_EQ(MotionTuning::fromJson(written), *MotionTuning::defaults());
    // The values for a missing file are a set of their own: the feedforward strength is 0.25 there
    // and 0.5 in the defaults.
    EXPECT_EQ(MotionTuning::withoutFile()->cursorFeedforwardStrength(), 0.25);
    EXPECT_EQ(MotionTuning::defaults(), MotionTuning::defaults());  // one shared object

    const auto custom = MotionTuning().copyWith({.dtCapMs = millis(120), .sceneBlurSampleCount = 9});
    EXPECT_EQ(MotionTuning::fromJson(custom.toJson()), custom);
    EXPECT_EQ(std::hash<MotionTuning>{}(MotionTuning::fromJson(custom.toJson())), std::hash<MotionTuning>{}(custom));
    EXPECT_FALSE(custom == MotionTuning());
}

TEST(MotionTuning, FromJsonReadsMigratesAndDefaults) {
    struct Case {
        const char* json;
        MotionTuning expected;
    };
    const MotionTuning d;
    // What a value gives can depend on the version in the file. An exposure of 80 is kept at
    // version 3 but gives the default at version 2. A translation of 60 is kept at version 2 but
    // not without a version. A sample count of 48 is kept at version 3 but not at 1.4, while 30.5
    // without a version is read and rounded to 31.
    const Case cases[] = {
        {R"({})", d},
        {R"({"schemaVersion": 2, "sceneBlurExposureMs": 80})", d},
        {R"({"schemaVersion": 3, "sceneBlurExposureMs": 80})", d.copyWith({.sceneBlurExposureMs = 80.0})},
        {R"({"sceneBlurMaxTranslation": 60})", d},
        {R"({"schemaVersion": 2, "sceneBlurMaxTranslation": 60})", d.copyWith({.sceneBlurMaxTranslation = 60.0})},
        {R"({"schemaVersion": 1.4, "sceneBlurExposureMs": 16, "sceneBlurSampleCount": 48})", d},
        {R"({"schemaVersion": "2", "sceneBlurExposureMs": 16})", d},
        {R"({"schemaVersion": 3, "sceneBlurSampleCount": 48})", d.copyWith({.sceneBlurSampleCount = 48})},
        {R"({"sceneBlurSampleCount": 30.5})", d.copyWith({.sceneBlurSampleCount = 31})},
        {R"({"dtCapMs": 100.6})", d.copyWith({.dtCapMs = millis(101)})},
        {R"({"dtCapMs": "100"})", d},
        {R"({"subStepCapMicros": 8000.5, "cursorAtRestPxPerSec": 12})",
         d.copyWith({.subStepCapMicros = micros(8001), .cursorAtRestPxPerSec = 12.0})},
        {R"({"keepInViewEdgeMargin": null, "pauseStabilizeThresholdMs": true})", d},
    };
    // No case may throw: text, null or a boolean where a number belongs gives that field its
    // default. Fractions in whole-number fields are rounded, so 100.6 ms becomes 101 and 8000.5 µs
    // becomes 8001.
    for (const auto& c : cases) {
        EXPECT_EQ(MotionTuning::fromJson(Json::parse(c.json)), c.expected) << c.json;
    }
    // An empty object counts as a file, so it gives 0.5 and not the 0.25 used when there is none.
    EXPECT_EQ(MotionTuning::fromJson(Json::parse("{}")).cursorFeedforwardStrength(), 0.5);
}

TEST(MotionTuning, OutOfRangeValuesAreClampedWithWarningNamingKey) {
    struct Case {
        const char* key;
        const char* value;
        MotionTuning expected;
    };
    const MotionTuning d;
    // The limits shown are at least 1 ms of lookback, 1 to 64 samples, at least 1000 µs per
    // sub-step, 1 to 1000 ms for dtCapMs, at most 0.49 of edge margin and no negative exposure.
    // The value 1e300 fits no integer duration and must still end at the upper limit. A lookback
    // of 0.2 ms must become 1, not 0.
    const Case cases[] = {
        {"cursorVelocityLookbackMs", "0", d.copyWith({.cursorVelocityLookbackMs = millis(1)})},
        {"cursorVelocityLookbackMs", "0.2", d.copyWith({.cursorVelocityLookbackMs = millis(1)})},
        {"sceneBlurSampleCount", "-5", d.copyWith({.sceneBlurSampleCount = 1})},
        {"sceneBlurSampleCount", "100000", d.copyWith({.sceneBlurSampleCount = 64})},
        {"subStepCapMicros", "0", d.copyWith({.subStepCapMicros = micros(1000)})},
        {"dtCapMs", "-250", d.copyWith({.dtCapMs = millis(1)})},
        {"dtCapMs", "1e300", d.copyWith({.dtCapMs = millis(1000)})},
        {"keepInViewEdgeMargin", "3", d.copyWith({.keepInViewEdgeMargin = 0.49})},
        {"sceneBlurExposureMs", "-1", d.copyWith({.sceneBlurExposureMs = 0.0})},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so the count of one warning below belongs to this value
        // alone.
        LogCapture log;
        const std::string text = std::string("{\"") + c.key + "\": " + c.value + "}";
        const auto tuning = MotionTuning::fromJson(Json::parse(text));
        EXPECT_EQ(tuning, c.expected) << text;
        ASSERT_EQ(log.events.size(), 1u) << text;
        EXPECT_EQ(log.events[0].level, LogLevel::warning);
        EXPECT_EQ(log.events[0].zone, LogZone::ui);
        EXPECT_TRUE(log.events[0].message.contains(QString::fromLatin1(c.key))) << log.events[0].message.toStdString();
    }
    // Constructed records are kept in range too, without a warning.
    LogCapture log;
    MotionTuning::Fields f;
    // Zero is below the limit of 1 ms, so the constructor raises it just as the reader does.
    f.cursorVelocityLookbackMs = Duration(0);
    EXPECT_EQ(MotionTuning(f).cursorVelocityLookbackMs(), millis(1));
    EXPECT_TRUE(log.events.empty());
}

TEST(MotionTuningStore, LoadsOptionalFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("motion_tuning.json");
    // One store serves the whole test. Every load reads the path again, so the store sees each
    // rewrite of the file.
    const MotionTuningStore store(path);

    EXPECT_EQ(quorvane::testing::runTask(store.load()), nullptr);  // no file
    writeFile(path, "  \n\t ");
    EXPECT_EQ(quorvane::testing::runTask(store.load()), nullptr);  // blank: silently none

    writeFile(path, R"({"schemaVersion": 3, "dtCapMs": 100})");
    const auto loaded = quorvane::testing::runTask(store.load());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->dtCapMs(), millis(100));

    // A JSON array, a cut-off object and a bare string: two parse but are not objects, one does
    // not parse. All three end as null with a single warning that carries the path and the cause,
    // so a broken file does not stop the caller.
    for (const QByteArray& bad : {QByteArray("[1, 2]"), QByteArray("{\"dtCapMs\": "), QByteArray("\"text\"")}) {
        writeFile(path, bad);
        LogCapture log;
        EXPECT_EQ(quorvane::testing::runTask(store.load()), nullptr) << bad.constData();
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_EQ(log.events[0].zone, LogZone::ui);
        EXPECT_EQ(log.events[0].level, LogLevel::warning);
        EXPECT_EQ(log.events[0].message, "MotionTuningStore: failed to load " + path + ", ignoring file");
        EXPECT_FALSE(log.events[0].error.isEmpty());
    }
}

TEST(MotionTuningStore, ProvidersAndStartup) {
    toolkit::ProviderContainer container;
    try {
        // The store has no default, because only start-up knows the path; reading it too early
        // must fail loudly.
        readMotionTuningStore(container);
        FAIL() << "expected the store provider to be missing";
    } catch (const toolkit::ProviderNotOverriddenException& e) {
        EXPECT_STREQ(e.what(),
                     "motionTuningStoreProvider not overridden — app startup must override with a "
                     "MotionTuningStore that knows its file path");
    }
    // Without start-up the controller holds the all-defaults constant.
    EXPECT_EQ(readMotionTuningController(container)->statePtr(), MotionTuning::defaults());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    toolkit::ProviderContainer noFile;
    // Start-up is given the folder and adds the file name itself. It overrides the store even when
    // there is no file to load.
    quorvane::testing::runTask(loadMotionTuningAtStartup(noFile, dir.path()));
    EXPECT_EQ(readMotionTuningStore(noFile)->path(), dir.filePath("motion_tuning.json"));
    EXPECT_EQ(readMotionTuningController(noFile)->statePtr(), MotionTuning::withoutFile());

    // An empty object is enough to move the controller from the no-file values to the defaults,
    // which the strength of 0.5 shows.
    writeFile(dir.filePath("motion_tuning.json"), "{}");
    toolkit::ProviderContainer withFile;
    // Opened only now, so that the count covers this start-up alone. Success is logged in the
    // platform zone, while a failed load is logged in the ui zone.
    LogCapture log;
    quorvane::testing::runTask(loadMotionTuningAtStartup(withFile, dir.path()));
    const auto& state = readMotionTuningController(withFile)->state();
    EXPECT_EQ(state.cursorFeedforwardStrength(), 0.5);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].zone, LogZone::platform);
    EXPECT_EQ(log.events[0].message, "MotionTuning loaded from " + dir.filePath("motion_tuning.json"));
}
