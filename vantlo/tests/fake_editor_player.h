/*
 * Lets playback code run without real media or real time. Commands append to a log and edit the
 * player's value through change(), which also carries the reports a test makes, so listeners hear
 * of both in the same way. A held initialize or seek suspends on a SharedCompletion and takes
 * effect only once that is completed. The manual tickers replace the frame clock: the code under
 * test gets them from factory(), and the test drives the started ones with tick().
 */
#pragma once

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <QObject>

#include "vantlo/state/shared_completion.h"
#include "vantlo/ui/screens/playback/editor_player.h"
#include "vantlo/ui/screens/playback/frame_ticker.h"

namespace vantlo::testing {

// A player whose reports are scripted by the test: calls are logged and change the value
// at once, except seeks that the test holds back (holdSeeks) or fails (failNextSeek).
class FakeEditorPlayer final : public EditorPlayer {
public:
    // A held initialize() may resume after the player is gone; its own copy of the flag tells it
    // so.
    ~FakeEditorPlayer() override { *alive_ = false; }
    explicit FakeEditorPlayer(std::chrono::microseconds duration = std::chrono::seconds(10)) {
        value_.duration = duration;
        value_.size = QSizeF(320, 180);
    }

    const Value& value() const override { return value_; }
    std::uint64_t addListener(std::function<void()> listener) override {
        // Ids start at 1 and come from a counter shared with the frame listeners, so no id is
        // handed out twice and 0 is not a valid one.
        listeners_.emplace(nextId_, std::move(listener));
        return nextId_++;
    }
    void removeListener(std::uint64_t id) override { listeners_.erase(id); }
    std::int64_t playerId() const override { return 7; }

    QCoro::Task<> initialize() override {
        log->push_back("initialize");
        if (holdInit) {
            initGate = SharedCompletion::pending();
            // These copies live in the coroutine frame, so the wait and the check after it touch
            // no member of a player that may have been destroyed meanwhile.
            const auto gate = initGate;
            const auto alive = alive_;
            co_await gate->wait();
            if (!*alive) co_return;
        }
        // Read after the hold, so a test can choose the failure while initialization waits. On
        // failure isInitialized keeps its value and no listener is called.
        if (initError) throw std::runtime_error(*initError);
        change([](Value& v) { v.isInitialized = true; });
        co_return;
    }
    QCoro::Task<> play() override {
        log->push_back("play");
        change([](Value& v) { v.isPlaying = true; });
        co_return;
    }
    QCoro::Task<> pause() override {
        log->push_back("pause");
        change([](Value& v) { v.isPlaying = false; });
        co_return;
    }
    QCoro::Task<> seekTo(Duration position) override {
        log->push_back("seek " + std::to_string(position.count()));
        // Keeps the position as requested, before clamping, and includes seeks that fail.
        seeks.push_back(position);
        // Failure takes precedence over holding and is used up by one seek, so the next one is
        // held or finished as usual.
        if (failNextSeek) {
            failNextSeek = false;
            throw std::runtime_error("seek failed");
        }
        if (holdSeeks) {
            auto gate = SharedCompletion::pending();
            held.push_back({position, gate});
            co_await gate->wait();
        }
        // A held seek moves the position only here, after its release. With the default duration
        // of 10 s, a seek to 12 s ends at 10 s and one to -1 s ends at 0.
        change([position, this](Value& v) { v.position = std::clamp(position, Duration(0), v.duration); });
    }
    QCoro::Task<> setVolume(double volume) override {
        // std::to_string writes six decimals, so a volume of 0.5 is logged as "volume 0.500000".
        // Speeds are logged in the same form.
        log->push_back("volume " + std::to_string(volume));
        change([volume](Value& v) { v.volume = volume; });
        co_return;
    }
    QCoro::Task<> setPlaybackSpeed(double speed) override {
        log->push_back("speed " + std::to_string(speed));
        change([speed](Value& v) { v.playbackSpeed = speed; });
        co_return;
    }
    QCoro::Task<> dispose() override {
        log->push_back("dispose");
        co_return;
    }
    QImage currentFrame() override { return frame; }
    // The callback is not kept, so setting frame notifies nobody; only the id is real.
    std::uint64_t addFrameListener(std::function<void()>) override { return nextId_++; }
    void removeFrameListener(std::uint64_t) override {}

    // A report of the player, as from its position poll.
    void report(Duration position) {
        // Neither clamped nor logged, unlike seekTo(), so a test can report a position beyond the
        // duration.
        change([position](Value& v) { v.position = position; });
    }
    void change(const std::function<void(Value&)>& edit) {
        Value next = value_;
        edit(next);
        // An edit that changes nothing is silent: pausing a paused player is logged but calls no
        // listener.
        if (next == value_) return;
        value_ = next;
        // The new value is already stored, so listeners read it through value(). They may add or
        // remove listeners while being called: iterating over a copy keeps the loop valid, the
        // lookup skips those removed meanwhile, and those added wait for the next change.
        const auto snapshot = listeners_;
        for (const auto& [id, l] : snapshot) {
            if (listeners_.contains(id)) l();
        }
    }
    // Lets the oldest held seek finish.
    void releaseSeek() {
        // Needs at least one held seek. The entry leaves the queue before its gate completes,
        // because the resumed seek calls listeners, and these may start another seek that is added
        // to held.
        auto h = held.front();
        held.pop_front();
        h.gate->complete();
    }
    int count(const std::string& prefix) const {
        int n = 0;
        // Compares prefixes: "seek" counts every seek, and "seek 5" also counts "seek 500".
        for (const auto& c : *log) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    struct Held {
        Duration position;
        std::shared_ptr<SharedCompletion> gate;
    };
    // Outlives the player, for tests that look after it is gone.
    std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
    std::vector<Duration> seeks;
    std::deque<Held> held;
    bool holdSeeks = false;
    bool holdInit = false;
    std::shared_ptr<SharedCompletion> initGate;
    bool failNextSeek = false;
    std::optional<std::string> initError;
    QImage frame;

private:
    Value value_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::map<std::uint64_t, std::function<void()>> listeners_;
    std::uint64_t nextId_ = 1;
};

// A ticker the test steps by hand.
class ManualTicker final : public PlaybackTicker {
public:
    explicit ManualTicker(std::function<void()> onTick) : onTick_(std::move(onTick)) {}
    void start() override { active_ = true; }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }
    void tick() {
        // A tick before start() or after stop() is dropped, so a test can check that stopped
        // playback does no work.
        if (active_) onTick_();
    }

private:
    std::function<void()> onTick_;
    bool active_ = false;
};

// Makes ManualTickers and remembers the last one.
struct ManualTickers {
    // Holds every ticker made, oldest first, without owning it. Ownership goes to the caller of
    // the factory, so the tickers must still exist when tick() runs.
    std::vector<ManualTicker*> made;
    FrameTickerFactory factory() {
        // Captures this, so the ManualTickers object must outlive the factory and stay where it
        // is.
        return [this](std::function<void()> onTick) {
            auto ticker = std::make_unique<ManualTicker>(std::move(onTick));
            made.push_back(ticker.get());
            return ticker;
        };
    }
    void tick() {
        for (auto* t : made) t->tick();
    }
};

}  // namespace vantlo::testing
