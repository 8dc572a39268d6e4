/*
 * Runs whole takes on the fake plug-in and checks how they end when a quit, a capture error, a
 * refused start or an unusable save folder comes in between. A test first shapes the fake (a gate
 * to hold it, no movie bytes, little free space), then moves the fake clock and lets the event
 * loop run, and last compares status, alerts, session markers, history and files. A marker left
 * behind is what recovery works from, so its count tells a kept take from a lost one. The app-wide
 * alert list outlives each rig and has to be emptied around its use.
 */
#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>

#include "quorvane_engine/models/recording_metadata.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/tests/recording_flow_rig.h"
#include "vantlo/ui/app_alerts.h"

using namespace vantlo;
using namespace std::chrono_literals;
using quorvane::testing::runTask;
using vantlo::testing::drain;
using vantlo::testing::RecordingFlowRig;
using vantlo::testing::settle;

namespace {

// Tries to create a file instead of reading the mode bits, because root may write whatever the
// bits say. The probe deletes itself when it goes out of scope, so the folder is left as it was. A
// missing folder also gives false.
bool takesNewFiles(const QString& folder) {
    QTemporaryFile probe(QDir(folder).filePath("probe-XXXXXX"));
    return probe.open();
}

// A folder that refuses new files, to root as well: the mode bits, and where they do not
// stop the caller the immutable flag. Undone when it goes.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path) : path_(std::move(path)) {
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        // The probe runs after the mode change: only a caller the bits do not stop, such as root,
        // needs the flag.
        if (takesNewFiles(path_)) {
            setImmutable(true);
        }
    }
    ~ReadOnlyFolder() {
        // The flag has to go before the mode bits, since an immutable folder refuses a permission
        // change.
        if (immutable_) {
            setImmutable(false);
        }
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // False when neither means worked, for example on a file system without inode flags; the
    // caller must ask before relying on the folder.
    bool holds() const { return !takesNewFiles(path_); }

private:
    // Failures are silent here and show only through holds().
    void setImmutable(bool on) {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return;
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // Reads, changes one bit and writes back, so the folder's other flags survive: 0x80000
            // becomes 0x80010 and later 0x80000 again.
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) immutable_ = on;
        }
        ::close(fd);
    }

    QString path_;
    // Follows only a successful ioctl, so the destructor clears the flag only if this object set
    // it.
    bool immutable_ = false;
};

// Asks the quit path's saves as the host's "saveBeforeExit" does; the answer lands in
// the returned pair when it comes.
std::shared_ptr<std::optional<bool>> askQuit(RecordingFlowRig& rig) {
    // Shared between the caller and the coroutine, so it stays valid whichever ends first. An
    // empty optional means no answer yet, which differs from an answer of false.
    auto answer = std::make_shared<std::optional<bool>>();
    // The saves and the pair go in as parameters, which the coroutine frame copies. Captures would
    // live in the lambda, a temporary that is gone after this statement while the coroutine may
    // still be suspended.
    startUnawaited(
        [](PendingProjectSaves* saves, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
            *out = co_await saves->flush();
        }(&rig.quitSaves, answer),
        loggingErrorSink());
    return answer;
}

// Reads the app-wide list, where the router's messages go; the rig's own alerts hold only those of
// RecordingFailureAlerts.
std::vector<QString> alertTexts() {
    std::vector<QString> out;
    for (const AlertEntry& e : AppAlertsController::instance().list()) out.push_back(e.message());
    return out;
}

}  // namespace

// The quit is asked while the gate is shut, so an answer before the gate opens would mean it did
// not wait. Once open, every stage must end alike: completed, one stop call, one history entry, no
// marker.
TEST(RecordingQuitTest, QuittingDuringATakeFinishesItAsFinishDoes) {
    // Each case leaves a take in some stage and the gate the plug-in waits at.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<SharedCompletion>(RecordingFlowRig&)> setUp;
    };
    const Case cases[] = {
        {"recording",
         [](RecordingFlowRig& rig) {
             rig.startScreen();
             rig.platform->cursor.add(quorvane::CursorPosition(1, 2, 3));
             rig.clock->advance(5s);
             // The assignment installs the gate in the plug-in and hands the same one to the test,
             // which opens it later.
             return rig.platform->stopGate = SharedCompletion::pending();
         }},
        {"paused",
         [](RecordingFlowRig& rig) {
             rig.startScreen();
             rig.platform->cursor.add(quorvane::CursorPosition(1, 2, 3));
             rig.clock->advance(5s);
             runTask(rig.controller->pauseRecording());
             // Time spent paused must not count: 5s recorded and 7s paused still has to give a
             // duration of 5s, not 12s.
             rig.clock->advance(7s);
             return rig.platform->stopGate = SharedCompletion::pending();
         }},
        {"starting: the plug-in has not seen its first frame",
         [](RecordingFlowRig& rig) {
             rig.platform->startGate = SharedCompletion::pending();
             rig.controller->selectSource("HDMI-1", RecordingSource::screen);
             // Left unawaited because the start cannot finish until the test opens the gate;
             // runTask would wait for it here.
             startUnawaited(rig.controller->startRecording({}), loggingErrorSink());
             return rig.platform->startGate;
         }},
        {"being saved after Finish",
         [](RecordingFlowRig& rig) {
             rig.startScreen();
             rig.platform->cursor.add(quorvane::CursorPosition(1, 2, 3));
             rig.clock->advance(5s);
             rig.platform->stopGate = SharedCompletion::pending();
             // The stop is already under way when the quit comes, so the quit has to join it; a
             // second stop would make the call count 2.
             startUnawaited(rig.controller->stopRecording(), loggingErrorSink());
             return rig.platform->stopGate;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFlowRig rig;
        const auto gate = c.setUp(rig);
        const auto answer = askQuit(rig);
        // Gives a premature answer the chance to land before the check that there is none.
        drain();
        EXPECT_FALSE(answer->has_value()) << "the quit waits for the take";
        gate->complete();
        // Asserted, not expected, because the next line dereferences the optional.
        ASSERT_TRUE(settle([&] { return answer->has_value(); }));
        EXPECT_TRUE(**answer);
        ASSERT_EQ(rig.status(), RecordingStatus::completed) << rig.controller->state().error().value_or("").toStdString();
        EXPECT_EQ(rig.platform->count("stopLiveRecording"), 1);
        EXPECT_TRUE(QFileInfo::exists(rig.movie() + ".meta.json"));
        EXPECT_EQ(rig.historySize(), 1u);
        EXPECT_TRUE(rig.loadMarkers().empty()) << "the next start must not take it for a crash";
        EXPECT_FALSE(QFileInfo::exists(rig.movie() + ".cursor.ndjson"));
        // The starting case never moves the clock, so its take has no length and the cursor and
        // duration checks do not apply.
        if (rig.controller->state().duration() > 0s) {
            EXPECT_TRUE(QFileInfo::exists(rig.movie() + ".cursor.json"));
            EXPECT_EQ(runTask(quorvane::RecordingMetadata::loadForVideo(rig.movie())).duration(),
                      quorvane::Duration(5s));
        }
        EXPECT_TRUE(rig.alerts.empty());
    }
    // Nothing running: the answer is at once, and nothing is asked of the plug-in.
    RecordingFlowRig idle;
    // With no take, flush answers true without a single plug-in call, not even a stop.
    EXPECT_TRUE(runTask(idle.quitSaves.flush()));
    EXPECT_TRUE(idle.platform->calls.empty());
}

TEST(RecordingQuitTest, ATakeThatCannotBeFinishedAtQuitStaysForRecoveryAndTheQuitGoesOn) {
    RecordingFlowRig rig;
    rig.startScreen();
    rig.platform->movieBytes.reset();  // the movie never became a file
    // True lets the quit go on; it does not say that the take was saved, as the error status below
    // shows.
    EXPECT_TRUE(runTask(rig.quitSaves.flush()));
    EXPECT_EQ(rig.status(), RecordingStatus::error);
    EXPECT_EQ(rig.loadMarkers().size(), 1u);
}

// An error from the plug-in ends the take through the same single stop call. Whether the movie
// exists then decides between completed with a history entry and error with a marker.
TEST(RecordingFailureTest, ACaptureThatFailsIsFinishedAndSaysWhy) {
    struct Case {
        const char* sent;
        bool movieWritten;
        const char* shown;
    };
    // Text that already says the recording is kept passes unchanged, and text without it gains a
    // full stop and that sentence. With no movie the promise is replaced by the offer to recover.
    const Case cases[] = {
        {"Recording stopped: the disk is full. What was recorded so far is kept.", true,
         "Recording stopped: the disk is full. What was recorded so far is kept."},
        {"Recording stopped: the display went away. What was recorded so far is kept.", true,
         "Recording stopped: the display went away. What was recorded so far is kept."},
        {"Recording stopped: the capture ended unexpectedly (Conversion failed!). What was recorded so far is kept.",
         true,
         "Recording stopped: the capture ended unexpectedly (Conversion failed!). What was recorded so far is kept."},
        {"Recording stopped: the microphone went away", true,
         "Recording stopped: the microphone went away. What was recorded so far is kept."},
        {"Recording stopped: the disk is full. What was recorded so far is kept.", false,
         "Recording stopped: the disk is full. Quorvane offers to recover what was recorded the next time it starts."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        RecordingFlowRig rig;
        rig.startScreen();
        rig.platform->cursor.add(quorvane::CursorPosition(1, 2, 3));
        rig.clock->advance(14s);
        // Has to come before the error is sent, since the error sets off the finishing that looks
        // for the movie.
        if (!c.movieWritten) rig.platform->movieBytes.reset();
        rig.platform->errors.add(c.sent);
        // Waits for either end state, so a wrong outcome fails at the clearer checks below and not
        // as a timeout.
        ASSERT_TRUE(settle([&] {
            return rig.status() == RecordingStatus::completed || rig.status() == RecordingStatus::error;
        }));
        drain();
        runTask(rig.controller->settled());
        // Comparing the whole list also proves that the failure was told once.
        EXPECT_EQ(rig.alerts, std::vector<QString>{QString::fromUtf8(c.shown)});
        EXPECT_EQ(rig.platform->count("stopLiveRecording"), 1);
        if (c.movieWritten) {
            EXPECT_EQ(rig.status(), RecordingStatus::completed);
            EXPECT_EQ(rig.controller->state().videoPath(), rig.movie());
            EXPECT_TRUE(QFileInfo::exists(rig.movie() + ".cursor.json"));
            EXPECT_EQ(runTask(quorvane::RecordingMetadata::loadForVideo(rig.movie())).duration(),
                      quorvane::Duration(14s));
            EXPECT_EQ(rig.historySize(), 1u);
            EXPECT_TRUE(rig.loadMarkers().empty());
        } else {
            EXPECT_EQ(rig.status(), RecordingStatus::error);
            EXPECT_EQ(rig.loadMarkers().size(), 1u);  // offered by recovery
            EXPECT_EQ(rig.historySize(), 0u);
        }
        // Nothing half-done: a new take starts.
        rig.platform->movieBytes = QByteArray("movie");
        // The movie's name comes from the wall clock, so the second take becomes
        // recording_1765000001000.mp4 and does not meet the first one's files.
        rig.wallMs += 1000;
        rig.startScreen();
        EXPECT_EQ(rig.status(), RecordingStatus::recording);
        EXPECT_EQ(rig.alerts.size(), 1u);
    }
}

// The plug-in's reason is shown behind a fixed lead-in and closed with a full stop. No marker may
// remain, as nothing was recorded to recover.
TEST(RecordingFailureTest, AStartThePlugInRefusesSaysWhyOnce) {
    RecordingFlowRig rig;
    rig.platform->failStart = "Cannot create the recording: Permission denied";
    rig.startScreen();
    EXPECT_EQ(rig.status(), RecordingStatus::error);
    EXPECT_EQ(rig.alerts,
              std::vector<QString>{"Recording did not start: Cannot create the recording: Permission denied."});
    EXPECT_TRUE(rig.loadMarkers().empty());
    // A later change of the selection repeats nothing.
    rig.controller->selectSource("HDMI-2", RecordingSource::screen);
    EXPECT_EQ(rig.alerts.size(), 1u);
}

TEST(RecordingFailureTest, AFolderThatCannotTakeTheMovieIsNamedBeforeAnyCountdown) {
    QTemporaryDir spare;
    // A plain file stands where a parent folder would be, so the path below it cannot exist or be
    // created, even by root.
    QFile blocker(spare.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString missing = spare.filePath("not-a-folder/Documents");
    struct Case {
        const char* name;
        QString documents;  // empty: the rig's own
        // The returned guard keeps the folder spoiled while it is held; null means there is
        // nothing to undo.
        std::function<std::unique_ptr<ReadOnlyFolder>(RecordingFlowRig&)> spoil;
        QString shown;  // %1: the folder
    };
    const Case cases[] = {
        {"read-only", {},
         [](RecordingFlowRig& rig) { return std::make_unique<ReadOnlyFolder>(rig.dir.filePath("Documents")); },
         QString::fromUtf8("The save folder \u201c%1\u201d cannot be written to. Choose another folder in Settings.")},
        {"missing", missing, [](RecordingFlowRig&) { return nullptr; },
         QString::fromUtf8("The save folder \u201c%1\u201d does not exist. Choose another folder in Settings.")},
        {"full", {},
         [](RecordingFlowRig& rig) {
             // 3 << 20 is 3145728 bytes, which the message shows as 3 MB.
             rig.freeBytes = 3 << 20;
             return nullptr;
         },
         QString::fromUtf8("The disk of the save folder \u201c%1\u201d is full (3 MB free). Free some space or "
                           "choose another folder in Settings.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFlowRig rig({.countdown = 3, .documents = c.documents});
        const QString folder = c.documents.isEmpty() ? rig.dir.filePath("Documents") : c.documents;
        // Made after the rig, which creates the folder, and destroyed before it, so the temporary
        // directory can be removed.
        const auto spoiled = c.spoil(rig);
        if (spoiled && !spoiled->holds()) GTEST_SKIP() << "this file system lets anything be written";
        AppAlertsController::instance().entries().publish({});
        std::vector<CountdownState> countdown;
        // Collects each published state, so a countdown that began and was cancelled at once would
        // show too.
        rig.countdown().addListener([&](const auto& s) { countdown.push_back(*s); });
        QWidget view;
        runTask(rig.router->start(ViewContext(&view)));
        // One second past the countdown of 3, so a start that was merely delayed would have
        // happened by now.
        rig.clock->advance(4s);
        drain();
        EXPECT_TRUE(countdown.empty()) << "no countdown for a start that cannot happen";
        EXPECT_EQ(rig.platform->count("startLiveRecording"), 0);
        EXPECT_EQ(rig.status(), RecordingStatus::idle);
        EXPECT_EQ(alertTexts(), std::vector<QString>{c.shown.arg(QDir::toNativeSeparators(folder))});
    }
    AppAlertsController::instance().entries().publish({});
}

// The folder passes the check before the countdown, then loses its space, so the check at the real
// start has to catch it. Here the status becomes error, where a refusal before the countdown
// leaves it idle.
TEST(RecordingFailureTest, AFolderSpoiledDuringTheCountdownIsNamedAndNothingStarts) {
    RecordingFlowRig rig({.countdown = 3});
    QWidget view;
    rig.controller->selectSource("HDMI-1", RecordingSource::screen);
    runTask(rig.router->start(ViewContext(&view)));
    EXPECT_TRUE(rig.countdown().state().active);
    rig.freeBytes = 0;
    rig.clock->advance(3s);
    ASSERT_TRUE(settle([&] { return rig.status() == RecordingStatus::error; }));
    EXPECT_EQ(rig.platform->count("startLiveRecording"), 0);
    ASSERT_EQ(rig.alerts.size(), 1u);
    EXPECT_TRUE(rig.alerts[0].startsWith(QString::fromUtf8("The disk of the save folder \u201c"))) << rig.alerts[0].toStdString();
    // Room again: the next start works.
    rig.freeBytes = qint64(1) << 30;
    // Starts from the error state with the source still selected, which shows that the failure
    // blocks nothing.
    runTask(rig.router->start(ViewContext(&view)));
    rig.clock->advance(3s);
    EXPECT_TRUE(settle([&] { return rig.status() == RecordingStatus::recording; }));
}
