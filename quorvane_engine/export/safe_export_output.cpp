/*
 * An export is written into a private folder next to its destination and renamed over it at the
 * end. The destination is compared with the inputs before the folder is made and again before the
 * rename. Folders whose recorded owner process no longer exists are swept before a new one is
 * created. Publishing leaves the folder behind, and the object has no destructor to clean up, so
 * the caller must dispose of it after success and failure alike.
 */
#include "quorvane_engine/export/safe_export_output.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

namespace {

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

// realpath(3), failing with the file system's error.
QString resolvedPath(const QString& path) {
    char buffer[PATH_MAX];
    if (::realpath(nativePath(path).constData(), buffer) == nullptr) {
        throw std::system_error(errno, std::generic_category(), ("Cannot resolve " + path).toStdString());
    }
    return QFile::decodeName(buffer);
}

bool exists(const QString& path, struct stat* st) { return ::stat(nativePath(path).constData(), st) == 0; }

QString parentOf(const QString& path) {
    const QFileInfo info(path);
    return info.path();
}

QString extensionOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "clip.final.mp4" gives ".mp4". A name without a dot, or with its one dot in front as in
    // ".mp4", gives an empty string.
    return dot > 0 ? name.mid(dot) : QString();
}

bool ownerAlive(pid_t pid) {
    // kill() takes zero and negative ids as process groups, so they say nothing about one owner;
    // answering true keeps the folder.
    if (pid <= 0) {
        return true;
    }
    // Signal 0 delivers nothing and just tests whether the process exists.
    if (::kill(pid, 0) == 0) {
        return true;
    }
    // EPERM: a process of another user holds that id; it may well be the owner.
    return errno != ESRCH;
}

}  // namespace

void SafeExportOutput::check(const QString& destination, const QStringList& inputs) {
    // realpath needs an existing path, so for a new file the parent is resolved and the name
    // appended. A missing parent folder throws here, before anything is created.
    const QString parent = resolvedPath(parentOf(destination));
    struct stat destinationStat {};
    const bool destinationExists = exists(destination, &destinationStat);
    const QString target = destinationExists ? resolvedPath(destination)
                                             : QDir(parent).filePath(QFileInfo(destination).fileName());
    for (const QString& input : inputs) {
        struct stat inputStat {};
        if (input.isEmpty() || !exists(input, &inputStat)) {
            continue;
        }
        if (resolvedPath(input) == target) {
            throw std::invalid_argument(kRefusal.toStdString());
        }
        // Two hard links to one file have different resolved paths but share device and inode,
        // which the path comparison above cannot notice.
        if (destinationExists && inputStat.st_dev == destinationStat.st_dev && inputStat.st_ino == destinationStat.st_ino) {
            throw std::invalid_argument(kRefusal.toStdString());
        }
    }
}

int SafeExportOutput::sweepAbandoned(const QString& folder) {
    int removed = 0;
    QDirIterator it(folder, {kFolderPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        // lstat does not follow a symbolic link, so a link is skipped rather than its target
        // judged. Folders of other users are left alone too.
        if (::lstat(nativePath(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
            continue;
        }
        QFile marker(QDir(path).filePath(kOwnerMarker));
        // A folder without a readable marker is not known to be ours to remove.
        if (!marker.open(QIODevice::ReadOnly)) {
            continue;
        }
        bool ok = false;
        const qlonglong pid = marker.read(32).trimmed().toLongLong(&ok);
        marker.close();
        // An empty or non-numeric marker keeps its folder. So does our own id, since another
        // export of this process may be using it. If a dead owner's id has been reused, the folder
        // stays until a sweep finds that id free.
        if (!ok || pid == ::getpid() || ownerAlive(static_cast<pid_t>(pid))) {
            continue;
        }
        if (QDir(path).removeRecursively()) {
            ++removed;
            AppLogger::ffmpeg().info(QStringLiteral("Removed an export folder left by process %1").arg(pid));
        }
    }
    return removed;
}

QCoro::Task<SafeExportOutput> SafeExportOutput::create(QString destination, QStringList inputs) {
    check(destination, inputs);
    const QString folder = parentOf(destination);
    sweepAbandoned(folder);
    // The folder sits in the destination's own directory so that publish() can rename instead of
    // copying across file systems. mkdtemp replaces the six X characters in this buffer, which
    // then holds the real name.
    QByteArray pattern = nativePath(QDir(folder).filePath(kFolderPrefix + QStringLiteral("XXXXXX")));
    // mkdtemp makes a fresh folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "Cannot create the export folder");
    }
    const QString created = QFile::decodeName(pattern);
    QFile marker(QDir(created).filePath(kOwnerMarker));
    if (!marker.open(QIODevice::WriteOnly) || marker.write(QByteArray::number(qint64(::getpid())) + '\n') < 0) {
        // Saved first, because removing the folder can change errno; if no code was set, EIO
        // stands in.
        const int error = errno;
        QDir(created).removeRecursively();
        throw std::system_error(error ? error : EIO, std::generic_category(), "Cannot write the export folder's marker");
    }
    marker.close();
    // The extension is kept, so "movie.gif" is written as "output.gif".
    const QString temporaryPath = QDir(created).filePath(QStringLiteral("output") + extensionOf(destination));
    co_return SafeExportOutput(std::move(destination), std::move(inputs), created, temporaryPath);
}

QCoro::Task<void> SafeExportOutput::publish() const {
    // Files and links may have changed while the export ran, so the answer from create() no longer
    // counts.
    check(destination_, inputs_);
    struct stat st {};
    // This proves a regular file that is not empty, not that its contents are complete; call it
    // once the encoder has finished.
    if (::stat(nativePath(temporaryPath_).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        throw std::logic_error("The encoder did not produce a complete export.");
    }
    // rename() replaces an existing destination in one step, so readers see either the old file or
    // the new one. If it fails, the temporary file stays in the folder.
    if (::rename(nativePath(temporaryPath_).constData(), nativePath(destination_).constData()) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot move the export into place");
    }
    co_return;
}

QCoro::Task<void> SafeExportOutput::dispose() const {
    QDir dir(folder_);
    // A folder that is already gone is accepted, so a repeated call does nothing. A failed removal
    // is not reported.
    if (dir.exists()) {
        dir.removeRecursively();
    }
    co_return;
}

}  // namespace quorvane
