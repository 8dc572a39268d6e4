/*
 * Drives the two ways out of the editor: deleting the recording and leaving the page. DeleteRig
 * opens a real screen in the flow rig and gives DeleteRecordingFlow fake services that record each
 * call, while files are really removed from a temporary folder. The delete flow works through the
 * leave flow, so both must agree on whether the page may go and what becomes of an unsaved edit.
 * The tests follow that edit through cancelled, failed and completed deletes and through refused
 * and accepted leaves. The last test checks the confirmation dialog on its own.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include "vantlo/tests/key_presses.h"

#include "vantlo/tests/editor_flow_rig.h"
#include "vantlo/ui/screens/editor_flows/delete_recording.h"
#include "vantlo/ui/screens/editor_flows/leave_editor.h"

namespace vantlo {
namespace {

using namespace std::chrono_literals;
using quorvane::testing::runTask;
using testing::EditorFlowRig;
using testing::writeBytes;

const QString kSaveError = QStringLiteral(
    "Edits could not be saved. Check disk space or reconnect the recording\u2019s drive, then use Retry save.");

// The editor with both flows, faked confirmation, file removal and history.
struct DeleteRig {
    EditorFlowRig editor;
    bool answer = true;
    int confirmations = 0;
    // While unset it equals no path, so each removal goes through to the disk.
    std::optional<QString> failOn;  // this path cannot be deleted
    // Paths handed to removeFile without an injected failure, in call order. A path missing here
    // was not asked for, or was the one in failOn.
    QStringList removed;
    std::vector<QString> historyRemoved;
    std::vector<QString> errors, successes;
    // Children of the screen: gone with it once the page is popped.
    QPointer<EditorLeaveFlow> leave;
    QPointer<DeleteRecordingFlow> deletion;

    QString beside(const QString& suffix) const { return editor.movie + suffix; }

    void open() {
        editor.open();
        // The leave flow has to exist first, as the delete flow is built on it. Neither is deleted
        // here, since the screen owns them.
        leave = new EditorLeaveFlow(*editor.screen);
        DeleteRecordingServices s;
        s.confirm = [this](QWidget*) -> QCoro::Task<bool> {
            ++confirmations;
            co_return answer;
        };
        s.removeFile = [this](const QString& path, QString* error) {
            // An injected failure reports its reason through the out parameter and leaves the file
            // in place, so the error text can be checked word for word.
            if (failOn == path) {
                *error = QStringLiteral("Permission denied");
                return false;
            }
            removed << path;
            return QFile::remove(path);
        };
        s.removeFromHistory = [this](QString path) -> QCoro::Task<void> {
            historyRemoved.push_back(path);
            co_return;
        };
        s.error = [this](const QString& t) { errors.push_back(t); };
        s.success = [this](const QString& t, std::optional<AppAlertAction>) { successes.push_back(t); };
        deletion = new DeleteRecordingFlow(*editor.screen, *leave, s);
    }
    // An edit the autosave has not written yet.
    void edit() { editor.screen->controller().setTimelineScale(3.0); }
    QStringList filesInFolder() const {
        QStringList names;
        // Hidden files are included so that a leftover temporary file would show up too.
        // Subfolders are left out, and the names are sorted to make two listings comparable.
        for (const QFileInfo& i : QDir(editor.dir.path()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            names << i.fileName();
        }
        names.sort();
        return names;
    }
};

TEST(DeleteRecording, DeletionPathsAreTheMoviesOwnInOrder) {
    QTemporaryDir dir;
    // The brackets and the star are legal in a file name but special in a wildcard filter.
    // Matching has to take them literally, or another recording's files could be deleted.
    const QString movie = dir.filePath(QStringLiteral("take [1]*.mp4"));
    writeBytes(movie + QStringLiteral(".editor.json.corrupt-20261216T101500Z"), "x");
    writeBytes(movie + QStringLiteral(".editor.json.corrupt-20261216T101501Z"), "x");
    writeBytes(dir.filePath(QStringLiteral("take [1]-.mp4.editor.json.corrupt-1")), "x");  // a wildcard's match
    // Contains the movie's full name but does not start with it, so a search for the name anywhere
    // in the file name would wrongly take it.
    writeBytes(dir.filePath(QStringLiteral("xtake [1]*.mp4.editor.json.corrupt-1")), "x");
    // A folder with a fitting name and a file one level down: neither belongs in the list, which
    // holds plain files directly beside the movie.
    QDir(dir.path()).mkpath(QStringLiteral("take [1]*.mp4.editor.json.corrupt-dir"));
    QDir(dir.path()).mkpath(QStringLiteral("sub"));
    writeBytes(dir.filePath(QStringLiteral("sub/take [1]*.mp4.editor.json.corrupt-1")), "x");

    const QStringList paths = DeleteRecordingFlow::deletionPaths(movie);
    // The dot in the prefix also shows that the movie itself is not in the list; the flow removes
    // it separately, ahead of these.
    for (const QString& p : paths) EXPECT_TRUE(p.startsWith(movie + QLatin1Char('.'))) << p.toStdString();
    EXPECT_EQ(paths.first(), movie + QStringLiteral(".meta.json"));
    for (const char* suffix : {".cursor.json", ".editor.json", ".editor.json.tmp", ".camera.mov", ".camera.json",
                               ".keystrokes.json", ".thumb.png", ".waveform.json"}) {
        EXPECT_TRUE(paths.contains(movie + QString::fromUtf8(suffix))) << suffix;
    }
    // Set-aside copies have no fixed name and have to be found in the folder. They come last, in
    // name order, here ...00Z before ...01Z.
    EXPECT_EQ(paths.mid(paths.size() - 2),
              (QStringList{movie + QStringLiteral(".editor.json.corrupt-20261216T101500Z"),
                           movie + QStringLiteral(".editor.json.corrupt-20261216T101501Z")}));
    EXPECT_EQ(paths.count(movie + QStringLiteral(".editor.json.corrupt-dir")), 0);
}

TEST(DeleteRecording, CancellingChangesNothing) {
    DeleteRig rig;
    rig.answer = false;
    rig.open();
    rig.edit();
    // Taken after the edit, so an autosave triggered by the cancelled delete would show up as a
    // new file.
    const QStringList before = rig.filesInFolder();
    runTask(rig.deletion->deleteRecording());
    rig.editor.settle();
    EXPECT_EQ(rig.confirmations, 1);
    EXPECT_EQ(rig.filesInFolder(), before);
    EXPECT_TRUE(rig.removed.isEmpty() && rig.historyRemoved.empty() && rig.errors.empty() && rig.successes.empty());
    // Playback is not paused for a question that was answered with no.
    EXPECT_EQ(rig.editor.main().count("pause"), 0);
    EXPECT_TRUE(rig.editor.screenOnStack());
    EXPECT_TRUE(rig.editor.screen->autosave()->hasUnsavedChanges());
}

TEST(DeleteRecording, DeletesMovieFirstSkipsAbsentFilesAndNeverWritesAgain) {
    DeleteRig rig;
    for (const char* suffix : {".meta.json", ".cursor.json", ".waveform.json", ".editor.json.corrupt-20261216T101500Z"}) {
        writeBytes(rig.beside(QString::fromUtf8(suffix)), "x");
    }
    // A neighbouring recording with its own set-aside copy, to show that the clean-up keeps to
    // this movie's files.
    writeBytes(rig.editor.dir.filePath(QStringLiteral("other.mp4")), "keep");
    writeBytes(rig.editor.dir.filePath(QStringLiteral("other.mp4.editor.json.corrupt-1")), "keep");
    rig.open();
    rig.edit();  // pending in the autosave when the delete starts
    // Counted after the edit. The pending edit must be dropped, as writing it would bring back a
    // project file for a deleted movie.
    const int writesBefore = rig.editor.writes;

    runTask(rig.deletion->deleteRecording());
    // The movie goes first: if that fails, nothing else has been touched and the recording is
    // still whole.
    EXPECT_EQ(rig.removed.value(0), rig.editor.movie);
    EXPECT_EQ(rig.filesInFolder(), (QStringList{QStringLiteral("other.mp4"), QStringLiteral("other.mp4.editor.json.corrupt-1")}));
    EXPECT_EQ(rig.historyRemoved, std::vector<QString>{rig.editor.movie});
    EXPECT_EQ(rig.successes, std::vector<QString>{QStringLiteral("Recording deleted")});
    EXPECT_EQ(rig.editor.main().count("pause"), 1);
    // Leaving is allowed although the edit was not saved, because there is no recording left to
    // save it for.
    EXPECT_TRUE(rig.leave->leaveAllowed());

    // Edits, debounce timers and the quit's flush after the delete write nothing.
    rig.editor.screen->controller().setTimelineScale(4.0);
    // The rig's clock is faked, so two seconds pass at once and a debounce timer still armed would
    // fire here.
    rig.editor.clock->advance(2s);
    EXPECT_TRUE(runTask(rig.editor.pending.flush()));
    // Comes after the lines that still use the screen and its flow, since both go away with the
    // page.
    rig.editor.settle();
    EXPECT_FALSE(rig.editor.screenOnStack());
    EXPECT_EQ(rig.editor.writes, writesBefore);
    EXPECT_FALSE(QFileInfo::exists(rig.beside(QStringLiteral(".editor.json"))));
}

TEST(DeleteRecording, AMissingMovieCanStillBeDeleted) {
    DeleteRig rig;
    writeBytes(rig.beside(QStringLiteral(".cursor.json")), "x");
    rig.open();
    // Removed behind the editor's back after it opened, as when a user deletes the file in a file
    // manager.
    QFile::remove(rig.editor.movie);
    runTask(rig.deletion->deleteRecording());
    // An absent file is skipped, not passed to removeFile, so it cannot end the delete with an
    // error. The side files and the history entry still go.
    EXPECT_FALSE(rig.removed.contains(rig.editor.movie));
    EXPECT_FALSE(QFileInfo::exists(rig.beside(QStringLiteral(".cursor.json"))));
    EXPECT_EQ(rig.historyRemoved.size(), 1u);
    EXPECT_EQ(rig.successes, std::vector<QString>{QStringLiteral("Recording deleted")});
}

TEST(DeleteRecording, AFailedMovieDeleteLeavesEveryFileAndKeepsTheEdit) {
    DeleteRig rig;
    for (const char* suffix : {".meta.json", ".cursor.json", ".waveform.json"}) writeBytes(rig.beside(QString::fromUtf8(suffix)), "x");
    rig.failOn = rig.editor.movie;
    rig.open();
    rig.edit();
    // The snapshot covers the movie and three side files; the edit is still pending, so no project
    // file is in it.
    const QStringList before = rig.filesInFolder();

    runTask(rig.deletion->deleteRecording());
    rig.editor.settle();
    EXPECT_EQ(rig.errors, std::vector<QString>{QStringLiteral("Couldn't delete the recording: Permission denied")});
    // The first failure ends the delete: no side file is tried, the history keeps its entry and no
    // success is reported.
    EXPECT_TRUE(rig.successes.empty() && rig.historyRemoved.empty() && rig.removed.isEmpty());
    EXPECT_EQ(rig.filesInFolder(), before);
    EXPECT_TRUE(rig.editor.screenOnStack());
    // The permission to leave must not outlast the failed delete, or the page could close without
    // saving the edit.
    EXPECT_FALSE(rig.leave->leaveAllowed());
    // The discarded edit was scheduled again and reaches the file.
    EXPECT_TRUE(rig.editor.screen->autosave()->hasUnsavedChanges());
    EXPECT_TRUE(runTask(rig.editor.screen->flushProject()));
    EXPECT_TRUE(QFileInfo::exists(rig.beside(QStringLiteral(".editor.json"))));
}

TEST(LeaveEditor, RefusedWhileTheProjectCannotBeSaved) {
    DeleteRig rig;
    rig.open();
    rig.editor.failWrites = true;
    rig.edit();
    // The page's pop guard: refused, and a leave is tried each time.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The refusal is immediate, but the call also starts a leave in the background, which has
        // to end before the next one is tried.
        EXPECT_FALSE(rig.leave->requestPop());
        ASSERT_TRUE(testing::spinUntil([&] { return !rig.leave->leaving(); }));
        runTask(rig.leave->leave());
        rig.editor.settle();
        EXPECT_TRUE(rig.editor.screenOnStack());
        EXPECT_FALSE(rig.leave->leaveAllowed());
        EXPECT_FALSE(rig.leave->leaving());
        // Each round makes two attempts, one from requestPop() and one from leave(), and each
        // reports once: 2 messages after the first round, 4 after the second.
        EXPECT_EQ(rig.editor.screenErrors.size(), static_cast<std::size_t>(2 * attempt));
        EXPECT_EQ(rig.editor.screenErrors.back(), kSaveError);
    }
    rig.editor.failWrites = false;
    // With writes working again the same edit is saved and the page goes, so the earlier refusals
    // did not lose it.
    runTask(rig.leave->leave());
    EXPECT_TRUE(rig.leave->leaveAllowed());
    rig.editor.settle();
    EXPECT_FALSE(rig.editor.screenOnStack());
    EXPECT_TRUE(QFileInfo::exists(rig.beside(QStringLiteral(".editor.json"))));
}

TEST(LeaveEditor, EscapeLeavesThroughTheFlowExceptInPreviewMode) {
    DeleteRig rig;
    rig.open();
    rig.leave->guardRoute(*rig.editor.navigator->top());
    // Qt gives keyboard focus to widgets of the active window only, so without this focusWidget()
    // could be null. The helper falls back to the screen in that case.
    QApplication::setActiveWindow(rig.editor.theme.get());
    auto escape = [&rig] {
        rig.editor.screen->setFocus();
        testing::pressKey(QApplication::focusWidget() ? QApplication::focusWidget() : rig.editor.screen.data(),
                          Qt::Key_Escape);
        // A leave that succeeds pops the page, which takes the flow with it, possibly within
        // the same turn of the event loop that ends the leave.
        ASSERT_TRUE(testing::spinUntil([&] { return !rig.leave || !rig.leave->leaving(); }));
        rig.editor.settle();
    };
    // Preview mode keeps its own Escape: the editor stays and nothing is flushed.
    rig.edit();
    rig.editor.screen->setPreviewMode(true);
    escape();
    // The first Escape is used up by ending preview mode, so a second one is needed to leave.
    EXPECT_FALSE(rig.editor.screen->previewMode());
    EXPECT_TRUE(rig.editor.screenOnStack());
    EXPECT_TRUE(rig.editor.screen->autosave()->hasUnsavedChanges());
    // The project cannot be written: the editor stays and says so.
    rig.editor.failWrites = true;
    escape();
    EXPECT_TRUE(rig.editor.screenOnStack());
    // One message for one Escape; it also shows that the Escape in preview mode did not attempt a
    // save.
    EXPECT_EQ(rig.editor.screenErrors, std::vector<QString>{kSaveError});
    // It can: written first, then the page goes.
    rig.editor.failWrites = false;
    escape();
    // The leave ending and the page coming off the stack may be separate turns of the event loop,
    // so the pop is awaited on its own.
    ASSERT_TRUE(testing::spinUntil([&] { return !rig.editor.screenOnStack(); }));
    EXPECT_TRUE(QFileInfo::exists(rig.beside(QStringLiteral(".editor.json"))));
}

TEST(LeaveEditor, NewRecordingReturnsToTheFirstPage) {
    for (const bool newRecording : {false, true}) {
        EditorFlowRig editor;
        // Assembled by hand instead of through open(), because a list page has to lie under the
        // editor.
        editor.theme = std::make_unique<ThemeScope>();
        editor.navigator = new RootNavigator(new QWidget, editor.theme.get());
        editor.theme->resize(900, 600);
        editor.navigator->resize(900, 600);
        editor.theme->show();
        // Opened from the recent recordings: a list page under the editor.
        startUnawaited(testing::pushPage(editor.navigator, new QWidget), loggingErrorSink());
        editor.screen = new PlaybackScreen(editor.movie, editor.services());
        startUnawaited(testing::pushPage(editor.navigator, editor.screen), loggingErrorSink());
        runTask(editor.screen->opened());
        auto* leave = new EditorLeaveFlow(*editor.screen);
        runTask(leave->leave(newRecording));
        editor.settle();
        // Three pages are on the stack before the leave. A plain leave pops the editor and gives
        // depth 2; a new recording also pops the list and gives 1.
        EXPECT_EQ(editor.navigator->depth(), newRecording ? 1u : 2u) << newRecording;
    }
}

}  // namespace
}  // namespace vantlo

namespace vantlo {
namespace {

TEST(DeleteRecording, TheConfirmationAnswersYesOnlyForDelete) {
    struct Case {
        const char* press;  // a button's object name, or "" for a click on the barrier
        bool expected;
    };
    for (const Case c : {Case{"deleteConfirm", true}, Case{"deleteCancel", false}, Case{"", false}}) {
        ThemeScope theme;
        auto* navigator = new RootNavigator(new QWidget, &theme);
        theme.resize(900, 600);
        navigator->resize(900, 600);
        theme.show();
        // The task is kept, not awaited: the dialog has to be open and waiting while the test
        // presses something.
        auto answer = DeleteRecordingFlow::confirmWithDialog(navigator);
        QApplication::processEvents();
        auto* content = navigator->findChild<QWidget*>(QStringLiteral("deleteRecordingConfirm"));
        ASSERT_NE(content, nullptr);
        if (std::string_view(c.press) == "deleteConfirm") {
            navigator->grab().save(quorvane::testing::outputDir() + "/editor_delete_confirm.png");
        }
        if (*c.press) {
            auto* button = content->findChild<QPushButton*>(QString::fromUtf8(c.press));
            ASSERT_NE(button, nullptr);
            button->click();
        } else {
            // The press lands 3 px from the corner of the route's frame, outside the dialog's
            // content. Dismissing that way must count as no, since deleting cannot be undone.
            QWidget* barrier = navigator->top()->frame();
            QMouseEvent down(QEvent::MouseButtonPress, QPointF(3, 3), barrier->mapToGlobal(QPointF(3, 3)),
                             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(barrier, &down);
        }
        // Returns once the press has closed the dialog; a press that went nowhere would leave the
        // task unfinished.
        EXPECT_EQ(runTask(std::move(answer)), c.expected) << c.press;
    }
}

}  // namespace
}  // namespace vantlo
