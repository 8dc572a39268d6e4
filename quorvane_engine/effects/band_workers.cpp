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
    start_.bump();
    for (auto& thread : threads_) thread.join();
}

int BandWorkers::available() const {
    return std::clamp(QThreadPool::globalInstance()->maxThreadCount(), 1, int(threads_.size()) + 1);
}

void BandWorkers::Signal::bump() {
    {
        // Under the lock, so a thread between checking the value and sleeping cannot miss it.
        std::lock_guard lock(mutex_);
        value_.fetch_add(1, std::memory_order_acq_rel);
    }
    changed_.notify_all();
}

void BandWorkers::Signal::waitPast(unsigned seen) {
    for (int spin = 0; spin < 20000; ++spin) {
        if (value() != seen) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return value() != seen; });
}

void BandWorkers::Stage::finish() {
    if (bands_ == 1) return;
    const unsigned phase = phase_.value();
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == bands_) {
        arrived_.store(0, std::memory_order_relaxed);
        phase_.bump();
        return;
    }
    phase_.waitPast(phase);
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
    const unsigned finished = done_.value();
    start_.bump();
    body(0, bands, stage_);
    done_.waitPast(finished);
    body_ = nullptr;
}

void BandWorkers::work(int index) {
    // Jobs counted from construction: one may start before this thread first runs.
    unsigned seen = 0;
    for (;;) {
        start_.waitPast(seen);
        seen = start_.value();
        if (stopping_.load()) return;
        if (index >= bands_) continue;
        (*body_)(index, bands_, stage_);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) done_.bump();
    }
}

}  // namespace quorvane
