// Hostile and damaged files through every reader: each fails with its own clear error (or
// drops only the bad part) instead of crashing, freezing or losing the project. Time and
// memory of the same inputs are measured by bench/hostile_files.sh.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/json_tree_limits.h"
#include "quorvane_engine/models/json_write.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/models/recording_sidecars.h"
#include "quorvane_engine/models/sidecar_io.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/tests/sidecar_test_util.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"
#include "quorvane_engine/utils/private_files.h"
#include "quorvane_engine/utils/iso_date_time.h"
#include "test_support/test_support.h"

namespace quorvane {
namespace {

using quorvane::testing::failureMessageOf;
using quorvane::testing::readBytes;
using quorvane::testing::runTask;
using quorvane::testing::writeBytes;

// Well-formed JSON of two bytes per level, so depth is the only reason to refuse it.
QByteArray deepArrays(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

// The innermost 0 is a scalar and adds no level. A level costs six bytes, so 65,000 of them make
// 390,001 bytes, which is still under the 1 MiB limit for small files.
QByteArray deepObjects(int levels) {
    QByteArray text;
    for (int i = 0; i < levels; ++i) {
        text += "{\"a\":";
    }
    return text + "0" + QByteArray(levels, '}');
}

// Never valid JSON, but a depth limit is reached at the 513th bracket, long before the missing end
// could be noticed. The expected error is therefore depth, not syntax.
QByteArray unbalanced(qsizetype bytes) { return QByteArray(bytes, '['); }

// A file of the given size that takes no disk space: only its size is ever looked at.
void writeSparse(const QString& path, qint64 size) {
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(f.resize(size));
}

// Borrows the bytes, so the QByteArray must outlive the view.
std::string_view view(const QByteArray& b) { return {b.constData(), static_cast<std::size_t>(b.size())}; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Collects log events for as long as it lives. The listener holds a pointer to this object, so the
// destructor has to remove it. It sets an empty listener and does not restore an earlier one, so
// captures cannot be nested.
struct LogCapture {
    LogCapture() {
        AppLogger::setListenerForTesting([this](const LogEvent& e) { events.push_back(e); });
    }
    ~LogCapture() { AppLogger::setListenerForTesting({}); }
    // The level must match exactly, while the text may stand in either the message or the error of
    // the event.
    bool any(LogLevel level, const QString& part) const {
        for (const LogEvent& e : events) {
            if (e.level == level && (e.message.contains(part) || e.error.contains(part))) {
                return true;
            }
        }
        return false;
    }
    std::vector<LogEvent> events;
};

// Shared by the tables below, so a change of the depth limit or of its wording is made in one
// place.
const std::string tooDeep = "values nested deeper than 512 levels";

TEST(JsonReadLimits, DepthAndSizeAreRefusedWhileParsing) {
    struct Case {
        const char* name;
        QByteArray text;
        json::ReadLimits limits;
        std::string error;  // empty: parses
    };
    // The pairs of 512 and 513 pin the exact boundary for arrays and for objects. The 2 MB
    // preference is too deep as well, but it must fail on its size, which shows that size is
    // checked before parsing. The 8 MB text is within the project limit, so there depth decides.
    const std::vector<Case> cases{
        {"65,000 nested arrays", deepArrays(65'000), json::projectFileLimits, tooDeep},
        {"65,000 nested objects", deepObjects(65'000), json::projectFileLimits, tooDeep},
        {"8 MB of unbalanced brackets", unbalanced(8 << 20), json::projectFileLimits, tooDeep},
        {"2 MB preference", unbalanced(2 << 20), json::smallFileLimits, "larger than 1048576 bytes"},
        {"512 levels", deepArrays(512), json::smallFileLimits, ""},
        {"513 levels", deepArrays(513), json::smallFileLimits, tooDeep},
        {"512 levels of objects", deepObjects(512), json::smallFileLimits, ""},
        {"513 levels of objects", deepObjects(513), json::smallFileLimits, tooDeep},
        {"not JSON", "{\"a\": ", json::smallFileLimits, "Owner: not JSON"},
        {"trailing text", "{} {}", json::smallFileLimits, "Owner: not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            EXPECT_NO_THROW(json::parseLimited(view(c.text), c.limits, "Owner"));
            continue;
        }
        // ADD_FAILURE does not end the test, so the remaining cases still run when one text is
        // wrongly accepted.
        try {
            json::parseLimited(view(c.text), c.limits, "Owner");
            ADD_FAILURE() << "parsed";
        } catch (const FormatException& e) {
            EXPECT_TRUE(contains(e.what(), c.error)) << e.what();
            // The prefix is the owner name handed in; it tells the user which file or setting was
            // bad.
            EXPECT_TRUE(std::string(e.what()).starts_with("Owner: ")) << e.what();
        }
    }
    // "[]" parses, but the top level has to be an object.
    EXPECT_THROW(json::parseObjectLimited("[]", json::smallFileLimits, "Owner"), FormatException);
}

TEST(JsonReadLimits, DeepValuesBuiltInMemoryAreRefusedBeforeAnyRecursiveWalk) {
    // Built without recursion; such a value must never reach a copy, compare or dump.
    Json deep = Json::object();
    deep["schemaVersion"] = 13;
    // The pointer walks down as the value grows. Each array gets just one element, so no array is
    // resized after the pointer has moved into it, and the pointer stays valid.
    Json* inner = &(deep["x"] = Json::array());
    for (int i = 0; i < 100'000; ++i) {
        inner = &inner->emplace_back(Json::array());
    }
    // The check must get through 100,000 levels itself, so it cannot recurse to the bottom. The
    // two lines after this one pin its boundary: 512 levels pass and 513 do not.
    EXPECT_TRUE(json::nestedDeeperThan(deep, 512));
    EXPECT_FALSE(json::nestedDeeperThan(Json::parse(deepArrays(512).toStdString()), 512));
    EXPECT_TRUE(json::nestedDeeperThan(Json::parse(deepArrays(513).toStdString()), 512));
    EXPECT_THROW(json::dumpText(deep), std::invalid_argument);
    // Schema 13 takes the direct reading path. Changing the version to 6 below sends the same
    // value into the migration, which has to refuse it too, with its own error type.
    EXPECT_THROW(EditorProjectState::fromJson(deep, seconds(1)), FormatException);
    deep["schemaVersion"] = 6;
    EXPECT_THROW(migrateEditorProjectJson(deep, seconds(1)), MigrationTypeError);
}

// Gives each test an empty folder and the name of a recording in it. The video itself is not
// needed, since the readers take only their companion file names from it.
class HostileFiles : public ::testing::Test {
protected:
    // Must be declared before video, whose initialiser uses it.
    QTemporaryDir dir;
    QString video = dir.filePath(QStringLiteral("v.mp4"));
};

TEST_F(HostileFiles, ProjectFilesAreKeptAsideAndTheSeedOpens) {
    struct Case {
        const char* name;
        QByteArray text;  // empty: a sparse file past the size limit
        std::string error;
    };
    // The same deep value is tried under schema 13 and schema 6, because a legacy file goes
    // through the migration. The last case is small and shallow: its content is what the migration
    // cannot use.
    const std::vector<Case> cases{
        {"deep arrays", deepArrays(65'000), tooDeep},
        {"deep objects under a current schema", "{\"schemaVersion\":13,\"x\":" + deepObjects(65'000) + "}", tooDeep},
        {"deep value under a legacy schema", "{\"schemaVersion\":6,\"x\":" + deepArrays(65'000) + "}", tooDeep},
        {"8 MB of unbalanced brackets", unbalanced(8 << 20), tooDeep},
        {"past 64 MB", QByteArray(), "is larger than 67108864 bytes"},
        {"null timeline at schema 7", R"({"schemaVersion":7,"timeline":null})", "timeline is not an object"},
    };
    const QString file = video + QStringLiteral(".editor.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before set aside, so the count of one at the end belongs to this
        // case alone.
        for (const QString& old : QDir(dir.path()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files)) {
            QFile::remove(dir.filePath(old));
        }
        if (c.text.isEmpty()) {
            // One byte over the limit: 64 * 1,048,576 + 1 = 67,108,865.
            writeSparse(file, (qint64{64} << 20) + 1);
        } else {
            writeBytes(file, c.text);
        }
        LogCapture logs;
        // A bad project does not make the load fail. It yields the default project with one slice
        // over the given five seconds, and the cause appears only as a warning in the log.
        const EditorProjectState loaded = runTask(EditorProjectStore(video).load(seconds(5)));
        EXPECT_EQ(loaded, EditorProjectStore::seedSingleSlice(EditorProjectState::defaults(), seconds(5)));
        EXPECT_TRUE(logs.any(LogLevel::warning, QString::fromStdString(c.error)));
        // The refused file stays in the folder under a new name, so the user's data is not lost.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files).size(), 1);
    }
}

TEST_F(HostileFiles, CursorSidecarsFailWithTheirError) {
    struct Case {
        const char* name;
        QByteArray text;  // empty: a sparse file past the size limit
        std::string error;
    };
    // In the second case the sample has all its fields and the depth hides under an extra key, so
    // unknown keys count too. In the last case neither entry can be read, and the error names the
    // first one.
    const std::vector<Case> cases{
        {"deep arrays", deepArrays(65'000), tooDeep},
        {"deep value in a sample", "[{\"x\":1,\"y\":2,\"timestampMicros\":3,\"e\":" + deepArrays(65'000) + "}]", tooDeep},
        {"8 MB of unbalanced brackets", unbalanced(8 << 20), tooDeep},
        {"past 256 MB", QByteArray(), "is larger than 268435456 bytes"},
        {"no readable sample", R"([{"x":1},2])", "Cursor sample lacks \"y\""},
    };
    const QString path = CursorRecording::sidecarPathFor(video);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.text.isEmpty()) {
            writeSparse(path, (qint64{256} << 20) + 1);
        } else {
            writeBytes(path, c.text);
        }
        // Unlike the project store, this loader has no fallback: the error reaches the caller,
        // with a fixed prefix before the cause.
        const std::string failure = failureMessageOf(CursorRecording::loadFromFile(path));
        EXPECT_TRUE(failure.starts_with("Failed to load cursor data: ")) << failure;
        EXPECT_TRUE(contains(failure, c.error)) << failure;
    }
}

// This sidecar holds one JSON value per line, so a bad line can be dropped without losing the
// others. Only the size of the whole file makes the load fail.
TEST_F(HostileFiles, KeystrokeSidecarsDropBadLinesAndRefuseHugeFiles) {
    const QString path = KeystrokeRecording::sidecarPathFor(video);
    const QByteArray event = R"({"timestampMicros":5,"label":"\u2318C"})";
    // Correct JSON with both fields, refused only because of its 70,000-character label.
    const QByteArray longLine = "{\"timestampMicros\":6,\"label\":\"" + QByteArray(70'000, 'x') + "\"}";
    writeBytes(path, deepArrays(65'000) + "\n" + unbalanced(1 << 20) + "\n" + longLine + "\n" + event + "\n");
    const KeystrokeRecording loaded = runTask(KeystrokeRecording::loadFromFile(path));
    // The good event comes last, so the reader must have gone on past all three bad lines.
    ASSERT_EQ(loaded.events().size(), 1u);
    EXPECT_EQ(loaded.events()[0].timestampMicros(), 5);

    writeSparse(path, (qint64{64} << 20) + 1);
    EXPECT_TRUE(contains(failureMessageOf(KeystrokeRecording::loadFromFile(path)), "is larger than 67108864 bytes"));
}

TEST_F(HostileFiles, MetadataAndCameraSidecarsFailCleanly) {
    struct Case {
        const char* name;
        QByteArray text;  // empty: a sparse file past the size limit
        std::string error;
    };
    // The deep objects take 390,001 bytes, under the 1 MiB limit, so depth is reported. The 8 MB
    // of brackets are too deep as well, but size comes first.
    const std::vector<Case> cases{
        {"deep objects", deepObjects(65'000), tooDeep},
        {"8 MB of unbalanced brackets", unbalanced(8 << 20), "is larger than 1048576 bytes"},
        {"past 1 MB", QByteArray(), "is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sidecars get the same content, and the two readers answer differently: metadata
        // fails with the cause, while the camera reader reports that there is no camera data.
        for (const QString& path : {RecordingMetadata::sidecarPath(video), CameraSidecarMeta::sidecarPath(video)}) {
            if (c.text.isEmpty()) {
                writeSparse(path, (qint64{1} << 20) + 1);
            } else {
                writeBytes(path, c.text);
            }
        }
        EXPECT_TRUE(contains(failureMessageOf(RecordingMetadata::loadForVideo(video)), c.error));
        EXPECT_FALSE(runTask(CameraSidecarMeta::loadForVideo(video)).has_value());
    }

    // A 100,000-digit fraction is read in one pass: the first six digits count.
    writeBytes(RecordingMetadata::sidecarPath(video),
               "{\"recordedAt\":\"2026-03-01T14:05:09." + QByteArray(100'000, '7') + "Z\"}");
    // The digits after the sixth are cut off, not rounded: rounding .7777777 would give .777778.
    EXPECT_EQ(formatIsoUtc(runTask(RecordingMetadata::loadForVideo(video)).recordedAt()),
              "2026-03-01T14:05:09.777777Z");
}

TEST_F(HostileFiles, RecentRecordingsPreferenceReadsAsEmptyOrKeepsGoodEntries) {
    const QString ini = dir.filePath(QStringLiteral("prefs.ini"));
    // The store gets its settings from this factory, so the test works on an ini file of its own
    // and leaves the user's preferences alone.
    RecordingHistoryStore store([ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); });
    // Writes through a separate QSettings object; sync() puts the value on disk before the store
    // opens the file.
    const auto set = [&](const QByteArray& value) {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QLatin1String(RecordingHistoryStore::prefsKey), QString::fromUtf8(value));
        s.sync();
    };
    for (const QByteArray& value : {deepArrays(65'000), deepObjects(65'000), unbalanced(2 << 20)}) {
        set(value);
        // A list of recent files can be lost without harm, so an unreadable one counts as empty
        // and the load does not fail.
        EXPECT_TRUE(runTask(store.load()).empty());
    }
    set("[{\"videoPath\":\"/v/a.mp4\",\"recordedAt\":\"2026-03-01T14:05:09." + QByteArray(100'000, '1') + "Z\"}]");
    const auto entries = runTask(store.load());
    // The overlong fraction does not cost the entry; its time is cut to microseconds.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(formatIsoUtc(entries[0].recordedAt()), "2026-03-01T14:05:09.111111Z");
}

TEST_F(HostileFiles, SmallSidecarsAndRecentRecordingsLoadOffTheCallingThread) {
    writeBytes(RecordingMetadata::sidecarPath(video), "{}");
    writeBytes(CameraSidecarMeta::sidecarPath(video), "{}");
    // Every worker thread is held busy: a load done on the calling thread would still
    // complete at once, one handed to a worker cannot.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // Shared with the tasks: they may still be leaving acquire() when the test ends.
    const auto busy = std::make_shared<QSemaphore>();
    const auto gate = std::make_shared<QSemaphore>();
    for (int i = 0; i < threads; ++i) {
        // Each task first reports that it is running and then blocks on the gate, so it keeps its
        // thread occupied.
        pool->start([busy, gate] {
            busy->release();
            gate->acquire();
        });
    }
    // Waits until every task has started. Only then is the pool full, and a load started now has
    // to queue.
    busy->acquire(threads);
    auto metadata = RecordingMetadata::loadForVideo(video);
    auto camera = CameraSidecarMeta::loadForVideo(video);
    const QString ini = dir.filePath(QStringLiteral("prefs.ini"));
    RecordingHistoryStore store([ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); });
    auto history = store.load();
    // Not ready means that the work was neither done in the call itself nor finished elsewhere.
    EXPECT_FALSE(metadata.isReady());
    EXPECT_FALSE(camera.isReady());
    EXPECT_FALSE(history.isReady());
    // The gate has to open before the results are awaited, or the queued loads could never start
    // and the test would hang.
    gate->release(threads);
    // An empty object is a valid sidecar: the missing rate reads as 30, and the camera data counts
    // as present.
    EXPECT_EQ(runTask(std::move(metadata)).fps(), 30);
    EXPECT_TRUE(runTask(std::move(camera)).has_value());
    EXPECT_TRUE(runTask(std::move(history)).empty());
}

TEST(IsoDateParser, ReadsTheSameFormsInOnePass) {
    struct Case {
        std::string text;
        const char* utc;  // nullptr: refused
    };
    // Offsets are subtracted to reach UTC: 14:05:09+0530 is 08:35:09, and 14:05:09 -05 is
    // 19:05:09. Output has three decimals when whole milliseconds suffice, else six. Refused are a
    // point without digits, a zone without a time, a one-digit minute, an unfinished offset, 60
    // offset minutes and a five-digit year without a sign.
    const std::vector<Case> cases{
        {"2026-03-01T14:05:09Z", "2026-03-01T14:05:09.000Z"},
        {"20260301T140509Z", "2026-03-01T14:05:09.000Z"},
        {"2026-0301T14:05Z", "2026-03-01T14:05:00.000Z"},
        {"202603-01T14Z", "2026-03-01T14:00:00.000Z"},
        {"2026-03-01 14:05:09,5 z", "2026-03-01T14:05:09.500Z"},
        {"+002026-03-01T00:00:00Z", "2026-03-01T00:00:00.000Z"},
        {"-0001-01-01T00:00:00Z", "-000001-01-01T00:00:00.000Z"},
        {"2026-03-01T14:05:09+0530", "2026-03-01T08:35:09.000Z"},
        {"2026-03-01T14:05:09 -05", "2026-03-01T19:05:09.000Z"},
        {"2026-03-01T14:05:09." + std::string(100'000, '9') + "Z", "2026-03-01T14:05:09.999999Z"},
        {"2026-03-01T14:05:09.Z", nullptr},
        {"2026-03-01Z", nullptr},
        {"2026-03-01T14:0Z", nullptr},
        {"2026-03-01T14:05:09+05:", nullptr},
        {"2026-03-01T14:05:09+05:60", nullptr},
        {"99999-01-01T00:00:00Z", nullptr},
        {"2026-03-01T14:05:09." + std::string(100'000, '9') + "x", nullptr},
        {std::string(100'000, '2'), nullptr},
    };
    for (const Case& c : cases) {
        // Some texts are 100,000 characters long; the trace shows only the start.
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto parsed = parseIso8601(c.text);
        if (c.utc == nullptr) {
            EXPECT_FALSE(parsed.has_value());
        } else {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(formatIsoUtc(*parsed), c.utc);
        }
    }
}

TEST_F(HostileFiles, SavesSurviveTextThatIsNotUtf8AndNumbersThatAreNotFinite) {
    const QString file = video + QStringLiteral(".editor.json");
    EditorProjectStore store(video);
    // JSON can hold neither of these values. \xC3 opens a two-byte character that the space after
    // it does not complete, and \xFF occurs in no UTF-8 text. NaN has no JSON form.
    const EditorProjectState project = EditorProjectState::defaults().copyWith(
        {.cursorSize = std::numeric_limits<double>::quiet_NaN(),
         .captionSegments = std::vector{CaptionSegment("c1", 0, 1'000'000, "caf\xC3 \xFF!")}});
    LogCapture logs;
    // An empty message means that the save did not fail: one bad value must not cost the user the
    // rest of the project.
    ASSERT_EQ(failureMessageOf(store.save(project)), "");
    EXPECT_TRUE(logs.any(LogLevel::warning, QStringLiteral("/cursorSize")));
    const QByteArray written = readBytes(file);
    // The key is left out completely, not written as null, so the next load falls back to the
    // default of 2.5 checked below.
    EXPECT_FALSE(written.contains("cursorSize")) << written.constData();

    const EditorProjectState back = runTask(store.load(seconds(1)));
    ASSERT_EQ(back.captions().size(), 1u);
    // Each bad byte becomes one replacement character, and the text around it is kept.
    EXPECT_EQ(back.captions()[0].text(), "caf\uFFFD \uFFFD!");
    EXPECT_EQ(back.cursorSize(), 2.5);
    // The saved project round-trips from here on.
    ASSERT_EQ(failureMessageOf(store.save(back)), "");
    // This comparison works only with the repaired project: NaN is not equal to itself, so the
    // first one could never match what was loaded.
    EXPECT_EQ(runTask(store.load(seconds(1))), back);

    // Cursor samples: the one that cannot be written is left out, with a warning.
    CursorRecording cursor;
    cursor.addPosition(CursorPosition(1, 2, 0));
    cursor.addPosition(CursorPosition(std::numeric_limits<double>::quiet_NaN(), 2, 10));
    cursor.addPosition(CursorPosition(3, std::numeric_limits<double>::infinity(), 15));
    cursor.addPosition(CursorPosition(3, 4, 20));
    const QString cursorPath = CursorRecording::sidecarPathFor(video);
    ASSERT_EQ(failureMessageOf(cursor.saveToFile(cursorPath)), "");
    EXPECT_TRUE(logs.any(LogLevel::warning, QStringLiteral("left out 2 cursor sample(s)")));
    const CursorRecording reloaded = runTask(CursorRecording::loadFromFile(cursorPath));
    // The NaN and the infinite sample are gone, so the fourth one added is now at index 1.
    ASSERT_EQ(reloaded.positions().size(), 2u);
    EXPECT_EQ(reloaded.positions()[1].x(), 3);
    // An unwritable number leaves an array by its element and an object by its key, so the array
    // becomes shorter and its later elements move up.
    EXPECT_EQ(json::dumpText(Json{{"a", Json::array({1.0, NAN, 2.0})}, {"b", INFINITY}, {"c", "\xFF"}}),
              "{\"a\":[1.0,2.0],\"c\":\"\uFFFD\"}");
}

TEST_F(HostileFiles, StaleTemporariesGoOnLoadAndWithTheRecording) {
    const QString file = video + QStringLiteral(".editor.json");
    const QString tmp = file + QStringLiteral(".tmp");
    writeBytes(file, EditorProjectState::defaults().toJson().dump().c_str());

    // A save in progress holds its temporary locked: a load leaves it alone.
    writeBytes(tmp, "half a proj");
    const int fd = ::open(QFile::encodeName(tmp).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the opened file, not to the process. The store's own attempt on the
    // same file therefore conflicts with this one, although both happen in one process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    runTask(EditorProjectStore(video).load(seconds(1)));
    EXPECT_TRUE(QFile::exists(tmp));
    ::close(fd);

    // Left behind by a killed save: the next load removes it, and the project is intact.
    LogCapture logs;
    // Closing the descriptor released the lock, so the temporary now looks like one whose writer
    // has died.
    const EditorProjectState loaded = runTask(EditorProjectStore(video).load(seconds(1)));
    EXPECT_FALSE(QFile::exists(tmp));
    // The half-written text was thrown away, not read: the project comes from the finished file.
    EXPECT_EQ(loaded, EditorProjectState::defaults());
    EXPECT_TRUE(logs.any(LogLevel::info, QStringLiteral("interrupted save")));

    // The same for the cursor sidecar, and a write after a removal still works.
    const QString cursorPath = CursorRecording::sidecarPathFor(video);
    // The leftover is broken JSON and the sidecar itself is an empty list, so the load succeeds
    // only if it reads the right file.
    writeBytes(cursorPath + ".tmp", "[{\"x\":1");
    writeBytes(cursorPath, "[]");
    runTask(CursorRecording::loadFromFile(cursorPath));
    EXPECT_FALSE(QFile::exists(cursorPath + ".tmp"));
    atomicWriteFile(cursorPath, "[]");
    EXPECT_EQ(readBytes(cursorPath), "[]");

    // Deleting the recording takes every companion with it, and nothing else.
    const QStringList paths = recordingSidecarPaths(video);
    // Creates every listed companion, so the check after the deletion cannot pass just because a
    // file was never there.
    for (const QString& path : paths) {
        writeBytes(path, "x");
    }
    // The same ending but another recording's name: a deletion by suffix alone would take it too.
    writeBytes(dir.filePath(QStringLiteral("other.mp4.editor.json.tmp")), "x");
    // Pins names that must be in the list. Without this, a companion missing from the list would
    // be neither created nor looked for, and the test would still pass.
    for (const char* companion : {".meta.json.tmp", ".cursor.json.tmp", ".editor.json.tmp", ".camera.json.tmp",
                                  ".keystrokes.json.tmp", ".thumb.png", ".camera.mov"}) {
        EXPECT_TRUE(paths.contains(video + QLatin1String(companion))) << companion;
    }
    EXPECT_TRUE(deleteRecordingSidecars(video).empty());
    for (const QString& path : paths) {
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    }
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("other.mp4.editor.json.tmp"))));
}

TEST(JsonReadLimits, ATreeMayTakeOnlyAFewTimesItsText) {
    // No allowance: the bound is the factor alone, so that small texts show it.
    json::TreeLimits tree = json::projectTreeLimits;
    tree.allowance = 0;
    // Joins n copies of an item with commas between the opening and closing text. With "0" and
    // 20,000 copies this gives 40,001 bytes, about two bytes of text for each value.
    const auto repeated = [](const char* open, const char* item, int n, const char* close) {
        QByteArray text(open);
        for (int i = 0; i < n; ++i) {
            text += (i == 0 ? "" : ",");
            text += item;
        }
        return text + close;
    };
    // A project as the editor writes it: thousands of clips and captions.
    std::vector<ClipSlice> clips;
    std::vector<CaptionSegment> captions;
    // Clips of 0.9 s that start one second apart, each with its caption, so that the tree has the
    // usual mix of keys, numbers and text.
    for (std::int64_t i = 0; i < 3'000; ++i) {
        clips.emplace_back(Duration(i * 1'000'000), Duration(i * 1'000'000 + 900'000));
        captions.emplace_back("c" + std::to_string(i), i * 1'000'000, i * 1'000'000 + 900'000, "a few words here");
    }
    const EditorProjectState project = EditorProjectState::defaults().copyWith(
        {.timeline = EditorProjectState::defaults().timeline().copyWith({.clips = clips}), .captionSegments = captions});
    struct Case {
        const char* name;
        QByteArray text;
        bool fits;
    };
    // The first three put as many values as possible into little text. The object of 300 keys has
    // 200-byte values, so it is refused for its key count above 256 and not for its ratio. The
    // real project must pass with the allowance at zero, which shows how far normal files are from
    // the bound.
    const std::vector<Case> cases{
        {"empty arrays under an unknown key", repeated("{\"schemaVersion\":13,\"x\":[", "[]", 20'000, "]}"), false},
        {"empty objects", repeated("[", "{}", 20'000, "]"), false},
        {"zeros", repeated("[", "0", 20'000, "]"), false},
        {"an object of 300 keys", "{" + [] {
             QByteArray keys;
             for (int i = 0; i < 300; ++i) keys += (i ? ",\"" : "\"") + QByteArray::number(i) + "\":\"" + QByteArray(200, 'v') + "\"";
             return keys;
         }() + "}", false},
        {"a project of 3,000 clips and captions", QByteArray::fromStdString(json::dumpText(project.toJson())), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fits) {
            EXPECT_NO_THROW(json::parseLimited(view(c.text), json::projectFileLimits, "T", tree));
        } else {
            try {
                json::parseLimited(view(c.text), json::projectFileLimits, "T", tree);
                ADD_FAILURE() << "accepted";
            } catch (const FormatException& e) {
                // The expected message is chosen by how the case name begins, so renaming the "an
                // object" case would change what is expected of it.
                const std::string expected = std::string(c.name).starts_with("an object")
                                                 ? "T: an object holds more than 256 keys"
                                                 : "T: the file holds more values than its size allows";
                EXPECT_EQ(std::string(e.what()), expected);
            }
        }
    }
}

TEST_F(HostileFiles, SampleListsOfMostlyBrokenEntriesAreRefusedNamingTheFirst) {
    const QByteArray sample = R"({"x":1.0,"y":2.0,"timestampMicros":5})";
    const QByteArray event = R"({"timestampMicros":5,"label":"a"})";
    // count entries, every `every`-th of them (counting from 1) unreadable; every 1: all.
    const auto list = [](const QByteArray& good, const QByteArray& bad, int count, int every, bool lines) {
        QByteArray text = lines ? "" : "[";
        for (int i = 1; i <= count; ++i) {
            if (!lines && i > 1) text += ',';
            text += i % every == 0 ? bad : good;
            if (lines) text += '\n';
        }
        return lines ? text : text + "]";
    };
    // All the broken entries come first, so the reader has to decide before it has seen anything
    // good. The last entry has no comma after it, which keeps the list valid JSON.
    const auto brokenThenOne = [](const QByteArray& good, const QByteArray& bad, int broken, bool lines) {
        QByteArray text = lines ? "" : "[";
        for (int i = 0; i < broken; ++i) text += bad + (lines ? "\n" : ",");
        return text + good + (lines ? "\n" : "]");
    };
    struct Case {
        const char* name;
        bool cursor;
        QByteArray text;
        std::size_t kept;     // when accepted
        std::string refusal;  // when refused: part of the message
    };
    // Refusal needs both more than 1,000 broken entries and more than 1 %. One in a hundred of
    // 150,000 is 1,500 broken but exactly 1 %, so 148,500 are kept. One in fifty is 2 %, and the
    // limit falls at the 1,001st broken entry, entry 50,050. Samples are counted from 0, so the
    // 50th is sample 49; events are named by line, from 1.
    const std::vector<Case> cases{
        {"cursor: 1,000 broken, then one", true, brokenThenOne(sample, "{}", 1'000, false), 1, ""},
        {"cursor: 1,001 broken, then one", true, brokenThenOne(sample, "{}", 1'001, false), 0,
         "1001 of the first 1001 samples are unreadable (more than 1000 and more than 1 %); the first: sample 0: "
         "Cursor sample lacks \"x\""},
        {"cursor: one in a hundred broken", true, list(sample, "7", 150'000, 100, false), 148'500, ""},
        {"cursor: one in fifty broken", true, list(sample, "7", 60'000, 50, false), 0,
         "the first: sample 49: Cursor sample is not an object"},
        {"keys: 1,000 broken, then one", false, brokenThenOne(event, "{}", 1'000, true), 1, ""},
        {"keys: 1,001 broken, then one", false, brokenThenOne(event, "{}", 1'001, true), 0,
         "1001 of the first 1001 events are unreadable (more than 1000 and more than 1 %); the first: line 1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path =
            c.cursor ? CursorRecording::sidecarPathFor(video) : KeystrokeRecording::sidecarPathFor(video);
        writeBytes(path, c.text);
        // An empty refusal marks a case that must load; only then does kept have a meaning.
        if (c.refusal.empty()) {
            const std::size_t kept = c.cursor ? runTask(CursorRecording::loadFromFile(path)).positions().size()
                                              : runTask(KeystrokeRecording::loadFromFile(path)).events().size();
            EXPECT_EQ(kept, c.kept);
        } else {
            const std::string failure = c.cursor ? failureMessageOf(CursorRecording::loadFromFile(path))
                                                 : failureMessageOf(KeystrokeRecording::loadFromFile(path));
            EXPECT_TRUE(contains(failure, c.refusal)) << failure;
        }
    }
}

TEST_F(HostileFiles, SavesNeverWriteThroughWhatSitsAtTheTemporaryName) {
    const QString file = video + QStringLiteral(".editor.json");
    const QString tmp = file + QStringLiteral(".tmp");
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    const QString missing = dir.filePath(QStringLiteral("never-made.txt"));
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // The dangerous moment is opening the temporary name for writing: a link there would send the
    // project's text into its target, or create the target if it is missing.
    const std::vector<Case> cases{
        {"a link to another file", [&] { QFile::link(victim, tmp); }},
        {"a link to a missing file", [&] { QFile::link(missing, tmp); }},
        {"a link to a folder", [&] { QFile::link(dir.path(), tmp); }},
        {"a file a killed save left", [&] { writeBytes(tmp, "half a proj"); }},
    };
    const EditorProjectState edited = EditorProjectState::defaults().copyWith({.timelineScale = 2.0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, so damage done in one cannot show up in the next.
        writeBytes(victim, "keep me");
        writeBytes(file, "{}");
        // QFile::link does not replace an existing file, so each case relies on the save before it
        // having left the temporary name free.
        c.plant();
        runTask(EditorProjectStore(video).save(edited));
        // Had the save renamed the planted link into place, the project file itself would now be a
        // link.
        EXPECT_FALSE(QFileInfo(file).isSymLink());
        EXPECT_EQ(runTask(EditorProjectStore(video).load(seconds(1))).timelineScale(), 2.0);
        EXPECT_EQ(readBytes(victim), "keep me");
        EXPECT_FALSE(QFileInfo::exists(missing));
        // exists() follows links and is false for one that points nowhere, so isSymLink() is
        // needed to notice such a link left behind.
        EXPECT_FALSE(QFileInfo(tmp).exists() || QFileInfo(tmp).isSymLink());
    }
}

TEST(AtomicWrite, PrivateFilesAreOwnerOnlyAndOthersKeepTheirMode) {
    QTemporaryDir dir;
    // Keeps only the nine permission bits. A failed stat gives -1, which equals no mode, so a
    // missing file cannot pass.
    const auto modeOf = [](const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    };
    const QString folder = dir.filePath(QStringLiteral("support"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    const QString secret = QDir(folder).filePath(QStringLiteral("queue.json"));
    writeBytes(secret, "old");
    ::chmod(QFile::encodeName(secret).constData(), 0644);
    // File and folder start out readable by others (0644 and 0755), so the strict modes below can
    // only come from this call. It also tightens a folder that existed before.
    atomicWritePrivateFile(secret, "new");
    EXPECT_EQ(readBytes(secret), "new");
    EXPECT_EQ(modeOf(secret), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    // A new private file in a folder not made yet.
    const QString fresh = dir.filePath(QStringLiteral("a/b/crumbs.json"));
    // Neither a nor a/b exists yet; the write has to create them, and the folder that holds the
    // file must be private from the start.
    atomicWritePrivateFile(fresh, "x");
    EXPECT_EQ(modeOf(fresh), 0600);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a/b"))), 0700);

    const QString shared = dir.filePath(QStringLiteral("settings.json"));
    writeBytes(shared, "old");
    ::chmod(QFile::encodeName(shared).constData(), 0640);
    // The ordinary write keeps the mode of the file it replaces. 0640 was chosen for the check
    // because it is neither the private 0600 nor the common 0644.
    atomicWriteFile(shared, "new");
    EXPECT_EQ(modeOf(shared), 0640);
}

}  // namespace
}  // namespace quorvane
