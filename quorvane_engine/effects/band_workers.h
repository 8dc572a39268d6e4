#pragma once

#include <atomic>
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

    // Where the bands of a job meet between stages: nobody goes on until all have arrived.
    class Stage {
    public:
        void finish();

    private:
        friend class BandWorkers;
        std::atomic<int> arrived_{0};
        std::atomic<unsigned> phase_{0};
        int bands_ = 1;
    };

    using Body = std::function<void(int band, int bands, Stage& stage)>;

    // Runs body(band, bands, stage) for band 0 … bands − 1 at once and returns when all have
    // returned; bodies call stage.finish() between stages. While another job runs, this one
    // runs on the calling thread alone, as band 0 of 1: bodies split their work by the band
    // count they are given.
    void run(int bands, const Body& body);

private:
    void work(int index);

    std::vector<std::thread> threads_;
    std::mutex busy_;  // one job at a time
    // The job, written before the generation moves on and read after.
    const Body* body_ = nullptr;
    Stage stage_;
    int bands_ = 0;
    std::atomic<int> pending_{0};  // workers still in the job
    std::atomic<unsigned long> generation_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace quorvane
