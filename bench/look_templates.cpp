// Start-up loads the look-template library before its first frame. Loading a library of
// 100 user templates (each a full look) should cost at most 1.3 times what parsing the same
// file with the JSON library alone costs: reading, the worker hop, decoding the looks and
// the template fields are the only extra work. After the Google Benchmark runs, the two are
// timed in turns (so that a busy machine slows both alike), in five blocks, and the median of
// the blocks' ratios is printed with their spread.

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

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

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const QString folder = fixture().dir.path();
    QFile f(fixture().dir.filePath("quorvane/look_templates.json"));
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    // Wall time, and the process's CPU time (every thread): on a busy machine the worker
    // hop waits for a core, which the CPU time leaves out.
    const auto cpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    };
    // Five blocks of 30 turns: the ratio of each block's medians, then their median and spread.
    std::vector<double> wallRatios, cpuRatios, loads, parses;
    for (int block = 0; block < 5; ++block) {
        std::vector<double> load, parse, loadCpu, parseCpu;
        for (int i = 0; i < 30; ++i) {
            QElapsedTimer t;
            t.start();
            double c = cpuMs();
            benchmark::DoNotOptimize(Json::parse(bytes.constData(), bytes.constData() + bytes.size()));
            parse.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            parseCpu.push_back(cpuMs() - c);
            t.restart();
            c = cpuMs();
            LookTemplateStore store(folder);
            const vantlo::LookTemplateData data = QCoro::waitFor(store.load());
            benchmark::DoNotOptimize(data);
            load.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            loadCpu.push_back(cpuMs() - c);
        }
        loads.push_back(medianOf(load));
        parses.push_back(medianOf(parse));
        wallRatios.push_back(medianOf(load) / medianOf(parse));
        cpuRatios.push_back(medianOf(loadCpu) / medianOf(parseCpu));
    }
    const auto range = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::make_pair(v.front(), v.back());
    };
    const auto [wl, wh] = range(wallRatios);
    const auto [cl, ch] = range(cpuRatios);
    const double wall = medianOf(wallRatios);
    std::printf("library load %.2f ms, JSON parse alone %.2f ms (medians of 5 blocks of 30 turns)\n", medianOf(loads),
                medianOf(parses));
    std::printf("load / parse: %.2fx wall (%.2f-%.2f), %.2fx CPU (%.2f-%.2f); goal <= 1.3x: %s\n", wall, wl, wh,
                medianOf(cpuRatios), cl, ch, wall <= 1.3 ? "met" : "missed");
    return 0;
}
