// The row-worker team against Qt's thread pool (QtConcurrent::blockingMap) on the same rows:
// 10,000 jobs asking in turn for 8, 5 and 2 bands, every third one in three dependent stages
// (as the scene blur runs its passes: one job per stage), on all cores and on two. Each side has the same
// number of threads, the calling one included. Run by hand:
//   build/bench/bench_band_workers
//   taskset -c 0,1 build/bench/bench_band_workers   (two real cores; the /2 cases already
//                                                   use two threads)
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

// The team: one run() per stage over the job's bands, each taking runs of rows from a
// shared counter.
void teamJobs(BandWorkers& team, int threads, Planes& planes) {
    for (int job = 0; job < kJobs; ++job) {
        const int bands = bandsOf(job, threads);
        for (int s = 0; s < stagesOf(job); ++s) {
            std::atomic<int> next{0};
            team.run(bands, [&] {
                for (int y = next.fetch_add(kRun); y < kRows; y = next.fetch_add(kRun))
                    for (int r = y; r < std::min(kRows, y + kRun); ++r) planes.row(s, r);
            });
        }
    }
}

// The pool: one blockingMap per stage over the job's bands, each band taking runs of rows
// from a shared counter as the team's bands do.
void poolJobs(QThreadPool& pool, int threads, Planes& planes) {
    std::vector<int> bandIndices(8);
    std::iota(bandIndices.begin(), bandIndices.end(), 0);
    for (int job = 0; job < kJobs; ++job) {
        std::vector<int> bands(bandIndices.begin(), bandIndices.begin() + bandsOf(job, threads));
        for (int s = 0; s < stagesOf(job); ++s) {
            std::atomic<int> next{0};
            QtConcurrent::blockingMap(&pool, bands, [&](int) {
                for (int y = next.fetch_add(kRun); y < kRows; y = next.fetch_add(kRun))
                    for (int r = y; r < std::min(kRows, y + kRun); ++r) planes.row(s, r);
            });
        }
    }
}

void BM_Team(benchmark::State& state) {
    const int threads = int(state.range(0));
    BandWorkers team(threads);
    Planes planes;
    for (auto _ : state) teamJobs(team, threads, planes);
    state.counters["us_per_job"] =
        benchmark::Counter(double(kJobs) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_QtConcurrentBlockingMap(benchmark::State& state) {
    const int threads = int(state.range(0));
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, threads - 1));  // the calling thread takes part too
    Planes planes;
    for (auto _ : state) poolJobs(pool, threads, planes);
    state.counters["us_per_job"] =
        benchmark::Counter(double(kJobs) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#if defined(QUORVANE_BENCH_TBB)
// oneTBB: one parallel_for per stage over the job's bands, in an arena of the same size.
void BM_Tbb(benchmark::State& state) {
    const int threads = int(state.range(0));
    tbb::task_arena arena(threads);
    Planes planes;
    for (auto _ : state)
        arena.execute([&] {
            for (int job = 0; job < kJobs; ++job) {
                const int bands = bandsOf(job, threads);
                for (int s = 0; s < stagesOf(job); ++s) {
                    std::atomic<int> next{0};
                    tbb::parallel_for(
                        tbb::blocked_range<int>(0, bands, 1),
                        [&](const tbb::blocked_range<int>&) {
                            for (int y = next.fetch_add(kRun); y < kRows; y = next.fetch_add(kRun))
                                for (int r = y; r < std::min(kRows, y + kRun); ++r) planes.row(s, r);
                        },
                        tbb::simple_partitioner());
                }
            }
        });
    state.counters["us_per_job"] =
        benchmark::Counter(double(kJobs) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#endif

void threadCounts(benchmark::internal::Benchmark* b) {
    b->Arg(std::max(2, QThread::idealThreadCount()))->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_Team)->Apply(threadCounts);
BENCHMARK(BM_QtConcurrentBlockingMap)->Apply(threadCounts);
#if defined(QUORVANE_BENCH_TBB)
BENCHMARK(BM_Tbb)->Apply(threadCounts);
#endif

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
