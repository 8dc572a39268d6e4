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
    int index = 0;
    std::uint32_t number = 0;
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            for (index = 0; index < kSlots; ++index)
                if (!used_[index]) return true;
            return false;
        });
        used_[index] = true;
        number = ++jobNumber_;
        Slot& slot = slots_[index];
        slot.body = &body;
        slot.finished.store(0, std::memory_order_relaxed);
        slot.places.store(std::uint64_t(number) << 32 | std::uint32_t(helpers), std::memory_order_release);
        posted_.fetch_add(1, std::memory_order_release);
        wake = sleeping_ > 0;
    }
    if (wake) wake_.notify_all();

    inJob = true;
    runBody();
    inJob = false;

    // The work is done: the places nobody took close, and only those taken are waited for.
    Slot& slot = slots_[index];
    const std::uint64_t left = slot.places.exchange(std::uint64_t(number) << 32, std::memory_order_acq_rel);
    const int taken = helpers - int(left & 0xffffffffu);
    // Joined workers usually end within microseconds; one that lost its core gets ours.
    for (int i = 0; i < kSpins + kYields && slot.finished.load(std::memory_order_acquire) != taken; ++i) {
        if (i < kSpins) pause();
        else std::this_thread::yield();
    }
    if (slot.finished.load(std::memory_order_acquire) != taken) {
        waitingCallers_.fetch_add(1);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.finished.load() == taken; });
        waitingCallers_.fetch_sub(1);
    }
    {
        std::lock_guard lock(mutex_);
        used_[index] = false;
    }
    changed_.notify_all();
}

BandWorkers::Slot* BandWorkers::join() {
    for (;;) {
        Slot* oldest = nullptr;
        std::uint64_t seen = 0;
        for (Slot& slot : slots_) {
            const std::uint64_t word = slot.places.load(std::memory_order_acquire);
            if ((word & 0xffffffffu) == 0) continue;
            if (!oldest || std::int32_t(std::uint32_t(word >> 32) - std::uint32_t(seen >> 32)) < 0) {
                oldest = &slot;
                seen = word;
            }
        }
        if (!oldest) return nullptr;
        if (oldest->places.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return oldest;
    }
}

void BandWorkers::work() {
    inJob = true;
    for (;;) {
        const std::uint64_t seen = posted_.load(std::memory_order_acquire);
        if (Slot* slot = join()) {
            [body = slot->body]() noexcept { (*body)(); }();
            // The last touch of the job: its caller may return from here on.
            slot->finished.fetch_add(1);
            if (waitingCallers_.load() > 0) {
                // Through the lock, so a caller between checking and sleeping cannot miss it.
                { std::lock_guard lock(mutex_); }
                changed_.notify_all();
            }
            continue;
        }
        for (int i = 0; i < kSpins + kYields; ++i) {
            if (posted_.load(std::memory_order_acquire) != seen || stopSpinning_.load(std::memory_order_relaxed)) break;
            if (i < kSpins) pause();
            else std::this_thread::yield();
        }
        if (posted_.load(std::memory_order_acquire) != seen) continue;
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        ++sleeping_;
        wake_.wait(lock, [&] { return stopping_ || posted_.load(std::memory_order_relaxed) != seen; });
        --sleeping_;
        if (stopping_) return;
    }
}

}  // namespace quorvane
