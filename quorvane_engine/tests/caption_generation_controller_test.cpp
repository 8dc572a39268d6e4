#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

#include "quorvane_engine/captions/caption_audio_extractor.h"
#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/captions/caption_generation_controller.h"
#include "quorvane_engine/captions/caption_transcriber.h"
#include "quorvane_engine/export/coroutine_waiters.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/tests/caption_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::LoggingFfmpeg;
using quorvane::testing::makeRecording;
using quorvane::testing::runTask;
using quorvane::testing::ScopedTempFolder;
using quorvane::testing::StandInWhisper;

namespace {

std::string describe(const CaptionGenerationStatus& status) {
    return std::visit(
        [](const auto& s) -> std::string {
            using T = std::decay_t<decltype(s)>;
            // Each status type needs its own branch: a type that matched none would reach the end
            // of the lambda without returning a string.
            if constexpr (std::is_same_v<T, CaptionIdle>) return "idle";
            // Four characters keep two decimals: 0.5 prints as "0.500000" and is cut to "0.50".
            if constexpr (std::is_same_v<T, CaptionDownloadingModel>) return "downloading " + std::to_string(s.progress).substr(0, 4);
            if constexpr (std::is_same_v<T, CaptionExtracting>) return "extracting";
            if constexpr (std::is_same_v<T, CaptionTranscribing>) return "transcribing";
            if constexpr (std::is_same_v<T, CaptionDone>) return "done " + std::to_string(s.count);
            if constexpr (std::is_same_v<T, CaptionError>) return "error " + s.message.toStdString();
            if constexpr (std::is_same_v<T, CaptionCancelled>) return "cancelled";
        },
        status);
}

// The value is a by-value parameter and so lives in the coroutine frame, independent of the
// caller's variable.
QCoro::Task<QString> ready(QString value) { co_return value; }

// Records every published state.
struct StateLog {
    // The listener holds this, so the log must stay at the same address for as long as the
    // controller can publish.
    explicit StateLog(CaptionGenerationController& controller) {
        controller.addListener([this](const auto& state) { states.push_back(describe(*state)); });
    }
    std::vector<std::string> states;
};

// A step that parks until the test releases it.
struct Gate {
    // Once open, a gate stays open and later passes go straight through, so a test that parks a
    // second job needs a new gate.
    bool open = false;
    CoroutineWaiters waiters;
    QCoro::Task<void> pass() {
        while (!open) {
            co_await waiters.wait();
        }
    }
    void release() {
        // Set before waking: a resumed waiter checks the flag again and would park once more if it
        // were still false.
        open = true;
        waiters.wakeAll();
    }
};

// Steps that succeed at once with a fake work folder and two segments, offset 250 ms.
struct FakeSteps {
    QTemporaryDir temp;
    // Filled in by fakeWav, so that a test can check afterwards that the controller removed the
    // folder.
    QString workFolder;
    // Null means that transcription does not pause. The gate is not owned and must outlive the job
    // parked at it.
    Gate* transcribeGate = nullptr;
    // Called once per transcription, so a test can swap it between jobs for an empty result or a
    // throw.
    std::function<std::vector<CaptionSegment>()> segments = [] {
        return std::vector<CaptionSegment>{{"seg_0", 0, 1'000'000, "One"}, {"seg_2", 1'000'000, 2'000'000, "Two"}};
    };
    bool produceWav = true;

    // The lambdas hold this, so the fakes must outlive every job. They are plain functions that
    // call named coroutines: a coroutine lambda would keep its captures in the lambda object, not
    // in its frame, and would lose them if that object went away while it was parked.
    CaptionGenerationController::Steps steps() {
        CaptionGenerationController::Steps s;
        s.ensureModel = [](std::function<void(double)> progress, CancelToken) -> QCoro::Task<QString> {
            return modelAfterProgress(std::move(progress));
        };
        s.extractAudio = [this](QString, CaptionAudioSource, CancelToken) { return fakeWav(); };
        s.transcribe = [this](QString, QString, CancelToken token) { return fakeTranscribe(std::move(token)); };
        s.audioOffset = [](QString, CaptionAudioSource) -> QCoro::Task<std::int64_t> { return offset(); };
        return s;
    }

    static QCoro::Task<QString> modelAfterProgress(std::function<void(double)> progress) {
        progress(0.5);
        progress(1.0);
        co_return QStringLiteral("/models/ggml-small.bin");
    }
    static QCoro::Task<std::int64_t> offset() { co_return 250'000; }
    QCoro::Task<std::optional<QString>> fakeWav() {
        if (!produceWav) {
            co_return std::nullopt;
        }
        workFolder = QDir(temp.path()).filePath("quorvane_caption_test");
        QDir().mkpath(workFolder);
        // An empty file is enough, since the fake transcriber never reads it; the temporary QFile
        // closes at the end of the statement.
        QFile(workFolder + "/caption_audio.wav").open(QIODevice::WriteOnly);
        co_return workFolder + "/caption_audio.wav";
    }
    QCoro::Task<std::vector<CaptionSegment>> fakeTranscribe(CancelToken token) {
        if (transcribeGate != nullptr) {
            // The gate comes before the token check, so a cancel made while the job is parked is
            // noticed as soon as it resumes.
            co_await transcribeGate->pass();
        }
        if (token.isCancelled()) {
            throw CaptionCancelledException();
        }
        co_return segments();
    }
};

}  // namespace

TEST(CaptionGenerationController, AJobMovesThroughItsStatesAndWritesShiftedSegments) {
    FakeSteps fake;
    const auto project = std::make_shared<EditorProjectController>();
    CaptionGenerationController controller(project, fake.steps());
    StateLog log(controller);
    runTask(controller.generate(CaptionAudioSource::system, "/r/v.mp4"));
    // The fake model step reports only 0.5 and 1.0; the leading 0.00 is published by the
    // controller itself.
    EXPECT_EQ(log.states, (std::vector<std::string>{"downloading 0.00", "downloading 0.50", "downloading 1.00",
                                                    "extracting", "transcribing", "done 2"}));
    const std::vector<CaptionSegment> written = project->state().captions();
    // Both ends of each segment move by the fake offset of 250,000 µs, so 0 to 1,000,000 becomes
    // 250,000 to 1,250,000. The ids are kept, gap included.
    EXPECT_EQ(written, (std::vector<CaptionSegment>{{"seg_0", 250'000, 1'250'000, "One"},
                                                    {"seg_2", 1'250'000, 2'250'000, "Two"}}));
    ASSERT_NE(project->state().timeline().activeCaptionTrack(), nullptr);
    EXPECT_EQ(project->state().timeline().activeCaptionTrack()->source(), CaptionAudioSource::system);
    EXPECT_TRUE(project->state().captionStyle().enabled());
    EXPECT_FALSE(QFileInfo::exists(fake.workFolder));
    EXPECT_FALSE(controller.running());

    // An empty transcript replaces the captions with none: done with 0.
    fake.segments = [] { return std::vector<CaptionSegment>{}; };
    runTask(controller.generate(CaptionAudioSource::mic, "/r/v.mp4"));
    EXPECT_EQ(log.states.back(), "done 0") << ::testing::PrintToString(log.states);
    EXPECT_TRUE(project->state().captions().empty());
}

TEST(CaptionGenerationController, FailuresBecomeErrorStatesAndLeaveTheProjectAlone) {
    FakeSteps fake;
    const auto project = std::make_shared<EditorProjectController>();
    project->replaceCaptionSegments({{"kept", 0, 10, "Kept"}});
    // Taken after the seed caption is in place. Comparing this pointer at the end shows that the
    // state was not even replaced by an equal one.
    const auto before = project->statePtr();
    CaptionGenerationController controller(project, fake.steps());
    StateLog log(controller);

    fake.produceWav = false;
    runTask(controller.generate(CaptionAudioSource::mixed, "/r/v.mp4"));
    EXPECT_EQ(log.states.back(), "error No audio could be extracted from this recording.");

    fake.produceWav = true;
    fake.segments = []() -> std::vector<CaptionSegment> {
        throw CaptionJobException("whisper-cli wrote an unreadable transcript at /t/caption_transcript.json");
    };
    runTask(controller.generate(CaptionAudioSource::mixed, "/r/v.mp4"));
    // The failure is said in words; its own text (with the path) goes to the log only.
    EXPECT_EQ(log.states.back(), "error Couldn't transcribe this recording. Try again; the log has the details.");
    // This failure comes after the folder was made, so it covers the clean-up when transcription
    // throws.
    EXPECT_FALSE(QFileInfo::exists(fake.workFolder));
    EXPECT_EQ(project->statePtr(), before);
}

TEST(CaptionGenerationController, CancelRefusesASecondJobAndDisposeSilencesTheRunningOne) {
    FakeSteps fake;
    Gate gate;
    fake.transcribeGate = &gate;
    const auto project = std::make_shared<EditorProjectController>();
    const auto before = project->statePtr();
    auto controller = std::make_unique<CaptionGenerationController>(project, fake.steps());
    StateLog log(*controller);

    // A QCoro task runs at once up to its first real suspension. The fakes before the gate never
    // suspend, so the job is already parked in transcription when generate returns.
    QCoro::Task<void> job = controller->generate(CaptionAudioSource::mic, "/r/v.mp4");
    EXPECT_TRUE(controller->running());
    EXPECT_EQ(log.states.back(), "transcribing");
    const std::size_t published = log.states.size();
    runTask(controller->generate(CaptionAudioSource::mic, "/r/v.mp4"));  // refused: nothing happens
    EXPECT_EQ(log.states.size(), published);
    // Cancel before releasing: with the order reversed, the job could resume with an uncancelled
    // token and finish as done.
    controller->cancel();
    gate.release();
    runTask(std::move(job));
    EXPECT_EQ(log.states.back(), "cancelled");
    EXPECT_FALSE(QFileInfo::exists(fake.workFolder));
    EXPECT_EQ(project->statePtr(), before);

    // Disposed (the captions tab closed) mid-job, then destroyed: nothing more is published
    // and the project is untouched.
    Gate second;
    fake.transcribeGate = &second;
    QCoro::Task<void> disposedJob = controller->generate(CaptionAudioSource::mic, "/r/v.mp4");
    const std::size_t beforeDispose = log.states.size();
    controller->dispose();
    // The job's coroutine outlives the controller here and resumes after it is destroyed, so past
    // this point it must not depend on the controller, yet it still has to remove its folder.
    controller.reset();
    second.release();
    runTask(std::move(disposedJob));
    EXPECT_EQ(log.states.size(), beforeDispose);
    EXPECT_EQ(project->statePtr(), before);
    EXPECT_FALSE(QFileInfo::exists(fake.workFolder));
}

// The real steps: ffmpeg cuts the audio of a tiny recording whose microphone starts late,
// the stand-in whisper-cli transcribes it; the work folder is gone in every outcome.
TEST(CaptionGenerationController, RealStepsWithTheStandInWhisper) {
    StandInWhisper whisper;
    LoggingFfmpeg ffmpeg;
    QTemporaryDir dir;
    // The -itsoffset option delays the tone's timestamps by 0.25 s, which gives the audio stream a
    // start later than zero.
    const QString movie =
        makeRecording(dir.path(), "late-mic.mp4", 2, {"sine=frequency=400:duration=1.5"}, {"-itsoffset", "0.25"});
    const std::vector<AudioStreamInfo> streams = runTask(probeAudioStreams(movie));
    ASSERT_EQ(streams.size(), 1u);
    // The bound is loose, and the caption check below uses the start measured here instead of
    // assuming exactly 250,000.
    EXPECT_GT(streams[0].startMicros(), 100'000);
    EXPECT_EQ(runTask(captionAudioSources(movie)), std::vector<CaptionAudioSource>{CaptionAudioSource::mic});
    EXPECT_TRUE(runTask(captionAudioSources(makeRecording(dir.path(), "mute.mp4", 1, {}))).empty());

    QTemporaryDir models;
    const QString model = models.filePath("ggml-small.bin");
    QFile(model).open(QIODevice::WriteOnly);
    const ScopedTempFolder temp;
    CaptionGenerationController::Steps steps = CaptionGenerationController::defaultSteps(nullptr);
    // Only the model step is replaced, so nothing is downloaded; extraction, transcription and the
    // offset stay real.
    steps.ensureModel = [model](std::function<void(double)>, CancelToken) { return ready(model); };
    const auto project = std::make_shared<EditorProjectController>();
    CaptionGenerationController controller(project, steps);
    StateLog log(controller);

    runTask(controller.generate(CaptionAudioSource::system, movie));
    EXPECT_EQ(log.states.back(), "done 2");
    const auto captions = project->state().captions();
    ASSERT_EQ(captions.size(), 2u);
    // The expected times are the transcript's 0 to 1,500,000 µs, both moved by the stream's
    // measured start.
    EXPECT_EQ(captions[0], CaptionSegment("seg_0", streams[0].startMicros(), 1'500'000 + streams[0].startMicros(),
                                          "Hello there."));
    EXPECT_TRUE(temp.workFolders().isEmpty());
    // The single stream serves the system source too.
    EXPECT_TRUE(ffmpeg.runs().back().contains("0:a:0"));

    whisper.setMode("exit2");
    runTask(controller.generate(CaptionAudioSource::mic, movie));
    EXPECT_EQ(log.states.back(), "error Couldn't transcribe this recording. Try again; the log has the details.");
    EXPECT_TRUE(temp.workFolders().isEmpty());
    // The captions of the first, successful job must survive the failed one.
    EXPECT_EQ(project->state().captions(), captions);

    whisper.setMode("sleep");
    // The lambda is a coroutine that captures by reference, so it is kept in a named variable that
    // outlives the run; its captures live in that object, not in the frame.
    const auto cancelWhenStarted = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> job = controller.generate(CaptionAudioSource::mic, movie);
        QFileSystemWatcher watcher({whisper.folder()});
        // The file is looked for before each wait, because it may exist before the watcher does
        // and the signal also fires for other changes in the folder. Cancelling only once it is
        // there makes sure the process has started.
        while (!QFileInfo::exists(whisper.folder() + "/started.pid")) {
            co_await qCoro(&watcher, &QFileSystemWatcher::directoryChanged);
        }
        controller.cancel();
        // Waiting for the job to end lets its clean-up finish before the folder is checked.
        co_await std::move(job);
    };
    runTask(cancelWhenStarted());
    EXPECT_EQ(log.states.back(), "cancelled");
    EXPECT_TRUE(temp.workFolders().isEmpty());
    EXPECT_EQ(project->state().captions(), captions);
}
