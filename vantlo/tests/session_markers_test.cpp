/*
 * Checks two stores of recording state against real files: SessionMarkerStore, which keeps a list
 * of sessions in one JSON file, and CursorCheckpointer, which appends cursor samples as lines of
 * JSON. The marker tests cover rewriting, overlapping operations and files that cannot be read.
 * The checkpointer tests follow samples from memory to disk, through batches and the final flush,
 * and then back through readAll, which skips bad lines but refuses a file with bad bytes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include "quorvane_engine/utils/app_logger.h"
#include "test_support/test_support.h"
#include "vantlo/state/cursor_checkpointer.h"
#include "vantlo/state/session_marker_store.h"

using namespace vantlo;
using quorvane::Json;
using quorvane::testing::runTask;

namespace {

// Everything but the id and the camera label is fixed, so two markers with the same arguments
// compare equal. The paths derive from the id, and the start time has milliseconds so that their
// formatting is checked too.
SessionMarker marker(const QString& id, std::optional<QString> camera = std::nullopt) {
    return SessionMarker({.id = id,
                          .videoPath = "/videos/recording_" + id + ".mp4",
                          .cursorNdjsonPath = "/videos/recording_" + id + ".mp4.cursor.ndjson",
                          .startedAt = QDateTime(QDate(2026, 12, 16), QTime(13, 5, 7, 250), QTimeZone::utc()),
                          .width = 1920,
                          .height = 1080,
                          .fps = 60,
                          .cameraDeviceLabel = std::move(camera)});
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // ASSERT_TRUE returns from this helper only, not from the test that called it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

std::vector<QString> ids(const std::vector<SessionMarker>& markers) {
    std::vector<QString> out;
    for (const auto& m : markers) {
        out.push_back(m.id());
    }
    return out;
}

}  // namespace

TEST(SessionMarkerStoreTest, AddAndRemoveRewriteTheWholeFileAtomically) {
    QTemporaryDir dir;
    const QString path = dir.filePath("current_sessions.json");
    SessionMarkerStore store(path);
    EXPECT_TRUE(runTask(store.load()).empty());

    runTask(store.add(marker("100", QStringLiteral("Desk camera"))));
    EXPECT_FALSE(QFile::exists(path + ".tmp"));
    const Json written = Json::parse(readFile(path).toStdString());
    EXPECT_EQ(written["version"], 1);
    EXPECT_EQ(written["sessions"].size(), 1u);
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(written["sessions"][0].dump(),
              R"({"id":"100","videoPath":"/videos/recording_100.mp4","cursorNdjsonPath":)"
              R"("/videos/recording_100.mp4.cursor.ndjson","startedAt":"2026-12-16T13:05:07.250Z","width":1920,)"
              R"("height":1080,"fps":60,"isDeviceCapture":false,"cameraDeviceLabel":"Desk camera"})");

    runTask(store.add(marker("200")));
    // An id already present is appended once more, not replaced: the list becomes 100, 200, 100.
    // The remove below then takes out both entries with that id.
    runTask(store.add(marker("100")));
    EXPECT_EQ(ids(runTask(store.load())), (std::vector<QString>{"100", "200", "100"}));
    EXPECT_EQ(runTask(store.load())[0], marker("100", QStringLiteral("Desk camera")));
    runTask(store.remove("100"));
    EXPECT_EQ(ids(runTask(store.load())), (std::vector<QString>{"200"}));
    // Removing an unknown id has to leave the file the same byte for byte.
    const QByteArray before = readFile(path);
    runTask(store.remove("missing"));
    EXPECT_EQ(readFile(path), before);

    // Operations started together still see each other's changes.
    auto a = store.add(marker("300"));
    auto b = store.add(marker("400"));
    auto c = store.remove("200");
    runTask(std::move(a));
    runTask(std::move(b));
    runTask(std::move(c));
    EXPECT_EQ(ids(runTask(store.load())), (std::vector<QString>{"300", "400"}));
}

TEST(SessionMarkerStoreTest, LenientNumbersAndAnUnreadableFileKeptAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath("current_sessions.json");
    SessionMarkerStore store(path);
    // A fraction is cut, 640.9 to 640, and null or absent numbers become 0. There is no version,
    // fps or isDeviceCapture here, and the entry still loads.
    writeFile(path, R"({"sessions": [{"id": "1", "videoPath": "v", "cursorNdjsonPath": "c",
        "startedAt": "2026-12-16T10:00:00Z", "width": 640.9, "height": null, "cameraDeviceLabel": null}]})");
    const auto loaded = runTask(store.load());
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].width(), 640);
    EXPECT_EQ(loaded[0].height(), 0);
    EXPECT_EQ(loaded[0].fps(), 0);
    EXPECT_FALSE(loaded[0].isDeviceCapture());
    EXPECT_FALSE(loaded[0].cameraDeviceLabel());

    int warnings = 0;
    // The listener holds a reference to the local counter, so it is taken off again below, before
    // the counter goes out of scope.
    quorvane::AppLogger::setListenerForTesting([&](const quorvane::LogEvent& e) {
        warnings += e.level == quorvane::LogLevel::warning ? 1 : 0;
    });
    // An entry without an id, a width given as text, and broken JSON. One bad entry makes the
    // whole file unreadable, and each load logs one warning, hence the 3 below.
    const std::vector<QByteArray> unreadable = {
        R"({"sessions": [{"videoPath": "v", "cursorNdjsonPath": "c", "startedAt": "2026-12-16T10:00:00Z"}]})",
        R"({"sessions": [{"id": "1", "videoPath": "v", "cursorNdjsonPath": "c", "startedAt": "2026-12-16T10:00:00Z",
            "width": "640"}]})",
        "{broken",
    };
    for (const QByteArray& text : unreadable) {
        writeFile(path, text);
        EXPECT_TRUE(runTask(store.load()).empty()) << text.toStdString();
    }
    EXPECT_EQ(warnings, 3);
    quorvane::AppLogger::setListenerForTesting({});

    // The next write keeps the unreadable file aside before it drops its entries.
    runTask(store.add(marker("9")));
    EXPECT_EQ(ids(runTask(store.load())), (std::vector<QString>{"9"}));
    const QStringList aside = QDir(dir.path()).entryList({"current_sessions.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    // The copy holds the last text written above, since the loads by themselves put nothing aside.
    EXPECT_EQ(readFile(dir.filePath(aside[0])), "{broken");
    runTask(store.add(marker("10")));
    EXPECT_EQ(QDir(dir.path()).entryList({"current_sessions.json.corrupt-*"}).size(), 1);
}

TEST(CursorCheckpointerTest, WritesInBatchesAndAtStop) {
    QTemporaryDir dir;
    const QString path = dir.filePath("new/folder/recording.mp4.cursor.ndjson");
    CursorCheckpointer checkpointer(path);
    // Before start a sample stays pending.
    checkpointer.add(quorvane::CursorPosition(1, 2, 3));
    // Start makes the missing parent folders and an empty file.
    runTask(checkpointer.start());
    EXPECT_TRUE(QFile::exists(path));
    // The pending sample and these 254 make 255, one short of a batch, so the file is still empty.
    // The next add makes 256, and all of them are written at once.
    for (int i = 1; i < 255; ++i) {
        checkpointer.add(quorvane::CursorPosition(i, i * 0.5, i * 1000, i % 2 == 0, quorvane::CursorState::iBeam));
    }
    EXPECT_EQ(readFile(path).size(), 0);
    checkpointer.add(quorvane::CursorPosition(255, 0, 255'000));
    EXPECT_EQ(readFile(path).count('\n'), 256);
    // Ten more stay in memory until stop writes them: 256 + 10 = 266 lines. A sample added after
    // stop is dropped.
    for (int i = 0; i < 10; ++i) {
        checkpointer.add(quorvane::CursorPosition(i, i, 300'000 + i));
    }
    runTask(checkpointer.stop());
    EXPECT_EQ(readFile(path).count('\n'), 266);
    checkpointer.add(quorvane::CursorPosition(0, 0, 0));
    EXPECT_EQ(readFile(path).count('\n'), 266);
    // The coordinates are written as floating point numbers, so 12 becomes 12.0, while the time
    // stays an integer.
    EXPECT_EQ(CursorCheckpointer::encode(quorvane::CursorPosition(12, 3.5, 40, true, quorvane::CursorState::resizeNS)),
              R"({"x":12.0,"y":3.5,"tUs":40,"clk":true,"st":"resizeNS"})");

    const auto samples = runTask(CursorCheckpointer::readAll(path));
    ASSERT_EQ(samples.size(), 266u);
    EXPECT_EQ(samples[0].timestampMicros(), 3);
    // Index 0 is the sample from before start, so index 2 is the loop's i = 2: an even number,
    // hence clicked.
    EXPECT_EQ(samples[2].state(), quorvane::CursorState::iBeam);
    EXPECT_TRUE(samples[2].isClicked());

    // Starting again on the same file begins it anew.
    CursorCheckpointer again(path);
    runTask(again.start());
    EXPECT_EQ(readFile(path).size(), 0);
    runTask(again.stop());
}

TEST(CursorCheckpointerTest, ReadingSkipsWhatCannotBeRead) {
    QTemporaryDir dir;
    const QString path = dir.filePath("c.ndjson");
    EXPECT_TRUE(runTask(CursorCheckpointer::readAll(path)).empty());
    // Two lines survive. In the first, 10.9 is cut to 10, the unknown state falls back to arrow
    // and the absent click counts as false; in the fifth, the outer spaces and the null click do
    // no harm. Blank lines, an x given as text, a missing x and the cut-off last line are skipped.
    writeFile(path,
              "{\"x\":1,\"y\":2,\"tUs\":10.9,\"st\":\"somethingNew\"}\n"
              "\n   \n"
              "{\"x\":\"1\",\"y\":2,\"tUs\":11}\n"
              "{\"y\":2,\"tUs\":12}\n"
              "  {\"x\":3,\"y\":4,\"tUs\":13,\"clk\":null,\"st\":\"crosshair\"}  \n"
              "{\"x\":5,\"y\":6,\"tU");
    const auto samples = runTask(CursorCheckpointer::readAll(path));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].timestampMicros(), 10);
    EXPECT_EQ(samples[0].state(), quorvane::CursorState::arrow);
    EXPECT_FALSE(samples[0].isClicked());
    EXPECT_EQ(samples[1].state(), quorvane::CursorState::crosshair);

    // The bytes FF and FE never occur in UTF-8. They fail the whole read, even though the line
    // before them is good.
    writeFile(path, QByteArray("{\"x\":1,\"y\":2,\"tUs\":1}\n\xff\xfe\n"));
    EXPECT_THROW(runTask(CursorCheckpointer::readAll(path)), FileSystemException);
}
