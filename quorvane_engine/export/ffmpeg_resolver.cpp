/*
 * Locates an ffmpeg executable by testing absolute paths in order: the bundled program, the fixed
 * places, then the folders of a colon-separated search path. The first usable one is remembered
 * under a mutex, so later calls skip the file system, and the ffprobe path is derived from it by
 * name alone. A process-wide resolver is created on first use unless one was installed; its own
 * mutex covers only creating, copying or swapping the pointer, not the search.
 */
#include "quorvane_engine/export/ffmpeg_resolver.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

FfmpegNotFoundException::FfmpegNotFoundException(QStringList searched)
    : std::runtime_error(("FfmpegNotFoundException: ffmpeg binary not found. Searched: " +
                          searched.join(QStringLiteral(", ")))
                             .toStdString()),
      searched_(std::move(searched)) {}

QStringList FfmpegResolver::defaultFixedCandidates() {
    return {QStringLiteral("/usr/local/bin/ffmpeg"), QStringLiteral("/usr/bin/ffmpeg")};
}

FfmpegResolver::FfmpegResolver(std::optional<QString> bundledPath)
    : FfmpegResolver(std::move(bundledPath), defaultFixedCandidates(), qEnvironmentVariable("PATH")) {}

FfmpegResolver::FfmpegResolver(std::optional<QString> bundledPath, QStringList fixedCandidates,
                               QString searchPath)
    : bundledPath_(std::move(bundledPath)),
      fixedCandidates_(std::move(fixedCandidates)),
      searchPath_(std::move(searchPath)) {}

QStringList FfmpegResolver::candidates() const {
    QStringList list;
    // Relative paths are dropped silently, so they are neither tried nor listed in the exception.
    auto add = [&list](const QString& path) {
        if (QDir::isAbsolutePath(path)) {
            list << path;
        }
    };
    if (bundledPath_) {
        add(*bundledPath_);
    }
    for (const QString& fixed : fixedCandidates_) {
        add(fixed);
    }
    for (const QString& raw : searchPath_.split(QLatin1Char(':'))) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty()) {
            continue;
        }
        // Both "/opt/bin" and "/opt/bin/" give "/opt/bin/ffmpeg".
        add(entry.endsWith(QLatin1Char('/')) ? entry + QStringLiteral("ffmpeg") : entry + QStringLiteral("/ffmpeg"));
    }
    return list;
}

bool FfmpegResolver::isUsableProgram(const QString& path) {
    if (!QDir::isAbsolutePath(path)) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // A folder must be turned away here: its execute bit means search permission and would satisfy
    // access() below.
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return ::access(native.constData(), X_OK) == 0;
}

QString FfmpegResolver::resolve() {
    std::lock_guard lock(mutex_);
    if (resolved_) {
        return *resolved_;
    }
    QStringList searched;
    for (const QString& candidate : candidates()) {
        searched << candidate;
        if (isUsableProgram(candidate)) {
            resolved_ = candidate;
            return candidate;
        }
    }
    throw FfmpegNotFoundException(searched);
}

QString FfmpegResolver::probePathFor(const QString& ffmpegPath) {
    // Anchored at the end, so "/opt/ffmpeg/bin/ffmpeg" changes only its last part; a name such as
    // "ffmpeg-7" does not match and comes back unchanged.
    static const QRegularExpression trailingName(QStringLiteral("ffmpeg(\\.exe)?$"));
    const QRegularExpressionMatch match = trailingName.match(ffmpegPath);
    if (!match.hasMatch()) {
        return ffmpegPath;
    }
    QString result = ffmpegPath;
    result.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("ffprobe") + match.captured(1));
    return result;
}

QString FfmpegResolver::resolveProbe() { return probePathFor(resolve()); }

namespace {

std::mutex& sharedResolverMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<FfmpegResolver>& sharedResolver() {
    static std::shared_ptr<FfmpegResolver> resolver;
    return resolver;
}

}  // namespace

std::shared_ptr<FfmpegResolver> Ffmpeg::resolver() {
    std::lock_guard lock(sharedResolverMutex());
    auto& resolver = sharedResolver();
    if (!resolver) {
        resolver = std::make_shared<FfmpegResolver>();
    }
    // The caller's shared pointer keeps this resolver alive even if setResolver replaces it
    // meanwhile.
    return resolver;
}

// After a null pointer is set, the next resolver() call creates a default one.
void Ffmpeg::setResolver(std::shared_ptr<FfmpegResolver> resolver) {
    std::lock_guard lock(sharedResolverMutex());
    sharedResolver() = std::move(resolver);
}

}  // namespace quorvane
