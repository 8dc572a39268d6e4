#include "host/capture/camera_recorder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

#include <cmath>
#include <cstdio>

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorosignal.h>

#include "host/capture/capture_join.h"
#include "host/capture/capture_process.h"

namespace host {

namespace {

QStringList concatArguments(const QString& list, const QString& output) {
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-f"),
            QStringLiteral("concat"), QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"), list,
            QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-c"), QStringLiteral("copy"),
            QStringLiteral("-f"), QStringLiteral("mov"), output};
}

QStringList summaryArguments(const QString& movie) {
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
            QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
            QStringLiteral("stream=width,height,nb_read_packets"), QStringLiteral("-of"),
            QStringLiteral("default=noprint_wrappers=1"), movie};
}

}  // namespace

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
        // shown a fraction of the screen's size. The webcam's video range is kept
        // (marked in each picture, read back as such by FFmpeg): widening it to JPEG's
        // full range takes the scaler's slow path and cost as much as the encoding.
        a << QStringLiteral("-c:v") << QStringLiteral("mjpeg") << QStringLiteral("-q:v") << QStringLiteral("5")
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
    co_await stopSegment();
    for (const Segment& segment : segments_) {
        QFile::remove(segment.path + QStringLiteral(".start-time"));
    }
    if (segments_.empty()) {
        co_return std::nullopt;
    }
    const auto offsetOf = [&](std::size_t k) {
        return k < screenStarts.size() ? segments_[k].start - screenStarts[k] : 0;
    };
    if (segments_.size() > 1) {
        // Camera segment k belongs at screen time (screen segments before k) + its own
        // offset against screen segment k; the camera movie's zero is screen time offset(0).
        const QString list = moviePath_ + QStringLiteral(".concat.txt");
        const QString joining = moviePath_ + QStringLiteral(".joining.mov");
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
        QFile file(list);
        bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(entries.toUtf8()) == entries.toUtf8().size();
        file.close();
        const QStringList join = concatArguments(list, joining);
        ProgramRun run{false, {}, file.errorString()};
        if (written) {
            run = co_await runProgram(ffmpeg_, join, 600);
        }
        QFile::remove(list);
        if (run.ok && ::rename(QFile::encodeName(joining).constData(), QFile::encodeName(moviePath_).constData()) == 0) {
            for (std::size_t k = 1; k < segments_.size(); ++k) {
                QFile::remove(segments_[k].path);
            }
        } else {
            // The first segment stays the camera movie; the others stay beside it.
            QFile::remove(joining);
            qWarning().noquote() << "Cannot join the camera movie:" << run.err.trimmed().section('\n', -3);
        }
    }
    const QStringList probeArguments = summaryArguments(moviePath_);
    const ProgramRun probe = co_await runProgram(ffprobe_, probeArguments, 120);
    Summary s;
    for (const QString& line : probe.out.split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = line.section(QLatin1Char('='), 1).trimmed();
        if (key == QLatin1String("width")) s.width = value.toInt();
        else if (key == QLatin1String("height")) s.height = value.toInt();
        else if (key == QLatin1String("nb_read_packets")) s.frameCount = value.toLongLong();
    }
    if (s.frameCount <= 0 || s.width <= 0 || s.height <= 0) {
        co_return std::nullopt;
    }
    s.offsetMicros = offsetOf(0);
    co_return s;
}

}  // namespace host
