// The captions tab and the speech model: it asks once before the first download, saying
// what and how large, shows the download's progress, and puts a failed download in words
// with Retry.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/captions/caption_generation_controller.h"
#include "quorvane_engine/captions/model_download.h"
#include "quorvane_engine/captions/whisper_model_store.h"
#include "vantlo/tests/inspector_sound_test_support.h"
#include "vantlo/tests/inspector_test_support.h"
#include "vantlo/tests/routed_http_server.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/widgets/inspector/tabs/captions_tab.h"

namespace vantlo {
namespace {

using namespace vantlo::testing;
using quorvane::CaptionAudioSource;
using quorvane::CaptionGenerationController;
using quorvane::CaptionSegment;
using quorvane::CancelToken;

// A model served by a loopback server (or an address nobody answers), fetched by the real
// store; the audio and the transcription are stand-ins, so only the model step is real.
struct ModelRig {
    // Member order matters here: the address is built from the server and the checksum from the
    // model bytes, so both sources come first.
    RoutedHttpServer server;
    QTemporaryDir models;
    // 16 bytes repeated 8192 times make 131,072 bytes, which the consent card rounds to "about 0.1
    // MB".
    QByteArray model = QByteArray("fake ggml model ").repeated(8192);
    // Computed from the served bytes, so a complete download passes the store's check.
    QString sha = QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex());
    // Read when makeController runs. Changing it before open() affects the download; a store that
    // already exists keeps the address it was given.
    QString url = server.url() + QStringLiteral("/ggml-small.bin");
    // The remembered answer belongs to this rig, unlike the declined flag, which is static on
    // CaptionsTab and shared between rigs.
    bool allowed = false;
    int allowCalls = 0;
    // Comes after the server, folder and flags that the services reach through this, so it is
    // destroyed before them.
    SoundTabHarness h{projectWith({quorvane::ClipSlice(quorvane::millis(0), quorvane::millis(3000))})};
    std::shared_ptr<CaptionsTabServices> services = std::make_shared<CaptionsTabServices>();

    // A new run of the program, unless it is another editor of the same run.
    explicit ModelRig(bool newRun = true) {
        // Without this reset, a "Not now" from an earlier test would turn the first press into a
        // reminder instead of a question.
        if (newRun) CaptionsTab::setDownloadDeclinedThisSession(false);
        serve();
        // Each call makes a new store and controller. The default steps are kept for the model,
        // and the three steps after it are replaced, so no recording or speech program is needed.
        services->makeController = [this](std::shared_ptr<quorvane::EditorProjectController> project) {
            auto store = std::make_shared<quorvane::WhisperModelStore>(models.path(), sha, url);
            CaptionGenerationController::Steps steps = CaptionGenerationController::defaultSteps(store);
            // The path need not exist, because the transcription below ignores its arguments.
            steps.extractAudio = [](QString, CaptionAudioSource, CancelToken) -> QCoro::Task<std::optional<QString>> {
                co_return QStringLiteral("/nonexistent/audio.wav");
            };
            steps.transcribe = [](QString, QString, CancelToken) -> QCoro::Task<std::vector<CaptionSegment>> {
                // A single segment, which is where the "1 segments" in the expected status text
                // comes from.
                co_return std::vector<CaptionSegment>{CaptionSegment("seg_0", 0, 900'000, "Hello")};
            };
            steps.audioOffset = [](QString, CaptionAudioSource) -> QCoro::Task<std::int64_t> { co_return 0; };
            return std::make_shared<CaptionGenerationController>(std::move(project), std::move(steps));
        };
        services->audioSources = [](QString) -> QCoro::Task<std::vector<CaptionAudioSource>> {
            co_return std::vector<CaptionAudioSource>{CaptionAudioSource::mic};
        };
        // No offer means there is nothing to ask about. The file is looked up on each call, so the
        // answer changes once the download has finished or the file is deleted.
        services->modelOffer = [this]() -> std::optional<SpeechModelOffer> {
            if (QFile::exists(modelPath())) return std::nullopt;
            return SpeechModelOffer{QStringLiteral("ggml-small.bin"), QUrl(url).host(), model.size()};
        };
        services->downloadAllowed = [this] { return allowed; };
        // The count tells one consent from several, which the flag alone could not show.
        services->allowDownload = [this] {
            allowed = true;
            ++allowCalls;
        };
        // Done in the constructor, so the tab finds these services when open() brings it up.
        h.container.override(captionsTabServicesProvider, services);
    }
    // Also called later to put the good answer back after a test has routed this path to a 404.
    void serve() {
        server.route("/ggml-small.bin", {.status = 200, .body = model, .contentType = "application/octet-stream"});
    }
    QString modelPath() const { return QDir(models.path()).filePath(QStringLiteral("ggml-small.bin")); }
    // The recording path is set before the tab opens. The sources arrive from a task, so the tab
    // is handed back after they are known; a test that switches tabs has to fetch the pointer
    // again.
    CaptionsTab* open() {
        h.recordingPath = QStringLiteral("/recordings/take.mp4");
        h.open(InspectorTab::captions);
        CaptionsTab* tab = h.page<CaptionsTab>();
        EXPECT_TRUE(waitUntil([tab] { return tab->sourcesKnown(); }));
        settle();
        return tab;
    }
    // Waits for the job to stop running, whether it succeeded or failed, so callers still have to
    // check the outcome. False means the wait gave up.
    static bool ended(CaptionsTab* tab) {
        return waitUntil([tab] { return !quorvane::isCaptionJobRunning(tab->jobController()->state()); });
    }
    // Saves the page in two palettes and then returns to midnight, so later steps do not inherit
    // the last one.
    void pictures(const QString& name) {
        for (const auto& [palette, suffix] :
             {std::pair{PaletteId::midnight, "midnight"}, std::pair{PaletteId::obsidian, "obsidian"}}) {
            h.theme.setAppPalette(AppPalette::of(palette), false);
            h.grab().save(inspectorOutputDir() + QStringLiteral("/%1_%2.png").arg(name, suffix));
        }
        h.theme.setAppPalette(AppPalette::of(PaletteId::midnight), false);
    }
};

TEST(CaptionsModelConsent, AskedOnceBeforeTheFirstDownloadWhichShowsItsProgress) {
    ModelRig rig;
    CaptionsTab* tab = rig.open();

    // The first press asks, names the file, the host and the size, and fetches nothing.
    tab->pressButton();
    // Stops the test here if the card is missing, since the following lines read its text and
    // press its buttons.
    ASSERT_TRUE(tab->consentCard()->isVisible());
    const QString asked = tab->consentText()->text();
    EXPECT_TRUE(asked.contains("ggml-small.bin")) << asked.toStdString();
    EXPECT_TRUE(asked.contains("127.0.0.1")) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("about 0.1 MB")))
        << asked.toStdString();
    // Together with the empty request list, this shows that asking neither starts a job nor
    // contacts the server.
    EXPECT_TRUE(std::holds_alternative<quorvane::CaptionIdle>(tab->jobController()->state()));
    EXPECT_TRUE(rig.server.paths().isEmpty());
    rig.pictures(QStringLiteral("captions_model_consent"));

    // "Not now" starts nothing and is not asked again on the next press in this run (in this
    // editor or another): that press says why nothing happens; the press after it asks again.
    tap(tab->consentCard()->findChild<QWidget*>(QStringLiteral("captions.consent.later")));
    settle();
    EXPECT_FALSE(tab->consentCard()->isVisible());
    EXPECT_TRUE(rig.server.paths().isEmpty());
    EXPECT_FALSE(rig.allowed);
    {
        // This rig has its own server, folder and harness. Passing false leaves the declined flag
        // standing, which is the one thing that ties it to the first editor.
        ModelRig other(false);
        CaptionsTab* elsewhere = other.open();
        elsewhere->pressButton();
        EXPECT_FALSE(elsewhere->consentCard()->isVisible()) << "another editor in the same run";
        EXPECT_EQ(elsewhere->statusLine()->text(), CaptionsTab::declinedReminderText());
    }
    // The reminder shown in the other editor has not used up this one's: the first press here
    // still explains, and the second brings the card back.
    tab->pressButton();
    EXPECT_FALSE(tab->consentCard()->isVisible());
    EXPECT_TRUE(tab->statusLine()->isVisible());
    EXPECT_EQ(tab->statusLine()->text(), CaptionsTab::declinedReminderText());
    EXPECT_TRUE(rig.server.paths().isEmpty());
    tab->pressButton();
    ASSERT_TRUE(tab->consentCard()->isVisible());
    EXPECT_NE(tab->statusLine()->text(), CaptionsTab::declinedReminderText());

    // Agreeing is remembered and the download runs with its bar.
    bool sawProgress = false;
    // The bar is hidden again once the job ends, so its visibility has to be sampled while the
    // download state is being reported. The flag stays true after one sighting.
    tab->jobController()->addListener([&](const auto& s) {
        if (std::holds_alternative<quorvane::CaptionDownloadingModel>(*s)) {
            sawProgress = sawProgress || tab->progressBar()->isVisibleTo(tab);
        }
    });
    tap(tab->consentCard()->findChild<QWidget*>(QStringLiteral("captions.consent.download")));
    ASSERT_TRUE(ModelRig::ended(tab));
    EXPECT_TRUE(sawProgress);
    EXPECT_FALSE(tab->progressBar()->isVisible());
    EXPECT_EQ(tab->statusLine()->text(), "Done \u2014 1 segments.");
    EXPECT_EQ(rig.allowCalls, 1);
    // One request in all, although the button was pressed four times on the way here.
    EXPECT_EQ(rig.server.paths(), QList<QByteArray>{"/ggml-small.bin"});

    // The model is here: no question. Gone again: no question either, the answer is kept.
    tab->pressButton();
    // The job runs again from the stored model without a request; the total of two further down
    // confirms it.
    EXPECT_FALSE(tab->consentCard()->isVisible());
    ASSERT_TRUE(ModelRig::ended(tab));
    QFile::remove(rig.modelPath());
    // The marker file next to the model goes too, so nothing is left to suggest a verified copy
    // and the store has to fetch it again.
    QFile::remove(rig.modelPath() + QStringLiteral(".verified"));
    tab->pressButton();
    EXPECT_FALSE(tab->consentCard()->isVisible());
    ASSERT_TRUE(ModelRig::ended(tab));
    // The first job and the one after the deletion; the job in between used the file on disk.
    EXPECT_EQ(rig.server.paths().size(), 2);
    EXPECT_EQ(rig.allowCalls, 1);

    // The default model's words.
    EXPECT_TRUE(speechModelOfferText({QStringLiteral("ggml-small.bin"), QStringLiteral("huggingface.co"), 487'601'967})
                    .contains(QStringLiteral("ggml-small.bin from huggingface.co, about 488 MB")));
}

TEST(CaptionsModelConsent, AFailedDownloadIsSaidInWordsWithRetry) {
    struct Case {
        const char* name;
        bool unreachable;  // else the server answers 404
    };
    // Two different causes, a refused connection and a 404, must end in the same sentence.
    for (const Case c : {Case{"nobody answers", true}, Case{"not found", false}}) {
        SCOPED_TRACE(c.name);
        ModelRig rig;
        // Consent is given beforehand, so the press goes straight to the download.
        rig.allowed = true;
        if (c.unreachable) {
            // A port that was free a moment ago: the connection is refused.
            QTcpServer probe;
            // Port 0 lets the system pick a free port. The probe closes at the end of this block,
            // leaving nobody listening on it.
            probe.listen(QHostAddress::LocalHost, 0);
            // Has to happen before open(), because the store takes its address when the controller
            // is made.
            rig.url = QStringLiteral("http://127.0.0.1:%1/ggml-small.bin").arg(probe.serverPort());
        } else {
            // Replaces the good answer that the rig's constructor set for this path.
            rig.server.route("/ggml-small.bin", {.status = 404, .body = "no", .contentType = "text/plain"});
        }
        CaptionsTab* tab = rig.open();
        // Checked before the job, so that finding the button afterwards proves the failure brought
        // it up.
        EXPECT_FALSE(tab->retryButton()->isVisible());
        tab->pressButton();
        ASSERT_TRUE(ModelRig::ended(tab));
        const QString said = tab->statusLine()->text();
        EXPECT_EQ(said, quorvane::kModelDownloadFailedText);
        // None of these may leak from the underlying error into what the user reads.
        for (const char* technical : {"Exception", "HTTP", "Host", "404", "refused", "127.0.0.1"}) {
            EXPECT_FALSE(said.contains(QLatin1String(technical))) << technical;
        }
        ASSERT_TRUE(tab->retryButton()->isVisible());
        if (!c.unreachable) rig.pictures(QStringLiteral("captions_model_failed"));

        // Retry, once the address answers, downloads and transcribes.
        rig.url = rig.server.url() + QStringLiteral("/ggml-small.bin");
        rig.serve();
        // The store was made with the old address: a new job controller comes with a new tab.
        if (c.unreachable) {
            // Leaving the tab and coming back builds a new one, so the old pointer is replaced,
            // the sources are awaited again and the ordinary button starts the job.
            rig.h.press(InspectorTab::audio);
            rig.h.press(InspectorTab::captions);
            tab = rig.h.page<CaptionsTab>();
            ASSERT_NE(tab, nullptr);
            ASSERT_TRUE(waitUntil([tab] { return tab->sourcesKnown(); }));
            tab->pressButton();
        } else {
            tap(tab->retryButton());
        }
        ASSERT_TRUE(ModelRig::ended(tab));
        // The same result as an untroubled first run, with the Retry button gone again.
        EXPECT_EQ(tab->statusLine()->text(), "Done \u2014 1 segments.");
        EXPECT_FALSE(tab->retryButton()->isVisible());
    }
}

TEST(CaptionsModelConsent, EveryFailureOfAJobIsSaidInWords) {
    using quorvane::ModelDownloadException;
    using quorvane::ModelDownloadFailure;
    using Step = quorvane::CaptionJobStep;
    // A case gives the step that failed, the exception it threw, the opening words expected and
    // whether Retry is offered. Comparing just the opening leaves the rest of the sentence free to
    // change.
    struct Case {
        Step step;
        std::exception_ptr failure;
        const char* startsWith;
        bool retry;
    };
    // Unreachable, bad status and stalled share one sentence. Retry is withheld for the refused
    // address and the absent whisper-cli, whose messages name something to be put right first. The
    // last entry is a plain runtime_error with no kind of its own, so the audio step decides its
    // wording.
    const Case cases[] = {
        {Step::model, std::make_exception_ptr(ModelDownloadException(ModelDownloadFailure::unreachable, "model download failed: Host huggingface.co not found")),
         "Couldn't download the speech model.", true},
        {Step::model, std::make_exception_ptr(ModelDownloadException(ModelDownloadFailure::httpStatus, "model download HTTP 503")),
         "Couldn't download the speech model.", true},
        {Step::model, std::make_exception_ptr(ModelDownloadException(ModelDownloadFailure::stalled, "model download stalled: no data for 30 s")),
         "Couldn't download the speech model.", true},
        {Step::model, std::make_exception_ptr(ModelDownloadException(ModelDownloadFailure::refusedAddress, "model download refused")),
         "The speech model address in Settings must", false},
        {Step::model, std::make_exception_ptr(ModelDownloadException(ModelDownloadFailure::noSpace,
                                                                     "Not enough free space for the speech model: it needs 488.0 MB, 12.0 MB are free.")),
         "Not enough free space for the speech model", true},
        {Step::model, std::make_exception_ptr(ModelDownloadException(ModelDownloadFailure::damaged, "whisper model checksum mismatch")),
         "The downloaded speech model was damaged", true},
        {Step::transcription, std::make_exception_ptr(quorvane::WhisperNotFoundException({"/a/whisper-cli"})),
         "Captions need whisper-cli", false},
        {Step::transcription, std::make_exception_ptr(quorvane::CaptionJobException("whisper-cli exited 2: ggml_init failed")),
         "Couldn't transcribe this recording.", true},
        {Step::audio, std::make_exception_ptr(std::runtime_error("ffmpeg exited 1: moov atom not found")),
         "Couldn't read the audio of this recording.", true},
    };
    for (const Case& c : cases) {
        const quorvane::CaptionError e = quorvane::captionErrorFor(c.step, c.failure);
        EXPECT_TRUE(e.message.startsWith(QLatin1String(c.startsWith))) << e.message.toStdString();
        EXPECT_EQ(e.retry, c.retry) << e.message.toStdString();
        // The inputs contain these words, for example "HTTP 503", "exited 2" and "moov atom", so
        // passing a raw error text through would be noticed.
        for (const char* technical : {"Exception", "exited", "HTTP", "Host ", "checksum", "moov"}) {
            EXPECT_FALSE(e.message.contains(QLatin1String(technical))) << e.message.toStdString();
        }
    }
}

}  // namespace
}  // namespace vantlo
