// The row-worker team against Qt's thread pool (QtConcurrent::blockingMap) on the same rows:
// 10,000 jobs asking in turn for 8, 5 and 2 threads, every third one in three dependent
// stages (as the scene blur runs its passes: one job per stage), on all cores and on two.
// Each side has the same number of threads, the calling one included, and the sides take
// turns every 50 jobs so that a changing load on the machine weighs on them alike. By hand:
//   build/bench/bench_band_workers
//   taskset -c 0,1 build/bench/bench_band_workers --benchmark_filter=/2/   (two real cores)
// Built with QUORVANE_BENCH_TBB defined and linked with oneTBB (-ltbb), it also times
// tbb::parallel_for in an arena of the same size.
// oneTBB first: Qt's `emit` keyword would break its headers.
#if defined(QUORVANE_BENCH_TBB)
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <vector>

#include "quorvane_engine/effects/band_workers.h"

using namespace quorvane;

namespace {

constexpr int kJobs = 10'000;
constexpr int kWidth = 1920;
constexpr int kRows = 128;
constexpr int kRun = 8;  // rows taken at a time, as forRows takes them
constexpr int kBandCounts[] = {8, 5, 2};

// Two planes a job's stages ping-pong between; each row costs a few microseconds.
struct Planes {
    std::vector<std::uint32_t> a = std::vector<std::uint32_t>(std::size_t(kWidth) * kRows, 0x80402010u);
    std::vector<std::uint32_t> b = std::vector<std::uint32_t>(std::size_t(kWidth) * kRows, 0);

    // Row y of stage s: every pixel averaged with its neighbour in the other plane's row
    // above, so a stage reads what the whole previous stage wrote.
    void row(int stage, int y) {
        const auto& in = stage % 2 == 0 ? a : b;
        auto& out = stage % 2 == 0 ? b : a;
        const std::uint32_t* above = in.data() + std::size_t(std::max(0, y - 1)) * kWidth;
        const std::uint32_t* here = in.data() + std::size_t(y) * kWidth;
        std::uint32_t* target = out.data() + std::size_t(y) * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t p = here[x], q = above[std::min(x + 1, kWidth - 1)];
            target[x] = ((p & 0xfefefefeu) >> 1) + ((q & 0xfefefefeu) >> 1);
        }
    }
};

int stagesOf(int job) { return job % 3 == 1 ? 3 : 1; }
int bandsOf(int job, int threads) { return std::min(kBandCounts[job % 3], threads); }

// The same rows of one stage, in runs taken from a shared counter by whichever thread comes.
void stageRows(Planes& planes, int stage, std::atomic<int>& next) {
    for (int y = next.fetch_add(kRun); y < kRows; y = next.fetch_add(kRun))
        for (int r = y; r < std::min(kRows, y + kRun); ++r) planes.row(stage, r);
}

// The team: one run() per stage.
void teamJobs(BandWorkers& team, int threads, Planes& planes, int first, int last) {
    for (int job = first; job < last; ++job)
        for (int s = 0; s < stagesOf(job); ++s) {
            std::atomic<int> next{0};
            team.run(bandsOf(job, threads), [&] { stageRows(planes, s, next); });
        }
}

// The pool: one blockingMap per stage over the job's bands.
void poolJobs(QThreadPool& pool, int threads, Planes& planes, int first, int last) {
    std::vector<int> bandIndices(8);
    std::iota(bandIndices.begin(), bandIndices.end(), 0);
    for (int job = first; job < last; ++job) {
        std::vector<int> bands(bandIndices.begin(), bandIndices.begin() + bandsOf(job, threads));
        for (int s = 0; s < stagesOf(job); ++s) {
            std::atomic<int> next{0};
            QtConcurrent::blockingMap(&pool, bands, [&](int) { stageRows(planes, s, next); });
        }
    }
}

#if defined(QUORVANE_BENCH_TBB)
// oneTBB: one parallel_for per stage over the job's bands, in an arena of the same size.
void tbbJobs(tbb::task_arena& arena, int threads, Planes& planes, int first, int last) {
    arena.execute([&] {
        for (int job = first; job < last; ++job)
            for (int s = 0; s < stagesOf(job); ++s) {
                std::atomic<int> next{0};
                tbb::parallel_for(
                    tbb::blocked_range<int>(0, bandsOf(job, threads), 1),
                    [&](const tbb::blocked_range<int>&) { stageRows(planes, s, next); }, tbb::simple_partitioner());
            }
    });
}
#endif

template <typename F>
double microsOf(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// All sides in turn, a few dozen jobs each, so that a machine whose load changes (others'
// builds, our own spinning) weighs on them alike; each side's time per job is a counter.
void BM_TeamAgainstThreadPool(benchmark::State& state) {
    constexpr int kChunk = 50;
    const int threads = int(state.range(0));
    BandWorkers team(threads);
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, threads - 1));  // the calling thread takes part too
#if defined(QUORVANE_BENCH_TBB)
    tbb::task_arena arena(threads);
    double tbbMicros = 0;
#endif
    Planes planes;
    double teamMicros = 0, poolMicros = 0;
    for (auto _ : state)
        for (int first = 0; first < kJobs; first += kChunk) {
            const int last = std::min(kJobs, first + kChunk);
            teamMicros += microsOf([&] { teamJobs(team, threads, planes, first, last); });
            poolMicros += microsOf([&] { poolJobs(pool, threads, planes, first, last); });
#if defined(QUORVANE_BENCH_TBB)
            tbbMicros += microsOf([&] { tbbJobs(arena, threads, planes, first, last); });
#endif
        }
    const double jobs = double(kJobs) * double(state.iterations());
    state.counters["team_us_per_job"] = teamMicros / jobs;
    state.counters["blockingMap_us_per_job"] = poolMicros / jobs;
    state.counters["team_vs_blockingMap"] = teamMicros / poolMicros;
#if defined(QUORVANE_BENCH_TBB)
    state.counters["tbb_us_per_job"] = tbbMicros / jobs;
    state.counters["team_vs_tbb"] = teamMicros / tbbMicros;
#endif
}

BENCHMARK(BM_TeamAgainstThreadPool)
    ->Arg(std::max(2, QThread::idealThreadCount()))
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
