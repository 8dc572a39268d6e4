/*
 * Checks that ProjectAutosave merges quick edits into one write, reports its status correctly and
 * settles pending work on flush, discard and dispose. A value goes in through schedule and reaches
 * the save function when the fake clock passes the delay or when flush is called. The save
 * function belongs to a Disk that records values and can hold or fail a write. It keeps a raw
 * pointer, so each test declares the Disk before the autosave.
 */
#include "vantlo/state/project_autosave.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <deque>

#include "test_support/test_support.h"
#include "vantlo/tests/fake_ui_clock.h"

namespace vantlo {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::runTask;
using testing::FakeUiClock;

// A save function whose writes the test finishes or fails one by one.
struct Disk {
    std::vector<int> written;
    // Filled when a write begins, while written is filled only when it succeeds, so a held or
    // failed write shows up here alone.
    std::vector<int> started;
    bool holdWrites = false;
    bool fail = false;
    std::deque<std::shared_ptr<SharedCompletion>> gates;

    // Being static, the coroutine copies its arguments into its own frame, so a suspended write
    // doesn't depend on the lambda that started it.
    static QCoro::Task<void> write(Disk* disk, int value) {
        disk->started.push_back(value);
        if (disk->holdWrites) {
            auto gate = SharedCompletion::pending();
            disk->gates.push_back(gate);
            co_await gate->wait();
        }
        // Checked after the gate, so a held write can still be made to fail before its release.
        if (disk->fail) throw std::runtime_error("disk full");
        disk->written.push_back(value);
    }
    ProjectAutosave<int>::SaveFunction function() {
        return [this](int v) { return write(this, v); };
    }
    // Needs at least one held write. The gate is popped before it completes, because completing it
    // may start the next write, which adds a new gate.
    void finishOne() {
        auto gate = gates.front();
        gates.pop_front();
        gate->complete();
        QCoreApplication::processEvents();
    }
};

// Edits fall at 0, 40 and so on up to 360 ms, and the loop ends at 400. The last edit is due at
// 860: 459 ms more gives 859 and no write, and one more millisecond gives 860.
TEST(ProjectAutosave, TenEditsIn400MsAreOneWrite500MsAfterTheLast) {
    auto clock = std::make_shared<FakeUiClock>();
    Disk disk;
    ProjectAutosave<int> autosave(disk.function(), clock->makeTimer());
    for (int i = 1; i <= 10; ++i) {
        autosave.schedule(i);
        clock->advance(40ms);
    }
    EXPECT_EQ(autosave.status(), ProjectSaveStatus::pending);
    clock->advance(459ms);
    EXPECT_TRUE(disk.written.empty());
    clock->advance(1ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(disk.written, std::vector<int>{10});
    EXPECT_EQ(autosave.status(), ProjectSaveStatus::saved);
    EXPECT_FALSE(autosave.hasUnsavedChanges());
}

TEST(ProjectAutosave, AnEditDuringAWriteJoinsTheSameFlush) {
    auto clock = std::make_shared<FakeUiClock>();
    Disk disk;
    disk.holdWrites = true;
    ProjectAutosave<int> autosave(disk.function(), clock->makeTimer());
    autosave.schedule(1);
    auto flush = autosave.flush();
    EXPECT_EQ(autosave.status(), ProjectSaveStatus::saving);
    autosave.schedule(2);
    auto joined = autosave.flush();  // shares the running loop
    disk.finishOne();
    // Releasing the first write is enough to start the second: the running loop picks up the newer
    // value itself.
    EXPECT_EQ(disk.started, (std::vector<int>{1, 2}));
    disk.finishOne();
    EXPECT_TRUE(runTask(std::move(flush)));
    EXPECT_TRUE(runTask(std::move(joined)));
    EXPECT_EQ(disk.written, (std::vector<int>{1, 2}));
}

TEST(ProjectAutosave, FailedStaysFailedThroughEditsUntilAWriteSucceeds) {
    auto clock = std::make_shared<FakeUiClock>();
    Disk disk;
    disk.fail = true;
    ProjectAutosave<int> autosave(disk.function(), clock->makeTimer());
    std::vector<ProjectSaveStatus> seen;
    autosave.setStatusListener([&] { seen.push_back(autosave.status()); });
    autosave.schedule(1);
    // The exception thrown by the write comes back as a false result, not as a throw.
    EXPECT_FALSE(runTask(autosave.flush()));
    EXPECT_EQ(autosave.status(), ProjectSaveStatus::failed);
    autosave.schedule(2);
    EXPECT_EQ(autosave.status(), ProjectSaveStatus::failed);
    disk.fail = false;
    EXPECT_TRUE(runTask(autosave.flush()));
    // Value 1 was never stored; the later edit took its place.
    EXPECT_EQ(disk.written, std::vector<int>{2});
    // There is no pending between failed and the second saving, since the edit made after the
    // failure left the status alone.
    EXPECT_EQ(seen, (std::vector<ProjectSaveStatus>{ProjectSaveStatus::pending, ProjectSaveStatus::saving,
                                                    ProjectSaveStatus::failed, ProjectSaveStatus::saving,
                                                    ProjectSaveStatus::saved}));
    // Nothing scheduled: true at once.
    EXPECT_TRUE(runTask(autosave.flush()));
}

TEST(ProjectAutosave, DiscardWaitsForTheRunningWriteAndForgetsTheRest) {
    auto clock = std::make_shared<FakeUiClock>();
    Disk disk;
    disk.holdWrites = true;
    ProjectAutosave<int> autosave(disk.function(), clock->makeTimer());
    autosave.schedule(1);
    auto flush = autosave.flush();
    autosave.schedule(2);
    auto discard = autosave.discard();
    disk.finishOne();  // 1 written; 2 is written by the same loop before discard ends
    while (!disk.gates.empty()) disk.finishOne();
    runTask(std::move(discard));
    EXPECT_FALSE(autosave.hasUnsavedChanges());
    EXPECT_EQ(autosave.status(), ProjectSaveStatus::saved);
    autosave.schedule(3);
    autosave.dispose();
    // One second is twice the 500 ms delay, so value 3 would have started by now if dispose had
    // left its timer running.
    clock->advance(1s);
    EXPECT_EQ(disk.started, (std::vector<int>{1, 2}));
    runTask(std::move(flush));
}

}  // namespace
}  // namespace vantlo
