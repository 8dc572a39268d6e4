/*
 * Checks the delivery order, reentrancy and failure behaviour of StateNotifier through a small
 * subclass that opens up setState. Each test builds its own notifier, subscribes listeners that
 * record what they hear, commits states and then checks the record. The listeners capture locals
 * by reference, so notifier, record and listeners share the lifetime of one test.
 */
#include "toolkit/state_notifier.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Value {
    int n = 0;
    bool operator==(const Value&) const = default;
};

class Counter : public toolkit::StateNotifier<Value> {
public:
    Counter() : StateNotifier(Value{0}) {}
    void set(Value v) { setState(v); }
    // Passes the pointer on as it is, so a test can commit the very object already held.
    void setPtr(StatePtr p) { setState(std::move(p)); }
};

TEST(StateNotifierTest, NotifiesInSubscriptionOrderForEveryNewObjectEvenWhenEqual) {
    Counter c;
    std::vector<std::string> calls;
    c.addListener([&](const auto& s) { calls.push_back("a" + std::to_string(s->n)); });
    c.addListener([&](const auto& s) { calls.push_back("b" + std::to_string(s->n)); });

    c.set(Value{1});
    c.set(Value{1});  // equal by value, another object: still a change
    c.setPtr(c.statePtr());  // the identical object: nothing

    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "a1", "b1"}));
    EXPECT_EQ(c.state().n, 1);
}

TEST(StateNotifierTest, ListenersChangingTheListDuringARound) {
    Counter c;
    std::vector<std::string> calls;
    std::uint64_t second = 0;
    c.addListener([&](const auto& s) {
        calls.push_back("first" + std::to_string(s->n));
        c.removeListener(second);  // removed before its turn: not called
        // Joins during the round for 1 and must stay silent in it, so no "late1" is expected.
        c.addListener([&](const auto& t) { calls.push_back("late" + std::to_string(t->n)); });
    });
    second = c.addListener([&](const auto& s) { calls.push_back("second" + std::to_string(s->n)); });

    c.set(Value{1});
    EXPECT_EQ(calls, (std::vector<std::string>{"first1"}));
}

TEST(StateNotifierTest, NestedCommitKeepsEachRoundsOwnState) {
    Counter c;
    std::vector<int> seenBySecond;
    c.addListener([&](const auto& s) {
        if (s->n == 1) {
            c.set(Value{2});
        }
    });
    c.addListener([&](const auto& s) { seenBySecond.push_back(s->n); });

    c.set(Value{1});
    // The first listener commits 2 before the second has heard 1, so the inner round delivers 2
    // and the outer one then resumes with its own 1.
    EXPECT_EQ(seenBySecond, (std::vector<int>{2, 1}));
    EXPECT_EQ(c.state().n, 2);
}

TEST(StateNotifierTest, AThrowingListenerDoesNotSilenceTheOthers) {
    Counter c;
    int heard = 0;
    c.addListener([](const auto&) { throw std::runtime_error("boom"); });
    c.addListener([&](const auto&) { ++heard; });

    EXPECT_THROW(c.set(Value{1}), std::runtime_error);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(c.state().n, 1);
}

}  // namespace
