// Opens hostile and damaged files through the program's own loaders, one case per process,
// and prints what each load gave with its time and the process's peak memory. A case that
// crashes shows up in bench/hostile_files.sh as a signal. Run by hand:
//   bench/hostile_files.sh build/bench/bench_hostile_files
// or one case: build/bench/bench_hostile_files <case>   (no argument lists the cases)
#include <qcoro/qcorotask.h>
#include <sys/resource.h>

#include <QCoreApplication>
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
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/state/recording_history_store.h"

using namespace quorvane;

namespace {

QByteArray deepArrays(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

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

QByteArray unbalanced(qsizetype bytes) { return QByteArray(bytes, '['); }

QByteArray longFraction(const char* key, int digits) {
    return QByteArray("{\"videoPath\":\"/v/a.mp4\",\"") + key + "\":\"2026-03-01T14:05:09." + QByteArray(digits, '7') +
           "Z\"}";
}

// Runs a task to completion on this thread's event loop, catching what it throws.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::string& result) {
    try {
        co_await std::move(task);
        result = "ok";
    } catch (const std::exception& e) {
        result = std::string("error: ") + e.what();
    }
}

template <typename T>
std::string run(QCoro::Task<T> task) {
    std::string result;
    QCoro::waitFor(capture(std::move(task), result));
    return result;
}

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

struct Case {
    // Prepares files in dir and returns the load to time.
    std::function<std::function<std::string()>(const QString& dir)> prepare;
};

std::string shortened(std::string s) { return s.size() > 150 ? s.substr(0, 150) + "..." : s; }

std::function<std::string()> projectLoad(const QString& video) {
    return [video] {
        EditorProjectStore store(video);
        std::string outcome;
        QCoro::waitFor([](EditorProjectStore& s, std::string& out) -> QCoro::Task<void> {
            const EditorProjectState p = co_await s.load(seconds(5));
            out = "ok, " + std::to_string(p.timeline().clips().size()) + " clip(s)";
        }(store, outcome));
        return outcome;
    };
}

std::map<std::string, Case> cases() {
    std::map<std::string, Case> all;
    // Each file is made only when its case runs, so that the peak memory is the load's.
    using Maker = std::function<QByteArray()>;
    const auto projectFile = [](Maker bytes) {
        return Case{[bytes](const QString& dir) {
            const QString video = dir + "/v.mp4";
            write(video + ".editor.json", bytes());
            return projectLoad(video);
        }};
    };
    all["project-deep-arrays"] = projectFile([] { return QByteArray(deepArrays(65'000)); });
    all["project-deep-arrays-500k"] = projectFile([] { return QByteArray(deepArrays(500'000)); });
    all["project-deep-legacy-500k"] =
        projectFile([] { return QByteArray("{\"schemaVersion\":6,\"x\":" + deepArrays(500'000) + "}"); });
    all["project-deep-objects"] =
        projectFile([] { return QByteArray("{\"schemaVersion\":13,\"x\":" + deepObjects(65'000) + "}"); });
    all["project-deep-legacy"] =
        projectFile([] { return QByteArray("{\"schemaVersion\":6,\"x\":" + deepArrays(65'000) + "}"); });
    all["project-unbalanced-8MB"] = projectFile([] { return QByteArray(unbalanced(8 << 20)); });
    all["project-unbalanced-50MB"] = projectFile([] { return QByteArray(unbalanced(50 << 20)); });
    all["project-timeline-null"] = projectFile([] { return QByteArray(R"({"schemaVersion":7,"timeline":null})"); });

    const auto cursorFile = [](Maker bytes) {
        return Case{[bytes](const QString& dir) {
            const QString path = dir + "/v.mp4.cursor.json";
            write(path, bytes());
            return std::function<std::string()>([path] { return run(CursorRecording::loadFromFile(path)); });
        }};
    };
    all["cursor-deep-arrays"] = cursorFile([] { return QByteArray(deepArrays(65'000)); });
    all["cursor-unbalanced-50MB"] = cursorFile([] { return QByteArray(unbalanced(50 << 20)); });
    all["cursor-one-bad-sample"] = cursorFile([] {
        return QByteArray(R"([{"x":1.0,"y":2.0,"timestampMicros":0},{"x":null,"y":2.0,"timestampMicros":5},)"
                          R"({"x":3.0,"y":4.0,"timestampMicros":109000.0}])");
    });
    all["cursor-nan-save-load"] = Case{[](const QString& dir) {
        const QString path = dir + "/v.mp4.cursor.json";
        return std::function<std::string()>([path] {
            CursorRecording r;
            r.addPosition(CursorPosition(1, 2, 0));
            r.addPosition(CursorPosition(std::numeric_limits<double>::quiet_NaN(), 2, 10));
            r.addPosition(CursorPosition(3, 4, 20));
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
            const QString ini = dir + "/prefs.ini";
            {
                QSettings s(ini, QSettings::IniFormat);
                s.setValue("recording_history", QString::fromUtf8(bytes()));
            }
            return std::function<std::string()>([ini] {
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
    all["history-long-date-fraction"] =
        history([] { return QByteArray("[" + longFraction("recordedAt", 100'000) + "]"); });

    all["project-save-bad-utf8"] = Case{[](const QString& dir) {
        const QString video = dir + "/v.mp4";
        return std::function<std::string()>([video] {
            const EditorProjectState p = EditorProjectState::defaults().copyWith(
                {.captionSegments = std::vector{CaptionSegment("c1", 0, 1'000'000, "caf\xC3 \xFF")}});
            EditorProjectStore store(video);
            const std::string saved = run(store.save(p));
            return "save " + saved + ", then " + projectLoad(video)();
        });
    }};
    return all;
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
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
    const auto load = it->second.prepare(dir.path());
    const long before = peakKilobytes();
    QElapsedTimer timer;
    timer.start();
    const std::string outcome = load();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    std::printf("%-28s %9.1f ms  peak %7.1f MB (%.1f MB before the load)  %s\n", argv[1], ms, peakKilobytes() / 1024.0,
                before / 1024.0, shortened(outcome).c_str());
    return 0;
}
