#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quorvane_engine/state/one_shot_timer.h"
#include "quorvane_engine/state/undo_redo_controller.h"

namespace quorvane {

// The editor's undo history. It watches the editing controller instead of being called
// by each edit, so every edit is undoable without knowing about it. A state is recorded
// only once the project has been quiet for 500 ms, so a burst of changes is one step.
//
// `Controller` is the editing controller: a state notifier of immutable states
// (`statePtr`, `addListener`, `removeListener`) with `replace(state)`.
template <typename Controller>
class EditorHistoryController {
public:
    using StatePtr = typename Controller::StatePtr;
    using State = typename StatePtr::element_type;

    static constexpr std::chrono::milliseconds coalesceDelay{500};
    static constexpr std::size_t limit = 50;

    // Records nothing and listens to nothing until `start`. Without a timer the history
    // uses a QTimer on the current event loop.
    explicit EditorHistoryController(Controller& controller, std::unique_ptr<OneShotTimer> timer = nullptr)
        : controller_(controller),
          history_(limit),
          timer_(timer ? std::move(timer) : std::make_unique<QtOneShotTimer>()) {}

    ~EditorHistoryController() { dispose(); }

    EditorHistoryController(const EditorHistoryController&) = delete;
    EditorHistoryController& operator=(const EditorHistoryController&) = delete;

    // Records the controller's current state as the first entry, which cannot be undone,
    // then watches later changes.
    void start() {
        if (subscription_) return;
        history_.push(controller_.statePtr());
        subscription_ = controller_.addListener([this](const StatePtr&) { onControllerChanged(); });
    }

    void undo() {
        flushPending();
        if (StatePtr state = history_.undo()) apply(std::move(state));
    }

    void redo() {
        flushPending();
        if (StatePtr state = history_.redo()) apply(std::move(state));
    }

    bool canUndo() const { return history_.canUndo(); }
    bool canRedo() const { return history_.canRedo(); }
    const UndoRedoController<State>& history() const { return history_; }

    // Listeners hear every change of the history (a recorded state, an undo, a redo).
    std::uint64_t addListener(std::function<void()> listener) {
        const std::uint64_t id = nextListenerId_++;
        listeners_.emplace_back(id, std::move(listener));
        return id;
    }
    void removeListener(std::uint64_t id) {
        std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
    }

    // Drops a pending change without recording it and stops watching the controller.
    void dispose() {
        timer_->cancel();
        if (subscription_) {
            controller_.removeListener(*subscription_);
            subscription_.reset();
        }
        listeners_.clear();
    }

private:
    void onControllerChanged() {
        if (applying_) return;
        timer_->cancel();
        timer_->start(coalesceDelay, [this] { commitPending(); });
    }

    void commitPending() {
        timer_->cancel();
        StatePtr state = controller_.statePtr();
        const StatePtr current = history_.current();
        if (current && *current == *state) return;
        history_.push(std::move(state));
        notifyListeners();
    }

    void flushPending() {
        if (timer_->isActive()) commitPending();
    }

    void apply(StatePtr state) {
        struct Applying {
            bool& flag;
            explicit Applying(bool& f) : flag(f) { flag = true; }
            ~Applying() { flag = false; }
        };
        {
            Applying guard(applying_);
            // A controller that takes the state by value gets a copy; the usual one shares it.
            if constexpr (requires { controller_.replace(state); }) {
                controller_.replace(std::move(state));
            } else {
                controller_.replace(*state);
            }
        }
        notifyListeners();
    }

    void notifyListeners() {
        const auto snapshot = listeners_;
        for (const auto& [id, listener] : snapshot) listener();
    }

    Controller& controller_;
    UndoRedoController<State> history_;
    std::unique_ptr<OneShotTimer> timer_;
    bool applying_ = false;
    std::optional<std::uint64_t> subscription_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
    std::uint64_t nextListenerId_ = 1;
};

}  // namespace quorvane
