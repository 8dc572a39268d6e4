/*
 * Delivers events synchronously from a producer to its current listeners. A StreamController keeps
 * the listener list in shared state, and the streams it hands out refer to that state weakly, so a
 * stream may outlive its controller. Calling listen() passes the callbacks to the stored subscribe
 * function and returns a handle that the caller must keep for as long as it wants events. A mapped
 * stream only wraps that function, so nothing upstream is attached until someone listens. Nothing
 * here locks, so callers must keep the calls from overlapping across threads.
 */
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vantlo {

// A listener's handle: cancels the listener when cancelled or destroyed.
class StreamSubscription {
public:
    explicit StreamSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    // Dropping the result of listen() therefore detaches the listener at once.
    ~StreamSubscription() { cancel(); }
    StreamSubscription(const StreamSubscription&) = delete;
    StreamSubscription& operator=(const StreamSubscription&) = delete;

    void cancel() {
        if (cancel_) {
            // The function is taken out and the member cleared before the call, so a second
            // cancel(), or one made from inside c(), does nothing. The explicit clearing matters
            // because a moved-from std::function has an unspecified state.
            auto c = std::move(cancel_);
            cancel_ = nullptr;
            c();
        }
    }

private:
    std::function<void()> cancel_;
};

// Any callback may be empty; the controller tests each before calling it.
template <typename T>
struct StreamListener {
    std::function<void(const T&)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
};

// A broadcast stream: every listen attaches one more listener, each of which hears the
// events sent while it listens.
template <typename T>
class EventStream {
public:
    using Subscribe = std::function<std::unique_ptr<StreamSubscription>(StreamListener<T>)>;

    explicit EventStream(Subscribe subscribe) : subscribe_(std::move(subscribe)) {}

    std::unique_ptr<StreamSubscription> listen(std::function<void(const T&)> onData,
                                               std::function<void(std::exception_ptr)> onError = {},
                                               std::function<void()> onDone = {}) const {
        return subscribe_(StreamListener<T>{std::move(onData), std::move(onError), std::move(onDone)});
    }

    // A view whose events pass through convert; an event that convert throws on arrives
    // as an error event and the stream goes on.
    template <typename U>
    EventStream<U> map(std::function<U(const T&)> convert) const {
        // Copied so that the mapped stream still works after this EventStream object is gone.
        Subscribe source = subscribe_;
        return EventStream<U>([source, convert](StreamListener<U> l) {
            // Copied because it has two uses: failures of convert, and errors passed on from the
            // source. The other two callbacks have one use each and are moved.
            auto onError = l.onError;
            StreamListener<T> mapped{
                [convert, onData = std::move(l.onData), onError](const T& event) {
                    std::exception_ptr failure;
                    try {
                        U value = convert(event);
                        if (onData) {
                            onData(value);
                        }
                        return;
                    } catch (...) {
                        // Only stored here, so that onError runs after the exception handler has
                        // ended.
                        failure = std::current_exception();
                    }
                    if (onError) {
                        onError(failure);
                    }
                },
                onError, std::move(l.onDone)};
            return source(std::move(mapped));
        });
    }

private:
    Subscribe subscribe_;
};

// The producing end of a broadcast stream. onListen runs when the first listener
// attaches, onCancel when the last one leaves; both may run again later.
template <typename T>
class StreamController {
public:
    StreamController() : state_(std::make_shared<State>()) {}

    // Set this before handing out the stream, as a listener that is already attached does not
    // trigger it.
    void setOnListen(std::function<void()> f) { state_->onListen = std::move(f); }
    void setOnCancel(std::function<void()> f) { state_->onCancel = std::move(f); }

    bool hasListener() const { return !state_->listeners.empty(); }

    // Each onData has run by the time this returns. With no listeners the event is dropped, not
    // queued for later ones.
    void add(const T& event) const {
        forEach([&](const StreamListener<T>& l) {
            if (l.onData) {
                l.onData(event);
            }
        });
    }
    void addError(std::exception_ptr error) const {
        forEach([&](const StreamListener<T>& l) {
            if (l.onError) {
                l.onError(error);
            }
        });
    }
    // Detaches no one: onCancel still waits for the last handle to be cancelled.
    void close() const {
        forEach([&](const StreamListener<T>& l) {
            if (l.onDone) {
                l.onDone();
            }
        });
    }

    EventStream<T> stream() const {
        std::weak_ptr<State> weak = state_;
        return EventStream<T>([weak](StreamListener<T> listener) {
            auto state = weak.lock();
            if (!state) {
                // With the controller gone there is nothing to attach to. The caller still gets a
                // valid handle, whose cancel() does nothing.
                return std::make_unique<StreamSubscription>(nullptr);
            }
            auto entry = std::make_shared<Entry>(Entry{state->nextId++, std::move(listener), true});
            state->listeners.push_back(entry);
            // The entry is already in the list, so an event sent from inside onListen reaches it.
            // Two listeners in a row cause one call; once both have left, the next one causes
            // another.
            if (state->listeners.size() == 1 && state->onListen) {
                state->onListen();
            }
            return std::make_unique<StreamSubscription>([weak, entry] {
                // Cleared before the removal so that a forEach() already walking its snapshot
                // skips this listener.
                entry->active = false;
                auto s = weak.lock();
                if (!s) {
                    return;
                }
                const auto before = s->listeners.size();
                std::erase_if(s->listeners, [&](const auto& e) { return e == entry; });
                // Runs after the erase, so hasListener() is already false inside onCancel.
                if (before > 0 && s->listeners.empty() && s->onCancel) {
                    s->onCancel();
                }
            });
        });
    }

private:
    struct Entry {
        std::uint64_t id;
        StreamListener<T> listener;
        // Needed besides list membership, because a snapshot may still hold an entry that has been
        // removed.
        bool active;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> listeners;
        std::function<void()> onListen;
        std::function<void()> onCancel;
        std::uint64_t nextId = 1;
    };

    // Listeners may cancel (themselves or others) while hearing an event.
    template <typename F>
    void forEach(F&& f) const {
        // The copy keeps the entries alive and the loop valid while callbacks change the list. A
        // listener added during an event is not in the copy and first hears the next event.
        const auto snapshot = state_->listeners;
        for (const auto& entry : snapshot) {
            if (entry->active) {
                f(entry->listener);
            }
        }
    }

    // Copies of a controller share this state, so an event added through one reaches the same
    // listeners as through the other.
    std::shared_ptr<State> state_;
};

}  // namespace vantlo
