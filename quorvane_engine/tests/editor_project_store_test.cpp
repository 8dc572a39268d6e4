/*
 * Runs the store against real files in a temporary folder: what load returns for missing, unusable
 * and good project files, where unusable ones are copied, and how saves are written, queued and
 * reported. Tasks are driven to their end by runTask, or by failureOf where an error may come. The
 * fixture hands out a new store on each call, so a state that is read back has gone through the
 * file. A fixed clock makes the names of the copies predictable.
 */
#include "quorvane_engine/state/editor_project_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"

namespace quorvane {
namespace {

using testing::runTask;

template <typename E>
bool failsWith(QCoro::Task<void> task) {
    // The exception has to be rethrown to learn its type, which a catch clause alone can match.
    // Success and a failure of another type both give false, so a true result means the task
    // failed with E or a type derived from it.
    const std::exception_ptr error = testing::failureOf(std::move(task));
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A missing file and an empty one both give empty bytes, so tests that care about the difference
// ask QFile::exists as well.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The QFile closes when the function returns, which flushes the bytes before a store reads them. A
// failed ASSERT leaves only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Collects the log events of one test.
struct LogCapture {
    LogCapture() {
        // The listener keeps a pointer to this object, and the destructor removes it before the
        // events are destroyed. Without that, a later log call would write into a dead vector.
        AppLogger::setListenerForTesting([this](const LogEvent& e) { events.push_back(e); });
    }
    ~LogCapture() { AppLogger::setListenerForTesting({}); }
    std::vector<LogEvent> events;
};

// In UTC, and visible in the names of the copies as 20261216T101500Z.
const QDateTime fixedTime = QDateTime(QDate(2026, 12, 16), QTime(10, 15, 0), Qt::UTC);

class EditorProjectStoreTest : public ::testing::Test {
protected:
    EditorProjectStore store() const {
        return EditorProjectStore(video, atomicWriteFile, [] { return fixedTime; });
    }
    QTemporaryDir dir;
    // Initialized from dir, and file from video, so the three members must stay in this order. The
    // movie itself is not created here; only its path is used.
    QString video = dir.filePath(QStringLiteral("demo.mov"));
    QString file = video + QStringLiteral(".editor.json");
};

TEST_F(EditorProjectStoreTest, MissingFileGivesTheSeedWithOneSliceAndWritesNothing) {
    const EditorProjectState seed = EditorProjectState::defaults().copyWith({.cursorSize = 4.0});
    const EditorProjectState loaded = runTask(store().load(seconds(12), seed));
    ASSERT_EQ(loaded.timeline().clips().size(), 1u);
    EXPECT_EQ(loaded.timeline().clips()[0], ClipSlice(Duration(0), seconds(12)));
    EXPECT_EQ(loaded.cursorSize(), 4.0);
    EXPECT_EQ(store().sidecarPath(), file);
    // Loading alone must not create the project file, even though it returned a usable state.
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(runTask(store().load(seconds(3))), EditorProjectStore::seedSingleSlice(EditorProjectState::defaults(), seconds(3)));
}

TEST_F(EditorProjectStoreTest, UnusableFilesGiveTheSeedAndAreKeptAside) {
    struct Case {
        QByteArray content;
        bool warns;
    };
    // A file with only white space counts as having no project: no warning, no copy. The others
    // lose content a user may want back, so they warn and are copied: a non-object, newer
    // versions, cut-off JSON and an old schema with a section of the wrong type.
    const std::vector<Case> cases{
        {" \n\t ", false},
        {"[1, 2]", true},
        {R"({"schemaVersion": 14, "cursorSize": 9.0})", true},
        {R"({"schemaVersion": 14.0})", true},
        {"{\"cursorSize\": ", true},
        {R"({"schemaVersion": 6, "audioMix": 3})", true},
    };
    const QString copy = file + QStringLiteral(".corrupt-20261216T101500Z");
    for (const Case& c : cases) {
        // All cases share the clock and therefore the copy's name. A copy left by the case before
        // would push the next one to another name.
        QFile::remove(copy);
        writeFile(file, c.content);
        LogCapture logs;
        const EditorProjectState loaded = runTask(store().load(seconds(5)));
        EXPECT_EQ(loaded, EditorProjectStore::seedSingleSlice(EditorProjectState::defaults(), seconds(5))) << c.content.constData();
        EXPECT_EQ(readAll(file), c.content);  // left as it is
        EXPECT_EQ(QFile::exists(copy), c.warns) << c.content.constData();
        if (c.warns) {
            EXPECT_EQ(readAll(copy), c.content);
            ASSERT_FALSE(logs.events.empty());
            EXPECT_EQ(logs.events[0].zone, LogZone::ui);
            EXPECT_EQ(logs.events[0].level, LogLevel::warning);
            EXPECT_EQ(logs.events[0].message,
                      QStringLiteral("EditorProjectStore: failed to load %1, using defaults").arg(file));
        } else {
            EXPECT_TRUE(logs.events.empty());
        }
    }
}

TEST_F(EditorProjectStoreTest, CopiesAsideAreNeverOverwrittenNorRepeated) {
    const QString copy = file + QStringLiteral(".corrupt-20261216T101500Z");
    writeFile(file, "not json");
    runTask(store().load(seconds(1)));
    runTask(store().load(seconds(1)));  // the same bytes again: no second copy
    writeFile(file, "other garbage");
    runTask(store().load(seconds(1)));
    EXPECT_EQ(readAll(copy), "not json");
    // Different bytes within the same second get a numbered name, and the first copy keeps its
    // content. Three loads thus leave two copies.
    EXPECT_EQ(readAll(copy + QStringLiteral("-2")), "other garbage");
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files).size(), 2);
}

TEST_F(EditorProjectStoreTest, EmptyClipListIsKept) {
    writeFile(file, R"({"schemaVersion": 13, "timeline": {"zoomTracks": [], "clips": []}})");
    // An empty clip list in the file is respected, unlike a missing file, which gets one slice
    // over the full length.
    EXPECT_TRUE(runTask(store().load(seconds(5))).timeline().clips().empty());
}

TEST_F(EditorProjectStoreTest, SaveWritesCompactJsonAtomicallyAndLoadsBack) {
    const EditorProjectState project = EditorProjectStore::seedSingleSlice(
        EditorProjectState::defaults().copyWith({.cursorSize = 3.5, .outputAspect = OutputAspect::square1x1}),
        seconds(8));
    EditorProjectStore s = store();
    runTask(s.save(project));
    const QByteArray bytes = readAll(file);
    // Compared byte for byte with the unindented dump, which also fixes the key order in the file.
    EXPECT_EQ(bytes.toStdString(), project.toJson().dump());
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".tmp")));
    EXPECT_EQ(runTask(store().load(seconds(8))), project);
}

TEST_F(EditorProjectStoreTest, QueuedSavesRunInOrderAndOneFailureStaysWithItsCaller) {
    std::vector<double> written;
    EditorProjectStore s(video, [&written](const QString&, const QByteArray& bytes) {
        const double size = Json::parse(bytes.toStdString())["cursorSize"].get<double>();
        // Recorded before the throw, so the failing write shows up in the order too.
        written.push_back(size);
        if (size == 2.0) {
            throw std::runtime_error("disk full");
        }
    }, [] { return fixedTime; });
    auto project = [](double size) { return EditorProjectState::defaults().copyWith({.cursorSize = size}); };

    LogCapture logs;
    auto first = s.save(project(1.0));
    auto second = s.save(project(2.0));
    auto third = s.save(project(3.0));
    // The last save is awaited first. The outcomes of the two before it must be kept until their
    // own tasks are awaited, and the failure of the second must not reach the third.
    EXPECT_FALSE(testing::failureOf(std::move(third)));
    EXPECT_TRUE(failsWith<std::runtime_error>(std::move(second)));
    EXPECT_FALSE(testing::failureOf(std::move(first)));
    EXPECT_EQ(written, (std::vector<double>{1.0, 2.0, 3.0}));
    // Only the failed save logs, and only once; its caller gets the exception in addition.
    ASSERT_EQ(logs.events.size(), 1u);
    EXPECT_EQ(logs.events[0].level, LogLevel::error);
    EXPECT_EQ(logs.events[0].message, QStringLiteral("EditorProjectStore: save to %1 failed").arg(file));
    EXPECT_EQ(logs.events[0].error, QStringLiteral("disk full"));
}

// Many short queues of failing and succeeding saves, each queued while the write before
// it may be finishing on a worker thread, on stores that are gone before their writes
// have run: every save ends once, with its own outcome. Chaining the writes with
// QFuture::then crashed here now and then (a continuation run twice by Qt 6.4).
TEST_F(EditorProjectStoreTest, QueuedSavesOutliveTheirStore) {
    // Atomic because the writer may run on a worker thread. It is declared outside the rounds, so
    // it outlives the stores and their pending writes.
    std::atomic<int> written{0};
    const auto writer = [&written](const QString&, const QByteArray& bytes) {
        if (static_cast<int>(Json::parse(bytes.toStdString())["cursorSize"].get<double>()) % 2 == 0) {
            throw std::runtime_error("disk full");
        }
        ++written;
    };
    auto project = [](int size) { return EditorProjectState::defaults().copyWith({.cursorSize = double(size)}); };
    LogCapture logs;
    constexpr int rounds = 2000;
    constexpr int perRound = 6;
    for (int round = 0; round < rounds; ++round) {
        std::vector<QCoro::Task<void>> saves;
        {
            // The inner scope destroys the store right after queuing, while its six saves may
            // still be waiting.
            EditorProjectStore s(video, writer, [] { return fixedTime; });
            for (int i = 1; i <= perRound; ++i) {
                saves.push_back(s.save(project(i)));
            }
        }
        // Awaited from the last, so that earlier ones finish while nobody waits for them.
        for (int i = perRound; i >= 1; --i) {
            EXPECT_EQ(testing::failureOf(std::move(saves[i - 1])) != nullptr, i % 2 == 0) << round << ' ' << i;
        }
    }
    // Sizes 1, 3 and 5 succeed and 2, 4 and 6 fail, so 2000 rounds of 6 give 6000 writes and 6000
    // logged errors. A save run twice or lost would change one of the counts.
    EXPECT_EQ(written.load(), rounds * perRound / 2);
    EXPECT_EQ(logs.events.size(), std::size_t(rounds * perRound / 2));
}

TEST_F(EditorProjectStoreTest, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
    // A folder that no longer exists.
    EditorProjectStore gone(dir.filePath(QStringLiteral("missing/demo.mov")));
    EXPECT_TRUE(failsWith<AtomicWriteException>(gone.save(EditorProjectState::defaults())));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing/demo.mov.editor.json.tmp"))));

    // The rename cannot replace what is there (a folder in the file's place).
    ASSERT_TRUE(QDir(dir.path()).mkpath(file + QStringLiteral("/keep")));
    EditorProjectStore s = store();
    EXPECT_TRUE(failsWith<AtomicWriteException>(s.save(EditorProjectState::defaults())));
    EXPECT_TRUE(QDir(file + QStringLiteral("/keep")).exists());
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".tmp")));
}

}  // namespace
}  // namespace quorvane
