#include "quorvane_engine/utils/segment_length.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace quorvane {

QStringList segmentProbeArguments(const QString& path) {
    // A fragmented movie has no duration in its header and ffprobe's format duration is
    // then an estimate from the bit rate: each stream ends where its last packet ends.
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=index,codec_type,time_base,r_frame_rate:packet=stream_index,pts,duration"),
            QStringLiteral("-of"),
            QStringLiteral("compact"),
            path};
}

SegmentLength segmentLength(const QString& probeOutput, std::optional<double> fps) {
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
        double rate = 0;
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
            const QString fr = field(QLatin1String("r_frame_rate"));
            const double frameDen = fr.contains(QLatin1Char('/')) ? fr.section(QLatin1Char('/'), 1, 1).toDouble() : 1.0;
            const double rate = frameDen > 0 ? fr.section(QLatin1Char('/'), 0, 0).toDouble() / frameDen : 0.0;
            streams[index] = Stream{type == QLatin1String("video"), type == QLatin1String("audio"),
                                    tb.section(QLatin1Char('/'), 0, 0).toLongLong(),
                                    tb.section(QLatin1Char('/'), 1, 1).toLongLong(), std::isfinite(rate) ? rate : 0.0};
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
    const double rate = fps.value_or(streams[video].rate);
    if (!(rate > 0) || !std::isfinite(rate)) {
        return length;  // pictures without a length
    }
    length.pictureMicros = micros(video, lastPts) + std::llround(1'000'000.0 / rate);
    length.endMicros = length.pictureMicros;
    for (const Packet& p : packets) {
        if (!streams[p.stream].audio) {
            continue;
        }
        // ffprobe gives no duration for the priming packet: it ends where the next starts.
        length.primingMicros = std::max(length.primingMicros, -micros(p.stream, p.pts));
        if (micros(p.stream, p.pts) < length.pictureMicros) {
            length.endMicros = std::max(length.endMicros, micros(p.stream, p.pts + p.duration));
        }
    }
    length.joinMicros = length.endMicros + length.primingMicros;
    return length;
}

}  // namespace quorvane
