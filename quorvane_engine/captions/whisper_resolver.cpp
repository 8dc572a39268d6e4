/*
 * Builds an ordered list of absolute paths, the bundled one first, tests them in turn and keeps
 * the first that passes. Later calls on the same resolver return the kept path without testing
 * again. The static functions share one resolver, created on first use, under a lock separate from
 * the one that guards a search.
 */
#include "quorvane_engine/captions/whisper_resolver.h"

#include <QDir>

#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"

namespace quorvane {

const QStringList& WhisperResolver::programNames() {
    static const QStringList names{QStringLiteral("whisper-cli"), QStringLiteral("whisper-cpp")};
    return names;
}

WhisperResolver::WhisperResolver(std::optional<QString> bundledPath)
    : WhisperResolver(std::move(bundledPath), qEnvironmentVariable("PATH")) {}

WhisperResolver::WhisperResolver(std::optional<QString> bundledPath, QString searchPath, FileTest fileTest)
    : bundledPath_(std::move(bundledPath)), searchPath_(std::move(searchPath)), fileTest_(std::move(fileTest)) {
    // An empty std::function throws when called, so the default test must be in place before a
    // search.
    if (!fileTest_) {
        fileTest_ = &FfmpegResolver::isUsableProgram;
    }
}

QStringList WhisperResolver::candidates() const {
    QStringList result;
    if (bundledPath_ && QDir::isAbsolutePath(*bundledPath_)) {
        result << *bundledPath_;
    }
    for (const QString& raw : searchPath_.split(QLatin1Char(':'))) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty() || !QDir::isAbsolutePath(entry)) {
            continue;
        }
        // Both /usr/bin and /usr/bin/ give /usr/bin/whisper-cli.
        const QString folder = entry.endsWith(QLatin1Char('/')) ? entry : entry + QLatin1Char('/');
        for (const QString& name : programNames()) {
            result << folder + name;
        }
    }
    return result;
}

QString WhisperResolver::resolve() {
    // Held during the whole search, so a second caller waits and then finds the path stored by the
    // first.
    const std::lock_guard lock(mutex_);
    if (resolved_) {
        return *resolved_;
    }
    QStringList searched;
    for (const QString& candidate : candidates()) {
        searched << candidate;
        if (fileTest_(candidate)) {
            resolved_ = candidate;
            return candidate;
        }
    }
    throw WhisperNotFoundException(searched);
}

namespace {

std::mutex sharedMutex;

// Callers hold sharedMutex for as long as they use the returned reference.
std::shared_ptr<WhisperResolver>& shared() {
    static std::shared_ptr<WhisperResolver> resolver;
    return resolver;
}

}  // namespace

std::shared_ptr<WhisperResolver> Whisper::resolver() {
    const std::lock_guard lock(sharedMutex);
    if (!shared()) {
        shared() = std::make_shared<WhisperResolver>();
    }
    return shared();
}

// A null resolver makes the next resolver() call create a default one; whoever still holds the old
// one keeps it alive.
void Whisper::setResolver(std::shared_ptr<WhisperResolver> resolver) {
    const std::lock_guard lock(sharedMutex);
    shared() = std::move(resolver);
}

}  // namespace quorvane
