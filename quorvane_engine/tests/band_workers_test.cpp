#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <tuple>
#include <thread>
#include <vector>

#include "quorvane_engine/effects/band_workers.h"

using namespace quorvane;

namespace {

// Three dependent stages over a shared array: every band reads what all bands wrote in the
// stage before, so a missing wait between stages shows as a wrong sum.
std::vector<long> stagedSums(BandWorkers& workers, int requested, int* bandsSeen) {
    constexpr int kCells = 4096;
    std::vector<long> a(kCells, 1), b(kCells, 0), c(kCells, 0);
    workers.run(requested, [&](int band, int bands, BandWorkers::Stage& stage) {
        if (band == 0) *bandsSeen = bands;
        const int from = kCells * band / bands, to = kCells * (band + 1) / bands;
        for (int i = from; i < to; ++i) b[std::size_t(i)] = a[std::size_t((i + 1) % kCells)] + a[std::size_t(i)];
        stage.finish();
        for (int i = from; i < to; ++i) c[std::size_t(i)] = b[std::size_t((i + 2048) % kCells)] * 3;
        stage.finish();
        for (int i = from; i < to; ++i) a[std::size_t(i)] = c[std::size_t((kCells - 1 - i))] + 1;
    });
    return a;
}

}  // namespace

TEST(BandWorkers, StagesWaitForEveryBand) {
    BandWorkers workers(4);
    for (int requested : {1, 3, 4, 9}) {
        SCOPED_TRACE(requested);
        int bands = 0;
        const auto result = stagedSums(workers, requested, &bands);
        EXPECT_EQ(bands, std::min(requested, 4));
        for (long v : result) ASSERT_EQ(v, 7);
    }
}

TEST(BandWorkers, AJobWhileAnotherRunsWorksAloneOnItsCaller) {
    BandWorkers workers(3);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                int bands = 0;
                for (long v : stagedSums(workers, 3, &bands))
                    if (v != 7) ++wrong;
            }
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(BandWorkers, ForRowsVisitsEveryRowOnce) {
    for (const auto& [first, end, pixels] : {std::tuple{0, 1000, std::int64_t(1) << 30}, std::tuple{5, 9, std::int64_t(1) << 30},
                                             std::tuple{0, 300, std::int64_t(100)}, std::tuple{7, 7, std::int64_t(1) << 30}}) {
        std::vector<std::atomic<int>> visits(std::size_t(end + 1));
        BandWorkers::forRows(first, end, pixels, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) ++visits[std::size_t(y)];
        });
        for (int y = 0; y <= end; ++y) ASSERT_EQ(visits[std::size_t(y)].load(), y >= first && y < end ? 1 : 0) << y;
    }
}
