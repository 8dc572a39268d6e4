// Opens hostile and damaged files through the program's own loaders, one case per process,
// and prints what each load gave with its time and the process's peak memory. A case that
// crashes shows up in bench/hostile_files.sh as a signal. Run by hand:
//   bench/hostile_files.sh build/bench/bench_hostile_files
// or one case: build/bench/bench_hostile_files <case>   (no argument lists the cases)
#include <qcoro/qcorotask.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/json_write.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/state/recording_history_store.h"

using namespace quorvane;

namespace {

// Gives well-formed JSON of two bytes a level: deepArrays(3) is [[[]]]. At 65,000 levels that is
// only 130,000 bytes, so the strain on a reader comes from the depth and not from the size.
QByteArray deepArrays(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

// Builds the nesting without recursion, at six bytes a level: five to open it and one to close it.
// deepObjects(2) is {"a":{"a":0}}, where the 0 gives the innermost key a value and keeps the text
// well-formed.
QByteArray deepObjects(int levels) {
    QByteArray text;
    text.reserve(levels * 6);
    for (int i = 0; i < levels; ++i) {
        text += "{\"a\":";
    }
    text += "0";
    text += QByteArray(levels, '}');
    return text;
}

// The arrays are opened and not one is closed, so the text ends in the middle of a value. A parser
// learns that only at the last byte, when it is already as many levels deep as the text is long.
QByteArray unbalanced(qsizetype bytes) { return QByteArray(bytes, '['); }

// The JSON itself is plain and valid; what is extreme is the date under the given key, with that
// many sevens after the seconds. Three digits would give 2026-03-01T14:05:09.777Z, so the work
// falls on whatever parses the date.
QByteArray longFraction(const char* key, int digits) {
    return QByteArray("{\"videoPath\":\"/v/a.mp4\",\"") + key + "\":\"2026-03-01T14:05:09." + QByteArray(digits, '7') +
           "Z\"}";
}

// Runs a task to completion on this thread's event loop, catching what it throws.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::string& result) {
    // The co_await must stand inside the try, because a failed task throws its exception at that
    // point and not where the task was created. The awaited value is dropped; only success or the
    // message is kept.
    try {
        co_await std::move(task);
        result = "ok";
    } catch (const std::exception& e) {
        result = std::string("error: ") + e.what();
    }
}

// Turns any loader's task into a line of text, "ok" or "error: ..." with the exception's message.
// capture writes into result by reference, so this frame has to stay alive until the task ends,
// which waitFor sees to by blocking.
template <typename T>
std::string run(QCoro::Task<T> task) {
    std::string result;
    QCoro::waitFor(capture(std::move(task), result));
    return result;
}

// The file closes when f goes out of scope, which flushes its buffer before a loader opens the
// same path.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// A case has two stages so that main can measure between them. The function that prepare returns
// runs after prepare has ended, so it must hold its paths by value and not by reference.
struct Case {
    // Prepares files in dir and returns the load to time.
    std::function<std::function<std::string()>(const QString& dir)> prepare;
};

// A text of 150 bytes passes unchanged; one of 151 becomes its first 150 and three dots. This
// keeps a long error message from flooding the printed row.
std::string shortened(std::string s) { return s.size() > 150 ? s.substr(0, 150) + "..." : s; }

// Each call of the returned function makes a store of its own. The case that saves first therefore
// loads through a different store object from the one it saved with.
std::function<std::string()> projectLoad(const QString& video) {
    return [video] {
        EditorProjectStore store(video);
        std::string outcome;
        // The store and the string are passed as parameters and not captured: a coroutine frame
        // keeps its parameters, while captures live in the lambda object, which would have to
        // outlive the coroutine. The clip count goes into the outcome so that the row shows what
        // was loaded, not just that the load returned.
        QCoro::waitFor([](EditorProjectStore& s, std::string& out) -> QCoro::Task<void> {
            const EditorProjectState p = co_await s.load(seconds(5));
            out = "ok, " + std::to_string(p.timeline().clips().size()) + " clip(s)";
        }(store, outcome));
        return outcome;
    };
}

// Building the map is cheap, since an entry holds only functions. These outlive this call, so the
// helpers and limits below are captured by value. The map sorts its keys, so main lists the cases
// in alphabetical order.
std::map<std::string, Case> cases() {
    std::map<std::string, Case> all;
    // Each file is made only when its case runs, so that the peak memory is the load's.
    using Maker = std::function<QByteArray()>;
    // Makes a case for the project loader out of a function that makes bytes. Only the
    // .editor.json beside the video's path is written; the video itself does not exist in these
    // cases.
    const auto projectFile = [](Maker bytes) {
        return Case{[bytes](const QString& dir) {
            const QString video = dir + "/v.mp4";
            // The text is a temporary that is freed once written, so the load does not run with a
            // second copy of the file held by the bench.
            write(video + ".editor.json", bytes());
            return projectLoad(video);
        }};
    };
    // A reader that calls itself once for each level would need 65,000 nested calls here, and half
    // a million in the next case.
    all["project-deep-arrays"] = projectFile([] { return QByteArray(deepArrays(65'000)); });
    all["project-deep-arrays-500k"] = projectFile([] { return QByteArray(deepArrays(500'000)); });
    // Here the deep array is the value of a key inside an object with a schemaVersion, so the top
    // level looks like a project and the depth is met only further in.
    all["project-deep-legacy-500k"] =
        projectFile([] { return QByteArray("{\"schemaVersion\":6,\"x\":" + deepArrays(500'000) + "}"); });
    all["project-deep-objects"] =
        projectFile([] { return QByteArray("{\"schemaVersion\":13,\"x\":" + deepObjects(65'000) + "}"); });
    all["project-deep-legacy"] =
        projectFile([] { return QByteArray("{\"schemaVersion\":6,\"x\":" + deepArrays(65'000) + "}"); });
    all["project-unbalanced-8MB"] = projectFile([] { return QByteArray(unbalanced(8 << 20)); });
    all["project-unbalanced-50MB"] = projectFile([] { return QByteArray(unbalanced(50 << 20)); });
    // The key is present but its value is null, which a reader can treat differently from a
    // missing key or an object.
    all["project-timeline-null"] = projectFile([] { return QByteArray(R"({"schemaVersion":7,"timeline":null})"); });

    // These loads go through run, so an exception from the loader becomes an "error: ..." outcome
    // and does not end the process.
    const auto cursorFile = [](Maker bytes) {
        return Case{[bytes](const QString& dir) {
            const QString path = dir + "/v.mp4.cursor.json";
            write(path, bytes());
            return std::function<std::string()>([path] { return run(CursorRecording::loadFromFile(path)); });
        }};
    };
    all["cursor-deep-arrays"] = cursorFile([] { return QByteArray(deepArrays(65'000)); });
    all["cursor-unbalanced-50MB"] = cursorFile([] { return QByteArray(unbalanced(50 << 20)); });
    // One entry with a null x stands between two sound ones, so the outcome tells whether a single
    // bad sample fails the whole file. The last timestamp is a whole number written with a decimal
    // point, 109000.0.
    all["cursor-one-bad-sample"] = cursorFile([] {
        return QByteArray(R"([{"x":1.0,"y":2.0,"timestampMicros":0},{"x":null,"y":2.0,"timestampMicros":5},)"
                          R"({"x":3.0,"y":4.0,"timestampMicros":109000.0}])");
    });
    all["cursor-nan-save-load"] = Case{[](const QString& dir) {
        const QString path = dir + "/v.mp4.cursor.json";
        // Nothing is written while preparing: the save is part of the timed function, so the time
        // covers both directions. main measures the directory before that, finds 0 bytes and
        // prints a ratio of 0.00.
        return std::function<std::string()>([path] {
            CursorRecording r;
            r.addPosition(CursorPosition(1, 2, 0));
            // JSON has no way to write NaN as a number, so the load that follows meets whatever
            // the writer put in its place, between two finite samples.
            r.addPosition(CursorPosition(std::numeric_limits<double>::quiet_NaN(), 2, 10));
            r.addPosition(CursorPosition(3, 4, 20));
            // The save stands in a statement of its own because the operands of the string + below
            // may be evaluated in either order, and the load needs the finished file.
            const std::string saved = run(r.saveToFile(path));
            return "save " + saved + ", load " + run(CursorRecording::loadFromFile(path));
        });
    }};

    const auto keystrokeFile = [](Maker bytes) {
        return Case{[bytes](const QString& dir) {
            const QString path = dir + "/v.mp4.keystrokes.json";
            write(path, bytes());
            return std::function<std::string()>([path] { return run(KeystrokeRecording::loadFromFile(path)); });
        }};
    };
    all["keystroke-deep-arrays"] = keystrokeFile([] { return QByteArray(deepArrays(65'000)); });
    all["keystroke-unbalanced-50MB"] = keystrokeFile([] { return QByteArray(unbalanced(50 << 20)); });

    // Puts the same bytes behind two loaders, at the paths the two classes give for the video.
    // Both loads fall into one measurement: the time is their sum, and the file size is the total
    // of what was written.
    const auto metaFiles = [](Maker bytes) {
        return Case{[bytes](const QString& dir) {
            const QString video = dir + "/v.mp4";
            write(RecordingMetadata::sidecarPath(video), bytes());
            write(CameraSidecarMeta::sidecarPath(video), bytes());
            return std::function<std::string()>([video] {
                return "metadata " + run(RecordingMetadata::loadForVideo(video)) + "; camera " +
                       run(CameraSidecarMeta::loadForVideo(video));
            });
        }};
    };
    all["meta-camera-deep-objects"] = metaFiles([] { return QByteArray(deepObjects(65'000)); });
    all["meta-camera-unbalanced-8MB"] = metaFiles([] { return QByteArray(unbalanced(8 << 20)); });
    all["meta-long-date-fraction"] = metaFiles([] { return QByteArray(longFraction("recordedAt", 100'000)); });

    const auto history = [](Maker bytes) {
        return Case{[bytes](const QString& dir) {
            // The block ends the QSettings object's life before the case goes on. Its destructor
            // writes pending values out, so the ini file is there when main takes its size and
            // when the load opens it.
            const QString ini = dir + "/prefs.ini";
            {
                QSettings s(ini, QSettings::IniFormat);
                s.setValue("recording_history", QString::fromUtf8(bytes()));
            }
            return std::function<std::string()>([ini] {
                // The store gets a function that opens settings, not an open object. The path is
                // copied into both lambdas, so neither depends on a local of prepare.
                RecordingHistoryStore store([ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); });
                std::string outcome;
                QCoro::waitFor([](RecordingHistoryStore& s, std::string& out) -> QCoro::Task<void> {
                    const auto list = co_await s.load();
                    out = "ok, " + std::to_string(list.size()) + " entr(y/ies)";
                }(store, outcome));
                return outcome;
            });
        }};
    };
    all["history-deep-arrays"] = history([] { return QByteArray(deepArrays(65'000)); });
    all["history-unbalanced-8MB"] = history([] { return QByteArray(unbalanced(8 << 20)); });
    // The brackets make the object a list with one entry, so the long date sits inside an
    // otherwise ordinary history.
    all["history-long-date-fraction"] =
        history([] { return QByteArray("[" + longFraction("recordedAt", 100'000) + "]"); });

    // Files as large as their readers accept, hostile and real, to time and weigh against
    // each other: a real hour of cursor samples is the reference.
    const auto repeatedTo = [](QByteArray head, const QByteArray& item, char separator, qsizetype bytes,
                               const QByteArray& tail) {
        // head is a copy owned by this function and doubles as the output buffer. Reserving once
        // avoids growing it step by step, which would copy hundreds of megabytes over and over.
        head.reserve(bytes + tail.size() + item.size());
        bool first = true;
        // The 1 counts a separator for each item, even the first, so the result stays within bytes
        // as long as head and tail fit. With "[", "{}", a comma, 10 and "]" the buffer grows to 3,
        // 6 and 9 bytes, then stops, and the tail makes it exactly 10: [{},{},{}].
        while (head.size() + item.size() + 1 + tail.size() <= bytes) {
            // A separator of 0 means none, for items that bring their own line break.
            if (!first && separator != 0) head += separator;
            head += item;
            first = false;
        }
        return head + tail;
    };
    // Each limit stays 1,024 bytes below a round size; this one is 67,107,840 bytes. The files
    // made from them come close to the round size without reaching it.
    constexpr qsizetype projectMax = (qsizetype{64} << 20) - 1024;
    constexpr qsizetype cursorMax = (qsizetype{256} << 20) - 1024;
    constexpr qsizetype keystrokeMax = (qsizetype{64} << 20) - 1024;
    // Samples as the capture writes them: 120 a second, moving, now and then clicked.
    // count samples, or as many as fit in maxBytes.
    const auto cursorSamples = [](std::size_t count, int brokenEvery, qsizetype maxBytes = 0) {
        std::string text = "[";
        // With a byte limit the limit itself is reserved, because count is then the largest size_t
        // and count * 100 would wrap round. Without one, 100 bytes a sample are set aside, 43.2 MB
        // for the hour of 432,000 samples.
        text.reserve(maxBytes > 0 ? std::size_t(maxBytes) : count * 100);
        // The check comes before a sample is added, so 200 bytes are kept free for one more comma,
        // sample and the closing bracket.
        for (std::size_t i = 0; i < count && (maxBytes == 0 || qsizetype(text.size()) < maxBytes - 200); ++i) {
            if (i > 0) text += ',';
            // With brokenEvery at 100, the entries at index 99, 199 and so on become a bare 7. The
            // comma is already written, so the text stays valid JSON and only the entry has the
            // wrong type. Zero turns this off.
            if (brokenEvery > 0 && (i + 1) % std::size_t(brokenEvery) == 0) {
                text += "7";
                continue;
            }
            // Time in seconds at 120 samples a second, so i = 240 gives 2.0. The sine and cosine
            // keep x between 260 and about 1661 and y between 140 and about 943; the small added
            // terms vary the digits, so that the numbers are not short and round.
            const double t = double(i) / 120.0;
            const CursorPosition p(960.0 + 700.0 * std::sin(t * 0.7) + 0.123456 * double(i % 7),
                                   540.0 + 400.0 * std::cos(t * 0.5) + 0.654321 * double(i % 5),
                                   std::int64_t(i) * 8333, i % 240 < 12);
            text += p.toJson().dump();
        }
        text += "]";
        return QByteArray::fromStdString(text);
    };
    // A count the loop cannot reach in practice. Use it only together with a maxBytes above zero,
    // which is then what ends the loop.
    constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    all["cursor-real-hour"] = cursorFile([=] { return cursorSamples(120 * 3600, 0); });
    all["cursor-real-at-limit"] = cursorFile([=] { return cursorSamples(unbounded, 0, cursorMax); });
    // Cut short near its end, as by a full disk: the text is not JSON, and the error names the
    // place in the whole file, which takes the general reader over the whole text.
    all["cursor-real-at-limit-cut-short"] =
        cursorFile([=] { return cursorSamples(unbounded, 0, cursorMax).chopped(40); });
    // Broken between two entries near its end: the scanner hands the text back to the general reader.
    all["cursor-real-at-limit-missing-comma-near-end"] = cursorFile([=] {
        QByteArray text = cursorSamples(unbounded, 0, cursorMax);
        // Searches backwards from 1,000 bytes before the end, so nearly all of the text is sound
        // before the break. The index found is that of the closing brace, which puts the comma at
        // the next position.
        const qsizetype at = text.lastIndexOf("},{", text.size() - 1000);
        if (at > 0) text.remove(at + 1, 1);
        return text;
    });
    all["cursor-1-in-100-broken-at-limit"] = cursorFile([=] { return cursorSamples(unbounded, 100, cursorMax); });
    // An entry and its comma take three bytes, which makes about 87 million entries: tiny in the
    // file, but each an object for a reader that builds them.
    all["cursor-empty-objects-249MB"] =
        cursorFile([=] { return repeatedTo("[", "{}", ',', qsizetype{249} << 20, "]"); });
    all["cursor-empty-objects-at-limit"] = cursorFile([=] { return repeatedTo("[", "{}", ',', cursorMax, "]"); });
    all["cursor-numbers-at-limit"] = cursorFile([=] { return repeatedTo("[", "7", ',', cursorMax, "]"); });

    // One JSON value to a line, with no enclosing array: the line break is part of the item, so
    // head, tail and separator stay empty.
    all["keystroke-empty-objects-at-limit"] =
        keystrokeFile([=] { return repeatedTo("", "{}\n", 0, keystrokeMax, ""); });
    all["keystroke-real-at-limit"] = keystrokeFile(
        [=] { return repeatedTo("", R"({"timestampMicros":123456789,"label":"\u2318\u21e7S"})" "\n", 0, keystrokeMax, ""); });

    // Fills an array under "x" up to the project limit, so nearly all of the bytes belong to that
    // one key. The item decides what is stressed: many tiny values, or fewer long strings.
    const auto unknownKey = [=](const char* schema, const QByteArray& item) {
        return repeatedTo("{\"schemaVersion\":" + QByteArray(schema) + ",\"x\":[", item, ',', projectMax, "]}");
    };
    all["project-unknown-empty-arrays-63MB"] = projectFile([=] { return unknownKey("13", "[]"); });
    all["project-legacy-unknown-empty-arrays-63MB"] = projectFile([=] { return unknownKey("6", "[]"); });
    all["project-unknown-zeros-63MB"] = projectFile([=] { return unknownKey("13", "0"); });
    all["project-unknown-empty-strings-63MB"] = projectFile([=] { return unknownKey("13", "\"\""); });
    all["project-unknown-long-strings-63MB"] =
        projectFile([=] { return unknownKey("13", "\"" + QByteArray(1000, 's') + "\""); });
    all["project-empty-clips-63MB"] = projectFile([=] {
        return repeatedTo("{\"schemaVersion\":13,\"timeline\":{\"clips\":[", "{}", ',', projectMax, "]}}");
    });
    all["project-many-keys-63MB"] = projectFile([=] {
        QByteArray text = "{\"schemaVersion\":13,\"x\":{";
        text.reserve(projectMax);
        // The counter in base 36 gives short keys that do not repeat: 35 is "z" and 36 is "10".
        // The 32 bytes kept back hold the last key and the two closing braces.
        for (int i = 0; text.size() < projectMax - 32; ++i) {
            text += (i ? ",\"" : "\"") + QByteArray::number(i, 36) + "\":0";
        }
        return text + "}}";
    });
    // Clips start one second apart and last 0.9 s, each with a caption over the same span; clip 1
    // runs from 1,000,000 to 1,900,000 microseconds. The text comes from the program's own toJson,
    // so it has the form that a save would give.
    all["project-real-clips-63MB"] = projectFile([=] {
        std::vector<ClipSlice> clips;
        std::vector<CaptionSegment> captions;
        // About 350 bytes of text a clip and its caption.
        for (int i = 0; i < 180'000; ++i) {
            clips.emplace_back(Duration(std::int64_t(i) * 1'000'000), Duration(std::int64_t(i) * 1'000'000 + 900'000));
            captions.emplace_back("c" + std::to_string(i), std::int64_t(i) * 1'000'000,
                                  std::int64_t(i) * 1'000'000 + 900'000, "some words said here");
        }
        const EditorProjectState p = EditorProjectState::defaults().copyWith(
            {.timeline = EditorProjectState::defaults().timeline().copyWith({.clips = clips}),
             .captionSegments = captions});
        return QByteArray::fromStdString(json::dumpText(p.toJson()));
    });

    all["project-save-bad-utf8"] = Case{[](const QString& dir) {
        const QString video = dir + "/v.mp4";
        return std::function<std::string()>([video] {
            // The caption's text is not valid UTF-8: \xC3 opens a two-byte character but a space
            // follows it, and \xFF cannot occur in UTF-8 at all.
            const EditorProjectState p = EditorProjectState::defaults().copyWith(
                {.captionSegments = std::vector{CaptionSegment("c1", 0, 1'000'000, "caf\xC3 \xFF")}});
            EditorProjectStore store(video);
            // Save and reload both fall into the timed part, and the file does not exist before
            // it, so here too the printed file size is 0.
            const std::string saved = run(store.save(p));
            return "save " + saved + ", then " + projectLoad(video)();
        });
    }};
    return all;
}

// The highest resident size since the process started, in kilobytes on Linux. It includes making
// the file, so main uses it only when the peak could not be reset.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The process's resident and peak resident memory now (VmRSS, VmHWM), in kilobytes.
std::pair<long, long> residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    // Both values stay at -1 if the file cannot be opened or lacks the line.
    long rss = -1;
    long hwm = -1;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            // Skips the six bytes of the label, trims the padding and takes the first word, so
            // "VmRSS:    12345 kB" gives 12345.
            if (line.startsWith("VmRSS:")) rss = line.mid(6).trimmed().split(' ').first().toLong();
            if (line.startsWith("VmHWM:")) hwm = line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return {rss, hwm};
}

// Starts the peak anew, so that what the file's making took is not counted (Linux 4.0+).
bool resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // QFile buffers the byte, so it reaches the kernel when clear is closed at the end of this
    // function, before main reads its starting value. False sends main to the getrusage figures
    // instead.
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

qint64 sizeOfFilesIn(const QString& dir) {
    qint64 total = 0;
    for (const QFileInfo& f : QDir(dir).entryInfoList(QDir::Files)) total += f.size();
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // The application object has to exist before a load runs, since waitFor drives an event loop.
    QCoreApplication app(argc, argv);
    const auto all = cases();
    if (argc < 2) {
        for (const auto& [name, c] : all) {
            std::printf("%s\n", name.c_str());
        }
        return 0;
    }
    const auto it = all.find(argv[1]);
    if (it == all.end()) {
        std::fprintf(stderr, "unknown case %s\n", argv[1]);
        return 2;
    }
    QTemporaryDir dir;
    // The files are made before the peak is reset and the clocks are read, so none of that work
    // counts towards the load.
    const auto load = it->second.prepare(dir.path());
    const qint64 fileBytes = sizeOfFilesIn(dir.path());
    const bool fresh = resetPeak();
    // After a reset the peak starts from the current resident size, so that is the base. Otherwise
    // the base is the old peak, and only memory beyond it shows as added.
    const long before = fresh ? residentKilobytes().first : peakKilobytes();
    // Processor time besides the wall clock: on a busy machine the load waits for a
    // processor, and only the former says what the load itself costs. User and system parts
    // apart: the system part is mostly the file's read and the memory the load touches.
    const auto cpuSeconds = [](bool system) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const timeval& t = system ? usage.ru_stime : usage.ru_utime;
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    const double userBefore = cpuSeconds(false);
    const double systemBefore = cpuSeconds(true);
    QElapsedTimer timer;
    timer.start();
    // Nothing but the load may stand between the two readings of the clocks; the text is formatted
    // afterwards.
    const std::string outcome = load();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const double userMs = (cpuSeconds(false) - userBefore) * 1000.0;
    const double systemMs = (cpuSeconds(true) - systemBefore) * 1000.0;
    const double cpuMs = userMs + systemMs;
    // Must come from the same source as before, or the difference would compare two unlike
    // figures.
    const long peak = fresh ? residentKilobytes().second : peakKilobytes();
    // What the load added to the process at its peak, against the size of the file it read.
    const double added = double(peak - before) * 1024.0;
    std::printf("%-40s %9.1f ms (processor %9.1f ms = user %.1f + system %.1f)  file %7.1f MB  peak %7.1f MB (+%.1f MB, "
                "%.2fx the file)  %s\n",
                argv[1], ms, cpuMs, userMs, systemMs, double(fileBytes) / 1048576.0, peak / 1024.0, added / 1048576.0,
                fileBytes > 0 ? added / double(fileBytes) : 0.0, shortened(outcome).c_str());
    return 0;
}
