/*
 * Asks where to save an export and shows a saved file in the file manager, both without blocking
 * the event loop. The save panel is a callable that starts a coroutine: it opens the dialog, waits
 * for its finished signal and yields a path or nothing. Revealing goes over the session bus and
 * falls back to opening the containing folder.
 */
#include "vantlo/ui/export/file_save_panel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include <qcoro/qcorosignal.h>

#include "vantlo/services/save_directory.h"

namespace vantlo {

QString savePanelStartFolder(const std::optional<QString>& defaultSaveLocation) {
    return resolveSaveDirectory(defaultSaveLocation,
                                QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

quorvane::FileSaver::SavePanel makeFileSavePanel(std::optional<QString> defaultSaveLocation, QWidget* parent) {
    QPointer<QWidget> owner(parent);
    // Captures live in the callable, not in the coroutine's frame. After the wait only the request
    // and locals are used, so keep captured values out of that part.
    return [defaultSaveLocation, owner](quorvane::SavePanelRequest request) -> QCoro::Task<std::optional<QString>> {
        auto* dialog = new QFileDialog(owner ? owner->window() : nullptr);
        QPointer<QFileDialog> guard(dialog);
        dialog->setObjectName(QStringLiteral("export_save_panel"));
        // The dialog must survive its own closing, because the selected files are read afterwards;
        // deleteLater below disposes of it.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setDirectory(savePanelStartFolder(defaultSaveLocation));
        dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(request.fileTypeName, request.extension));
        dialog->setDefaultSuffix(request.extension);
        dialog->selectFile(request.suggestedFileName);
        dialog->open();
        const auto code = co_await qCoro(dialog, &QFileDialog::finished);
        // The dialog is a child of the owner's window and goes with it. Then there is nothing left
        // to read or delete, and the outcome equals a cancel.
        if (!guard) {
            co_return std::nullopt;
        }
        std::optional<QString> chosen;
        const QStringList files = dialog->selectedFiles();
        if (code == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty()) {
            QString path = files.first();
            // The panel adds the suffix only to names without any; "clip.final" still needs it.
            if (QFileInfo(path).suffix().compare(request.extension, Qt::CaseInsensitive) != 0) {
                // With the extension "mp4", "clip.final" becomes "clip.final.mp4", while
                // "clip.MP4" stays as it is because case is ignored.
                path += QLatin1Char('.') + request.extension;
            }
            chosen = path;
        }
        // Deferred, since the coroutine may be resumed from inside the dialog's own finished
        // signal.
        dialog->deleteLater();
        co_return chosen;
    };
}

void revealInFileManager(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(absolute).absolutePath());
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects file URIs rather than plain paths.
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    // Asynchronous: a file manager that is slow to start must not hold up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // No answer within 5000 ms also counts as an error and opens the folder. The watcher has no
    // parent, so it has to delete itself here.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder] {
        if (watcher->isError()) {
            QDesktopServices::openUrl(folder);
        }
        watcher->deleteLater();
    });
}

}  // namespace vantlo
