#include "host/capture/capture_join.h"

#include <QFileInfo>
#include <QProcess>

#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace host {

QCoro::Task<ProgramRun> runProgram(QString program, QStringList arguments, int timeoutSeconds) {
    QProcess process;
    auto p = qCoro(process);
    if (!co_await p.start(program, arguments)) {
        co_return ProgramRun{false, {}, process.errorString()};
    }
    if (!co_await p.waitForFinished(std::chrono::seconds(timeoutSeconds))) {
        process.kill();
        process.waitForFinished(1000);
        co_return ProgramRun{false, {}, QStringLiteral("%1 did not finish").arg(program)};
    }
    co_return ProgramRun{process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                         QString::fromUtf8(process.readAllStandardOutput()),
                         QString::fromUtf8(process.readAllStandardError())};
}

QString concatEntry(const QString& path, std::optional<std::int64_t> micros) {
    QString escaped = QFileInfo(path).absoluteFilePath();
    escaped.replace(QLatin1String("'"), QLatin1String("'\\''"));
    QString entry = QStringLiteral("file '%1'\n").arg(escaped);
    if (micros) {
        const double seconds = static_cast<double>(*micros) / 1e6;
        entry += QStringLiteral("duration %1\noutpoint %1\n").arg(seconds, 0, 'f', 6);
    }
    return entry;
}

QStringList segmentProbeArguments(const QString& path) {
    // A fragmented movie has no duration in its header and ffprobe's format duration is
    // then an estimate from the bit rate: each stream ends where its last packet ends.
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=index,codec_type,time_base:packet=stream_index,pts,duration"),
            QStringLiteral("-of"),
            QStringLiteral("compact"),
            path};
}

SegmentLength segmentLength(const QString& probeOutput, int fps) {
    struct Packet {
        int stream = 0;
        std::int64_t pts = 0;
        std::int64_t duration = 0;
    };
    struct Stream {
        bool video = false;
        bool audio = false;
        std::int64_t num = 0;
        std::int64_t den = 0;
    };
    std::vector<Packet> packets;
    std::map<int, Stream> streams;
    for (const QString& line : probeOutput.split(QLatin1Char('\n'))) {
        const QStringList fields = line.trimmed().split(QLatin1Char('|'));
        if (fields.size() < 2) {
            continue;
        }
        auto field = [&](QLatin1String key) -> QString {
            for (const QString& f : fields) {
                if (f.startsWith(key) && f.size() > key.size() && f[key.size()] == QLatin1Char('=')) {
                    return f.mid(key.size() + 1);
                }
            }
            return {};
        };
        bool ok = false;
        if (fields[0] == QLatin1String("packet")) {
            Packet p;
            p.stream = field(QLatin1String("stream_index")).toInt(&ok);
            if (!ok) {
                continue;
            }
            p.pts = field(QLatin1String("pts")).toLongLong(&ok);
            if (!ok) {
                continue;
            }
            p.duration = std::max<qint64>(0, field(QLatin1String("duration")).toLongLong());
            packets.push_back(p);
        } else if (fields[0] == QLatin1String("stream")) {
            const int index = field(QLatin1String("index")).toInt(&ok);
            if (!ok) {
                continue;
            }
            const QString type = field(QLatin1String("codec_type"));
            const QString tb = field(QLatin1String("time_base"));
            streams[index] = Stream{type == QLatin1String("video"), type == QLatin1String("audio"),
                                    tb.section(QLatin1Char('/'), 0, 0).toLongLong(),
                                    tb.section(QLatin1Char('/'), 1, 1).toLongLong()};
        }
    }
    auto micros = [&](int stream, std::int64_t t) {
        const Stream& s = streams[stream];
        return s.num > 0 && s.den > 0 ? t * s.num * 1'000'000 / s.den : 0;
    };
    // The first video stream is the picture.
    int video = -1;
    for (const auto& [index, s] : streams) {
        if (s.video && s.num > 0 && s.den > 0) {
            video = index;
            break;
        }
    }
    SegmentLength length;
    if (video < 0) {
        return length;
    }
    std::int64_t lastPts = -1;
    for (const Packet& p : packets) {
        if (p.stream == video) {
            ++length.pictures;
            lastPts = std::max(lastPts, p.pts);
        }
    }
    if (length.pictures == 0) {
        return length;
    }
    length.pictureMicros = micros(video, lastPts) + 1'000'000 / fps;
    length.joinMicros = length.pictureMicros;
    for (const Packet& p : packets) {
        if (streams[p.stream].audio && micros(p.stream, p.pts) < length.pictureMicros) {
            length.joinMicros = std::max(length.joinMicros, micros(p.stream, p.pts + p.duration));
        }
    }
    return length;
}

QStringList joinArguments(const QString& list, const QString& output) {
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
            QStringLiteral("-f"),           QStringLiteral("concat"),  QStringLiteral("-safe"),
            QStringLiteral("0"),            QStringLiteral("-i"),      list,
            QStringLiteral("-map"),         QStringLiteral("0"),       QStringLiteral("-c"),
            QStringLiteral("copy"),         output};
}

}  // namespace host
