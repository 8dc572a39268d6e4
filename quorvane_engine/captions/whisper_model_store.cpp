/*
 * Hands out the path of a speech model whose SHA-256 has been checked, downloading it when needed.
 * ensureModel() tries the cheapest proof first: a matching marker, then hashing the file, then a
 * download. download() fetches into a ".part" file, checks it, renames it into place and writes
 * the marker last, so a marker follows a passed check. Callers share downloading_ and
 * downloadEnded_: one downloads while the others sleep, and each wake makes them look at the disk
 * again. The flag and the waiters have no lock, so calls on one store belong on one thread; only
 * the hashing runs on a worker.
 */
#include "quorvane_engine/captions/whisper_model_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSettings>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrent>

#include <cstdio>

#include <qcoro/qcorofuture.h>

#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/atomic_write.h"

namespace quorvane {

// The defaults apply only when a key is absent; an address stored as empty stays empty and means
// no download. The digest is put in lower case because sha256Of() produces lower-case hex and the
// two are compared as text.
SpeechModelSettings SpeechModelSettings::fromSettings(const QSettings& settings) {
    SpeechModelSettings s;
    s.url = settings.value(QLatin1String(kUrlKey), QLatin1String(kDefaultUrl)).toString().trimmed();
    s.sha256 = settings.value(QLatin1String(kSha256Key), QLatin1String(kDefaultSha256)).toString().trimmed().toLower();
    return s;
}

SpeechModelSettings SpeechModelSettings::fromSettings() {
    const QSettings settings;
    return fromSettings(settings);
}

// Trims and lower-cases again, as a caller may pass values that did not come through the settings.
WhisperModelStore::WhisperModelStore(QString folder, QString expectedSha256, QString url, Downloader downloader)
    : folder_(std::move(folder)),
      expectedSha256_(expectedSha256.trimmed().toLower()),
      url_(url.trimmed()),
      downloader_(std::move(downloader)) {
    if (!downloader_) {
        downloader_ = [](QString address, QString file, Progress onProgress, std::optional<CancelToken> token) {
            return httpDownload(std::move(address), std::move(file), std::move(onProgress), std::move(token));
        };
    }
}

// The store has to be owned by a shared_ptr: ensureModel() uses weak_from_this() to stay alive and
// to be woken by a cancel.
std::shared_ptr<WhisperModelStore> WhisperModelStore::fromSettings() {
    const SpeechModelSettings settings = SpeechModelSettings::fromSettings();
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return std::make_shared<WhisperModelStore>(QDir(support).filePath(QStringLiteral("whisper")), settings.sha256,
                                               settings.url);
}

QString WhisperModelStore::modelPath() const { return QDir(folder_).filePath(QLatin1String(kModelName)); }

namespace {

// Runs on a worker.
QString sha256Of(const QString& path) {
    // An empty result stands for a file that could not be opened or read; matchesSha() treats it
    // as no match.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return {};
    }
    return QString::fromLatin1(hash.result().toHex());
}

void removeIfPresent(const QString& path) {
    if (QFileInfo::exists(path)) {
        QFile::remove(path);
    }
}

}  // namespace

QCoro::Task<bool> WhisperModelStore::matchesSha(QString file) const {
    // Copied before the suspension, so the comparison afterwards does not read the store again.
    const QString expected = expectedSha256_;
    QFuture<QString> hashing = QtConcurrent::run(sha256Of, file);
    const QString digest = co_await hashing;
    co_return !digest.isEmpty() && digest == expected;
}

// Compares the marker with the digest expected now, so changing the setting makes an old marker
// useless and the model is hashed again. The model file itself is not looked at.
bool WhisperModelStore::markerMatches(const QString& marker) const {
    QFile file(marker);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return QString::fromUtf8(file.read(1024)).trimmed() == expectedSha256_;
}

QCoro::Task<QString> WhisperModelStore::ensureModel(Progress onProgress, std::optional<CancelToken> token) {
    // The job may drop its last reference to the store while this runs.
    const std::shared_ptr<WhisperModelStore> keepAlive = weak_from_this().lock();
    if (token) {
        // A job waiting for another job's download must hear its own cancel.
        token->onCancelled([weak = weak_from_this()] {
            if (const auto store = weak.lock()) {
                store->downloadEnded_.wakeAll();
            }
        });
    }
    // A wake does not say why it came: the other download may have succeeded or failed, or some
    // caller's token may have fired. Each round therefore starts again with the cancel test and
    // the files.
    for (;;) {
        if (token && token->isCancelled()) {
            throw CaptionCancelledException();
        }
        const QString model = modelPath();
        const QString marker = model + QStringLiteral(".verified");
        QDir().mkpath(folder_);
        const bool modelPresent = QFileInfo(model).isFile();
        if (modelPresent) {
            if (markerMatches(marker)) {
                co_return model;
            }
            // Waits instead of hashing, since the running download may replace or delete this file
            // at any moment.
            if (downloading_) {
                co_await downloadEnded_.wait();
                continue;
            }
            // Named tasks, never temporaries inside a co_await: g++ 12 destroys those twice.
            QCoro::Task<bool> checking = matchesSha(model);
            if (co_await std::move(checking)) {
                try {
                    // A marker that cannot be written is only logged: the model has just been
                    // proven, and the cost is hashing it again next time.
                    atomicWriteFile(marker, expectedSha256_.toUtf8());
                } catch (const std::exception& error) {
                    AppLogger::platform().warning(QStringLiteral("speech model: marker not written"),
                                                  QString::fromUtf8(error.what()));
                }
                co_return model;
            }
        }
        // Tested again because another caller may have started a download while this one was
        // hashing.
        if (downloading_) {
            co_await downloadEnded_.wait();
            continue;
        }
        // Without an address nothing can be fetched; a wrong file placed by hand is reported but
        // left where it is.
        if (url_.isEmpty()) {
            throw CaptionJobException(
                modelPresent
                    ? QStringLiteral("The speech model %1 does not match its expected SHA-256. Replace it or set the "
                                     "speech model address.")
                          .arg(QDir::toNativeSeparators(model))
                    : QStringLiteral("No speech model. Put %1 in %2 or set the speech model address.")
                          .arg(QLatin1String(kModelName), QDir::toNativeSeparators(folder_)));
        }
        // No suspension lies between the test of downloading_ and this line, so two callers cannot
        // both get here.
        downloading_ = true;
        try {
            QCoro::Task<QString> downloading = download(onProgress, token, modelPresent);
            const QString result = co_await std::move(downloading);
            downloading_ = false;
            downloadEnded_.wakeAll();
            co_return result;
        } catch (...) {
            // Cleared before the wake, so that a waiting caller finds the way free and can try a
            // download of its own. The error goes only to the caller whose download failed.
            downloading_ = false;
            downloadEnded_.wakeAll();
            throw;
        }
    }
}

QCoro::Task<QString> WhisperModelStore::download(Progress onProgress, std::optional<CancelToken> token,
                                                 bool replacesWrongModel) {
    const QString model = modelPath();
    const QString marker = model + QStringLiteral(".verified");
    const QString partial = model + QStringLiteral(".part");
    // Removes what an interrupted earlier run may have left.
    removeIfPresent(partial);
    bool wrongModelInPlace = replacesWrongModel;
    try {
        QCoro::Task<void> fetching = downloader_(url_, partial, onProgress, token);
        co_await std::move(fetching);
        // A downloader passed in by the caller may return normally despite a cancel, so the token
        // is checked here as well.
        if (token && token->isCancelled()) {
            throw CaptionCancelledException();
        }
        QCoro::Task<bool> checking = matchesSha(partial);
        if (!co_await std::move(checking)) {
            throw ModelDownloadException(ModelDownloadFailure::damaged,
                                         QStringLiteral("whisper model checksum mismatch (corrupt download)"));
        }
        // rename() puts the new file over an existing wrong model in one step, whereas
        // QFile::rename refuses an existing target. Both names lie in the same folder, so no copy
        // between file systems is needed.
        if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(model).constData()) != 0) {
            throw ModelDownloadException(ModelDownloadFailure::fileError,
                                         QStringLiteral("could not move the speech model into place at ") + model);
        }
        // From here the file in place is the checked one. If writing the marker throws, the
        // cleanup must leave the model alone; the next ensureModel() hashes it and tries the
        // marker again.
        wrongModelInPlace = false;
        atomicWriteFile(marker, expectedSha256_.toUtf8());
        co_return model;
    } catch (...) {
        // A cancel comes through here too, so it also removes the partial file and a wrong model
        // that was to be replaced. After a successful rename there is no partial file left to
        // remove.
        removeIfPresent(partial);
        // A model that failed its check goes with its marker (only such a model leads here).
        if (wrongModelInPlace) {
            removeIfPresent(model);
            removeIfPresent(marker);
        }
        throw;
    }
}

}  // namespace quorvane
