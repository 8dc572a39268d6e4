/*
 * Checks the registry of save operations that must finish before the app exits. Operations that
 * write their name to a shared log show which ones a flush ran and in what order. The last test
 * reaches the same flush through a method channel between two linked messengers, as the host
 * process would.
 */
#include "vantlo/state/pending_project_saves.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "test_support/test_support.h"
#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"

namespace vantlo {
namespace {

using quorvane::testing::runTask;

// The returned operation holds a reference to log, so log must outlive each flush that runs it.
PendingProjectSaves::Operation operation(std::vector<std::string>& log, std::string name, int outcome) {
    // outcome: 1 saved, 0 not saved, -1 throws
    return std::make_shared<const std::function<QCoro::Task<bool>()>>([&log, name, outcome]() {
        log.push_back(name);
        // The outcome is passed as a parameter because parameters are copied into the coroutine
        // frame. A capture would live in this temporary lambda and be gone if the task were
        // resumed later.
        return [](int result) -> QCoro::Task<bool> {
            if (result < 0) {
                throw std::runtime_error("disk gone");
            }
            co_return result == 1;
        }(outcome);
    });
}

TEST(PendingProjectSaves, FlushRunsInOrderAndStopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        std::vector<int> outcomes;
        bool expected;
        std::vector<std::string> ran;
    };
    const std::vector<Case> cases{
        {"nothing registered", {}, true, {}},
        {"all saved", {1, 1, 1}, true, {"a", "b", "c"}},
        {"second refuses", {1, 0, 1}, false, {"a", "b"}},
        {"first throws", {-1, 1}, false, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingProjectSaves saves;
        std::vector<std::string> log;
        const std::string names = "abc";
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            saves.add(operation(log, std::string(1, names[i]), c.outcomes[i]));
        }
        // An exception counts as a refusal: with {-1, 1} the flush answers false instead of
        // throwing, and "b" is not run.
        EXPECT_EQ(runTask(saves.flush()), c.expected);
        EXPECT_EQ(log, c.ran);
    }
}

TEST(PendingProjectSaves, OneEntryPerOperationAndRemovalDuringAFlushDoesNotDisturbIt) {
    PendingProjectSaves saves;
    std::vector<std::string> log;
    auto a = operation(log, "a", 1);
    saves.add(a);
    saves.add(a);
    EXPECT_EQ(saves.size(), 1u);
    // An operation that removes itself once it has saved, as an editor closing does.
    PendingProjectSaves::Operation self;
    // self is captured by reference because it is still null while this lambda is being built; a
    // copy would make remove look for a null operation.
    self = std::make_shared<const std::function<QCoro::Task<bool>()>>([&saves, &self, &log]() {
        log.push_back("self");
        saves.remove(self);
        return []() -> QCoro::Task<bool> { co_return true; }();
    });
    saves.add(self);
    saves.add(operation(log, "b", 1));
    EXPECT_TRUE(runTask(saves.flush()));
    EXPECT_EQ(log, (std::vector<std::string>{"a", "self", "b"}));
    // Only the self-removing entry is gone. A flush leaves the other operations, a and b,
    // registered.
    EXPECT_EQ(saves.size(), 2u);
}

TEST(PendingProjectSaves, AnswersTheHostsQuestion) {
    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger appEnd;
    toolkit::BinaryMessenger::link(hostEnd, appEnd);
    PendingProjectSaves saves;
    saves.install(appEnd);
    std::vector<std::string> log;
    toolkit::MethodChannel channel("quorvane/project-saves", hostEnd);
    // With nothing registered there is nothing to lose, so the host is told it may exit.
    EXPECT_EQ(runTask(channel.invokeMethod("saveBeforeExit")), toolkit::EncodableValue(true));
    saves.add(operation(log, "a", 0));
    EXPECT_EQ(runTask(channel.invokeMethod("saveBeforeExit")), toolkit::EncodableValue(false));
    EXPECT_THROW(runTask(channel.invokeMethod("saveSomething")), toolkit::MissingPluginException);
}

}  // namespace
}  // namespace vantlo
