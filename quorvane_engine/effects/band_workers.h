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

// A fixed team of threads for image work done in several dependent stages (each stage reading
// what the previous one wrote). Band i of every stage runs on the same thread, so the rows a
// thread wrote are still in its own cache when it reads them in the next stage; a shared
// queue would hand them to another core. The calling thread works band 0.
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

    // body(firstRow, endRow) over rows [first, end) of an image of `pixels` pixels: one band of
    // rows per thread of the shared team, or all on the calling thread for small images.
    template <typename RowsBody>
    static void forRows(int first, int end, std::int64_t pixels, RowsBody&& body) {
        const int rows = end - first;
        if (rows <= 0) return;
        BandWorkers& workers = shared();
        const int bands = pixels < kParallelPixels ? 1 : std::min(workers.available(), rows);
        workers.run(bands, [&](int band, int count, Stage&) {
            body(first + int(std::int64_t(rows) * band / count), first + int(std::int64_t(rows) * (band + 1) / count));
        });
    }

    // Runs body(band, bands, stage) for band 0 … bands − 1 at once and returns when all have
    // returned; bodies call stage.finish() between stages. While another job runs, this one
    // runs on the calling thread alone, as band 0 of 1: bodies split their work by the band
    // count they are given.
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
