/*
 * Deletes a recording from the editor after asking the user, then leaves the page. The movie is
 * the deciding file: if it cannot be removed, the rest stays and the editor carries on; once it is
 * gone, later failures are logged and the deletion continues. Autosave is discarded before any
 * file is touched and disposed of once the movie is gone. The steps run in one coroutine that may
 * outlive the screen, so it checks its pointers again after waiting. File access, history and
 * messages go through replaceable services.
 */
#include "vantlo/ui/screens/editor_flows/delete_recording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "quorvane_engine/models/recording_sidecars.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/screens/editor_flows/leave_editor.h"
#include "vantlo/ui/screens/playback_screen.h"

namespace vantlo {

namespace {

const quorvane::ZoneLogger& uiLog() { return quorvane::AppLogger::zone(quorvane::LogZone::ui); }

// A dangling link belongs to the recording too.
bool present(const QString& path) {
    // QFileInfo follows links, so exists is false for a link whose target is missing; the second
    // test catches that case.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool removeWithQFile(const QString& path, QString* error) {
    QFile file(path);
    if (file.remove()) return true;
    if (error) *error = file.errorString();
    return false;
}

// The path is taken by value because a coroutine may resume after the caller's string has gone.
// The store is likewise held in the coroutine's frame until the removal ends.
QCoro::Task<void> removeFromRecentRecordings(QString videoPath) {
    auto store = std::make_shared<quorvane::RecordingHistoryStore>();
    co_await store->removeByPath(videoPath.toStdString());
}

QWidget* confirmationContent() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("deleteRecordingConfirm"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);
    column->addWidget(new DesktopDialogHeading(DeleteRecordingFlow::kTitle, content));
    auto* text = new QLabel(DeleteRecordingFlow::kText, content);
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::WindowText);
    column->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), content);
    cancel->setObjectName(QStringLiteral("deleteCancel"));
    cancel->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgba(255, 255, 255, 0.08); color: #eeeef2; border: none; border-radius: 8px; "
        "padding: 7px 16px; } QPushButton:hover { background: rgba(255, 255, 255, 0.14); }"));
    auto* confirm = new QPushButton(QStringLiteral("Delete"), content);
    // Neither button takes the focus: Return must not delete by accident.
    cancel->setFocusPolicy(Qt::NoFocus);
    confirm->setFocusPolicy(Qt::NoFocus);
    confirm->setObjectName(QStringLiteral("deleteConfirm"));
    confirm->setStyleSheet(QStringLiteral(
        "QPushButton { background: #e5484d; color: white; border: none; border-radius: 8px; padding: 7px 16px; "
        "font-weight: 600; } QPushButton:hover { background: #f2555a; }"));
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    // Closing the route with false or true is what gives the waiting dialog call its answer.
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { popRouteOf(content, false); });
    QObject::connect(confirm, &QPushButton::clicked, content, [content] { popRouteOf(content, true); });
    return content;
}

}  // namespace

// The flow is a child of the screen and is destroyed with it. Each service left empty gets its
// working default here, so later code calls them without checking.
DeleteRecordingFlow::DeleteRecordingFlow(PlaybackScreen& screen, EditorLeaveFlow& leave,
                                         DeleteRecordingServices services)
    : QObject(&screen), screen_(&screen), leave_(&leave), services_(std::move(services)) {
    if (!services_.confirm) services_.confirm = [](QWidget* context) { return confirmWithDialog(context); };
    if (!services_.removeFile) services_.removeFile = removeWithQFile;
    if (!services_.removeFromHistory) services_.removeFromHistory = removeFromRecentRecordings;
    if (!services_.error) services_.error = [](const QString& text) { AppAlerts::error(text); };
    if (!services_.success) {
        services_.success = [](const QString& text, std::optional<AppAlertAction> action) {
            AppAlerts::success(text, std::move(action));
        };
    }
}

QCoro::Task<bool> DeleteRecordingFlow::confirmWithDialog(QWidget* context) {
    const std::optional<bool> answer = co_await showDesktopDialog<bool>(context, confirmationContent);
    // A dialog closed without an answer counts as a refusal.
    co_return answer.value_or(false);
}

// Lists candidate names beside the movie, some of which may not exist; the caller tests each one.
// For "take.mp4" these include "take.mp4.waveform.json", its ".tmp" twin and any file starting
// with "take.mp4.editor.json.corrupt-". It works from the name alone, so it can run after the
// movie has been deleted.
QStringList DeleteRecordingFlow::deletionPaths(const QString& videoPath) {
    QStringList paths = quorvane::recordingSidecarPaths(videoPath);
    const QString waveform = videoPath + QStringLiteral(".waveform.json");
    paths << waveform << waveform + QStringLiteral(".tmp");
    // Listed and compared by prefix, not matched as a pattern: a movie's name may hold
    // wildcard characters.
    const QFileInfo movie(videoPath);
    const QString prefix = movie.fileName() + QStringLiteral(".editor.json.corrupt-");
    const QDir folder = movie.dir();
    QStringList copies;
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.fileName().startsWith(prefix)) copies << folder.filePath(entry.fileName());
    }
    paths << copies;
    return paths;
}

// Returns without waiting for the deletion to finish; an error that escapes the coroutine goes to
// the logging sink.
void DeleteRecordingFlow::start() { startUnawaited(deleteRecording(), loggingErrorSink()); }

QCoro::Task<void> DeleteRecordingFlow::deleteRecording() {
    // The screen and this flow can be destroyed during any wait, and a QPointer then turns null.
    // The services and the path are copied for the same reason: they are used after waits without
    // going through this object.
    QPointer<DeleteRecordingFlow> self(this);
    QPointer<PlaybackScreen> screen = screen_;
    if (!screen) co_return;
    const DeleteRecordingServices services = services_;
    const QString videoPath = screen->videoPath();

    // 1, 2.
    const bool yes = co_await services.confirm(screen);
    if (!yes || !screen || !self) co_return;

    // 3. Nothing pending or later may bring the project file back.
    auto* autosave = screen->autosave();
    if (autosave) co_await autosave->discard();
    if (!screen) co_return;

    // 4.
    if (EditorPlayer* player = screen->player()) {
        // A failed pause does not stop the deletion.
        try {
            co_await player->pause();
        } catch (...) {
        }
    }
    if (!screen) co_return;

    // 5. A recording whose movie is already gone can still be deleted.
    std::optional<QString> movieError;
    if (present(videoPath)) {
        QString reason;
        if (!services.removeFile(videoPath, &reason)) movieError = reason.isEmpty() ? QStringLiteral("unknown error") : reason;
    }

    if (movieError) {
        // 7. Every file stays; the discarded project is scheduled again.
        if (screen && screen->autosave()) screen->autosave()->schedule(screen->project());
        if (screen) services.error(QStringLiteral("Couldn't delete the recording: ") + *movieError);
        co_return;
    }

    // The editor keeps running until its page goes: it must not write the project again.
    if (screen && screen->autosave()) screen->autosave()->dispose();

    // 6.1.
    for (const QString& path : deletionPaths(videoPath)) {
        // Missing candidates are skipped, so that they do not fill the log with failures.
        if (!present(path)) continue;
        QString reason;
        if (!services.removeFile(path, &reason)) {
            uiLog().warning(QStringLiteral("Failed to delete sidecar ") + path + QStringLiteral(": ") + reason);
        }
    }
    // 6.2.
    try {
        // With the files already removed there is nothing to roll back to, so a history failure is
        // logged and the flow goes on. If the screen closes during this wait, the deletion still
        // stands but no success message is shown.
        co_await services.removeFromHistory(videoPath);
    } catch (const std::exception& e) {
        uiLog().warning(QStringLiteral("Failed to remove recording from history: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        uiLog().warning(QStringLiteral("Failed to remove recording from history: unknown error"));
    }
    // 6.3.
    if (!screen || !self || !leave_) co_return;
    // Leaving is allowed before the pop is queued, so the permission is in place when the pop runs
    // after the next frame.
    leave_->allowLeave();
    leave_->popAfterNextFrame(false);
    services.success(QStringLiteral("Recording deleted"), std::nullopt);
}

}  // namespace vantlo
