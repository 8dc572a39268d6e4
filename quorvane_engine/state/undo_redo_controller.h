#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace quorvane {

// A pair of stacks of immutable states with a size limit: past (oldest first, the last
// entry being the current state) and future (undone states, the next to redo last).
// States are shared, never copied.
template <typename T>
class UndoRedoController {
public:
    using StatePtr = std::shared_ptr<const T>;

    explicit UndoRedoController(std::size_t limit = 50) : limit_(limit < 1 ? 1 : limit) {}

    std::size_t limit() const { return limit_; }
    const std::vector<StatePtr>& past() const { return past_; }
    const std::vector<StatePtr>& future() const { return future_; }

    // Records a new current state: the redo list is emptied and the oldest states beyond
    // the limit are dropped.
    void push(StatePtr state) {
        past_.push_back(std::move(state));
        future_.clear();
        if (past_.size() > limit_) past_.erase(past_.begin(), past_.begin() + (past_.size() - limit_));
    }

    // The state before the current one, which becomes current; null (and no change) when
    // there is nothing to go back to.
    StatePtr undo() {
        if (past_.size() < 2) return nullptr;
        future_.push_back(std::move(past_.back()));
        past_.pop_back();
        return past_.back();
    }

    // The most recently undone state, which becomes current; null when none.
    StatePtr redo() {
        if (future_.empty()) return nullptr;
        past_.push_back(std::move(future_.back()));
        future_.pop_back();
        return past_.back();
    }

    StatePtr current() const { return past_.empty() ? nullptr : past_.back(); }
    bool canUndo() const { return past_.size() >= 2; }
    bool canRedo() const { return !future_.empty(); }

private:
    std::size_t limit_;
    std::vector<StatePtr> past_;
    std::vector<StatePtr> future_;
};

}  // namespace quorvane
