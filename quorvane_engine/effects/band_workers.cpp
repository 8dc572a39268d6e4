#include "quorvane_engine/effects/band_workers.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace quorvane {

namespace {

// Set while a thread runs a job's body: a job it starts then runs on it alone.
thread_local bool inJob = false;

// How long a worker that ended a job stays awake for the next (the next stage of a filter
// follows within microseconds): first spinning, then yielding its core to threads that have
// work (the machine may run more threads than it has cores, an encoder beside us).
constexpr int kSpins = 2000;
constexpr int kYields = 200;

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// One call of run(). A worker reads the body from here and its last touch of the record is
// counting itself finished: the caller returns, and the record goes out of scope, only after
// every worker that joined has.
struct BandWorkers::Job {
    const std::function<void()>* body = nullptr;
    int places = 0;                // workers that may still join (under the team's lock)
    int joined = 0;                // workers that did (under the team's lock)
    std::atomic<int> finished{0};  // workers that have left
};

BandWorkers& BandWorkers::shared() {
    static BandWorkers workers(std::max(1, QThread::idealThreadCount()));
    return workers;
}

BandWorkers::BandWorkers(int threads) {
    for (int i = 1; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

BandWorkers::~BandWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopSpinning_.store(true);
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

int BandWorkers::available() const {
    return std::clamp(QThreadPool::globalInstance()->maxThreadCount(), 1, int(threads_.size()) + 1);
}

void BandWorkers::run(int threads, const std::function<void()>& body) {
    const int helpers = std::clamp(threads, 1, int(threads_.size()) + 1) - 1;
    // A body that throws would leave workers running it after the caller's frame is gone:
    // it ends the program instead.
    const auto runBody = [&body]() noexcept { body(); };
    if (helpers == 0 || inJob) {
        runBody();
        return;
    }
    Job job;
    job.body = &body;
    job.places = helpers;
    int toWake = 0;
    {
        std::lock_guard lock(mutex_);
        open_.push_back(&job);
        openPlaces_.fetch_add(helpers, std::memory_order_release);
        toWake = std::min(helpers, sleeping_);
    }
    for (int i = 0; i < toWake; ++i) wake_.notify_one();

    inJob = true;
    runBody();
    inJob = false;

    // The work is done: places nobody took close, and only those who joined are waited for.
    int joined = 0;
    {
        std::lock_guard lock(mutex_);
        if (job.places > 0) {
            open_.erase(std::find(open_.begin(), open_.end(), &job));
            openPlaces_.fetch_sub(job.places, std::memory_order_relaxed);
            job.places = 0;
        }
        joined = job.joined;
    }
    // Joined workers usually end within microseconds; one that lost its core gets ours.
    for (int i = 0; i < kSpins + kYields && job.finished.load(std::memory_order_acquire) != joined; ++i) {
        if (i < kSpins) pause();
        else std::this_thread::yield();
    }
    if (job.finished.load(std::memory_order_acquire) != joined) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return job.finished.load(std::memory_order_relaxed) == joined; });
    }
}

void BandWorkers::work() {
    inJob = true;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (open_.empty() && !stopping_) {
            lock.unlock();
            for (int i = 0; i < kSpins + kYields; ++i) {
                if (openPlaces_.load(std::memory_order_acquire) > 0 || stopSpinning_.load(std::memory_order_relaxed))
                    break;
                if (i < kSpins) pause();
                else std::this_thread::yield();
            }
            lock.lock();
            ++sleeping_;
            wake_.wait(lock, [&] { return stopping_ || !open_.empty(); });
            --sleeping_;
        }
        if (stopping_) return;
        Job* job = open_.front();
        ++job->joined;
        if (--job->places == 0) open_.pop_front();
        openPlaces_.fetch_sub(1, std::memory_order_relaxed);
        const std::function<void()>& body = *job->body;
        lock.unlock();

        [&body]() noexcept { body(); }();

        lock.lock();
        // The last touch of the job: its caller may return from here on.
        job->finished.fetch_add(1, std::memory_order_release);
        changed_.notify_all();
    }
}

}  // namespace quorvane
