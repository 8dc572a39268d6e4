/*
 * Tests the session file that lets the next run learn what the previous one was doing, and the
 * services built around it. The store turns breadcrumbs, the current activity and the session's
 * identity into scrubbed JSON, and skips the write when the text has not changed. Reading back
 * tolerates small defects but rejects a file of the wrong shape. A trail is tied to a native crash
 * only if the crash time is not before the launch. The final test checks that services made for
 * one run share their ids.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "vantlo/diagnostics/persistent_crumb_store.h"
#include "vantlo/diagnostics/telemetry_services.h"
#include "test_support/test_support.h"
#include "vantlo/tests/telemetry_test_support.h"

using quorvane::Json;

namespace vantlo::testing {
namespace {

// Gives each test its own temporary folder and an empty breadcrumb list. The list is a
// process-wide instance, so without the clearing crumbs from an earlier test would appear in the
// expected JSON. path is built from dir, so dir must stay declared first.
struct SessionRig {
    QTemporaryDir dir;
    QString path = dir.filePath("support/diagnostics/session.json");
    SessionRig() { quorvane::Breadcrumbs::instance().clearForTesting(); }
    PersistentCrumbStore make(bool enabled = true) {
        // The fixed session id and launch time make the written JSON comparable as a whole string.
        return PersistentCrumbStore(quorvane::Breadcrumbs::instance(), enabled, path, PiiScrubber("/home/me"),
                                    "0123456789abcdef0123456789abcdef", at(0));
    }
    void write(const QByteArray& text) {
        // QFile does not create missing folders, and the nested support folder does not exist yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

TEST(PersistentCrumbStoreTest, WritesOnlyWhenTheContentChanges) {
    SessionRig rig;
    PersistentCrumbStore store = rig.make();
    quorvane::Breadcrumbs::instance().dropEvent("recording_started");
    store.writeIfDirty();
    ASSERT_TRUE(QFile::exists(rig.path));
    // Removing the file behind the store's back shows whether the next call writes: the store
    // compares with the text it last wrote, not with the disk.
    QFile::remove(rig.path);
    store.writeIfDirty();  // a quiet tick: nothing to write
    EXPECT_FALSE(QFile::exists(rig.path));

    // Setting an activity writes at once, with no writeIfDirty call. The home path in it is
    // scrubbed like any other text.
    store.setActivity(Json{{"op", "export"}, {"format", "mp4"}, {"resolution", "r1080p"}, {"to", "/home/me/a.mp4"}});
    EXPECT_EQ(readJsonFile(rig.path).dump(),
              R"({"session_id":"0123456789abcdef0123456789abcdef","launched_at":"2027-01-15T08:00:00.000Z",)"
              R"("breadcrumbs":["event:recording_started"],)"
              R"("activity":{"op":"export","format":"mp4","resolution":"r1080p","to":"<path>"}})");
    store.setActivity(std::nullopt);
    EXPECT_FALSE(readJsonFile(rig.path).contains("activity"));

    store.clearOnCleanExit();
    EXPECT_FALSE(QFile::exists(rig.path));
    store.writeIfDirty();  // forgotten text: the next write happens again
    EXPECT_TRUE(QFile::exists(rig.path));
}

TEST(PersistentCrumbStoreTest, ConsentOffWritesAndReadsNothingAndDeletesTheFile) {
    SessionRig rig;
    rig.write(R"({"session_id":"old","launched_at":"2027-01-15T08:00:00.000Z","breadcrumbs":[]})");
    PersistentCrumbStore off = rig.make(false);
    // The file is there and valid, so only the missing consent can explain the empty result.
    EXPECT_FALSE(off.readPrevious());
    PersistentCrumbStore on = rig.make(true);
    EXPECT_TRUE(on.readPrevious());
    on.setEnabled(false);
    EXPECT_FALSE(QFile::exists(rig.path));
    on.writeIfDirty();
    EXPECT_FALSE(QFile::exists(rig.path));
}

TEST(PersistentCrumbStoreTest, ReadsThePreviousRunDefensively) {
    SessionRig rig;
    PersistentCrumbStore store = rig.make();
    // The session id is missing and one crumb is a number. Both are repaired, to "unknown" and
    // "3", rather than losing the whole trail.
    rig.write(R"({"launched_at":"2027-01-15T08:00:00.000Z","breadcrumbs":["a",3],"activity":{"op":"recording"}})");
    auto previous = store.readPrevious();
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->sessionId, "unknown");
    EXPECT_EQ(previous->breadcrumbs, (QStringList{"a", "3"}));
    EXPECT_EQ(previous->activity, (Json{{"op", "recording"}}));

    NativeCrashReport report{.type = "SIGSEGV", .process = "quorvane"};
    EXPECT_FALSE(crumbTrailAppliesTo(previous, report));  // no time
    report.time = at(0);
    EXPECT_TRUE(crumbTrailAppliesTo(previous, report));  // exactly at launch
    report.time = at(-1);
    EXPECT_FALSE(crumbTrailAppliesTo(previous, report));
    EXPECT_FALSE(crumbTrailAppliesTo(std::nullopt, report));

    rig.write(R"({"session_id":"s","launched_at":"yesterday"})");
    previous = store.readPrevious();
    ASSERT_TRUE(previous);
    // An unreadable launch time keeps the record but leaves the time empty. The trail then matches
    // no crash, since the two cannot be put in order.
    EXPECT_FALSE(previous->launchedAt);
    report.time = at(5);
    EXPECT_FALSE(crumbTrailAppliesTo(previous, report));

    // Broken JSON or a wrong container type discards the whole record, unlike the single odd crumb
    // above.
    for (const QByteArray& bad : {QByteArray("{oops"), QByteArray(R"({"breadcrumbs":"text"})"),
                                  QByteArray(R"({"activity":[1]})"), QByteArray("[]")}) {
        rig.write(bad);
        EXPECT_FALSE(store.readPrevious()) << bad.constData();
    }
}

}  // namespace
}  // namespace vantlo::testing


namespace vantlo::testing {
namespace {

TEST(TelemetryServicesTest, OneRunSharesItsIdsAndNothingIsSentUnconfigured) {
    QTemporaryDir dir;
    const TelemetryServices s = makeTelemetryServices(dir.path(), true, true, "1.0.0+1", ServiceSettings{});
    EXPECT_EQ(s.sessionId.size(), 32);
    EXPECT_EQ(s.crumbStore->sessionId(), s.sessionId);
    EXPECT_EQ(s.diagnostics->sink().distinctId(), s.analytics->distinctId());
    EXPECT_EQ(s.feedback->sink().distinctId(), s.analytics->distinctId());
    // The folder is new, so there is no earlier run to report.
    EXPECT_FALSE(s.previousSession);
    s.analytics->capture("app_opened");
    EXPECT_EQ(s.analytics->sink().pendingCount(), 0u);
    // Feedback is kept on this computer (nothing is sent), not refused.
    EXPECT_EQ(quorvane::testing::runTask(s.feedback->submit({FeedbackType::idea, "hi", std::nullopt, false})),
              DeliveryStatus::queued);
    EXPECT_EQ(s.feedback->sink().pendingCount(), 0u);

    toolkit::ProviderContainer container;
    // The providers have no default; overrideTelemetryProviders must run before anything reads
    // them.
    EXPECT_THROW(container.read(crumbStoreProvider), toolkit::ProviderNotOverriddenException);
    overrideTelemetryProviders(container, s);
    EXPECT_EQ(container.read(feedbackServiceProvider), s.feedback);
}

}  // namespace
}  // namespace vantlo::testing
