/*
 * Runs ExportFlow from the press of Export to the final message and checks what it leaves behind.
 * ExportRig opens an editor and hands the flow callbacks that read their answers from the rig's
 * fields and record what they were asked, so a test sets the answers, calls open() and then
 * exportProject(). A test that needs no middle state runs the task to its end with runTask; one
 * that does keeps the task, spins until a record or a progress text shows the stage is reached,
 * acts, and then runs the task out. What the editor loads has to be written before it is opened,
 * while the callback answers can change between two exports. One test swaps the fakes for the real
 * pipeline and ffmpeg, and the last ones call ExportFlow's static functions without an editor.
 */
#include "vantlo/ui/screens/editor_flows/export_flow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "quorvane_engine/models/music_track.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/tests/editor_flow_rig.h"
#include "vantlo/update/required_update_gate.h"

namespace vantlo {
namespace {

using namespace std::chrono_literals;
using quorvane::ExportDestination;
using quorvane::ExportFormat;
using quorvane::ExportSettings;
using quorvane::testing::runTask;
using testing::EditorFlowRig;

// A fixed clock makes suggested names predictable: rec.2024.mov has to give
// rec_export_1765000000123.mp4.
constexpr qint64 kNow = 1'765'000'000'123;

// GIF settings get 15 frames a second, other formats 30. The title is planted so that a test can
// search the stored settings for it and find that it was dropped.
ExportSettings settingsOf(ExportFormat format, ExportDestination destination = ExportDestination::file) {
    return ExportSettings(ExportSettings::Fields{.format = format, .frameRate = format == ExportFormat::gif ? 15 : 30,
                                                 .destination = destination, .title = "old title"});
}

// A destination whose answers the test sets.
struct FakeDestination : quorvane::DestinationHandler {
    // Empty means the user cancelled the save panel. It starts empty, so a test that wants a job
    // to start has to set it.
    std::optional<QString> path;
    std::vector<QString> asked;
    bool failResolve = false;
    QCoro::Task<std::optional<QString>> resolveOutputPath(QString suggested) override {
        // Recorded before the failure below, so a panel that throws still counts as asked.
        asked.push_back(suggested);
        if (failResolve) throw std::runtime_error("no folder");
        co_return path;
    }
    QCoro::Task<quorvane::DestinationResult> deliver(QString exported) override {
        // Nothing is copied or moved: the pipeline has already written the file. For a path ending
        // in /first.mp4 the message is "Export complete: first.mp4", which the tests compare word
        // for word.
        co_return quorvane::DestinationResult{QStringLiteral("Export complete: ") + QFileInfo(exported).fileName(),
                                              exported};
    }
};

// The flow over an opened editor, with every service faked and recorded.
struct ExportRig {
    EditorFlowRig editor;
    std::shared_ptr<toolkit::ProviderContainer> container = std::make_shared<toolkit::ProviderContainer>();
    std::shared_ptr<FakeDestination> destination = std::make_shared<FakeDestination>();
    // An empty choice is a cancelled dialog, which ends the flow before any destination is asked.
    // Tests that look just at the dialog's inputs reset it for that reason.
    std::optional<ExportSettings> choice = settingsOf(ExportFormat::mp4);
    std::shared_ptr<SharedCompletion> dialogGate;  // holds the dialog open while set
    std::vector<ExportDialogInputs> dialogs;
    std::vector<ExportDestination> destinationsAsked;
    // How the fake pipeline ends: with a written file, with an exception, or by waiting until its
    // token is cancelled.
    enum class Pipeline { succeed, fail, untilCancelled } pipeline = Pipeline::succeed;
    // Filled as a pipeline starts, so a non-empty list is the sign tests wait for before they act
    // on a running export.
    std::vector<quorvane::ExportJob> jobs;
    std::shared_ptr<SharedCompletion> pipelineGate;  // holds a succeeding pipeline while set
    // A copy of the flow's own progress callback, which lets a test report a value while the
    // pipeline is held at its gate.
    ExportController::Progress progress;
    bool pipelineSawCancel = false;
    bool failSettingsWrite = false;
    QSize probedSize{320, 180};  // upright
    int probedRotation = 0;
    double probedSeconds = 42.5;  // where the picture ends
    QStringList warningsOfSummary;
    std::vector<QString> errors, warnings, successes, revealed;
    // Grows together with successes: entry i is the button offered with message i, or empty if
    // there was none.
    std::vector<std::optional<AppAlertAction>> successActions;
    // Declared last and so destroyed first, while the editor's screen and the fields its callbacks
    // use still exist. A test that deletes the screen itself must not store its flow here, since
    // the screen deletes its children and this pointer would delete the flow again.
    std::unique_ptr<ExportFlow> flow;

    explicit ExportRig(const QString& movieName = QStringLiteral("demo.mp4")) : editor(movieName) {}

    QString support() const { return editor.dir.filePath(QStringLiteral("support")); }

    // The callbacks capture the rig's address, so the rig has to stay in place and outlive any
    // flow built from them. Each call returns a fresh set, in which a test may replace single
    // entries before it builds the flow.
    ExportFlowServices services() {
        QDir().mkpath(support());
        ExportFlowServices s;
        s.container = container;
        s.settingsStore = [this]() -> QCoro::Task<quorvane::ExportSettingsStore> {
            co_return quorvane::ExportSettingsStore(
                support() + QStringLiteral("/export_settings.json"), [this](const QString& path, const QByteArray& bytes) {
                    // The flag is looked at on each write, and the throw comes before any byte is
                    // written, so a file saved earlier stays as it was.
                    if (failSettingsWrite) throw std::runtime_error("read-only support folder");
                    testing::writeBytes(path, bytes);
                });
        };
        s.telemetryStore = [this]() -> QCoro::Task<quorvane::ExportTelemetryStore> {
            co_return quorvane::ExportTelemetryStore(support() + QStringLiteral("/export_telemetry.json"),
                                                     [](const QString& path, const QByteArray& bytes) {
                                                         testing::writeBytes(path, bytes);
                                                     });
        };
        s.probe = [this](QString, std::optional<int>) -> QCoro::Task<quorvane::FfmpegProbeResult> {
            // The path is ignored, and the empty stream list makes each probed movie silent. The
            // size is given as already upright, with the rotation beside it.
            co_return quorvane::FfmpegProbeResult(probedSize.width(), probedSize.height(), probedSeconds, {},
                                                  probedRotation);
        };
        s.dialog = [this](QWidget*, ExportDialogInputs inputs) -> QCoro::Task<std::optional<ExportSettings>> {
            // Recorded before the wait, so a test can tell that the dialog is open while the gate
            // still holds it.
            dialogs.push_back(inputs);
            if (dialogGate) {
                // The local copy keeps the completion alive during the wait, even if the test
                // resets or replaces the rig's field meanwhile.
                const auto gate = dialogGate;
                co_await gate->wait();
            }
            // Read after the gate has opened, so a choice changed while the dialog was held still
            // counts.
            co_return choice;
        };
        s.destinations = [this](ExportDestination d, QWidget*) {
            // The same fake serves whichever destination is asked for. An empty record proves that
            // the flow stopped before this step.
            destinationsAsked.push_back(d);
            return destination;
        };
        // This lambda is not a coroutine itself but calls a member one. A coroutine lambda reaches
        // its captures through the lambda object, which can be destroyed with the flow while the
        // pipeline still waits; runFake keeps the rig's address and its arguments in its own
        // frame.
        s.pipelines = [this](quorvane::ExportJob job, ExportController::Progress p,
                             quorvane::CancelToken token) -> QCoro::Task<quorvane::ExportPerfSummary> {
            jobs.push_back(job);
            progress = p;
            return runFake(job.outputPath, std::move(p), std::move(token));
        };
        s.nowMs = [] { return kNow; };
        s.reveal = [this](const QString& path) { revealed.push_back(path); };
        s.error = [this](const QString& t) { errors.push_back(t); };
        s.warning = [this](const QString& t) { warnings.push_back(t); };
        s.success = [this](const QString& t, std::optional<AppAlertAction> a) {
            successes.push_back(t);
            successActions.push_back(std::move(a));
        };
        // The export registers its cancel in the same list as the editor's flush, so one flush of
        // the list reaches both. The tests count two entries during an export and one after it.
        s.pendingSaves = &editor.pending;
        return s;
    }

    QCoro::Task<quorvane::ExportPerfSummary> runFake(QString output, ExportController::Progress p,
                                                     quorvane::CancelToken token) {
        // Taken once at the start: changing the rig's field affects the next run, not this one.
        const Pipeline mode = pipeline;
        if (mode == Pipeline::fail) throw std::runtime_error("encoder died");
        if (mode == Pipeline::untilCancelled) {
            // As the real pipelines do: a partial file while running, gone when cancelled.
            testing::writeBytes(output + QStringLiteral(".partial"), "half");
            co_await token.whenCancelled();
            // The file goes before the flag is set and the exception thrown, so whoever learns of
            // the cancel finds the partial file already gone.
            QFile::remove(output + QStringLiteral(".partial"));
            // Shows that the cancel reached the pipeline itself, and not just that the flow
            // stopped waiting for it.
            pipelineSawCancel = true;
            throw quorvane::ExportCancelledException();
        }
        if (pipelineGate) {
            const auto gate = pipelineGate;
            co_await gate->wait();
        }
        // The callback may be empty, and calling an empty std::function would throw.
        if (p) p(1.0);
        testing::writeBytes(output, "exported");
        quorvane::ExportPerfSummary summary;
        // Ten seconds of movie in five seconds of work is a speed of 2.0, the factor the
        // remembered estimate is checked against later.
        summary.inputDuration = 10;
        summary.exportWallTime = 5;
        summary.warnings = warningsOfSummary;
        co_return summary;
    }

    // The editor comes first because the flow is built on its screen. Slices and other files the
    // editor reads have to be written before this call.
    ExportFlow& open() {
        editor.open();
        flow = std::make_unique<ExportFlow>(*editor.screen, services());
        return *flow;
    }
    // The count the update gate keeps of exports under way. It has to be back at 0 however a flow
    // ends, or the program would go on looking busy.
    int activeExports() const { return container->read(activeUpdateExportsProvider)->state(); }
    QString output(const char* name) const { return editor.dir.filePath(QString::fromUtf8(name)); }
};

TEST(ExportFlow, TwoQuickPressesOpenOneDialogAndTheFlagCoversTheFlow) {
    ExportRig rig;
    rig.dialogGate = SharedCompletion::pending();
    // With no choice the first flow ends as soon as its dialog is released, so the test needs
    // neither a path nor a pipeline.
    rig.choice.reset();
    ExportFlow& flow = rig.open();
    std::vector<bool> flags;
    QObject::connect(&flow, &ExportFlow::exportingChanged, [&](bool on) { flags.push_back(on); });

    // The task is kept and not run to its end, since it cannot finish while the gate is closed.
    auto first = flow.exportProject();
    ASSERT_TRUE(testing::spinUntil([&] { return !rig.dialogs.empty(); }));
    auto second = flow.exportProject();
    // The gate is still closed here, so a second press that waited for the first would never
    // return.
    runTask(std::move(second));  // ignored at once
    EXPECT_EQ(rig.dialogs.size(), 1u);
    EXPECT_TRUE(flow.exporting());
    EXPECT_EQ(rig.activeExports(), 1);

    rig.dialogGate->complete();
    runTask(std::move(first));
    EXPECT_FALSE(flow.exporting());
    EXPECT_EQ(rig.activeExports(), 0);
    // One change each way: the ignored press must not send the signal again or clear the flag
    // early.
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    EXPECT_TRUE(rig.errors.empty() && rig.warnings.empty() && rig.successes.empty());
    EXPECT_TRUE(rig.destinationsAsked.empty());
}

TEST(ExportFlow, ARequiredUpdateRefusesExport) {
    ExportRig rig;
    // Set before the press, so the refusal has to come ahead of the dialog and leave both the
    // count and the flag at rest.
    rig.container->read(requiredUpdateProvider)->set(RequiredUpdate{42, QStringLiteral("2.0.0"), {}});
    ExportFlow& flow = rig.open();
    runTask(flow.exportProject());
    EXPECT_TRUE(rig.dialogs.empty());
    EXPECT_EQ(rig.activeExports(), 0);
    EXPECT_FALSE(flow.exporting());
}

TEST(ExportFlow, GifLengthLimitAndWhatTheDialogIsGiven) {
    struct Case {
        double to;
        bool exports;
    };
    // The limit includes its end: exactly 60 seconds is exported, and one millisecond more gives
    // the warning. The dialog opens in both cases because the format is chosen there.
    for (const Case c : {Case{60.000, true}, Case{60.001, false}}) {
        ExportRig rig;
        // Longer than either slice, so the end of the picture does not shorten the edit and hide
        // the limit.
        rig.probedSeconds = 120;
        rig.editor.writeSlice(0, c.to);
        rig.choice = settingsOf(ExportFormat::gif);
        rig.destination->path = rig.output("out.gif");
        runTask(rig.open().exportProject());
        ASSERT_EQ(rig.dialogs.size(), 1u);
        // Adding half rounds to the nearest microsecond. The product for 60.001 can land a
        // fraction below 60'001'000, and a plain cast would then be one too small.
        EXPECT_EQ(rig.dialogs[0].editedDuration.count(), static_cast<std::int64_t>(c.to * 1e6 + 0.5));
        EXPECT_EQ(rig.jobs.size(), c.exports ? 1u : 0u) << c.to;
        // A GIF that is too long is turned down before the save panel, so the user is not asked
        // for a name in vain.
        EXPECT_EQ(rig.destinationsAsked.size(), c.exports ? 1u : 0u) << c.to;
        EXPECT_EQ(rig.warnings, c.exports ? std::vector<QString>{} : std::vector<QString>{ExportFlow::kGifTooLong});
    }
}

TEST(ExportFlow, WithoutSlicesTheProbeDurationIsExported) {
    ExportRig rig;
    rig.probedSeconds = 120;  // as long as the editor's player says
    rig.choice.reset();
    runTask(rig.open().exportProject());
    ASSERT_EQ(rig.dialogs.size(), 1u);
    // The editor made one slice of the player's duration on open, or kept none.
    const auto& clips = rig.editor.screen->project().timeline().clips();
    const auto expected = clips.empty() ? 120'000'000 : quorvane::totalEditedDuration(clips).count();
    EXPECT_EQ(rig.dialogs[0].editedDuration.count(), expected);
    // No export has finished in this rig and no speed has been stored, so there is nothing to
    // reveal and the estimator uses its default.
    EXPECT_FALSE(rig.dialogs[0].reveal);
    EXPECT_EQ(rig.dialogs[0].estimator.normalizedRealtimeMultiplier(), quorvane::ExportEstimator::kDefaultMultiplier);
}

// The dialog's size is the probed upright picture's, not the sidecar's (a phone movie
// turned a quarter has none, and its stored size lies on its side).
TEST(ExportFlow, TheDialogSizesTheUprightPicture) {
    struct Case {
        QSize upright;
        int rotation;
    };
    // The quarter turns catch a rotation applied twice: 720 by 1280 at 90 degrees is already
    // upright, and turning it again would give a wide canvas. The half turn must change nothing.
    for (const Case c : {Case{{320, 180}, 0}, Case{{720, 1280}, 90}, Case{{720, 1280}, 270}, Case{{1280, 720}, 180}}) {
        ExportRig rig;
        rig.probedSize = c.upright;
        rig.probedRotation = c.rotation;
        rig.choice.reset();
        runTask(rig.open().exportProject());
        ASSERT_EQ(rig.dialogs.size(), 1u);
        const QSizeF canvas = rig.dialogs[0].canvasSize;
        EXPECT_EQ(canvas.width() > canvas.height(), c.upright.width() > c.upright.height()) << c.rotation;
        // The chosen resolution must keep the orientation too, so a tall canvas has to give a tall
        // output.
        const QSize output = quorvane::dimensionsFor(quorvane::ExportResolution::r1080p, canvas);
        EXPECT_EQ(output.width() > output.height(), c.upright.width() > c.upright.height()) << c.rotation;
    }
}

// An edit saved past the picture's end (its sound ran on) is announced as long as the export
// makes it: up to the last picture.
TEST(ExportFlow, TheAnnouncedLengthStopsWithThePicture) {
    ExportRig rig;
    rig.probedSeconds = 42.5;
    // The slice runs from 10 to 60 seconds but the picture ends at 42.5, which leaves 32.5
    // seconds, or 32'500'000 microseconds, and not the 50 saved.
    rig.editor.writeSlice(10, 60);
    rig.choice.reset();
    runTask(rig.open().exportProject());
    ASSERT_EQ(rig.dialogs.size(), 1u);
    EXPECT_EQ(rig.dialogs[0].editedDuration.count(), 32'500'000);
}

TEST(ExportFlow, ACancelledSavePanelEndsSilently) {
    ExportRig rig;
    rig.destination->path.reset();
    runTask(rig.open().exportProject());
    EXPECT_EQ(rig.destination->asked.size(), 1u);
    EXPECT_TRUE(rig.jobs.empty());
    EXPECT_TRUE(rig.errors.empty() && rig.warnings.empty() && rig.successes.empty());
    EXPECT_FALSE(rig.flow->exporting());

    // The same flow is used again, which also shows that a cancelled panel leaves it ready for
    // another export. This time the panel fails, and that must not pass as a cancel.
    rig.destination->failResolve = true;
    runTask(rig.flow->exportProject());
    // In words; the panel's own text goes to the log.
    EXPECT_EQ(rig.errors,
              std::vector<QString>{QStringLiteral("Couldn't open the save panel. Try again; the log has the details.")});
}

TEST(ExportFlow, SuggestedNamesStopAtTheFirstDot) {
    EXPECT_EQ(ExportFlow::suggestedFileName(QStringLiteral("/r/rec.2024.mov"), ExportFormat::mp4, 17),
              QStringLiteral("rec_export_17.mp4"));
    EXPECT_EQ(ExportFlow::suggestedFileName(QStringLiteral("/r/take"), ExportFormat::gif, 5),
              QStringLiteral("take_export_5.gif"));
    // The dot in the folder name does not count, but the leading dot of the file name does, so
    // nothing is left before "_export".
    EXPECT_EQ(ExportFlow::suggestedFileName(QStringLiteral("/r.d/.hidden.mp4"), ExportFormat::mp4, 5),
              QStringLiteral("_export_5.mp4"));

    ExportRig rig(QStringLiteral("rec.2024.mov"));
    // The destination's path is still empty, so the flow ends after asking, and the recorded
    // suggestion is what matters.
    runTask(rig.open().exportProject());
    ASSERT_EQ(rig.destination->asked.size(), 1u);
    EXPECT_EQ(rig.destination->asked[0], QStringLiteral("rec_export_%1.mp4").arg(kNow));
}

TEST(ExportFlow, ASuccessReportsRevealsAndRemembersItsFile) {
    ExportRig rig;
    rig.destination->path = rig.output("first.mp4");
    // Holds the pipeline before it reports or writes anything, so the progress dialog can be
    // examined for as long as needed.
    rig.pipelineGate = SharedCompletion::pending();
    rig.warningsOfSummary = {QStringLiteral("Camera track ended early")};
    ExportFlow& flow = rig.open();
    auto running = flow.exportProject();
    ASSERT_TRUE(testing::spinUntil([&] { return !rig.jobs.empty(); }));

    // Exporting: the progress dialog shows, without and then with a value.
    ASSERT_NE(flow.progressView(), nullptr);
    EXPECT_EQ(flow.progressView()->text(), QStringLiteral("Exporting\u2026"));
    EXPECT_TRUE(flow.progressView()->indeterminate());
    // 0.426 has to read 43%: the share is rounded, not cut off to 42. The first value also ends
    // the indeterminate state.
    rig.progress(0.426);
    EXPECT_EQ(flow.progressView()->text(), QStringLiteral("Exporting\u2026 43%"));
    EXPECT_FALSE(flow.progressView()->indeterminate());
    rig.editor.settle();
    // Keeps a picture of the dialog for a person to look at; the test does not compare it.
    rig.editor.navigator->grab().save(quorvane::testing::outputDir() + "/editor_export_progress.png");
    ASSERT_EQ(rig.jobs.size(), 1u);
    EXPECT_EQ(rig.jobs[0].outputPath, rig.output("first.mp4"));
    EXPECT_EQ(rig.jobs[0].videoPath, rig.editor.movie);
    EXPECT_EQ(rig.editor.pending.size(), 2u);  // the editor's flush and the export's cancel

    rig.pipelineGate->complete();
    runTask(std::move(running));
    rig.editor.settle();
    EXPECT_EQ(flow.progressView(), nullptr);
    EXPECT_EQ(rig.editor.pending.size(), 1u);
    EXPECT_EQ(rig.successes, std::vector<QString>{QStringLiteral("Export complete: first.mp4")});
    ASSERT_TRUE(rig.successActions[0].has_value());
    EXPECT_EQ(rig.successActions[0]->label, QStringLiteral("Show in file manager"));
    // The button's callback is run by hand, as a click would, and has to pass on the path of the
    // exported file.
    rig.successActions[0]->callback();
    EXPECT_EQ(rig.revealed, std::vector<QString>{rig.output("first.mp4")});
    // Warnings in the pipeline's summary are shown beside the success message and do not replace
    // it.
    EXPECT_EQ(rig.warnings, std::vector<QString>{QStringLiteral("Camera track ended early")});
    EXPECT_EQ(flow.lastExportPath(), rig.output("first.mp4"));

    // The used settings are stored without their title; the speed is remembered.
    QFile stored(rig.support() + QStringLiteral("/export_settings.json"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray text = stored.readAll();
    EXPECT_FALSE(text.contains("old title"));
    // Waits for the file instead of looking once, so the test does not depend on the speed being
    // written before the export's task ends.
    EXPECT_TRUE(testing::spinUntil(
        [&] { return QFileInfo::exists(rig.support() + QStringLiteral("/export_telemetry.json")); }));

    // The next dialog offers the first file; once deleted, it is reported gone.
    rig.choice.reset();
    runTask(flow.exportProject());
    ASSERT_EQ(rig.dialogs.size(), 2u);
    ASSERT_TRUE(rig.dialogs[1].reveal);
    // The remembered speed is scaled by the output's pixel count: 10 s of movie in 5 s gives 2.0,
    // times width times height over 2'073'600. An output of just that many pixels would keep 2.0.
    const QSize output = quorvane::dimensionsFor(quorvane::ExportResolution::r1080p, rig.dialogs[0].canvasSize);
    EXPECT_DOUBLE_EQ(rig.dialogs[1].estimator.normalizedRealtimeMultiplier(),
                     2.0 * output.width() * output.height() / 2073600.0);
    // The file still exists, so this adds a second entry after the one from the success button.
    // Once the file is removed the count has to stay at two and a warning appears instead.
    rig.dialogs[1].reveal();
    EXPECT_EQ(rig.revealed.size(), 2u);
    QFile::remove(rig.output("first.mp4"));
    rig.dialogs[1].reveal();
    EXPECT_EQ(rig.revealed.size(), 2u);
    EXPECT_EQ(rig.warnings.back(), ExportFlow::kExportGone);
}

TEST(ExportFlow, AFailedSettingsSaveStillReportsTheExport) {
    ExportRig rig;
    rig.destination->path = rig.output("done.mp4");
    // The settings are stored for the next time, so failing to write them must not turn a finished
    // export into an error.
    rig.failSettingsWrite = true;
    runTask(rig.open().exportProject());
    EXPECT_TRUE(QFileInfo::exists(rig.output("done.mp4")));
    EXPECT_EQ(rig.successes, std::vector<QString>{QStringLiteral("Export complete: done.mp4")});
    EXPECT_TRUE(rig.errors.empty());
}

TEST(ExportFlow, AFailedExportIsReportedAndClosesTheProgress) {
    ExportRig rig;
    rig.destination->path = rig.output("broken.mp4");
    rig.pipeline = ExportRig::Pipeline::fail;
    runTask(rig.open().exportProject());
    rig.editor.settle();
    // The text of the pipeline's exception follows the fixed words, unlike a save panel failure,
    // whose text stays out of the message.
    EXPECT_EQ(rig.errors, std::vector<QString>{QStringLiteral("Export failed: encoder died")});
    EXPECT_TRUE(rig.successes.empty());
    EXPECT_EQ(rig.flow->progressView(), nullptr);
    EXPECT_EQ(rig.editor.navigator->depth(), 2u);  // home and the editor
    // A failed export must not be remembered, as its path would name a file that was never
    // written.
    EXPECT_FALSE(rig.flow->lastExportPath().has_value());
    EXPECT_EQ(rig.activeExports(), 0);
}

TEST(ExportFlow, QuittingCancelsTheRunningExport) {
    ExportRig rig;
    rig.destination->path = rig.output("long.mp4");
    rig.pipeline = ExportRig::Pipeline::untilCancelled;
    ExportFlow& flow = rig.open();
    auto running = flow.exportProject();
    ASSERT_TRUE(testing::spinUntil([&] { return !rig.jobs.empty(); }));
    // Already there once the job is recorded: the fake writes it before its first wait, in the
    // same call.
    ASSERT_TRUE(QFileInfo::exists(rig.output("long.mp4.partial")));

    // The host's question before it quits: it is answered once the export has stopped.
    EXPECT_TRUE(runTask(rig.editor.pending.flush()));
    // Checked before the export's own task is run out, so the flush itself must have waited for
    // the pipeline to stop.
    EXPECT_TRUE(rig.pipelineSawCancel);
    runTask(std::move(running));
    rig.editor.settle();
    EXPECT_FALSE(QFileInfo::exists(rig.output("long.mp4.partial")));
    EXPECT_FALSE(QFileInfo::exists(rig.output("long.mp4")));
    // A cancel is neither a failure nor a success, so the user gets no message.
    EXPECT_TRUE(rig.errors.empty() && rig.successes.empty());
    EXPECT_EQ(flow.progressView(), nullptr);
    EXPECT_EQ(rig.editor.navigator->depth(), 2u);
    EXPECT_EQ(rig.editor.pending.size(), 1u);
    EXPECT_EQ(rig.activeExports(), 0);
}

TEST(ExportFlow, ClosingTheEditorCancelsTheRunningExport) {
    ExportRig rig;
    rig.destination->path = rig.output("long.mp4");
    rig.pipeline = ExportRig::Pipeline::untilCancelled;
    rig.editor.open();
    // As wired: a child of the screen, going with it.
    auto* flow = new ExportFlow(*rig.editor.screen, rig.services());
    auto running = flow->exportProject();
    ASSERT_TRUE(testing::spinUntil([&] { return !rig.jobs.empty(); }));
    rig.editor.navigator->popRouteOf(rig.editor.screen);
    delete rig.editor.screen.data();
    // The task outlives the flow it was started on and still has to come to an end, with the
    // pipeline cancelled and the count given back.
    runTask(std::move(running));
    rig.editor.settle();
    EXPECT_TRUE(rig.pipelineSawCancel);
    EXPECT_FALSE(QFileInfo::exists(rig.output("long.mp4.partial")));
    EXPECT_TRUE(rig.errors.empty() && rig.successes.empty());
    EXPECT_EQ(rig.editor.navigator->depth(), 1u);  // the progress dialog went too
    // The editor's own flush went with its screen, so the list is empty here, where quitting
    // leaves one entry.
    EXPECT_EQ(rig.editor.pending.size(), 0u);
    EXPECT_EQ(rig.activeExports(), 0);
}

// Child processes of this test program with the given name.
int childrenNamed(const QByteArray& name) {
    int count = 0;
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    // Reads the process table of Linux. The list also holds folders that are no process, "." among
    // them; their stat file cannot be opened or has no name in parentheses, and they are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        // The name may itself contain spaces or parentheses, hence the last closing one. In "812
        // (ffmpeg) S 800" the two are at 4 and 11, so the name is the 6 characters from 5, and the
        // rest from 13 splits into the state "S" and the parent's id "800".
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < 0) continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        // A child that exited and waits to be reaped is gone as far as the user can tell.
        if (line.mid(open + 1, close - open - 1) == name && rest.size() > 1 && rest[1] == self && rest[0] != "Z") {
            ++count;
        }
    }
    return count;
}

TEST(ExportFlow, QuittingCancelsARealExportLeavingNoFileAndNoEncoder) {
    ExportRig rig;
    QProcess ffmpeg;
    // Makes a real ten-second movie with a moving test picture and a tone. This process has ended
    // before the children are counted, so the count is of the export's own.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=10", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=10", "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
                  "-f", "mp4", "-y", rig.editor.movie});
    ASSERT_TRUE(ffmpeg.waitForFinished(60'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    runTask(quorvane::RecordingMetadata(false, quorvane::Timestamp{}, 320, 180, 30, std::nullopt, false)
                .saveForVideo(rig.editor.movie));
    {
        // A plain background and a small padding keep the frames small.
        quorvane::WindowFrame::Fields frame;
        frame.padding = quorvane::EdgeInsets::all(20);
        frame.wallpaperCategory.reset();
        const auto base = quorvane::EditorProjectState::defaults();
        // One slice over the whole movie, 10'000'000 microseconds. It is saved beside the movie
        // before the editor opens, so that the editor loads this project.
        const auto project = base.copyWith(
            {.timeline = base.timeline().copyWith({.clips = std::vector{quorvane::ClipSlice(0us, 10'000'000us)}}),
             .windowFrame = quorvane::WindowFrame(frame)});
        testing::writeBytes(rig.editor.movie + QStringLiteral(".editor.json"),
                            QByteArray::fromStdString(project.toJson().dump()));
    }
    // A folder of its own for the output: the movie and its side files lie elsewhere, so anything
    // found here afterwards was left by the export.
    const QString outFolder = rig.editor.dir.filePath(QStringLiteral("out"));
    QDir().mkpath(outFolder);
    rig.destination->path = outFolder + QStringLiteral("/long.mp4");
    rig.choice = ExportSettings(ExportSettings::Fields{.format = ExportFormat::mp4,
                                                       .resolution = quorvane::ExportResolution::r720p});
    rig.editor.open();
    ExportFlowServices services = rig.services();
    services.pipelines = nullptr;  // the program's MP4 pipeline
    services.probe = nullptr;
    // An empty catalogue keeps the test from loading any device frames.
    services.deviceFrames = []() -> QCoro::Task<std::shared_ptr<const quorvane::DeviceFrameCatalog>> {
        co_return std::make_shared<const quorvane::DeviceFrameCatalog>();
    };
    auto* flow = new ExportFlow(*rig.editor.screen, services);
    auto running = flow->exportProject();
    // A text ending in a percent sign means the real pipeline has reported progress, so the cancel
    // hits an export at work and not one still being prepared. If the wait fails, the first error
    // is printed.
    ASSERT_TRUE(testing::spinUntil([&] {
        return flow->progressView() && flow->progressView()->text().endsWith(QLatin1Char('%'));
    })) << (rig.errors.empty() ? std::string() : rig.errors[0].toStdString());
    EXPECT_GT(childrenNamed("ffmpeg"), 0);

    EXPECT_TRUE(runTask(rig.editor.pending.flush()));
    runTask(std::move(running));
    // Hidden entries are listed too, so a partial file whose name starts with a dot would also be
    // found.
    EXPECT_TRUE(QDir(outFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // Killed encoders are reaped by the event loop: none may stay.
    EXPECT_TRUE(testing::spinUntil([] { return childrenNamed("ffmpeg") == 0; }));
    EXPECT_TRUE(rig.errors.empty() && rig.successes.empty());
}

TEST(ExportFlow, AStoredShareableLinkExportsToAFile) {
    const ExportFlowServices program = ExportFlow::defaults(nullptr, nullptr);
    // Settings stored with the shareable link must still lead to a file, so both destinations have
    // to give a FileSaver.
    for (const auto d : {ExportDestination::file, ExportDestination::shareableLink}) {
        EXPECT_NE(std::dynamic_pointer_cast<quorvane::FileSaver>(program.destinations(d, nullptr)), nullptr);
    }
    // Without the host's channel there is no clipboard to copy to: an error, not a crash.
    EXPECT_THROW(program.destinations(ExportDestination::clipboard, nullptr), std::runtime_error);
}

TEST(ExportFlow, EstimateAudioRate) {
    using quorvane::AudioStreamInfo;
    const quorvane::FfmpegProbeResult withAudio(320, 180, 5.0, {AudioStreamInfo(0, 2, QStringLiteral("aac"), 128, 0)});
    const quorvane::FfmpegProbeResult silent(320, 180, 5.0, {});
    const auto base = quorvane::EditorProjectState::defaults();
    // Lays one music track over the default project, varying just what decides whether it can be
    // heard.
    auto withMusic = [&](bool muted, double volume) {
        return base.copyWith({.timeline = base.timeline().copyWith(
                                  {.music = quorvane::MusicTrack("/m.mp3", "m", quorvane::MusicTrack::Options{
                                                                     .volume = volume, .muted = muted})})});
    };
    // The expected rate comes from the function that builds the mix arguments, not from a written
    // number, so the estimate is held to what the mix would use.
    const auto own = quorvane::buildAudioMixArgs(withAudio.audioStreams(), quorvane::AudioMix{}).audioKbps();
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(ExportFlow::estimateAudioKbps(base, withAudio), own);
    // No sound at all is an empty result and not a rate of 0.
    EXPECT_EQ(ExportFlow::estimateAudioKbps(base, silent), std::nullopt);
    // Audible music over a silent movie still needs an audio track, here at 192 kbps. Music that
    // is muted or at volume 0 counts as absent, so the two checks after this one fall back to the
    // movie's own rate.
    EXPECT_EQ(ExportFlow::estimateAudioKbps(withMusic(false, 0.3), silent), 192);
    EXPECT_EQ(ExportFlow::estimateAudioKbps(withMusic(true, 0.3), withAudio), own);
    EXPECT_EQ(ExportFlow::estimateAudioKbps(withMusic(false, 0.0), withAudio), own);
}

}  // namespace
}  // namespace vantlo
