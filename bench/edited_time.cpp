// Cost of the per-frame edited-time lookups over lists of 10, 1,000 and 100,000 slices.
// Each lookup should grow with log n; the tables are built once per list (see
// BM_BuildTables for that one-time cost).
#include <benchmark/benchmark.h>

#include <random>

#include "quorvane_engine/timeline/edited_time.h"

using namespace quorvane;

namespace {

SourceOrderedClipList makeList(std::int64_t n) {
    std::vector<ClipSlice> slices;
    slices.reserve(static_cast<std::size_t>(n));
    std::int64_t t = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        // 2 s slices with a 0.5 s gap after every third, speeds from 0.5x to 2x.
        const std::int64_t len = 2'000'000;
        slices.emplace_back(Duration(t), Duration(t + len), ClipSlice::Options{.playbackSpeed = 0.5 + (i % 4) * 0.5});
        t += len + (i % 3 == 2 ? 500'000 : 0);
    }
    return SourceOrderedClipList(std::move(slices));
}

std::vector<Duration> probes(const SourceOrderedClipList& list, Duration span) {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::int64_t> dist(0, span.count());
    std::vector<Duration> out(1024);
    for (auto& d : out) {
        d = Duration(dist(rng));
    }
    (void)list;
    return out;
}

void BM_SourceToEdited(benchmark::State& state) {
    const auto list = makeList(state.range(0));
    const auto ts = probes(list, list.last().trimEnd());
    (void)totalEditedDuration(list);  // tables built before timing
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sourceToEdited(list, ts[i++ & 1023]));
    }
}

void BM_EditedToSource(benchmark::State& state) {
    const auto list = makeList(state.range(0));
    const auto ts = probes(list, totalEditedDuration(list));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(editedToSource(list, ts[i++ & 1023]));
    }
}

void BM_ClipSliceAt(benchmark::State& state) {
    const auto list = makeList(state.range(0));
    const auto ts = probes(list, list.last().trimEnd());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(clipSliceAt(list, ts[i++ & 1023]));
    }
}

void BM_BuildTables(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto list = makeList(state.range(0));
        state.ResumeTiming();
        benchmark::DoNotOptimize(totalEditedDuration(list));
    }
}

}  // namespace

BENCHMARK(BM_SourceToEdited)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_EditedToSource)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ClipSliceAt)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_BuildTables)->Arg(10)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
