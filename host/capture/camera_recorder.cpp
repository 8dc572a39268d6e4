#include "host/capture/camera_recorder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include "host/capture/capture_join.h"
#include "host/capture/capture_process.h"

namespace host {

namespace camera_movie {

// The joined movie is fragmented as each stretch is, so that its pictures are counted from
// its fragment index as the stretches are.
QStringList joinedOutputOptions() {
    return {QStringLiteral("-movflags"), QStringLiteral("+empty_moov+default_base_moof"), QStringLiteral("-frag_duration"),
            QStringLiteral("1000000"), QStringLiteral("-f"), QStringLiteral("mov")};
}

QStringList summaryArguments(const QString& movie) {
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
            QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=width,height,nb_read_packets"), QStringLiteral("-of"),
            QStringLiteral("default=noprint_wrappers=1"), movie};
}

std::uint32_t be32(const QByteArray& b, qsizetype at) {
    if (at < 0 || at + 4 > b.size()) {
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint16_t be16(const QByteArray& b, qsizetype at) {
    if (at < 0 || at + 2 > b.size()) {
        return 0;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The body of the first child box of `type` within [from, to) of `b`: (body, end), or none.
std::optional<std::pair<qsizetype, qsizetype>> child(const QByteArray& b, qsizetype from, qsizetype to, const char* type) {
    qsizetype at = from;
    while (at + 8 <= to) {
        const std::uint32_t size = be32(b, at);
        if (size < 8 || size > static_cast<std::uint64_t>(to - at)) {
            return std::nullopt;  // a large (64-bit) box does not occur inside a moov
        }
        if (b.mid(at + 4, 4) == type) {
            return std::pair{at + 8, at + static_cast<qsizetype>(size)};
        }
        at += size;
    }
    return std::nullopt;
}

// The picture size of the movie's video track, from its sample description: a few small
// reads, where ffprobe opens the whole movie.
std::optional<std::pair<int, int>> pictureSize(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const qint64 fileSize = file.size();
    qint64 at = 0;
    QByteArray moov;
    while (at + 8 <= fileSize && file.seek(at)) {
        const QByteArray h = file.read(16);
        std::uint64_t size = be32(h, 0);
        qint64 body = at + 8;
        if (size == 1) {
            size = (std::uint64_t(be32(h, 8)) << 32) | be32(h, 12);
            body = at + 16;
        } else if (size == 0) {
            size = static_cast<std::uint64_t>(fileSize - at);
        }
        if (size < static_cast<std::uint64_t>(body - at) || size > static_cast<std::uint64_t>(fileSize - at)) {
            return std::nullopt;
        }
        if (h.mid(4, 4) == "moov") {
            const qint64 n = at + static_cast<qint64>(size) - body;
            if (n > (qint64(16) << 20) || !file.seek(body)) {
                return std::nullopt;
            }
            moov = file.read(n);
            break;
        }
        at += static_cast<qint64>(size);
    }
    qsizetype from = 0;
    while (auto trak = child(moov, from, moov.size(), "trak")) {
        from = trak->second;
        const auto mdia = child(moov, trak->first, trak->second, "mdia");
        const auto hdlr = mdia ? child(moov, mdia->first, mdia->second, "hdlr") : std::nullopt;
        if (!hdlr || moov.mid(hdlr->first + 8, 4) != "vide") {
            continue;
        }
        const auto minf = child(moov, mdia->first, mdia->second, "minf");
        const auto stbl = minf ? child(moov, minf->first, minf->second, "stbl") : std::nullopt;
        const auto stsd = stbl ? child(moov, stbl->first, stbl->second, "stsd") : std::nullopt;
        // Its first entry, after the version and count: a visual sample entry's width and
        // height follow 24 bytes of reserved and predefined fields after the box header.
        if (!stsd || stsd->first + 8 + 36 > stsd->second) {
            return std::nullopt;
        }
        const int width = be16(moov, stsd->first + 8 + 32);
        const int height = be16(moov, stsd->first + 8 + 34);
        if (width <= 0 || height <= 0) {
            return std::nullopt;
        }
        return std::pair{width, height};
    }
    return std::nullopt;
}

}  // namespace camera_movie

CameraRecorder::CameraRecorder(QString ffmpeg, QString ffprobe, Source source, QString moviePath, int startTimeoutMs,
                               QObject* parent)
    : QObject(parent),
      ffmpeg_(std::move(ffmpeg)),
      ffprobe_(std::move(ffprobe)),
      source_(std::move(source)),
      moviePath_(std::move(moviePath)),
      startTimeoutMs_(startTimeoutMs) {}

CameraRecorder::~CameraRecorder() = default;

QStringList CameraRecorder::segmentArguments(const Source& source, const QString& path) {
    // Standard input carries "q"; standard output the progress.
    QStringList a{QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-progress"),
                  QStringLiteral("pipe:1"), QStringLiteral("-stats_period"), QStringLiteral("0.5")};
    a << source.input;
    a << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-an");
    if (source.copy) {
        a << QStringLiteral("-c:v") << QStringLiteral("copy");
    } else {
        // Every picture a key frame: cheap beside the screen's encoder, and a crash
        // loses no more than the last fragment. 4:2:0, one thread and the standard
        // Huffman tables cost about half of 4:2:2 with optimised tables, for a bubble
        // shown a fraction of the screen's size. The encoding is most of the camera's
        // processor time (the conversion from the webcam's 4:2:2, swscale's unscaled
        // path, is under a tenth of it): at quantiser 8 a webcam's noisy picture costs
        // about a quarter less than at 5 and takes 40 % less room, its loss hidden under
        // the sensor's own noise at a bubble's size. The webcam's video range is kept
        // (marked in each picture, read back as such by FFmpeg): widening it to JPEG's
        // full range takes the scaler's slow path and cost as much as the encoding.
        a << QStringLiteral("-c:v") << QStringLiteral("mjpeg") << QStringLiteral("-q:v") << QStringLiteral("8")
          << QStringLiteral("-huffman") << QStringLiteral("default") << QStringLiteral("-threads") << QStringLiteral("1")
          << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-color_range")
          << QStringLiteral("tv") << QStringLiteral("-strict") << QStringLiteral("unofficial")
          << QStringLiteral("-enc_time_base") << QStringLiteral("-1");
    }
    // Each picture at the time it was taken (a camera slows down in the dark); fragments
    // of about a second are readable after a crash.
    a << QStringLiteral("-fps_mode") << QStringLiteral("passthrough") << QStringLiteral("-video_track_timescale")
      << QStringLiteral("90000") << QStringLiteral("-movflags") << QStringLiteral("+empty_moov+default_base_moof")
      << QStringLiteral("-frag_duration") << QStringLiteral("1000000") << QStringLiteral("-flush_packets")
      << QStringLiteral("1") << QStringLiteral("-f") << QStringLiteral("mov") << QStringLiteral("-y") << path;
    return a;
}

QString CameraRecorder::startTimeText(std::int64_t realtimeMicros) {
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(realtimeMicros / 1'000'000),
                  static_cast<long long>(realtimeMicros % 1'000'000));
    return QString::fromLatin1(text);
}

QString CameraRecorder::segmentPath(std::size_t index) const {
    return index == 0 ? moviePath_ : QStringLiteral("%1.seg%2.mov").arg(moviePath_).arg(index);
}

std::vector<qint64> CameraRecorder::pids() const {
    return process_ != nullptr ? process_->pids() : std::vector<qint64>{};
}

QCoro::Task<bool> CameraRecorder::startSegment() {
    if (lost_) {
        co_return false;
    }
    if (process_ != nullptr) {
        process_->deleteLater();
        process_ = nullptr;
    }
    const QString path = segmentPath(segments_.size());
    auto* process = new CaptureProcess(this);
    process_ = process;
    stopping_ = false;
    live_ = false;
    connect(process, &CaptureProcess::finished, this, [this, process] { onFinished(process); });
    // Below the screen's processes: on a starved computer the camera drops pictures, not the screen.
    QStringList arguments{QStringLiteral("-n"), QStringLiteral("5"), ffmpeg_};
    arguments += segmentArguments(source_, path);
    process->start(QStringLiteral("nice"), arguments, 0, startTimeoutMs_);
    const bool ok = co_await qCoro(process, &CaptureProcess::ready);
    if (!ok || !process->inputStart()) {
        const QString why = process->lastLines().isEmpty() ? QStringLiteral("no picture") : process->lastLines().last();
        if (!process->hasFinished()) {
            process->requestStop();
            co_await qCoro(process, &CaptureProcess::finished);
        }
        if (segments_.empty() || QFileInfo(path).size() == 0) {
            QFile::remove(path);
        }
        markLost(QStringLiteral("The camera \"%1\" did not start (%2). The screen is recorded without it.")
                     .arg(source_.label, why));
        co_return false;
    }
    const auto start = static_cast<std::int64_t>(std::llround(*process->inputStart() * 1e6));
    segments_.push_back({path, start});
    live_ = true;
    {
        // The recovery of a crashed take places the camera's stretches by these files.
        QFile file(path + QStringLiteral(".start-time"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(startTimeText(start).toLatin1());
        }
    }
    co_return true;
}

void CameraRecorder::onFinished(CaptureProcess* process) {
    // A segment that never started is reported by its start.
    if (process != process_ || process->stopRequested() || stopping_ || !live_) {
        return;
    }
    qWarning().noquote() << "The camera's ffmpeg ended:" << process->lastLinesText();
    markLost(QStringLiteral("The camera \"%1\" stopped sending pictures during the recording. The screen recording "
                            "goes on; what the camera recorded so far is kept.")
                 .arg(source_.label));
}

void CameraRecorder::markLost(const QString& message) {
    if (lost_) {
        return;
    }
    lost_ = true;
    qWarning().noquote() << message;
    emit lost(message);
}

QCoro::Task<void> CameraRecorder::stopSegment() {
    CaptureProcess* process = process_;
    if (process == nullptr) {
        co_return;
    }
    stopping_ = true;
    if (!process->hasFinished()) {
        process->requestStop();
        co_await qCoro(process, &CaptureProcess::finished);
    }
}

void CameraRecorder::abandonSegment() {
    if (!segments_.empty()) {
        QFile::remove(segments_.back().path);
        QFile::remove(segments_.back().path + QStringLiteral(".start-time"));
        segments_.pop_back();
    }
}

void CameraRecorder::deviceRemoved(const QString& path) {
    if (path.isEmpty() || path != source_.device || lost_) {
        return;
    }
    markLost(QStringLiteral("The camera \"%1\" was disconnected during the recording. The screen recording goes on; "
                            "what the camera recorded so far is kept.")
                 .arg(source_.label));
    // Not every driver ends a waiting read when its device goes: ask ffmpeg to close the file.
    if (process_ != nullptr && !process_->hasFinished()) {
        stopping_ = true;
        process_->requestStop();
    }
}

void CameraRecorder::forgetStartTimes() {
    for (const Segment& s : segments_) {
        QFile::remove(s.path + QStringLiteral(".start-time"));
    }
}

void CameraRecorder::removeFiles() {
    for (const Segment& s : segments_) {
        QFile::remove(s.path);
        QFile::remove(s.path + QStringLiteral(".start-time"));
    }
    segments_.clear();
    QFile::remove(moviePath_);
    QFile::remove(moviePath_ + QStringLiteral(".start-time"));
}

QCoro::Task<std::optional<CameraRecorder::Summary>> CameraRecorder::finish(std::vector<std::int64_t> screenStarts,
                                                                           std::vector<std::int64_t> screenMicros) {
    const QString joining = moviePath_ + QStringLiteral(".joining.mov");
    // The join's ffmpeg loads while the camera's closes its stretch: it then costs only its copying.
    if (process_ != nullptr && !process_->hasFinished()) {
        stopping_ = true;
        process_->requestStop();
    }
    std::unique_ptr<PreparedJoin> prepared;
    if (segments_.size() > 1) {
        prepared = std::make_unique<PreparedJoin>(ffmpeg_, joining, 0, camera_movie::joinedOutputOptions());
    }
    co_await stopSegment();
    if (segments_.empty()) {
        co_return std::nullopt;
    }
    const auto offsetOf = [&](std::size_t k) {
        return k < screenStarts.size() ? segments_[k].start - screenStarts[k] : 0;
    };
    if (segments_.size() > 1) {
        // Camera segment k belongs at screen time (screen segments before k) + its own
        // offset against screen segment k; the camera movie's zero is screen time offset(0).
        QString entries;
        for (std::size_t k = 0; k < segments_.size(); ++k) {
            std::optional<std::int64_t> micros;
            if (k + 1 < segments_.size()) {
                const std::int64_t screen = k < screenMicros.size() ? screenMicros[k] : 0;
                micros = screen + offsetOf(k + 1) - offsetOf(k);
                if (*micros <= 0) {
                    continue;  // nothing of it lies before the next segment
                }
            }
            entries += concatEntry(segments_[k].path, micros);
        }
        ProgramRun run = co_await prepared->run(entries, 600);
        prepared.reset();
        if (!run.ok) {
            // A join of its own, from a list file.
            qWarning().noquote() << "The prepared camera join failed:" << run.err.trimmed().section('\n', -3);
            const QString list = moviePath_ + QStringLiteral(".concat.txt");
            QFile file(list);
            const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                                 file.write(entries.toUtf8()) == entries.toUtf8().size();
            file.close();
            run = ProgramRun{false, {}, file.errorString()};
            if (written) {
                run = co_await runProgram(ffmpeg_, joinArguments(list, joining, 0, camera_movie::joinedOutputOptions()),
                                          600);
            }
            QFile::remove(list);
        }
        if (run.ok && ::rename(QFile::encodeName(joining).constData(), QFile::encodeName(moviePath_).constData()) == 0) {
            // The joined movie starts where the first segment did: its start-time file stays
            // until the take is known to be whole.
            for (std::size_t k = 1; k < segments_.size(); ++k) {
                QFile::remove(segments_[k].path);
                QFile::remove(segments_[k].path + QStringLiteral(".start-time"));
            }
            segments_.resize(1);
        } else {
            // The first segment stays the camera movie; the others stay beside it.
            QFile::remove(joining);
            qWarning().noquote() << "Cannot join the camera movie:" << run.err.trimmed().section('\n', -3);
        }
    }
    Summary s;
    // Read from the movie's own boxes; ffprobe only where they cannot be read.
    const auto indexed = fragmentedSegmentLength(moviePath_, 30.0);
    const auto size = camera_movie::pictureSize(moviePath_);
    if (indexed && size) {
        s.frameCount = indexed->pictures;
        s.width = size->first;
        s.height = size->second;
    } else {
        const ProgramRun probe = co_await runProgram(ffprobe_, camera_movie::summaryArguments(moviePath_), 120);
        for (const QString& line : probe.out.split(QLatin1Char('\n'))) {
            const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
            const QString value = line.section(QLatin1Char('='), 1).trimmed();
            if (key == QLatin1String("width")) s.width = value.toInt();
            else if (key == QLatin1String("height")) s.height = value.toInt();
            else if (key == QLatin1String("nb_read_packets")) s.frameCount = value.toLongLong();
        }
    }
    if (s.frameCount <= 0 || s.width <= 0 || s.height <= 0) {
        co_return std::nullopt;
    }
    s.offsetMicros = offsetOf(0);
    co_return s;
}

}  // namespace host
