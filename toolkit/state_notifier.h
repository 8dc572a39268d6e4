#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace toolkit {

// Holds one immutable state and tells its listeners, synchronously and in the order
// they subscribed, whenever the state is set to a different object, even one that is
// equal by value. Controllers compare values themselves before they commit.
//
// Listeners may subscribe, unsubscribe or set the state again while being notified:
// one removed meanwhile is not called any more, one added meanwhile hears only later
// states, and every listener of a round receives the state of that round. A listener
// that throws does not keep the others from hearing the state; the first exception is
// rethrown once all have been called.
template <typename T>
class StateNotifier {
public:
    using StatePtr = std::shared_ptr<const T>;
    using Listener = std::function<void(const StatePtr&)>;

    explicit StateNotifier(StatePtr initial) : state_(std::move(initial)) {}
    explicit StateNotifier(T initial) : state_(std::make_shared<const T>(std::move(initial))) {}
    virtual ~StateNotifier() {
        for (const auto& entry : listeners_) {
            entry->active = false;
        }
    }

    StateNotifier(const StateNotifier&) = delete;
    StateNotifier& operator=(const StateNotifier&) = delete;

    const StatePtr& statePtr() const { return state_; }
    const T& state() const { return *state_; }

    // Returns a handle that unsubscribes when passed to removeListener.
    std::uint64_t addListener(Listener listener) {
        const std::uint64_t id = nextId_++;
        listeners_.push_back(std::make_shared<Entry>(Entry{id, std::move(listener), true}));
        return id;
    }

    void removeListener(std::uint64_t id) {
        std::erase_if(listeners_, [id](const std::shared_ptr<Entry>& e) {
            if (e->id == id) {
                e->active = false;
                return true;
            }
            return false;
        });
    }

    bool hasListeners() const { return !listeners_.empty(); }

protected:
    void setState(StatePtr next) {
        if (next == state_) {
            return;
        }
        state_ = std::move(next);
        // The round's own state: a listener that commits again must not make later
        // listeners of this round see the newer state twice.
        const StatePtr round = state_;
        const auto snapshot = listeners_;
        std::exception_ptr firstError;
        for (const auto& entry : snapshot) {
            if (!entry->active) {
                continue;
            }
            try {
                entry->listener(round);
            } catch (...) {
                if (!firstError) {
                    firstError = std::current_exception();
                }
            }
        }
        if (firstError) {
            std::rethrow_exception(firstError);
        }
    }
    void setState(T next) { setState(std::make_shared<const T>(std::move(next))); }

private:
    struct Entry {
        std::uint64_t id;
        Listener listener;
        bool active;
    };
    StatePtr state_;
    std::vector<std::shared_ptr<Entry>> listeners_;
    std::uint64_t nextId_ = 1;
};

}  // namespace toolkit
