#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/state/one_shot_timer.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

enum class ProjectSaveStatus { saved, pending, saving, failed };

// Writes the newest scheduled value a short quiet time after the last change, one save
// loop at a time; a failed write keeps the value for the next flush.
template <typename T>
class ProjectAutosave {
public:
    using SaveFunction = std::function<QCoro::Task<void>(T)>;
    static constexpr std::chrono::milliseconds debounce{500};

    ProjectAutosave(SaveFunction save, std::unique_ptr<quorvane::OneShotTimer> timer)
        : shared_(std::make_shared<Shared>()), timer_(std::move(timer)) {
        shared_->save = std::move(save);
    }
    ~ProjectAutosave() { dispose(); }
    ProjectAutosave(const ProjectAutosave&) = delete;
    ProjectAutosave& operator=(const ProjectAutosave&) = delete;

    ProjectSaveStatus status() const { return shared_->status; }
    bool hasUnsavedChanges() const { return shared_->scheduled != shared_->saved; }
    std::int64_t scheduledGeneration() const { return shared_->scheduled; }
    std::int64_t savedGeneration() const { return shared_->saved; }

    // Told of every change of the status.
    void setStatusListener(std::function<void()> listener) { shared_->onStatus = std::move(listener); }

    void schedule(T value) {
        if (shared_->disposed) return;
        shared_->latest = std::move(value);
        ++shared_->scheduled;
        if (shared_->status != ProjectSaveStatus::failed) shared_->setStatus(ProjectSaveStatus::pending);
        timer_->start(debounce, [this] {
            // Not awaited: the loop reports through the status.
            startUnawaited(ignoreResult(flush()), loggingErrorSink());
        });
    }

    // Completes with true once every scheduled value is written; concurrent callers share
    // one save loop.
    QCoro::Task<bool> flush() {
        if (timer_) timer_->cancel();
        const std::shared_ptr<Shared> shared = shared_;
        if (!shared->loop || shared->loop->isDone()) {
            shared->loopResult = std::make_shared<bool>(true);
            shared->loop = SharedCompletion::track(runLoop(shared, shared->loopResult));
        }
        const std::shared_ptr<SharedCompletion> loop = shared->loop;
        const std::shared_ptr<bool> result = shared->loopResult;
        co_await loop->wait();
        co_return *result;
    }

    // Forgets every unsaved value once a running loop has finished.
    QCoro::Task<void> discard() {
        if (timer_) timer_->cancel();
        const std::shared_ptr<Shared> shared = shared_;
        if (shared->loop && !shared->loop->isDone()) {
            const std::shared_ptr<SharedCompletion> loop = shared->loop;
            co_await loop->wait();
        }
        shared->saved = shared->scheduled;
        shared->latest.reset();
        shared->setStatus(ProjectSaveStatus::saved);
    }

    // A running loop goes on to its end but no longer reports.
    void dispose() {
        if (!shared_ || shared_->disposed) return;
        shared_->disposed = true;
        shared_->onStatus = nullptr;
        if (timer_) timer_->cancel();
    }

private:
    struct Shared {
        SaveFunction save;
        std::function<void()> onStatus;
        ProjectSaveStatus status = ProjectSaveStatus::saved;
        std::optional<T> latest;
        std::int64_t scheduled = 0;
        std::int64_t saved = 0;
        bool disposed = false;
        std::shared_ptr<bool> loopResult;
        std::shared_ptr<SharedCompletion> loop;

        void setStatus(ProjectSaveStatus next) {
            status = next;
            if (!disposed && onStatus) onStatus();
        }
    };

    // Lives on the shared state, so that it may outlive the autosave.
    static QCoro::Task<void> ignoreResult(QCoro::Task<bool> task) { co_await std::move(task); }

    static QCoro::Task<void> runLoop(std::shared_ptr<Shared> shared, std::shared_ptr<bool> result) {
        while (shared->saved != shared->scheduled) {
            const std::int64_t generation = shared->scheduled;
            T value = *shared->latest;
            shared->setStatus(ProjectSaveStatus::saving);
            try {
                co_await shared->save(std::move(value));
            } catch (...) {
                *result = false;
                shared->setStatus(ProjectSaveStatus::failed);
                co_return;
            }
            shared->saved = generation;
        }
        shared->setStatus(ProjectSaveStatus::saved);
    }

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<quorvane::OneShotTimer> timer_;
};

}  // namespace vantlo
