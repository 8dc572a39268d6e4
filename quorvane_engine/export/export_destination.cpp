/*
 * Decides where an export is written and what happens to it afterwards. resolveOutputPath() gives
 * the path and deliver() finishes with the exported file: FileSaver asks a save panel and then
 * only reports the file's name, while ClipboardCopier clears old exports from a temporary folder,
 * makes a new name there and later passes the file to a copy function. StoreReviewPrompt just
 * keeps the mark that a request was made.
 */
#include "quorvane_engine/export/export_destination.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "toolkit/method_channel.h"

namespace quorvane {

SavePanelRequest FileSaver::requestFor(const QString& suggestedFileName) {
    // The test is case-sensitive, and a name with another ending, or none, is offered as MP4.
    if (suggestedFileName.endsWith(QStringLiteral(".gif"))) {
        return {suggestedFileName, QStringLiteral("GIF"), QStringLiteral("gif")};
    }
    return {suggestedFileName, QStringLiteral("MP4 video"), QStringLiteral("mp4")};
}

QCoro::Task<std::optional<QString>> FileSaver::resolveOutputPath(QString suggestedFileName) {
    // The local copy keeps the callable alive while its coroutine is suspended, whatever happens
    // to savePanel_.
    const SavePanel panel = savePanel_;
    co_return co_await panel(requestFor(suggestedFileName));
}

QCoro::Task<DestinationResult> FileSaver::deliver(QString exportedPath) {
    co_return DestinationResult{QStringLiteral("Export complete: ") + QFileInfo(exportedPath).fileName(), exportedPath};
}

// An empty folder or clock function gets a default; the clock counts microseconds since the epoch,
// the unit removeOldExports() compares file times in.
ClipboardCopier::ClipboardCopier(CopyFile copyFile, TempFolder tempFolder, Clock clock)
    : copyFile_(std::move(copyFile)),
      tempFolder_(tempFolder ? std::move(tempFolder) : TempFolder(privateExportFolder)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch() * 1000; })) {}

// The messenger is held by pointer and must outlive the returned function.
ClipboardCopier::CopyFile ClipboardCopier::channelCopyFile(toolkit::BinaryMessenger& messenger) {
    toolkit::BinaryMessenger* m = &messenger;
    return [m](QString path) -> QCoro::Task<void> {
        const toolkit::MethodChannel channel(kChannel, *m);
        co_await channel.invokeMethod("copyFile", toolkit::EncodableValue(path.toStdString()));
    };
}

QString ClipboardCopier::privateExportFolder() {
    const QString folder = QDir::tempPath() + QStringLiteral("/quorvane-clipboard-%1").arg(::geteuid());
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("Could not create " + folder.toStdString() + ": " + std::strerror(errno));
    }
    // In a shared temporary folder the name may have been taken first by someone else:
    // only a real folder of ours that nobody else can enter is used.
    struct stat st {};
    // lstat() looks at the name itself, so a symbolic link is refused. Mode 0755 & 077 gives 055,
    // not 0, and is refused too.
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        throw std::runtime_error(folder.toStdString() + " is not a private folder of this user");
    }
    return folder;
}

int ClipboardCopier::removeOldExports(const QString& folder, std::int64_t nowUs) {
    const int dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        return 0;
    }
    int removed = 0;
    // closedir() also closes the descriptor it works on, so it gets a duplicate; dirFd is still
    // needed for unlinkat().
    if (DIR* dir = ::fdopendir(::dup(dirFd))) {
        std::vector<std::string> old;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string fileName = entry->d_name;
            struct stat st {};
            // The prefix must match the names made in resolveOutputPath(), or old exports would
            // stay.
            if (!fileName.starts_with("quorvane_export_") ||
                ::fstatat(dirFd, fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
                continue;
            }
            const std::int64_t mtimeUs = std::int64_t(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
            if (nowUs - mtimeUs >= kKeepUs) {
                old.push_back(fileName);
            }
        }
        ::closedir(dir);
        // Deleting waits until the listing is done, since readdir() leaves open how changes made
        // meanwhile show up.
        for (const std::string& fileName : old) {
            removed += ::unlinkat(dirFd, fileName.c_str(), 0) == 0 ? 1 : 0;
        }
    }
    ::close(dirFd);
    return removed;
}

QCoro::Task<std::optional<QString>> ClipboardCopier::resolveOutputPath(QString suggestedFileName) {
    const QString folder = tempFolder_();
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error("Could not create " + folder.toStdString());
    }
    const std::int64_t now = clock_();
    removeOldExports(folder, now);
    const QString fileName = QFileInfo(suggestedFileName).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // clip.gif has its dot at 4 and gives .gif; a name such as .gif, with its dot at 0, gives no
    // extension.
    const QString extension = dot > 0 ? fileName.mid(dot) : QString();
    // The counter tells apart two exports of this object with the same clock value.
    const QString path = QStringLiteral("%1/quorvane_export_%2_%3%4").arg(folder).arg(now).arg(counter_).arg(extension);
    ++counter_;
    co_return path;
}

QCoro::Task<DestinationResult> ClipboardCopier::deliver(QString exportedPath) {
    // The lambda from channelCopyFile() is a coroutine whose captures live in the closure, so this
    // copy has to last until it is done.
    const CopyFile copy = copyFile_;
    co_await copy(exportedPath);
    co_return DestinationResult{QString::fromUtf8(kMessage), exportedPath};
}

StoreReviewPrompt::StoreReviewPrompt(PrefsFactory prefs)
    : prefs_(prefs ? std::move(prefs) : PrefsFactory([] { return std::make_unique<QSettings>(); })) {}

QCoro::Task<void> StoreReviewPrompt::request() {
    // There is no store review sheet to show here; nothing is recorded either.
    co_return;
}

// Sets the flag in memory and stores it in the settings too; request() does neither.
void StoreReviewPrompt::markRequested() {
    requested_ = true;
    prefs_()->setValue(QLatin1String(kPreferenceKey), true);
}

}  // namespace quorvane
