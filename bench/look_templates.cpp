// Start-up loads the look-template library before its first frame. Loading a library of
// 100 user templates (each a full look) should cost at most 1.3 times what reading the same
// file with the JSON library alone costs: the worker hop, decoding the looks and the template
// fields are the only extra work. After the Google Benchmark runs, the two are timed in pairs
// of turns (so that a busy machine slows both alike), and the median of the pairs' ratios is
// printed with its quartiles, for wall and CPU time.

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include "bench/bench_clock.h"

#include "quorvane_engine/models/look_template.h"
#include "vantlo/state/look_template_store.h"
#include "vantlo/state/store_file.h"

namespace {

using quorvane::EditorLook;
using quorvane::Json;
using vantlo::LookTemplate;
using vantlo::LookTemplateStore;

constexpr int templateCount = 100;

// 100 looks that differ from one another and from the defaults.
std::vector<LookTemplate> library() {
    std::vector<LookTemplate> templates;
    const auto builtins = vantlo::builtinLookTemplates();
    for (int i = 0; i < templateCount; ++i) {
        Json look = builtins[static_cast<std::size_t>(i % 3)].look().toJson();
        look["cursorSize"] = 1.0 + i / 100.0;
        look["motionBlur"] = (i % 10) / 10.0;
        char id[17];
        std::snprintf(id, sizeof id, "%016x", i * 7919 + 1);
        templates.emplace_back(id, "Look " + std::to_string(i), false, EditorLook::fromJson(look),
                               quorvane::nowTimestamp());
    }
    return templates;
}

struct Fixture {
    QTemporaryDir dir;
    std::vector<Json> looks;

    Fixture() {
        const auto templates = library();
        vantlo::store_file::replaceFile(dir.filePath("quorvane/look_templates.json"),
                                        LookTemplateStore::encode(templates, templates.front().id()));
        for (const auto& t : templates) {
            looks.push_back(t.look().toJson());
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_DecodeLooksOnly(benchmark::State& state) {
    const auto& looks = fixture().looks;
    for (auto _ : state) {
        for (const Json& look : looks) {
            benchmark::DoNotOptimize(EditorLook::fromJson(look));
        }
    }
}
BENCHMARK(BM_DecodeLooksOnly)->Unit(benchmark::kMillisecond);

void BM_LoadLibrary(benchmark::State& state) {
    const QString folder = fixture().dir.path();
    for (auto _ : state) {
        LookTemplateStore store(folder);
        const vantlo::LookTemplateData data = QCoro::waitFor(store.load());
        if (data.templates.size() != templateCount) {
            state.SkipWithError("the library did not load");
        }
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond);

// The share of the load that is JSON parsing of the file's text alone.
void BM_ParseFileOnly(benchmark::State& state) {
    QFile f(fixture().dir.filePath("quorvane/look_templates.json"));
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    state.counters["bytes"] = static_cast<double>(bytes.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Json::parse(bytes.constData(), bytes.constData() + bytes.size()));
    }
}
BENCHMARK(BM_ParseFileOnly)->Unit(benchmark::kMillisecond);

struct Spread {
    double median = 0;
    double low = 0;   // first quartile
    double high = 0;  // third quartile
};

Spread quartiles(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() / 4], v[v.size() * 3 / 4]};
}


// The reference: the file read and parsed with the JSON library alone.
Json readWithJsonAlone(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const QString folder = fixture().dir.path();
    const QString path = fixture().dir.filePath("quorvane/look_templates.json");
    // Pairs of turns, each pair in the other order (ABBA), so that drift and a neighbour's
    // burst fall on both alike; each pair gives one ratio, and the ratios' median and
    // quartiles are printed. Wall time, and CPU time: the parse's own thread, the load's
    // whole process (its reading runs on a worker, whose waiting for a core is no CPU).
    constexpr int pairs = 400;
    std::vector<double> load, parse, wallRatio, cpuRatio;
    const double loadBefore = oneMinuteLoad();
    for (int i = 0; i < 20; ++i) {  // warm the file cache and the worker pool
        benchmark::DoNotOptimize(readWithJsonAlone(path));
        LookTemplateStore store(folder);
        benchmark::DoNotOptimize(QCoro::waitFor(store.load()));
    }
    for (int i = 0; i < pairs; ++i) {
        double pw = 0, pc = 0, lw = 0, lc = 0;
        const auto timeParse = [&] {
            QElapsedTimer t;
            t.start();
            const double c = threadCpuMs();
            benchmark::DoNotOptimize(readWithJsonAlone(path));
            pc = threadCpuMs() - c;
            pw = static_cast<double>(t.nsecsElapsed()) / 1e6;
        };
        const auto timeLoad = [&] {
            QElapsedTimer t;
            t.start();
            const double c = processCpuMs();
            LookTemplateStore store(folder);
            const vantlo::LookTemplateData data = QCoro::waitFor(store.load());
            benchmark::DoNotOptimize(data);
            lc = processCpuMs() - c;
            lw = static_cast<double>(t.nsecsElapsed()) / 1e6;
            if (data.templates.size() != templateCount) {
                std::fprintf(stderr, "the library did not load\n");
                std::exit(1);
            }
        };
        if (i % 2 == 0) {
            timeParse();
            timeLoad();
        } else {
            timeLoad();
            timeParse();
        }
        load.push_back(lw);
        parse.push_back(pw);
        wallRatio.push_back(lw / pw);
        cpuRatio.push_back(lc / pc);
    }
    const Spread l = quartiles(load), p = quartiles(parse), w = quartiles(wallRatio), c = quartiles(cpuRatio);
    std::printf("\n%d pairs of turns, load average %.1f before, %.1f after\n", pairs, loadBefore, oneMinuteLoad());
    std::printf("library load %.3f ms (%.3f-%.3f), file read and parsed alone %.3f ms (%.3f-%.3f); median (quartiles)\n",
                l.median, l.low, l.high, p.median, p.low, p.high);
    std::printf("load / JSON alone: %.2fx wall (%.2f-%.2f), %.2fx CPU (%.2f-%.2f); goal <= 1.3x: %s\n", w.median, w.low,
                w.high, c.median, c.low, c.high, w.median <= 1.3 && c.median <= 1.3 ? "met" : "missed");
    return 0;
}
