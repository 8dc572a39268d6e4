// What the read limits cost on real files: a 1 MB project and the cursor sidecar of a
// one-hour recording at 120 samples a second, each read through its limited reader and
// parsed by plain nlohmann without limits, in the same run. Goal: limited / plain <= 1.1
// (compare BM_ProjectParseLimited with BM_ProjectParsePlain, BM_CursorSidecarLimited with
// BM_CursorSidecarPlain).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <string_view>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/json_write.h"

using namespace quorvane;

namespace {

// About 1 MB: a long recording's edit with many zooms and a full caption track.
const std::string& projectText() {
    static const std::string text = [] {
        std::vector<ZoomRegion> zooms;
        for (int i = 0; i < 1500; ++i) {
            zooms.push_back(ZoomRegion::fromJson(Json{
                {"rect", {{"left", 10.0 * (i % 50)}, {"top", 7.0 * (i % 30)}, {"width", 960.0}, {"height", 540.0}}},
                {"startTimeMicros", std::int64_t{i} * 4'000'000},
                {"durationMicros", 2'500'000},
                {"zoomLevel", 1.5 + 0.01 * (i % 50)}}));
        }
        std::vector<CaptionSegment> captions;
        for (int i = 0; i < 2500; ++i) {
            captions.emplace_back("caption-" + std::to_string(i), std::int64_t{i} * 2'400'000,
                                  std::int64_t{i} * 2'400'000 + 2'000'000,
                                  "So here we open the settings panel and pick the export preset we made earlier, "
                                  "then check the frame rate once more. " +
                                      std::to_string(i));
        }
        const EditorProjectState project =
            EditorProjectState::defaults().copyWith({.zoomRegions = zooms, .captionSegments = captions});
        return json::dumpText(project.toJson());
    }();
    return text;
}

const QByteArray& cursorText() {
    static const QByteArray text = [] {
        std::vector<CursorPosition> samples;
        constexpr int count = 120 * 60 * 60;
        samples.reserve(count);
        for (int i = 0; i < count; ++i) {
            const double t = i / 120.0;
            samples.emplace_back(1280 + 900 * std::sin(t * 0.7), 720 + 500 * std::cos(t * 0.45),
                                 std::int64_t{i} * 8'333, (i / 90) % 5 == 0, CursorState::arrow);
        }
        return CursorRecording::encodeSidecar(samples);
    }();
    return text;
}

void BM_ProjectParsePlain(benchmark::State& state) {
    const std::string& text = projectText();
    for (auto _ : state) {
        Json j = Json::parse(text);
        benchmark::DoNotOptimize(j);
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ProjectParsePlain)->Unit(benchmark::kMillisecond);

void BM_ProjectParseLimited(benchmark::State& state) {
    const std::string& text = projectText();
    for (auto _ : state) {
        Json j = json::parseLimited(text, json::projectFileLimits, "bench");
        benchmark::DoNotOptimize(j);
    }
}
BENCHMARK(BM_ProjectParseLimited)->Unit(benchmark::kMillisecond);

// The whole read of the store's worker: limited parse, depth guard and the reader.
void BM_ProjectReadLimited(benchmark::State& state) {
    const std::string& text = projectText();
    for (auto _ : state) {
        const EditorProjectState p =
            EditorProjectState::fromJson(json::parseLimited(text, json::projectFileLimits, "bench"), seconds(6000));
        benchmark::DoNotOptimize(p.timeline().clips().size());
    }
}
BENCHMARK(BM_ProjectReadLimited)->Unit(benchmark::kMillisecond);

// What the depth guard of the reader costs on its own.
void BM_ProjectDepthGuard(benchmark::State& state) {
    const Json j = Json::parse(projectText());
    for (auto _ : state) {
        benchmark::DoNotOptimize(json::nestedDeeperThan(j, json::maxNestingDepth));
    }
}
BENCHMARK(BM_ProjectDepthGuard)->Unit(benchmark::kMillisecond);

void BM_CursorSidecarPlain(benchmark::State& state) {
    const QByteArray& text = cursorText();
    for (auto _ : state) {
        Json j = Json::parse(text.constBegin(), text.constEnd());
        benchmark::DoNotOptimize(j);
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_CursorSidecarPlain)->Unit(benchmark::kMillisecond);

void BM_CursorSidecarLimited(benchmark::State& state) {
    const QByteArray& text = cursorText();
    for (auto _ : state) {
        const auto parsed = CursorRecording::parseSidecarReport(text);
        benchmark::DoNotOptimize(parsed.samples.data());
    }
}
BENCHMARK(BM_CursorSidecarLimited)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
