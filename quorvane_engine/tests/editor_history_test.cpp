/*
 * Checks undo and redo, from the bounded stack of states up to the history that watches a
 * controller and records its state once edits have paused for 500 ms. An edit starts the timer,
 * and its expiry records the current state as one step; undo and redo hand a recorded state back
 * through the controller's replace. Most tests use a hand-driven clock and timer, so no real time
 * passes. The last two cover the Qt timer and the history attached to the editor's own controller.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "quorvane_engine/state/editor_history_controller.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "toolkit/state_notifier.h"

using namespace quorvane;

namespace {

struct Doc {
    int value = 0;
    // Equality by value is what lets the history recognise a new object that holds the same state.
    bool operator==(const Doc&) const = default;
};

// An editing controller reduced to what the history uses.
class DocController : public toolkit::StateNotifier<Doc> {
public:
    DocController() : StateNotifier(Doc{}) {}
    void set(int v) { setState(Doc{v}); }
    void replace(StatePtr state) {
        // Throws before the state is touched, so a failed undo leaves the controller as it was.
        if (failReplace) throw std::runtime_error("replace failed");
        setState(std::move(state));
    }
    bool failReplace = false;
};

// A test clock: the timer fires when the clock is advanced past its deadline.
struct TestClock {
    std::chrono::milliseconds now{0};
};

// Keeps references to the clock and the start counter, so both must outlive it.
class ManualTimer final : public OneShotTimer {
public:
    explicit ManualTimer(TestClock& clock, int& starts) : clock_(clock), starts_(starts) {}
    // A second start overwrites deadline and callback, so it postpones the expiry instead of
    // adding another one. The counter includes such restarts.
    void start(std::chrono::milliseconds delay, std::function<void()> onExpiry) override {
        deadline_ = clock_.now + delay;
        onExpiry_ = std::move(onExpiry);
        ++starts_;
    }
    void cancel() override { onExpiry_ = nullptr; }
    bool isActive() const override { return static_cast<bool>(onExpiry_); }
    // The callback is taken out and cleared before it runs. The timer is therefore already
    // inactive inside the callback, and a start made from there is not wiped out afterwards.
    void fireIfDue() {
        if (onExpiry_ && clock_.now >= deadline_) {
            auto f = std::move(onExpiry_);
            // A moved-from std::function has an unspecified value, and isActive depends on this
            // one being empty.
            onExpiry_ = nullptr;
            f();
        }
    }

private:
    TestClock& clock_;
    int& starts_;
    std::chrono::milliseconds deadline_{0};
    std::function<void()> onExpiry_;
};

class EditorHistoryTest : public ::testing::Test {
protected:
    EditorHistoryTest() {
        // The raw pointer must be taken before ownership moves into the history; advance uses it
        // to fire the timer.
        auto t = std::make_unique<ManualTimer>(clock, timerStarts);
        timer = t.get();
        history = std::make_unique<EditorHistoryController<DocController>>(controller, std::move(t));
        history->addListener([this] { ++notified; });
        history->start();
    }

    void advance(int ms) {
        clock.now += std::chrono::milliseconds(ms);
        timer->fireIfDue();
    }

    // Oldest first, with the current state as the last element, which is why a fresh history
    // already holds one entry.
    std::vector<int> past() const {
        std::vector<int> v;
        for (const auto& s : history->history().past()) v.push_back(s->value);
        return v;
    }

    // Members are destroyed in reverse order, so the history and the timer it owns go before the
    // controller, clock and counter they refer to.
    DocController controller;
    TestClock clock;
    int timerStarts = 0;
    ManualTimer* timer = nullptr;
    std::unique_ptr<EditorHistoryController<DocController>> history;
    int notified = 0;
};

}  // namespace

TEST(UndoRedoController, StacksAndLimit) {
    UndoRedoController<int> h(3);
    EXPECT_EQ(h.current(), nullptr);
    EXPECT_EQ(h.undo(), nullptr);
    EXPECT_EQ(h.redo(), nullptr);
    for (int i = 1; i <= 5; ++i) h.push(std::make_shared<const int>(i));
    ASSERT_EQ(h.past().size(), 3u);
    // With a limit of 3, the pushes of 1 to 5 leave 3, 4 and 5. undo returns the state that
    // becomes current, here 4, and not the one taken back.
    EXPECT_EQ(*h.past().front(), 3);
    EXPECT_EQ(*h.undo(), 4);
    EXPECT_EQ(*h.undo(), 3);
    EXPECT_EQ(h.undo(), nullptr);  // a single state cannot be undone
    EXPECT_EQ(*h.current(), 3);
    EXPECT_EQ(*h.redo(), 4);
    // 5 is still waiting on the redo list at this point, and the push discards it.
    h.push(std::make_shared<const int>(9));
    EXPECT_FALSE(h.canRedo());
    EXPECT_EQ(*h.current(), 9);
}

TEST_F(EditorHistoryTest, StartsWithTheLoadedStateOnly) {
    EXPECT_FALSE(history->canUndo());
    EXPECT_FALSE(history->canRedo());
    EXPECT_EQ(past(), std::vector<int>{0});
    history->undo();
    history->redo();
    EXPECT_EQ(controller.state().value, 0);
    EXPECT_EQ(notified, 0);
}

TEST_F(EditorHistoryTest, BurstBecomesOneStep) {
    controller.set(1);
    advance(100);
    controller.set(2);
    advance(100);
    controller.set(3);
    // Each edit restarts the delay, so nothing is recorded yet although 699 ms have passed since
    // the first edit.
    advance(499);
    EXPECT_EQ(past(), std::vector<int>{0});
    EXPECT_EQ(notified, 0);
    advance(1);
    EXPECT_EQ(past(), (std::vector<int>{0, 3}));  // intermediate states never recorded
    EXPECT_EQ(notified, 1);
    history->undo();
    EXPECT_EQ(controller.state().value, 0);
    EXPECT_TRUE(history->canRedo());
    history->redo();
    EXPECT_EQ(controller.state().value, 3);
    // One notification each for the recording, the undo and the redo.
    EXPECT_EQ(notified, 3);
}

TEST_F(EditorHistoryTest, UndoDuringABurstRecordsItFirst) {
    controller.set(1);
    advance(200);
    // The pending state 1 is recorded before stepping back to 0; otherwise the redo below would
    // have nothing to bring back.
    history->undo();
    EXPECT_EQ(controller.state().value, 0);
    EXPECT_EQ(timerStarts, 1);  // the undo's own replacement starts no timer
    EXPECT_FALSE(timer->isActive());
    history->redo();
    EXPECT_EQ(controller.state().value, 1);
    EXPECT_EQ(timerStarts, 1);
}

TEST_F(EditorHistoryTest, EqualStateRecordsNothing) {
    controller.set(5);
    controller.set(0);  // undone by hand within the delay: a new object, equal by value
    advance(500);
    EXPECT_EQ(past(), std::vector<int>{0});
    EXPECT_EQ(notified, 0);
}

TEST_F(EditorHistoryTest, RedoListClearsWhenTheNextEditIsRecorded) {
    controller.set(1);
    advance(500);
    controller.set(2);
    advance(500);
    history->undo();
    EXPECT_TRUE(history->canRedo());
    controller.set(7);
    EXPECT_TRUE(history->canRedo());  // still waiting for its timer
    advance(500);
    EXPECT_FALSE(history->canRedo());
    EXPECT_EQ(past(), (std::vector<int>{0, 1, 7}));
}

TEST_F(EditorHistoryTest, KeepsFiftyStates) {
    for (int i = 1; i <= 60; ++i) {
        controller.set(i);
        advance(500);
    }
    // The loaded state and 60 edits make 61 states, of which 11 to 60 are kept. That allows 49
    // undos, as the oldest state has nothing before it.
    ASSERT_EQ(history->history().past().size(), 50u);
    EXPECT_EQ(past().front(), 11);  // the first state and edits 1..10 dropped
    int undos = 0;
    while (history->canUndo()) {
        history->undo();
        ++undos;
    }
    EXPECT_EQ(undos, 49);
    EXPECT_EQ(controller.state().value, 11);
}

TEST_F(EditorHistoryTest, FailedReplaceClearsTheApplyingFlag) {
    controller.set(1);
    advance(500);
    controller.failReplace = true;
    EXPECT_THROW(history->undo(), std::runtime_error);
    controller.failReplace = false;
    controller.set(4);
    // If the flag survived the exception, this edit would be taken for the history's own
    // replacement and start no timer.
    EXPECT_TRUE(timer->isActive());  // later edits are watched again
}

TEST_F(EditorHistoryTest, DisposeDropsAPendingChange) {
    controller.set(1);
    history->dispose();
    // Well past the 500 ms delay, so a timer left running would have recorded the 1.
    advance(1000);
    EXPECT_EQ(past(), std::vector<int>{0});
    EXPECT_FALSE(controller.hasListeners());
    controller.set(2);
    EXPECT_FALSE(timer->isActive());
}

// The application's timer runs on the event loop; a zero delay exercises it without waiting.
TEST(QtOneShotTimer, FiresOnceOnTheEventLoopAndCanBeCancelled) {
    QtOneShotTimer timer;
    int fired = 0;
    timer.start(std::chrono::milliseconds(0), [&] { ++fired; });
    EXPECT_TRUE(timer.isActive());
    // The delay of zero is already over, but nothing fires until the event loop runs, so
    // cancelling here still prevents the call.
    timer.cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 0);
    timer.start(std::chrono::milliseconds(0), [&] { ++fired; });
    // Limits the wait to 5 s, so a timer that never fires fails the check instead of hanging the
    // test.
    QElapsedTimer guard;
    guard.start();
    while (fired == 0 && guard.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());
}

// The history bound to the editor's own controller.
TEST(EditorHistoryWithProject, UndoesAControllerEdit) {
    // Controller, clock and counter are declared before the history so that they are destroyed
    // after it.
    EditorProjectController controller;
    TestClock clock;
    int starts = 0;
    auto timer = std::make_unique<ManualTimer>(clock, starts);
    ManualTimer* t = timer.get();
    EditorHistoryController history(controller, std::move(timer));
    history.start();
    controller.setTimelineScale(4.0, std::nullopt);
    clock.now += std::chrono::milliseconds(500);
    t->fireIfDue();
    ASSERT_TRUE(history.canUndo());
    history.undo();
    EXPECT_EQ(controller.state().timelineScale(), 1.0);
    history.redo();
    EXPECT_EQ(controller.state().timelineScale(), 4.0);
    // Undo and redo change the controller as well, yet only the edit started the timer.
    EXPECT_EQ(starts, 1);
}
