#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPromise>
#include <QScrollArea>
#include <QTemporaryDir>

#include <csignal>
#include <map>

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include "quorvane_engine/captions/caption_generation_controller.h"
#include "quorvane_engine/captions/whisper_model_store.h"
#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/utils/breadcrumbs.h"
#include "vantlo/diagnostics/persistent_crumb_store.h"
#include "vantlo/tests/inspector_sound_test_support.h"
#include "vantlo/tests/routed_http_server.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/tabs/audio_tab.h"
#include "vantlo/ui/widgets/inspector/tabs/captions_tab.h"

namespace vantlo {
namespace {

using namespace vantlo::testing;
using quorvane::CaptionAudioSource;
using quorvane::CaptionGenerationController;
using quorvane::CaptionSegment;
using quorvane::CancelToken;

// Three seconds, given in milliseconds; caption segments count in microseconds, so the
// hand-written ones below stay under 3,000,000.
quorvane::ClipSlice wholeTake() { return quorvane::ClipSlice(quorvane::millis(0), quorvane::millis(3000)); }

// Steps that stop where the test wants: the model step reports half its download and waits.
struct HeldSteps {
    // Engaged once a job has reached the model step, which is how a test tells that the job got
    // there. A later job replaces it.
    std::optional<QPromise<QString>> model;
    std::vector<CaptionAudioSource> extractedFrom;
    std::vector<CaptionSegment> segments{CaptionSegment("seg_0", 100'000, 900'000, "Hello"),
                                         CaptionSegment("seg_1", 1'000'000, 2'000'000, "world")};

    // The steps hold a pointer to this object and write into it while a job runs, so it must
    // outlive the controller that received them.
    CaptionGenerationController::Steps steps() {
        CaptionGenerationController::Steps s;
        s.ensureModel = [this](std::function<void(double)> progress, CancelToken) -> QCoro::Task<QString> {
            // Reported before the wait, so the tab already shows 50% while the step is held.
            progress(0.5);
            model.emplace();
            model->start();
            QFuture<QString> future = model->future();
            co_return co_await future;
        };
        // Records the source the job really used. The path names no file, which does no harm here:
        // the transcribe step below ignores its arguments and returns `segments`.
        s.extractAudio = [this](QString, CaptionAudioSource source, CancelToken) -> QCoro::Task<std::optional<QString>> {
            extractedFrom.push_back(source);
            co_return QStringLiteral("/nonexistent/audio.wav");
        };
        s.transcribe = [this](QString, QString, CancelToken) -> QCoro::Task<std::vector<CaptionSegment>> {
            co_return segments;
        };
        // A zero offset leaves the segment times as they are, so the rows can be compared with the
        // times written above.
        s.audioOffset = [](QString, CaptionAudioSource) -> QCoro::Task<std::int64_t> { co_return 0; };
        return s;
    }
    // Call it when the model step is waiting. The remaining steps do not pause, so after
    // `settle()` the job has run to its end, whether done or cancelled.
    void finishModel() {
        model->addResult(QStringLiteral("/models/ggml-small.bin"));
        model->finish();
        settle();
    }
};

// The captions tab with its job controller made from the given steps and, optionally, a
// breadcrumb file.
struct CaptionsRig {
    // Declared first and therefore destroyed last: the breadcrumb store writes its session file in
    // here.
    QTemporaryDir dir;
    SoundTabHarness h;
    std::shared_ptr<CaptionsTabServices> services = std::make_shared<CaptionsTabServices>();
    std::shared_ptr<PersistentCrumbStore> crumbs;

    CaptionsRig(quorvane::EditorProjectState initial, std::function<CaptionGenerationController::Steps()> steps)
        : h(std::move(initial)) {
        // `steps()` is called anew for each controller, so a controller never shares its step
        // functions with an earlier one.
        services->makeController = [steps](std::shared_ptr<quorvane::EditorProjectController> project) {
            return std::make_shared<CaptionGenerationController>(std::move(project), steps());
        };
        // The sources are read from the recording itself, which is why `open()` needs a real movie
        // with the right number of streams.
        services->audioSources = &quorvane::captionAudioSources;
        h.container.override(captionsTabServicesProvider, services);
    }
    // To be called before `open()`, so that the tab finds this store when it is built.
    void withCrumbs() {
        crumbs = std::make_shared<PersistentCrumbStore>(quorvane::Breadcrumbs::instance(), true,
                                                        dir.filePath("session.json"), PiiScrubber("/home/me"),
                                                        QStringLiteral("0123456789abcdef0123456789abcdef"));
        h.container.override(crumbStoreProvider, crumbs);
    }
    // The sources are read asynchronously after the tab is shown. Returning earlier would let a
    // test press the button or look for chips before the tab knows what the recording offers.
    CaptionsTab* open(const QString& movie) {
        h.recordingPath = movie;
        h.open(InspectorTab::captions);
        CaptionsTab* tab = h.page<CaptionsTab>();
        EXPECT_TRUE(waitUntil([tab] { return tab->sourcesKnown(); }));
        settle();
        return tab;
    }
    // Reads what is on disk at this moment, not the store's memory. When there is no file yet the
    // result is an empty object, so callers find missing keys and not an error.
    QJsonObject sessionFile() const {
        QFile f(dir.filePath("session.json"));
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object();
    }
};

// Recordings shared by the tests of this file, each made on first use (ctest runs every
// test in a process of its own).
struct Recordings {
    // One audio stream is made per sine frequency: one, two and none in these three recordings.
    static const QString& one() { return made("one.mp4", 2, {440}); }
    static const QString& two() { return made("two.mp4", 3, {440, 880}); }
    static const QString& silent() { return made("silent.mp4", 2, {}); }

private:
    static const QString& made(const QString& name, double seconds, std::vector<int> sines) {
        static QTemporaryDir dir;
        // The name alone is the key, so a new recording needs a new name; the length and sines are
        // ignored once a name is present. References into a `std::map` stay valid when more
        // entries are added, so the returned paths can be kept.
        static std::map<QString, QString> movies;
        auto it = movies.find(name);
        if (it == movies.end()) {
            it = movies.emplace(name, makeSoundRecording(dir.path(), name, seconds, sines)).first;
        }
        return it->second;
    }
};

TEST(InspectorCaptionsTab, SourcesFollowTheStreamsOfTheRecording) {
    struct Case {
        const char* name;
        QString movie;
        // The source stored in the project, which counts only when the recording can offer it: a
        // one-stream recording falls back to the microphone although the project says system.
        std::optional<CaptionAudioSource> projectSource;
        bool chips;
        // What the tab would transcribe before any chip is touched; empty when there is nothing to
        // transcribe.
        std::optional<CaptionAudioSource> transcribed;
    };
    const Case cases[] = {
        {"one stream, project says system", Recordings::one(), CaptionAudioSource::system, false,
         CaptionAudioSource::mic},
        {"two streams, no caption track", Recordings::two(), std::nullopt, true, CaptionAudioSource::mixed},
        {"two streams, project says system", Recordings::two(), CaptionAudioSource::system, true,
         CaptionAudioSource::system},
        {"no audio", Recordings::silent(), std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSteps held;
        CaptionsRig rig(projectWith({wholeTake()}, {}, c.projectSource), [&held] { return held.steps(); });
        CaptionsTab* tab = rig.open(c.movie);
        EXPECT_EQ(tab->effectiveSource(), c.transcribed);
        // The row of chips may be missing altogether or merely hidden; both count as no chips.
        EXPECT_EQ(tab->sourceChips() != nullptr && tab->sourceChips()->isVisible(), c.chips);
        EXPECT_EQ(tab->placeholder()->isVisible(), !c.transcribed.has_value());
        EXPECT_EQ(tab->button()->isVisible(), c.transcribed.has_value());
        if (c.chips) {
            // The chips stand in the order microphone, system, mixed, so mixed is index 2. The
            // only other preselected source in the table is system, index 1.
            const int expected = *c.transcribed == CaptionAudioSource::mixed ? 2 : 1;
            EXPECT_EQ(tab->sourceChips()->selectedIndex(), expected);
            EXPECT_EQ(tab->sourceChips()->chipAt(2)->label(), "Both (mixed)");
            // Every chip shows whole in the tab's width: the row wraps.
            QWidget* viewport = tab->scrollArea()->viewport();
            for (int i = 0; i < tab->sourceChips()->chipCount(); ++i) {
                InspectorChip* chip = tab->sourceChips()->chipAt(i);
                // A chip's position is relative to its own parent, so it is mapped to the viewport
                // before the two rectangles are compared.
                EXPECT_TRUE(viewport->rect().contains(QRect(chip->mapTo(viewport, QPoint(0, 0)), chip->size())))
                    << chip->label().toStdString();
            }
            // A chip chooses the source of the next job only.
            tap(tab->sourceChips()->chipAt(0));
            EXPECT_EQ(tab->effectiveSource(), CaptionAudioSource::mic);
        }
        // Without audio the button is hidden, so there is no job to run for this case.
        if (!c.transcribed) {
            rig.h.grab().save(inspectorOutputDir() + "/captions_no_audio.png");
            continue;
        }
        rig.h.grab().save(inspectorOutputDir() + "/captions_idle" + (c.chips ? "_chips" : "") + ".png");
        tab->pressButton();
        // Checked straight after the press: the job runs up to the held model step before
        // `pressButton()` returns.
        ASSERT_TRUE(held.model);
        held.finishModel();
        ASSERT_EQ(held.extractedFrom.size(), 1u);
        // With chips the tap above moved the choice to the microphone, so the job must follow the
        // chip and not the project's source. Without chips it is the source worked out on opening.
        EXPECT_EQ(held.extractedFrom[0], c.chips ? CaptionAudioSource::mic : *c.transcribed);
    }
}

TEST(InspectorCaptionsTab, AJobMarksTheBreadcrumbsShowsItsProgressAndFillsTheProject) {
    HeldSteps held;
    CaptionsRig rig(projectWith({wholeTake()}), [&held] { return held.steps(); });
    rig.withCrumbs();
    CaptionsTab* tab = rig.open(Recordings::two());
    EXPECT_EQ(tab->buttonText(), "Generate captions");
    EXPECT_FALSE(tab->statusLine()->isVisible());
    EXPECT_FALSE(tab->captionsSection()->isVisible());

    // The file says what we are busy with before the job says anything.
    std::optional<QJsonObject> atFirstStatus;
    // Registered before the press, and it keeps the first notification alone. Reading the file
    // inside the callback fixes the order: the activity has to be on disk by the time the first
    // status goes out, so that it would still be there if the process died during the job.
    tab->jobController()->addListener([&](const auto&) {
        if (!atFirstStatus) atFirstStatus = rig.sessionFile();
    });
    tab->pressButton();
    ASSERT_TRUE(atFirstStatus);
    EXPECT_EQ(atFirstStatus->value("activity").toObject().value("op").toString(), "transcribe");
    EXPECT_EQ(tab->statusLine()->text(), "Downloading model\u2026 50%");
    EXPECT_EQ(tab->buttonText(), "Cancel");
    rig.h.grab().save(inspectorOutputDir() + "/captions_downloading.png");

    held.finishModel();
    EXPECT_EQ(tab->statusLine()->text(), "Done \u2014 2 segments.");
    // The end of the job clears the activity in memory; the write below brings the file up to date
    // before it is read.
    EXPECT_FALSE(rig.crumbs->activity().has_value());
    rig.crumbs->writeIfDirty();
    // A cleared activity may be left out or written as something other than an object, such as
    // null. Both pass.
    EXPECT_FALSE(rig.sessionFile().contains("activity") && rig.sessionFile().value("activity").isObject());
    EXPECT_EQ(rig.h.state().timeline().activeCaptions().size(), 2u);
    // The project began without a source; the job stores the one it used, here the mix preselected
    // for two streams.
    EXPECT_EQ(rig.h.state().captionSource(), CaptionAudioSource::mixed);
    EXPECT_TRUE(rig.h.state().captionStyle().enabled());
    EXPECT_TRUE(tab->captionsSection()->isVisible());
    EXPECT_EQ(tab->buttonText(), "Regenerate captions");
    ASSERT_EQ(tab->segmentList()->rowCount(), 2);
    EXPECT_EQ(tab->segmentList()->row(0)->timeLabel()->text(), "00:00.1 \u2013 00:00.9");
    EXPECT_EQ(tab->segmentList()->row(1)->field()->toPlainText(), "world");
    rig.h.grab().save(inspectorOutputDir() + "/captions_done.png");

    // Cancelling a second job: "Cancelled.", the captions stay.
    tab->pressButton();
    tab->pressButton();
    // The second press cancelled while the model step was still waiting. Finishing that step now
    // resumes the cancelled job, which must neither replace the "Cancelled." status nor touch the
    // captions.
    held.finishModel();
    EXPECT_EQ(tab->statusLine()->text(), "Cancelled.");
    EXPECT_EQ(rig.h.state().timeline().activeCaptions().size(), 2u);
}

TEST(InspectorCaptionsTab, StatusTextsAndTimes) {
    using namespace quorvane;
    // Percentages are rounded, not cut: 0.675 is 67.5 and shows as 68%, while 0.004 is 0.4 and
    // shows as 0%. An error shows its own message unchanged.
    const std::pair<CaptionGenerationStatus, QString> lines[] = {
        {CaptionIdle{}, ""},
        {CaptionDownloadingModel{0.004}, "Downloading model\u2026 0%"},
        {CaptionDownloadingModel{0.675}, "Downloading model\u2026 68%"},
        {CaptionExtracting{}, "Extracting audio\u2026"},
        {CaptionTranscribing{}, "Transcribing\u2026"},
        {CaptionDone{1}, "Done \u2014 1 segments."},
        {CaptionError{"No audio could be extracted from this recording."},
         "No audio could be extracted from this recording."},
        {CaptionCancelled{}, "Cancelled."},
    };
    for (const auto& [status, text] : lines) {
        EXPECT_EQ(CaptionsTab::statusText(status), text);
    }
    // Tenths are cut, not rounded: 59,999,999 microseconds stay at 00:59.9 and never turn into
    // 00:60.0. The last entry is 3,725.46 seconds, of which the full hour is dropped. Its `LL`
    // matters, as 3,725,000,000 does not fit a 32-bit int.
    const std::pair<std::int64_t, QString> times[] = {
        {0, "00:00.0"},
        {1'500'000, "00:01.5"},
        {59'999'999, "00:59.9"},
        {(3600 + 2 * 60 + 5) * 1'000'000LL + 460'000, "02:05.4"},  // hours are not shown
    };
    for (const auto& [micros, text] : times) {
        EXPECT_EQ(CaptionsTab::formatTime(micros), text);
    }
}

TEST(InspectorCaptionsTab, SegmentRowsSplitMergeDeleteAndKeepTheCursorWhileTyping) {
    HeldSteps held;
    CaptionsRig rig(projectWith({wholeTake()},
                                {CaptionSegment("a", 1'000'000, 2'000'000, "one"),
                                 CaptionSegment("b", 2'000'000, 2'500'000, "two"),
                                 CaptionSegment("c", 2'500'000, 2'900'000, "three")},
                                CaptionAudioSource::mic),
                    [&held] { return held.steps(); });
    CaptionsTab* tab = rig.open(Recordings::one());
    CaptionSegmentList* list = tab->segmentList();
    ASSERT_EQ(list->rowCount(), 3);
    // Merging joins a row with the one after it, so the last row offers no merge button.
    // `isVisibleTo(list)` asks about the button within the list, whatever the state of the widgets
    // around it.
    EXPECT_TRUE(list->row(0)->mergeButton()->isVisibleTo(list));
    EXPECT_FALSE(list->row(2)->mergeButton()->isVisibleTo(list));

    // The split falls in the middle of the segment: 1.0 to 2.0 seconds becomes 1.0 to 1.5 and 1.5
    // to 2.0. The first half keeps the text and the second starts empty, with an id made of the
    // old id and its start time in microseconds.
    tap(&list->row(0)->splitButton()->button());
    ASSERT_EQ(list->rowCount(), 4);
    EXPECT_EQ(list->row(0)->timeLabel()->text(), "00:01.0 \u2013 00:01.5");
    EXPECT_EQ(list->row(1)->timeLabel()->text(), "00:01.5 \u2013 00:02.0");
    EXPECT_EQ(list->row(1)->field()->toPlainText(), "");
    EXPECT_EQ(list->row(1)->segmentId(), "a.s1500000");

    // Typing: one project change per keystroke, and the cursor stays where it is.
    CaptionTextField* field = list->row(2)->field();
    // The split pushed "two" down to row 2. The pointer is kept to show later that typing updates
    // this row in place; a rebuilt row would lose the focus and the cursor.
    CaptionSegmentRow* typed = list->row(2);
    field->setFocus();
    QTextCursor cursor = field->textCursor();
    cursor.setPosition(1);
    field->setTextCursor(cursor);
    field->insertPlainText("X");
    field->insertPlainText("Y");
    EXPECT_EQ(rig.h.state().timeline().activeCaptions()[2].text(), "tXYwo");
    // The cursor stood after the "t", at 1, and moved on by one for each of the two letters.
    // Setting the field's whole text after a change would have sent it elsewhere.
    EXPECT_EQ(field->textCursor().position(), 3);
    EXPECT_EQ(list->row(2), typed);  // the same row for the same id

    // Merge row 0 with row 1 (the split part, empty): one blank never joins an empty text.
    rig.h.quiet->fire();
    tap(&list->row(0)->mergeButton()->button());
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->row(0)->field()->toPlainText(), "one");
    rig.h.quiet->fire();
    tap(&list->row(0)->mergeButton()->button());
    EXPECT_EQ(list->row(0)->field()->toPlainText(), "one tXYwo");
    // Fired between the edits so that they count as separate steps of the history: the undo below
    // takes back the second merge and leaves the first merge and the typed text in place.
    rig.h.quiet->fire();
    rig.h.history->undo();
    settle();
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->row(0)->field()->toPlainText(), "one");
    EXPECT_EQ(list->row(1)->field()->toPlainText(), "tXYwo");
    rig.h.grab().save(inspectorOutputDir() + "/captions_segments.png");

    // Row 2 is "three" again after the undo, so the two rows left are "one" and "tXYwo".
    tap(&list->row(2)->deleteButton()->button());
    EXPECT_EQ(list->rowCount(), 2);
    EXPECT_EQ(rig.h.state().timeline().activeCaptions().size(), 2u);
}

TEST(InspectorCaptionsTab, StyleControlsChangeOneFieldEach) {
    HeldSteps held;
    CaptionsRig rig(projectWith({wholeTake()}, {CaptionSegment("a", 0, 1'000'000, "hi")}, CaptionAudioSource::mic),
                    [&held] { return held.steps(); });
    // Set before the tab opens, so the controls have to cope with such a colour from the start.
    rig.h.controller->setCaptionStyle(rig.h.state().captionStyle().copyWith({.textColor = 0xFF123456}));
    CaptionsTab* tab = rig.open(Recordings::one());
    CaptionStyleControls* style = tab->styleControls();
    EXPECT_EQ(style->selectedSwatch(), -1);  // a colour from a file that is none of the five
    EXPECT_EQ(style->fontSlider()->valueText(), "100%");
    // The size is already at its default, so there is nothing to reset.
    EXPECT_FALSE(style->fontSlider()->resetButton()->resetEnabled());

    tap(style->showToggle()->switchWidget());
    EXPECT_TRUE(rig.h.state().captionStyle().enabled());
    tap(style->positionChips()->chipAt(0));
    EXPECT_EQ(rig.h.state().captionStyle().position(), quorvane::CaptionPosition::top);
    tap(style->backgroundChips()->chipAt(1));
    EXPECT_EQ(rig.h.state().captionStyle().background(), quorvane::CaptionBackground::outline);
    tap(style->swatch(1));
    EXPECT_EQ(rig.h.state().captionStyle().textColor(), 0xFFFFEB3Bu);
    EXPECT_EQ(style->selectedSwatch(), 1);
    // Compares the state object's address, not its contents: a new but equal state would still be
    // a change to those who listen or keep a history.
    const auto before = rig.h.controller->statePtr();
    tap(style->swatch(1));
    EXPECT_EQ(rig.h.controller->statePtr(), before);  // the current swatch makes no new state
    InspectorSliderTrack* font = style->fontSlider()->track();
    // The ends of the drag are computed from the slider's own scale, so the test does not depend
    // on the track's width. Positions on the track are limited in precision, hence the tolerance
    // below.
    mouseDrag(font, QPointF(font->xForValue(1.0), 10), QPointF(font->xForValue(1.5), 10), 2);
    EXPECT_NEAR(rig.h.state().captionStyle().fontScale(), 1.5, 0.01);
    EXPECT_EQ(style->fontSlider()->valueText(), "150%");
    tap(&style->fontSlider()->resetButton()->button());
    EXPECT_DOUBLE_EQ(rig.h.state().captionStyle().fontScale(), 1.0);
    // After the reset of the size, the switch and the position set earlier must still hold: a
    // control copies the style and replaces its own field.
    EXPECT_TRUE(rig.h.state().captionStyle().enabled());
    EXPECT_EQ(rig.h.state().captionStyle().position(), quorvane::CaptionPosition::top);
}

// The real job: a lavfi recording, the model from a loopback server checked by its digest,
// ffmpeg extracting the audio and the stand-in whisper-cli.
struct RealJob {
    RoutedHttpServer server;
    // A fresh, empty directory for each job, so the model has to be fetched from the server.
    QTemporaryDir models;
    StandInWhisperCli whisper;
    // 16 bytes repeated 4096 times make 65,536 bytes. It must be declared before `sha`, which is
    // computed from it while the members are initialised in order.
    QByteArray model = QByteArray("fake ggml model ").repeated(4096);
    QString sha = QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex());

    RealJob() { server.route("/ggml-small.bin", {.status = 200, .body = model, .contentType = "application/octet-stream"}); }
    // The digest and path are copied into the factory, but the server and the directory are
    // reached through `this`, so the job object has to outlive the rig. A test makes a download
    // fail by passing another digest or path.
    std::function<CaptionGenerationController::Steps()> steps(QString digest, QString path = "/ggml-small.bin") {
        return [this, digest, path] {
            auto store = std::make_shared<quorvane::WhisperModelStore>(models.path(), digest, server.url() + path);
            return CaptionGenerationController::defaultSteps(store);
        };
    }
};

TEST(InspectorCaptionsTab, ARealJobEndToEnd) {
    RealJob job;
    CaptionsRig rig(projectWith({wholeTake()}), job.steps(job.sha));
    CaptionsTab* tab = rig.open(Recordings::two());
    tab->pressButton();
    // Waits for any end of the job, failure included; the status line below tells which one it
    // was.
    ASSERT_TRUE(waitUntil([tab] { return !quorvane::isCaptionJobRunning(tab->jobController()->state()); }));
    EXPECT_EQ(tab->statusLine()->text(), "Done \u2014 2 segments.");
    const auto& captions = rig.h.state().timeline().activeCaptions();
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_EQ(captions[0].text(), "Hello there.");
    EXPECT_EQ(captions[1].startMicros(), 2'000'000);
    EXPECT_EQ(tab->segmentList()->row(1)->field()->toPlainText(), "This is a caption test.");
    // The complete list of requests: the model was fetched in one go and nothing else was asked
    // for.
    EXPECT_EQ(job.server.paths(), QList<QByteArray>{"/ggml-small.bin"});
    rig.h.grab().save(inspectorOutputDir() + "/captions_real_job.png");
}

TEST(InspectorCaptionsTab, AWrongDigestOrAMissingModelEndInErrorLines) {
    struct Case {
        const char* name;
        bool wrongDigest;
        QString path;
    };
    // Each case breaks one thing. The first asks for the right file with a digest that does not
    // match it, the second has the right digest but a path the server has no route for.
    const Case cases[] = {{"wrong digest", true, "/ggml-small.bin"}, {"404", false, "/missing.bin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealJob job;
        const QString digest = c.wrongDigest ? QString(64, QLatin1Char('0')) : job.sha;
        CaptionsRig rig(projectWith({wholeTake()}), job.steps(digest, c.path));
        CaptionsTab* tab = rig.open(Recordings::one());
        tab->pressButton();
        ASSERT_TRUE(waitUntil([tab] { return !quorvane::isCaptionJobRunning(tab->jobController()->state()); }));
        // The wait also ends on success or cancellation, so the kind of state is checked
        // separately.
        ASSERT_TRUE(std::holds_alternative<quorvane::CaptionError>(tab->jobController()->state()));
        EXPECT_FALSE(tab->statusLine()->text().isEmpty());
        EXPECT_EQ(tab->statusLine()->palette().color(QPalette::WindowText), QColor(0xFF, 0x6B, 0x6B));
        // Not "Regenerate captions": the failed job left no captions in the project.
        EXPECT_EQ(tab->buttonText(), "Generate captions");
        EXPECT_TRUE(rig.h.state().timeline().activeCaptions().empty());
        if (c.wrongDigest) rig.h.grab().save(inspectorOutputDir() + "/captions_failed.png");
    }
}

TEST(InspectorCaptionsTab, AnotherTabDuringTranscriptionStopsWhisperAndKeepsTheCaptions) {
    RealJob job;
    // Keeps the recogniser running, so the tab can be left in the middle of the transcription.
    job.whisper.setMode("sleep");
    std::vector<QString> crashes;
    // The observer is shared by the whole process and refers to the local `crashes`, so it is
    // taken off again at the end of the test.
    quorvane::ChildProcess::setCrashObserver([&](const QString& program, int) { crashes.push_back(program); });
    CaptionsRig rig(projectWith({wholeTake()}, {CaptionSegment("old", 0, 500'000, "kept")}, CaptionAudioSource::mic),
                    job.steps(job.sha));
    rig.withCrumbs();
    CaptionsTab* tab = rig.open(Recordings::one());
    tab->pressButton();
    // The file with the process id appears once the recogniser has started, which makes it the
    // signal that the download and the extraction are over.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(job.whisper.startedPidFile()); }));
    EXPECT_EQ(tab->statusLine()->text(), "Transcribing\u2026");
    rig.h.grab().save(inspectorOutputDir() + "/captions_transcribing.png");
    QFile pidFile(job.whisper.startedPidFile());
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    // Text that is not a number would give 0, and `kill(0, 0)` addresses the test's own process
    // group. The wait below would then never see the process go.
    ASSERT_GT(pid, 0);

    // Leaving the tab is what cancels the job; nothing here presses the Cancel button.
    rig.h.press(InspectorTab::audio);
    EXPECT_NE(rig.h.page<AudioTab>(), nullptr);
    EXPECT_FALSE(rig.crumbs->activity().has_value());
    // The recogniser goes (it is our child: once reaped, the id is gone).
    EXPECT_TRUE(waitUntil([pid] { return ::kill(pid, 0) != 0; }));
    settle();
    ASSERT_EQ(rig.h.state().timeline().activeCaptions().size(), 1u);
    EXPECT_EQ(rig.h.state().timeline().activeCaptions()[0].text(), "kept");
    // Stopping the recogniser on purpose must not be reported as a crash of it.
    EXPECT_TRUE(crashes.empty());
    quorvane::ChildProcess::setCrashObserver(nullptr);
}

}  // namespace
}  // namespace vantlo
