/*
 * Brings audio files into a library folder where copies are named by content, and describes them
 * as MusicTrack values. importMusic runs ffprobe, reads its JSON through parseMusicProbe, rejects
 * unusable durations, then has storeCopy hash and copy the file on a worker thread.
 * loadMusicPreset unpacks a bundled asset into a temporary file and sends it down the same path,
 * then lowers the volume and trims the silent lead-in. The remaining functions look up presets and
 * recognize tracks that point at retired ones.
 */
#include "quorvane_engine/utils/json_util.h"
#include "quorvane_engine/audio/music_library.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrent>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <qcoro/qcorofuture.h>

#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/services/asset_bundle.h"

namespace quorvane {

namespace {

constexpr double kMaxSeconds = 86400.0;
constexpr qint64 kCopyChunk = 1 << 20;

// ".mp3" of "song.MP3"; "" for "song" and ".hidden"; "." for "song.".
QString lowerExtension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot).toLower();
}

// Cuts at the last dot: "a.b.mp3" gives "a.b", while ".hidden" and "song" stay whole.
QString nameWithoutExtension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

void streamedCopy(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        throw MusicLibraryException("Could not read the audio file: " + in.errorString().toStdString());
    }
    QFile out(to);
    // NewOnly makes the open fail when the target exists, so an existing file is not overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw MusicLibraryException("Could not write into the music library: " + out.errorString().toStdString());
    }
    QByteArray chunk;
    while (!in.atEnd()) {
        chunk = in.read(kCopyChunk);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            throw MusicLibraryException("Could not read the audio file: " + in.errorString().toStdString());
        }
        if (out.write(chunk) != chunk.size()) {
            throw MusicLibraryException("Could not write into the music library: " + out.errorString().toStdString());
        }
    }
    // QFile buffers writes, so a full disk may show up only here; the destructor would close the
    // file without reporting it.
    if (!out.flush()) {
        throw MusicLibraryException("Could not write into the music library: " + out.errorString().toStdString());
    }
}

// Result handed back from the worker: a path in destination, or an error text with an empty
// destination.
struct StoreOutcome {
    QString destination;
    std::optional<QString> error;
};

// On a worker: hash, room check, copy to a temporary name, rename into place. The library
// file appears only through the rename, so a failure leaves neither a ".tmp" nor a partial copy.
StoreOutcome storeCopy(const QString& source, const QString& folder, const QString& extension,
                       const std::function<std::int64_t(const QString&)>& freeBytes,
                       const std::function<void(const QString&, const QString&)>& copyFile) {
    // Stays empty until a copy is about to start, which tells the handler below whether there is
    // something to remove.
    QString temporary;
    try {
        if (!QDir().mkpath(folder)) {
            throw MusicLibraryException("Could not create the music library folder.");
        }
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            throw MusicLibraryException("Could not read the audio file: " + in.errorString().toStdString());
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&in)) {
            throw MusicLibraryException("Could not read the audio file: " + in.errorString().toStdString());
        }
        const qint64 size = in.size();
        in.close();
        // The name is the content hash plus the extension, so the same bytes saved as .mp3 and
        // .MP3 share one file, but as .mp3 and .m4a take two.
        const QString destination =
            QDir(folder).filePath(QString::fromLatin1(hash.result().toHex()) + extension);
        // Checked before the free space, so adding known audio again works on a full disk.
        if (QFileInfo::exists(destination)) {
            return {destination, std::nullopt};
        }
        if (freeBytes(folder) < size) {
            throw MusicLibraryException(kMusicNotEnoughSpace);
        }
        // The temporary file sits in the library folder itself, because rename cannot move a file
        // across file systems.
        temporary = destination + QLatin1Char('.') +
                    QString::number(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() * 1000) +
                    QStringLiteral(".tmp");
        copyFile(source, temporary);
        // rename(2) replaces a copy that a concurrent import of the same bytes put there.
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(destination).constData()) != 0) {
            throw MusicLibraryException(std::string("Could not move the audio into the music library: ") +
                                        std::strerror(errno));
        }
        return {destination, std::nullopt};
    } catch (const std::exception& e) {
        if (!temporary.isEmpty()) {
            QFile::remove(temporary);
        }
        // Failures derived from std::exception, those of a supplied copyFile included, reach the
        // caller as text.
        return {QString(), QString::fromUtf8(e.what())};
    }
}

}  // namespace

const MusicPreset* findMusicPreset(std::string_view id) {
    for (const MusicPreset& preset : kMusicPresets) {
        if (preset.id == id) {
            return &preset;
        }
    }
    return nullptr;
}

std::string musicPresetAssetKey(std::string_view id) {
    std::string key = "assets/music/";
    for (char c : id) {
        // tolower needs a value in the unsigned char range, hence the cast. "Synthwave 4k" becomes
        // "synthwave-4k".
        key += c == ' ' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
    }
    return key + ".m4a";
}

const std::array<QString, 7>& retiredGeneratedMusicNames() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::array<QString, 7> names = [] {
        std::array<QString, 7> out;
        for (int i = 0; i < 7; ++i) {
            const QByteArray seed = "retired-preset-" + QByteArray::number(i + 1);
            out[i] = QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex()) +
                     QStringLiteral(".m4a");
        }
        return out;
    }();
    return names;
}

QString defaultMusicLibraryFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/quorvane/music");
}

// Missing or oddly typed fields leave the probe's defaults instead of throwing; importMusic
// decides what is acceptable.
MusicProbe parseMusicProbe(const QByteArray& json) {
    const nlohmann::json doc = nlohmann::json::parse(json.constData(), json.constData() + json.size());
    MusicProbe probe;
    if (!doc.is_object()) {
        return probe;
    }
    if (const auto format = doc.find("format"); format != doc.end() && format->is_object()) {
        if (const auto d = format->find("duration"); d != format->end() && !d->is_null()) {
            // A bare JSON number goes through its text form, so 12.5 and "12.5" take the same
            // path. Text that is not a number, such as "N/A", leaves duration unset.
            const QString text = d->is_string() ? QString::fromStdString(d->get<std::string>())
                                                : QString::fromStdString(d->dump());
            bool ok = false;
            const double value = text.trimmed().toDouble(&ok);
            if (ok) {
                probe.duration = value;
            }
        }
    }
    if (const auto streams = doc.find("streams"); streams != doc.end() && streams->is_array()) {
        for (const auto& stream : *streams) {
            if (stream.is_object()) {
                const auto type = stream.find("codec_type");
                if (type != stream.end() && type->is_string() && type->get<std::string>() == "audio") {
                    probe.hasAudio = true;
                }
            }
        }
    }
    return probe;
}

// Probing comes first, so a rejected file is not hashed or copied. Arguments are taken by value
// because the coroutine uses them after it suspends, when a caller's temporaries may be gone.
QCoro::Task<MusicTrack> importMusic(QString path, std::optional<std::string> preset, MusicLibraryPlaces places) {
    const QString program = Ffmpeg::resolveProbe();
    // The file: prefix makes ffprobe take the path as a local file even when it contains a colon,
    // and the whitelist stops a playlist-like file from making it open network addresses.
    const QStringList args{QStringLiteral("-v"),
                           QStringLiteral("error"),
                           QStringLiteral("-show_entries"),
                           QStringLiteral("format=duration:stream=codec_type"),
                           QStringLiteral("-of"),
                           QStringLiteral("json"),
                           QStringLiteral("-protocol_whitelist"),
                           QStringLiteral("file,pipe"),
                           QStringLiteral("file:") + QFileInfo(path).absoluteFilePath()};
    const ChildProcess::RunResult run = co_await ChildProcess::run(QStringLiteral("ffprobe"), program, args);
    if (!run.exit.success()) {
        throw FormatException(kMusicUnreadable);
    }
    const MusicProbe probe = parseMusicProbe(run.standardOutput);
    if (!probe.hasAudio || !probe.duration || !std::isfinite(*probe.duration) || *probe.duration <= 0.0 ||
        *probe.duration > kMaxSeconds) {
        throw FormatException(kMusicInvalidDuration);
    }

    const QString folder = places.folder.isEmpty() ? defaultMusicLibraryFolder() : places.folder;
    auto freeBytes = places.freeBytes ? places.freeBytes
                                      : [](const QString& f) -> std::int64_t { return QStorageInfo(f).bytesAvailable(); };
    auto copyFile = places.copyFile ? places.copyFile : streamedCopy;
    // Hashing and copying read the whole file, so they run off the calling thread.
    QFuture<StoreOutcome> storing = QtConcurrent::run(storeCopy, path, folder, lowerExtension(path),
                                                      std::move(freeBytes), std::move(copyFile));
    const StoreOutcome stored = co_await storing;
    if (stored.error) {
        throw MusicLibraryException(stored.error->toStdString());
    }

    MusicTrack::Options options;
    options.sourceDuration = *probe.duration;
    options.preset = preset;
    // A preset arrives here as preset.m4a, so its own id has to supply the name.
    const std::string name = preset ? *preset : nameWithoutExtension(path).toStdString();
    co_return MusicTrack(stored.destination.toStdString(), name, options);
}

QCoro::Task<MusicTrack> loadMusicPreset(QString id, MusicLibraryPlaces places) {
    const std::string presetId = id.toStdString();
    const MusicPreset* preset = findMusicPreset(presetId);
    if (preset == nullptr) {
        throw std::invalid_argument("Invalid argument (id): \"" + presetId + "\"");
    }
    const AssetBundle& bundle = places.assets != nullptr ? *places.assets : AssetBundle::standard();
    QByteArray bytes;
    try {
        bytes = bundle.load(preset->assetKey);
    } catch (const AssetNotFoundException&) {
        throw MusicLibraryException(kMusicPresetMissing);
    }
    if (bytes.isEmpty()) {
        throw MusicLibraryException(kMusicPresetMissing);
    }
    // Removed with its content when this frame ends, after success and failure alike.
    auto scratch = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quorvane-preset-XXXXXX"));
    if (!scratch->isValid()) {
        throw MusicLibraryException("Could not create a temporary folder: " + scratch->errorString().toStdString());
    }
    const QString file = scratch->filePath(QStringLiteral("preset.m4a"));
    {
        // The inner scope closes the file before the import opens it by path.
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
            throw MusicLibraryException("Could not unpack the music preset: " + out.errorString().toStdString());
        }
    }
    // Awaited here, not returned as a task, so that scratch outlives the probe and the copy.
    const MusicTrack imported = co_await importMusic(file, presetId, std::move(places));
    // importMusic has set the preset on the track, which the lead-in trim looks up.
    co_return skipPresetLeadingSilence(imported.copyWith({.volume = 0.2, .loop = false}));
}

MusicTrack skipPresetLeadingSilence(const MusicTrack& track) {
    if (!track.preset()) {
        return track;
    }
    const MusicPreset* preset = findMusicPreset(*track.preset());
    // A start above 0.01 s counts as the user's own trim and is kept; smaller values count as
    // untrimmed.
    if (preset == nullptr || track.trimStart() > 0.01) {
        return track;
    }
    // Vaporware has a lead-in of 1.7: a used part ending at 60 gets trimStart 1.7, while one
    // ending at 1.5 stays as it is, since the trim would leave nothing.
    if (track.end() > preset->leadIn) {
        return track.copyWith({.trimStart = preset->leadIn});
    }
    return track;
}

bool isRetiredGeneratedMusic(const std::optional<MusicTrack>& track) {
    if (!track || !track->preset()) {
        return false;
    }
    // The comparison uses the bare file name, so the track is recognized wherever its library
    // folder lies.
    const QString name = QFileInfo(QString::fromStdString(track->path())).fileName();
    for (const QString& retired : retiredGeneratedMusicNames()) {
        if (name == retired) {
            return true;
        }
    }
    return false;
}

}  // namespace quorvane
