#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace toolkit {

// Holds one immutable state and tells its listeners, synchronously and in the order
// they subscribed, whenever the state is set to a different object, even one that is
// equal by value. Controllers compare values themselves before they commit.
template <typename T>
class StateNotifier {
public:
    using StatePtr = std::shared_ptr<const T>;
    using Listener = std::function<void(const StatePtr&)>;

    explicit StateNotifier(StatePtr initial) : state_(std::move(initial)) {}
    explicit StateNotifier(T initial) : state_(std::make_shared<const T>(std::move(initial))) {}
    virtual ~StateNotifier() = default;

    StateNotifier(const StateNotifier&) = delete;
    StateNotifier& operator=(const StateNotifier&) = delete;

    const StatePtr& statePtr() const { return state_; }
    const T& state() const { return *state_; }

    // Returns a handle that unsubscribes when passed to removeListener.
    std::uint64_t addListener(Listener listener) {
        const std::uint64_t id = nextId_++;
        listeners_.push_back({id, std::move(listener)});
        return id;
    }

    void removeListener(std::uint64_t id) {
        std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
    }

    bool hasListeners() const { return !listeners_.empty(); }

protected:
    void setState(StatePtr next) {
        if (next == state_) {
            return;
        }
        state_ = std::move(next);
        // A listener may unsubscribe itself or others while we notify: iterate a copy.
        const auto snapshot = listeners_;
        for (const Entry& entry : snapshot) {
            entry.listener(state_);
        }
    }
    void setState(T next) { setState(std::make_shared<const T>(std::move(next))); }

private:
    struct Entry {
        std::uint64_t id;
        Listener listener;
    };
    StatePtr state_;
    std::vector<Entry> listeners_;
    std::uint64_t nextId_ = 1;
};

}  // namespace toolkit
