#include "quorvane_engine/effects/band_workers.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace quorvane {

BandWorkers& BandWorkers::shared() {
    static BandWorkers workers(std::max(1, QThread::idealThreadCount()));
    return workers;
}

BandWorkers::BandWorkers(int threads) {
    for (int i = 1; i < threads; ++i) threads_.emplace_back([this, i] { work(i); });
}

BandWorkers::~BandWorkers() {
    stopping_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (auto& thread : threads_) thread.join();
}

int BandWorkers::available() const {
    return std::clamp(QThreadPool::globalInstance()->maxThreadCount(), 1, int(threads_.size()) + 1);
}

namespace {

// Spins a little on `ready` before blocking: the others usually arrive within microseconds,
// and waking a sleeping thread costs more than that.
template <typename Ready>
bool spinUntil(Ready ready) {
    for (int spin = 0; spin < 20000; ++spin) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return ready();
}

}  // namespace

void BandWorkers::Stage::finish() {
    if (bands_ == 1) return;
    const unsigned phase = phase_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == bands_) {
        arrived_.store(0, std::memory_order_relaxed);
        phase_.fetch_add(1, std::memory_order_acq_rel);
        phase_.notify_all();
        return;
    }
    const auto passed = [&] { return phase_.load(std::memory_order_acquire) != phase; };
    if (spinUntil(passed)) return;
    while (!passed()) phase_.wait(phase, std::memory_order_acquire);
}

void BandWorkers::run(int bands, const Body& body) {
    bands = std::clamp(bands, 1, int(threads_.size()) + 1);
    std::unique_lock job(busy_, std::try_to_lock);
    if (!job.owns_lock() || bands == 1) {
        Stage alone;
        body(0, 1, alone);
        return;
    }
    stage_.bands_ = bands;
    stage_.arrived_.store(0);
    body_ = &body;
    bands_ = bands;
    pending_.store(bands - 1);
    // Publishes the job: workers read it after seeing the new generation.
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    body(0, bands, stage_);
    const auto finished = [&] { return pending_.load(std::memory_order_acquire) == 0; };
    if (!spinUntil(finished))
        for (int left = pending_.load(); left != 0; left = pending_.load()) pending_.wait(left);
    body_ = nullptr;
}

void BandWorkers::work(int index) {
    unsigned long seen = 0;
    for (;;) {
        generation_.wait(seen, std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_.load()) return;
        if (index >= bands_) continue;
        (*body_)(index, bands_, stage_);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
    }
}

}  // namespace quorvane
