#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "quorvane_engine/effects/band_workers.h"

using namespace quorvane;

namespace {

// What the threads of one job did, kept after the job so that a body run late (after its
// caller returned) or twice shows when the jobs are checked.
struct JobRecord {
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    std::atomic<int> afterReturn{0};
};

// Jobs asking for 8, 5 and 2 threads in turn, every third one (and every seventh) in three
// dependent stages over shared cells, as a frame's filters ask for them: each stage reads
// what the whole stage before wrote, so a stage that starts early, or a cell done twice or
// not at all, shows in the sums. Returns the number of faults seen.
int alternatingJobs(BandWorkers& workers, int count) {
    static constexpr int kThreads[] = {8, 5, 2};
    constexpr int kCells = 512, kRun = 16;
    std::vector<std::unique_ptr<JobRecord>> records;
    records.reserve(std::size_t(count) * 3);
    int faults = 0;
    for (int i = 0; i < count; ++i) {
        const int stages = i % 3 == 1 || i % 7 == 0 ? 3 : 1;
        std::vector<long> cells(kCells, 1), next(kCells, 0);
        for (int s = 0; s < stages; ++s) {
            records.push_back(std::make_unique<JobRecord>());
            JobRecord* record = records.back().get();
            std::atomic<int> counter{0};
            workers.run(kThreads[i % 3], [&, record] {
                if (record->returned.load()) ++record->afterReturn;
                ++record->calls;
                for (int c = counter.fetch_add(kRun); c < kCells; c = counter.fetch_add(kRun))
                    for (int k = c; k < c + kRun; ++k)
                        next[std::size_t(k)] = cells[std::size_t(k)] + cells[std::size_t((k + 37) % kCells)];
            });
            record->returned.store(true);
            faults += record->calls.load() < 1;
            cells.swap(next);
        }
        const long expected = 1L << stages;
        for (long v : cells) faults += v != expected;
    }
    for (const auto& record : records) faults += record->afterReturn.load();
    return faults;
}

}  // namespace

TEST(BandWorkers, JobsOfChangingSizesAndStagesComeOutWholeAndFinishBeforeReturning) {
    BandWorkers workers(8);
    EXPECT_EQ(alternatingJobs(workers, 1500), 0);
}

TEST(BandWorkers, CallersAtOnceEachGetTheirWholeJob) {
    // Four callers (a preview and exports) share a small team.
    BandWorkers workers(3);
    std::atomic<int> faults{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) callers.emplace_back([&] { faults += alternatingJobs(workers, 200); });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(faults.load(), 0);
}

TEST(BandWorkers, ASecondCallerTakesTheFreeWorkers) {
    // The first job holds its caller and one worker until the second job has had three
    // threads in it: the second caller must get the two free workers, not run alone.
    BandWorkers workers(4);
    std::atomic<int> firstIn{0}, secondIn{0};
    std::thread second;
    workers.run(2, [&] {
        if (++firstIn != 1) {
            while (secondIn.load() < 3) std::this_thread::yield();
            return;
        }
        second = std::thread([&] {
            workers.run(4, [&] {
                ++secondIn;
                while (secondIn.load() < 3) std::this_thread::yield();
            });
        });
        while (firstIn.load() < 2 || secondIn.load() < 3) std::this_thread::yield();
    });
    second.join();
    EXPECT_EQ(firstIn.load(), 2);
    EXPECT_GE(secondIn.load(), 3);
}

TEST(BandWorkers, AJobStartedFromInsideAJobRunsOnItsCaller) {
    BandWorkers workers(4);
    std::atomic<int> outer{0}, inner{0};
    workers.run(4, [&] {
        ++outer;
        workers.run(4, [&] { ++inner; });
    });
    EXPECT_EQ(inner.load(), outer.load());
}

TEST(BandWorkers, ForRowsVisitsEveryRowOnce) {
    for (const auto& [first, end, pixels, run] :
         {std::tuple{0, 1000, std::int64_t(1) << 30, 8}, std::tuple{5, 9, std::int64_t(1) << 30, 8},
          std::tuple{0, 300, std::int64_t(100), 8}, std::tuple{7, 7, std::int64_t(1) << 30, 8},
          std::tuple{3, 1003, std::int64_t(1) << 30, 3}}) {
        std::vector<std::atomic<int>> visits(std::size_t(end + 1));
        BandWorkers::forRows(
            first, end, pixels,
            [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y) ++visits[std::size_t(y)];
            },
            run);
        for (int y = 0; y <= end; ++y) ASSERT_EQ(visits[std::size_t(y)].load(), y >= first && y < end ? 1 : 0) << y;
    }
}

TEST(BandWorkers, CallersOnShortLivedThreadsGetTheirWholeJobs) {
    // As an export's converting thread does: a thread that lives for a few jobs posts them to
    // the process's team (started earlier by another thread), with the job's state on its own
    // stack, and the next such thread reuses that stack.
    std::vector<std::atomic<int>> warm(64);
    BandWorkers::forRows(0, 64, std::int64_t(1) << 30, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) ++warm[std::size_t(y)];
    }, 1);
    int faults = 0;
    for (int round = 0; round < 40; ++round) {
        std::thread caller([&faults] {
            constexpr int kRows = 256;
            for (int job = 0; job < 6; ++job) {
                std::vector<int> visits(kRows, 0);
                BandWorkers::forRows(0, kRows, std::int64_t(1) << 30, [&](int y0, int y1) {
                    for (int y = y0; y < y1; ++y) ++visits[std::size_t(y)];
                }, 2);
                for (int v : visits) faults += v != 1;
            }
        });
        caller.join();
    }
    EXPECT_EQ(faults, 0);
}
