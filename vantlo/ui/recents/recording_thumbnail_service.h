#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/recording_history_entry.h"
#include "quorvane_engine/utils/duration.h"

namespace vantlo {

using quorvane::Duration;

// A recording's thumbnail file ("<video>.thumb.png") and its duration, when known.
class RecordingThumbnail {
public:
    RecordingThumbnail(QString file, std::optional<Duration> duration)
        : file_(std::move(file)), duration_(duration) {}
    const QString& file() const { return file_; }
    const std::optional<Duration>& duration() const { return duration_; }

private:
    QString file_;
    std::optional<Duration> duration_;
};

class RecordingMissingException : public std::runtime_error {
public:
    explicit RecordingMissingException(const QString& path)
        : std::runtime_error(("RecordingMissingException(" + path + ")").toStdString()), path_(path) {}
    const QString& path() const { return path_; }

private:
    QString path_;
};

// The source time the thumbnail shows: a tenth of the length, at least 1 s, never in the
// last 200 ms; short recordings show their middle.
Duration thumbTimestamp(Duration duration);

// ffmpeg's arguments for one frame at t as raw bgra of exactly size (scaled to it, so that
// the byte count is known whatever the file holds).
QStringList thumbnailDecodeArguments(const QString& videoPath, Duration t, QSize size);

// The thumbnail's size for a canvas: at most 640 wide, the canvas's aspect.
QSize thumbnailSizeFor(QSize canvas);

// The composed canvas scaled down to the thumbnail size and encoded as PNG; throws
// std::logic_error when the encoder gives nothing.
QByteArray encodeDownscaledPng(const QImage& canvas);

// Makes the recents cards' thumbnails: one composed frame of the recording in its edited
// look, kept beside the video and made again when the project is newer. At most three
// generations at a time, the others wait in arrival order; a request for a file being
// made joins that generation. Work under way finishes safely after the service is gone.
class RecordingThumbnailService {
public:
    using DurationProbe = std::function<QCoro::Task<std::optional<Duration>>(QString)>;
    using Generator = std::function<QCoro::Task<void>(quorvane::RecordingHistoryEntry, Duration, QString)>;

    static constexpr int concurrencyLimit = 3;
    // How long one ffmpeg frame decode may take before it is killed (a failure).
    static constexpr int decodeTimeoutMs = 20000;

    RecordingThumbnailService();
    RecordingThumbnailService(DurationProbe probe, Generator generator);
    ~RecordingThumbnailService();

    // Fails with RecordingMissingException when the video is gone, and with whatever the
    // metadata read or the generation throws; a failure caches nothing.
    QCoro::Task<RecordingThumbnail> thumbFor(quorvane::RecordingHistoryEntry entry);
    // Forgets every answer; the files on disk stay.
    void clearMemoryCache();
    int running() const;
    int waiting() const;

    static QString thumbnailPath(const QString& videoPath) { return videoPath + QStringLiteral(".thumb.png"); }
    static bool isStale(const QString& videoPath);

    static QCoro::Task<std::optional<Duration>> defaultProbeDuration(QString videoPath);
    static QCoro::Task<void> defaultGenerate(quorvane::RecordingHistoryEntry entry, Duration t, QString target);
    // One frame of the video at t, bgra at the size the probe gives (else the entry's);
    // none when ffmpeg gives too few bytes. Throws when no size is known or ffmpeg is
    // missing or too slow.
    static QCoro::Task<std::optional<std::pair<QByteArray, QSize>>> decodeFrameBgra(QString videoPath, Duration t,
                                                                                  QSize entrySize);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vantlo
