#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane {

// A fixed team of threads for row-parallel image work, also in several dependent stages
// (each reading what the previous one wrote). The threads of a job meet between stages at a
// barrier where they spin briefly before sleeping, so a stage starts the moment the last one
// ends: handing every stage to a thread pool afresh would wake sleeping threads each time,
// which costs far more than a short stage on some machines. The calling thread takes part.
class BandWorkers {
public:
    // The process's team, started on first use with one thread per core.
    static BandWorkers& shared();

    explicit BandWorkers(int threads);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Bands a job may use: one per core, at most the global thread pool's limit (so a limit
    // set there applies here too).
    int available() const;

    // A counter that threads wait on to change: they spin briefly (the change usually comes
    // within microseconds), then sleep until it is bumped.
    class Signal {
    public:
        unsigned value() const { return value_.load(std::memory_order_acquire); }
        void bump();
        void waitPast(unsigned seen);

    private:
        std::atomic<unsigned> value_{0};
        std::mutex mutex_;
        std::condition_variable changed_;
    };

    // Where the bands of a job meet between stages: nobody goes on until all have arrived.
    class Stage {
    public:
        void finish();

    private:
        friend class BandWorkers;
        std::atomic<int> arrived_{0};
        Signal phase_;
        int bands_ = 1;
    };

    using Body = std::function<void(int band, int bands, Stage& stage)>;

    // Below this many pixels the hand-off to other threads costs more than it saves.
    static constexpr std::int64_t kParallelPixels = 64 * 1024;

    // body(firstRow, endRow) over rows [first, end) of an image of `pixels` pixels, in runs of
    // a few rows that the threads of the shared team take in turn (rows can differ in cost),
    // or all on the calling thread for small images.
    template <typename RowsBody>
    static void forRows(int first, int end, std::int64_t pixels, RowsBody&& body) {
        constexpr int kRun = 8;
        if (end <= first) return;
        BandWorkers& workers = shared();
        const int bands = pixels < kParallelPixels ? 1 : std::min(workers.available(), (end - first + kRun - 1) / kRun);
        std::atomic<int> next{first};
        workers.run(bands, [&](int, int, Stage&) {
            for (int y = next.fetch_add(kRun); y < end; y = next.fetch_add(kRun)) body(y, std::min(end, y + kRun));
        });
    }

    // Runs body(band, bands, stage) for band 0 … bands − 1 at once (band 0 on the calling
    // thread) and returns when all have returned; bodies call stage.finish() between stages.
    // While another job runs, this one runs on the calling thread alone, as band 0 of 1:
    // bodies share out their work by what they are given, or take it from a shared counter.
    void run(int bands, const Body& body);

private:
    void work(int index);

    std::vector<std::thread> threads_;
    std::mutex busy_;  // one job at a time
    // The job, written before `start_` is bumped and read after.
    const Body* body_ = nullptr;
    Stage stage_;
    int bands_ = 0;
    std::atomic<int> pending_{0};  // workers still in the job
    Signal start_, done_;
    std::atomic<bool> stopping_{false};
};

}  // namespace quorvane
