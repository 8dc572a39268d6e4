// The editor's Export button: its label says "Exporting…" only while an export runs, always
// fits, and the button is off while the movie cannot be read, which the editor says in words.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>

#include "quorvane_engine/export/export_destination.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/tests/editor_flow_rig.h"
#include "vantlo/ui/screens/editor/editor_top_bar.h"
#include "vantlo/ui/screens/editor/editor_widgets.h"
#include "vantlo/ui/screens/editor_flows/export_flow.h"
#include "vantlo/ui/screens/open_recording.h"

namespace vantlo {
namespace {

using quorvane::ExportDestination;
using quorvane::ExportFormat;
using quorvane::ExportSettings;
using quorvane::testing::runTask;
using testing::EditorFlowRig;

// The whole button is on screen and its label has room beside the icon or spinner.
void expectWhole(editor::EditorTopBar* bar, const char* what) {
    editor::EditorTextButton* button = bar->exportButton();
    // visibleRegion() leaves out what parent widgets cut off, so it equals the full rectangle only
    // if nothing clips the button.
    EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect()) << what << ": clipped by its row";
    const QRect onBar(button->mapTo(bar, QPoint(0, 0)), button->size());
    EXPECT_TRUE(bar->rect().contains(onBar)) << what;
    // The text's own width plus 44 px must fit. The width follows the current label, so the longer
    // "Exporting…" needs a wider button than "Export".
    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->label()) + 44) << what;
}

TEST(EditorExportButton, ItsLabelFitsInEachStateWithAndWithoutTheTip) {
    for (const bool withTip : {false, true}) {
        QWidget window;
        window.resize(1100, 780);
        auto* bar = new editor::EditorTopBar({}, &window);
        bar->setGeometry(0, 0, 1100, 56);
        toolkit::ProviderContainer container;
        // Anchoring the tip may change how the button sits in its row, so the same checks run with
        // and without it.
        if (withTip) bar->anchorExportTip(container);
        window.show();
        QCoreApplication::processEvents();
        editor::EditorTopBar::Model m;
        m.moviePath = QStringLiteral("/r/demo.mp4");
        // Starts with the long label, shrinks, then grows again. The last step would catch a
        // button that keeps the narrower width it had for "Export".
        for (const bool exporting : {true, false, true}) {
            m.exporting = exporting;
            bar->setModel(m);
            EXPECT_EQ(bar->exportButton()->label(), exporting ? QStringLiteral("Exporting\u2026") : QStringLiteral("Export"));
            // Checked straight after setModel() and again once events have run, so neither a late
            // layout nor the layout itself may leave the label cut.
            expectWhole(bar, exporting ? "exporting" : "idle");
            QCoreApplication::processEvents();
            expectWhole(bar, exporting ? "exporting, laid out" : "idle, laid out");
        }
        const QString dir = quorvane::testing::outputDir() + QStringLiteral("/editor-export");
        QDir().mkpath(dir);
        // The right-hand 400 px of the 1100 px bar at its full height of 56, which is where the
        // button sits.
        EXPECT_TRUE(window.grab(QRect(700, 0, 400, 56)).save(dir + (withTip ? "/top_bar_exporting_tip.png" : "/top_bar_exporting.png")));
    }
}

// A destination that asks for nothing.
struct QuietDestination : quorvane::DestinationHandler {
    // Given back whatever path is proposed, so the export lands in the rig's temporary folder.
    QString path;
    QCoro::Task<std::optional<QString>> resolveOutputPath(QString) override { co_return path; }
    // Reports the exported file where it is, without moving or copying it.
    QCoro::Task<quorvane::DestinationResult> deliver(QString exported) override {
        co_return quorvane::DestinationResult{QStringLiteral("Export complete"), exported};
    }
};

TEST(EditorExportButton, SaysExportingOnlyOnceTheExportRuns) {
    EditorFlowRig editor;
    PlaybackScreen& screen = editor.open();
    // Two gates hold the export still at the points to be looked at: the first keeps the dialog
    // open, the second keeps the pipeline running.
    auto dialogGate = SharedCompletion::pending();
    auto pipelineGate = SharedCompletion::pending();
    auto destination = std::make_shared<QuietDestination>();
    destination->path = editor.dir.filePath(QStringLiteral("out.mp4"));
    const QString support = editor.dir.filePath(QStringLiteral("support"));
    QDir().mkpath(support);
    std::vector<QString> errors;

    ExportFlowServices s;
    s.container = std::make_shared<toolkit::ProviderContainer>();
    s.settingsStore = [support]() -> QCoro::Task<quorvane::ExportSettingsStore> {
        // Settings and telemetry live under the temporary folder and are written directly, so a
        // run does not depend on what an earlier one stored.
        co_return quorvane::ExportSettingsStore(support + QStringLiteral("/export_settings.json"),
                                                [](const QString& p, const QByteArray& b) { testing::writeBytes(p, b); });
    };
    s.telemetryStore = [support]() -> QCoro::Task<quorvane::ExportTelemetryStore> {
        co_return quorvane::ExportTelemetryStore(support + QStringLiteral("/export_telemetry.json"),
                                                 [](const QString& p, const QByteArray& b) { testing::writeBytes(p, b); });
    };
    s.probe = [](QString, std::optional<int>) -> QCoro::Task<quorvane::FfmpegProbeResult> {
        // A fixed answer in place of a real probe: 320 by 180 and 10 seconds, matching no actual
        // decoding of the rig's movie.
        co_return quorvane::FfmpegProbeResult(320, 180, 10.0, {}, 0);
    };
    s.dialog = [dialogGate](QWidget*, ExportDialogInputs) -> QCoro::Task<std::optional<ExportSettings>> {
        // Until the gate opens this stands for a user still choosing settings; afterwards it
        // answers as if Export had been pressed.
        co_await dialogGate->wait();
        co_return ExportSettings(ExportSettings::Fields{.format = ExportFormat::mp4, .frameRate = 30,
                                                        .destination = ExportDestination::file});
    };
    s.destinations = [destination](ExportDestination, QWidget*) { return destination; };
    s.pipelines = [pipelineGate](quorvane::ExportJob job, ExportController::Progress,
                                 quorvane::CancelToken) -> QCoro::Task<quorvane::ExportPerfSummary> {
        // Ignores progress and cancellation. The file is written only after the gate opens, so the
        // export counts as running until the test lets it finish.
        co_await pipelineGate->wait();
        testing::writeBytes(job.outputPath, "exported");
        co_return quorvane::ExportPerfSummary{};
    };
    s.nowMs = [] { return qint64(1'765'000'000'123); };
    s.reveal = [](const QString&) {};
    // Errors and warnings go into one list, so the empty check at the end covers both.
    s.error = [&errors](const QString& t) { errors.push_back(t); };
    s.warning = [&errors](const QString& t) { errors.push_back(t); };
    s.success = [](const QString&, std::optional<AppAlertAction>) {};
    s.pendingSaves = &editor.pending;
    ExportFlow flow(screen, std::move(s));
    // Connects the flow's state to the screen's button; the label checks below depend on it.
    showExportState(flow, screen);
    editor::EditorTextButton* button = screen.topBar()->exportButton();

    // Started but not awaited. The task is kept in a variable so the test can look at the button
    // in between and finish it at the end.
    auto running = flow.exportProject();
    // The flow counts itself as exporting from the moment the dialog is asked for, whereas
    // screen.exporting() turns true later, when the export runs. The button must follow the
    // second, or it would say "Exporting…" while the user is still choosing.
    ASSERT_TRUE(testing::spinUntil([&] { return flow.exporting(); }));
    editor.settle();
    EXPECT_EQ(button->label(), QStringLiteral("Export")) << "only the dialog is open";
    EXPECT_FALSE(button->busy());

    dialogGate->complete();
    ASSERT_TRUE(testing::spinUntil([&] { return screen.exporting(); }));
    EXPECT_EQ(button->label(), QStringLiteral("Exporting\u2026"));
    EXPECT_TRUE(button->busy());
    // Busy and disabled together: a second export cannot be started from the button while this one
    // runs.
    EXPECT_FALSE(button->isEnabled());
    expectWhole(screen.topBar(), "while the export runs");

    pipelineGate->complete();
    // Runs the rest of the export to its end, so the checks after it see the final state.
    runTask(std::move(running));
    EXPECT_FALSE(screen.exporting());
    EXPECT_EQ(button->label(), QStringLiteral("Export"));
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

TEST(EditorExportButton, AMovieThatCannotBeReadIsSaidInWordsAndCannotBeExported) {
    EditorFlowRig editor(QStringLiteral("broken.mp4"));
    auto services = editor.services();
    services.players = [](const QString&) -> std::unique_ptr<EditorPlayer> {
        auto player = std::make_unique<testing::FakeEditorPlayer>(std::chrono::seconds(10));
        // The raw text a tool would give. It makes opening fail and supplies the words that must
        // not reach the user.
        player->initError = "ffprobe exited 1: broken.mp4: Invalid data found when processing input";
        return player;
    };
    // Put together by hand because the screen needs the changed services, with the failing player,
    // from the start.
    editor.theme = std::make_unique<ThemeScope>();
    editor.theme->resize(900, 600);
    editor.navigator = new RootNavigator(new QWidget, editor.theme.get());
    editor.navigator->resize(900, 600);
    editor.theme->show();
    editor.screen = new PlaybackScreen(editor.movie, services);
    startUnawaited(testing::pushPage(editor.navigator, editor.screen), loggingErrorSink());
    // opened() also completes when opening fails; the failure shows in the phase, not as an
    // exception.
    runTask(editor.screen->opened());
    PlaybackScreen& screen = *editor.screen;
    int exports = 0;
    // With a handler in place, the disabled button below cannot be put down to a missing export
    // action.
    screen.setActions({.exportRequested = [&exports] { ++exports; }});
    ASSERT_EQ(screen.phase(), PlaybackScreen::Phase::failed);

    auto* view = screen.findChild<QWidget*>(QStringLiteral("loadError"));
    ASSERT_NE(view, nullptr);
    QString shown;
    // Joins the text of all labels in the error view. The line break keeps words of two
    // neighbouring labels from running together into a false match.
    for (QLabel* label : view->findChildren<QLabel*>()) shown += label->text() + QLatin1Char('\n');
    EXPECT_TRUE(shown.contains(QStringLiteral("“broken.mp4” can't be played."))) << shown.toStdString();
    for (const char* technical : {"ffprobe", "exited", "Invalid data"}) {
        EXPECT_FALSE(shown.contains(QLatin1String(technical))) << technical;
    }
    EXPECT_FALSE(screen.topBar()->exportButton()->isEnabled());
    // The tooltip must say something, so that a button that is off does not leave the user
    // guessing.
    EXPECT_FALSE(screen.topBar()->exportButton()->toolTip().isEmpty());
    const QString dir = quorvane::testing::outputDir() + QStringLiteral("/editor-export");
    QDir().mkpath(dir);
    EXPECT_TRUE(editor.theme->grab().save(dir + QStringLiteral("/broken_movie.png")));

    // The words for each way a movie fails to open.
    QFile::remove(editor.movie);
    EXPECT_TRUE(movieOpenFailureText(editor.movie).startsWith(QStringLiteral("“broken.mp4” is no longer there.")));
}

}  // namespace
}  // namespace vantlo
