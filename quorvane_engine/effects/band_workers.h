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

// A fixed team of threads for row-parallel image work. A job is one body that shares out its
// rows itself (from a counter); the calling thread runs it, and so does every worker of the
// team that is free while it runs. Nobody waits for a worker that has not come: jobs of
// several callers (the preview and an export) run at once, each on its caller and the free
// workers, oldest job first. A filter in dependent stages runs one job per stage; workers
// that end a job spin briefly before sleeping, so the next stage finds them awake.
class BandWorkers {
public:
    // The process's team, started on first use with one thread per core.
    static BandWorkers& shared();

    explicit BandWorkers(int threads);
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Threads a job may use, the caller included: one per core, at most the global thread
    // pool's limit (so a limit set there applies here too).
    int available() const;

    // Below this many pixels the hand-off to other threads costs more than it saves.
    static constexpr std::int64_t kParallelPixels = 64 * 1024;

    // body(firstRow, endRow) over rows [first, end) of an image of `pixels` pixels, in runs of
    // `run` rows that the threads of the shared team take in turn (rows can differ in cost),
    // or all on the calling thread for small images.
    template <typename RowsBody>
    static void forRows(int first, int end, std::int64_t pixels, RowsBody&& body, int run = 8) {
        if (end <= first) return;
        run = std::max(1, run);
        BandWorkers& workers = shared();
        const int threads = pixels < kParallelPixels ? 1 : std::min(workers.available(), (end - first + run - 1) / run);
        std::atomic<int> next{first};
        workers.run(threads, [&] {
            for (int y = next.fetch_add(run); y < end; y = next.fetch_add(run)) body(y, std::min(end, y + run));
        });
    }

    // Runs body() on the calling thread and on up to threads − 1 free workers, and returns
    // when every one that started it has returned. The body takes its work from shared
    // state, so it is done whoever comes; it must not throw. A job started from inside a job
    // runs on its caller alone (the team is busy with the outer one).
    void run(int threads, const std::function<void()>& body);

private:
    // At most this many jobs at once; a caller beyond them waits for one to end.
    static constexpr int kSlots = 8;

    // Where one job is posted. Workers join by taking a place with a compare-and-swap on
    // `places` (open places, tagged with the job's number so that a later job in the same slot
    // never passes for it); the caller closes the places when its own share is done, and
    // waits only for those taken. A slot outlives its jobs, so a worker that looks at a slot
    // whose job has ended touches nothing that is gone.
    struct Slot {
        std::atomic<std::uint64_t> places{0};  // job number << 32 | open places
        const std::function<void()>* body = nullptr;
        std::atomic<int> finished{0};          // workers that have left the job
    };

    void work();
    // Takes a place in the oldest open job; the slot, or nullptr.
    Slot* join();

    std::vector<std::thread> threads_;
    Slot slots_[kSlots];
    std::mutex mutex_;
    std::condition_variable wake_;     // workers: a job was posted, or stopping
    std::condition_variable changed_;  // callers: a worker left a job, or a slot came free
    bool used_[kSlots] = {};           // under mutex_
    std::uint32_t jobNumber_ = 0;      // under mutex_
    std::atomic<std::uint64_t> posted_{0};  // jobs posted, changed under mutex_
    int sleeping_ = 0;                 // workers waiting on wake_, under mutex_
    bool stopping_ = false;
    std::atomic<int> waitingCallers_{0};
    std::atomic<bool> stopSpinning_{false};
};

}  // namespace quorvane
