/*
 * Checks that the recording list survives as JSON text under one settings key, stays ordered by
 * last append, and tolerates damaged text. Stores are built over an INI file in a temporary
 * folder, and a test drives them by running their tasks to completion. Helpers read and replace
 * the raw preference behind the store's back, which lets a test prove what was written, or that
 * nothing was. Since state passes through the file, a second store or a later load must agree with
 * the list an operation returned.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>

#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::runTask;

namespace {

// GoogleTest builds a new fixture object for each test, so the tests get separate folders and
// can't see one another's preferences. The folder is deleted when the fixture is destroyed.
class RecordingHistoryStoreTest : public ::testing::Test {
protected:
    QString prefsPath() const { return dir_.filePath("prefs.ini"); }

    RecordingHistoryStore store() const {
        // The path is copied into the lambda because the store keeps the factory and calls it
        // after this function has returned. Capturing a reference to the local would leave it
        // dangling.
        const QString path = prefsPath();
        return RecordingHistoryStore([path] { return std::make_unique<QSettings>(path, QSettings::IniFormat); });
    }

    QString raw() const { return QSettings(prefsPath(), QSettings::IniFormat).value("recording_history").toString(); }

    // The explicit sync puts the text in the file before the store opens its own settings object.
    void setRaw(const QString& value) const {
        QSettings s(prefsPath(), QSettings::IniFormat);
        s.setValue("recording_history", value);
        s.sync();
    }

    // The base is 2023-11-14T22:13:20Z, so an offset of 2 is stored as 22:13:22.000Z. Tests with
    // exact JSON rely on that.
    static RecordingHistoryEntry entry(const std::string& path, int seconds = 0) {
        return RecordingHistoryEntry(path, Timestamp{} + std::chrono::seconds(1'700'000'000 + seconds), 1920, 1080, 60);
    }

    QTemporaryDir dir_;
};

}  // namespace

TEST_F(RecordingHistoryStoreTest, AppendMovesExistingPathToFront) {
    auto s = store();
    EXPECT_TRUE(runTask(s.load()).empty());
    runTask(s.append(entry("/v/a.mp4", 1)));
    runTask(s.append(entry("/v/b.mp4", 2)));
    // This time is just five seconds after the epoch, far older than the other entries, yet the
    // entry must go first. Order follows the append, not recordedAt, and the new size and fps
    // replace the old ones for the same path.
    const RecordingHistoryEntry newer("/v/a.mp4", Timestamp{} + std::chrono::seconds(5), 640, 480, 24);
    const auto list = runTask(s.append(newer));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], newer);
    EXPECT_EQ(list[1], entry("/v/b.mp4", 2));
    // Another store on the same preference sees the same list.
    EXPECT_EQ(runTask(store().load()), list);
    // The exact text pins key order, the millisecond form of the time and newest-first order, so a
    // change in serialization shows up here even if loading still works.
    EXPECT_EQ(raw().toStdString(),
              R"([{"videoPath":"/v/a.mp4","recordedAt":"1970-01-01T00:00:05.000Z","widthPx":640,"heightPx":480,"fps":24},)"
              R"({"videoPath":"/v/b.mp4","recordedAt":"2023-11-14T22:13:22.000Z","widthPx":1920,"heightPx":1080,"fps":60}])");
}

TEST_F(RecordingHistoryStoreTest, FullListDropsOldest) {
    Json full = Json::array();
    // Builds 100 entries newest first, from /v/99.mp4 down to /v/0.mp4. The append makes 101, so
    // one must go. The new entry carries the same time as /v/0.mp4, which means position in the
    // list decides what is dropped.
    for (int i = 99; i >= 0; --i) {
        full.push_back(entry("/v/" + std::to_string(i) + ".mp4", i).toJson());
    }
    setRaw(QString::fromStdString(full.dump()));
    auto s = store();
    const auto list = runTask(s.append(entry("/v/new.mp4")));
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list.front().videoPath(), "/v/new.mp4");
    EXPECT_EQ(list.back().videoPath(), "/v/1.mp4");  // /v/0.mp4 was the oldest
}

TEST_F(RecordingHistoryStoreTest, RemoveWritesOnlyWhenSomethingWasRemoved) {
    auto s = store();
    runTask(s.append(entry("/v/a.mp4")));
    runTask(s.append(entry("/v/b.mp4")));
    // A hand-edited preference whose text differs from what a save would write.
    const QString handWritten = raw() + " ";
    setRaw(handWritten);
    EXPECT_EQ(runTask(s.removeByPath("/v/zzz.mp4")).size(), 2u);
    EXPECT_EQ(raw(), handWritten);
    const auto list = runTask(s.removeByPath("/v/a.mp4"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].videoPath(), "/v/b.mp4");
    EXPECT_EQ(runTask(s.load()), list);
}

TEST_F(RecordingHistoryStoreTest, UnusablePreferenceAndBrokenEntries) {
    auto s = store();
    // Empty text, invalid JSON, an object instead of an array and a bare number must all load as
    // an empty list. The last value is still in place for the append below, which has to start a
    // new list over it.
    for (const char* value : {"", "not json", R"({"videoPath":"/v/a.mp4"})", "42"}) {
        setRaw(value);
        EXPECT_TRUE(runTask(s.load()).empty()) << value;
    }
    const auto list = runTask(s.append(entry("/v/a.mp4")));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(runTask(s.load()), list);

    // Two of these seven elements survive. Missing or unparsable times, a numeric path, a plain
    // string and a fractional width each cost just their own element. An absent or null fps is not
    // an error and becomes 30.
    setRaw(R"([{"videoPath":"/v/ok.mp4","recordedAt":"2026-03-01T14:05:09.250Z"},)"
           R"({"videoPath":"/v/no-time.mp4"},{"videoPath":7,"recordedAt":"2026-03-01T14:05:09Z"},)"
           R"({"videoPath":"/v/bad-time.mp4","recordedAt":"noon"},"text",)"
           R"({"videoPath":"/v/real.mp4","recordedAt":"2026-03-01T14:05:09Z","widthPx":1.5},)"
           R"({"videoPath":"/v/ok2.mp4","recordedAt":"2026-03-01T14:05:09Z","fps":null,"widthPx":800}])");
    const auto read = runTask(s.load());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].videoPath(), "/v/ok.mp4");
    EXPECT_EQ(read[0].fps(), 30);
    EXPECT_EQ(read[1].videoPath(), "/v/ok2.mp4");
    EXPECT_EQ(read[1].widthPx(), 800);
    EXPECT_EQ(read[1].fps(), 30);
}

TEST_F(RecordingHistoryStoreTest, LocalTimeReadsBackAsSameInstant) {
    const QDateTime tenLocal(QDate(2026, 3, 1), QTime(10, 0), Qt::LocalTime);
    // The extra 7 microseconds catch a save that keeps only milliseconds. The later cast to
    // milliseconds drops them again, so the displayed time is exactly 10:00.
    const Timestamp t = Timestamp{} + std::chrono::milliseconds(tenLocal.toMSecsSinceEpoch()) + std::chrono::microseconds(7);
    auto s = store();
    runTask(s.append(RecordingHistoryEntry("/v/a.mp4", t)));
    const auto list = runTask(s.load());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].recordedAt(), t);
    const auto shown = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(list[0].recordedAt().time_since_epoch()).count());
    EXPECT_EQ(shown.toLocalTime().time(), QTime(10, 0));
}
