/*
 * Works out how long a recorded segment lasts, in pictures and microseconds, by one of two routes
 * that meet in lengthOf(). segmentLength() parses the text ffprobe prints for
 * segmentProbeArguments(); fragmentedSegmentLength() has a BoxReader walk the movie's boxes
 * itself, without running a program. Both reduce the file to a list of packets and a map of
 * streams, so the rules for the picture's end, the sound's overhang and the priming stand in one
 * place. In BoxReader the moov has to come before any moof, because the fragments lean on the
 * track ids, time scales and defaults it fills in.
 */
#include "quorvane_engine/utils/segment_length.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <map>
#include <vector>

namespace quorvane {

// The entry names and the compact format asked for here are the ones segmentLength() searches for,
// so the two change together. Packet lines carry only a stream index, which is why the stream
// lines with their type and time base are requested as well.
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

namespace {

// Times are in units of the packet's own stream and mean nothing until lengthOf() scales them by
// that stream's num/den. A negative pts is valid: it marks sound ahead of the segment's zero.
struct Packet {
    int stream = 0;
    std::int64_t pts = 0;
    std::int64_t duration = 0;
};

// num/den is the length of one time unit in seconds. Zero in either means the time base is
// unknown, and such a stream is never picked as the picture.
struct Stream {
    bool video = false;
    bool audio = false;
    std::int64_t num = 0;
    std::int64_t den = 0;
    double rate = 0;
};

// The map is taken by non-const reference because looking up a packet's stream with [] adds a
// blank entry when no stream of that index was described. A blank entry is neither video nor
// audio, so its packets count for nothing.
SegmentLength lengthOf(const std::vector<Packet>& packets, std::map<int, Stream>& streams, std::optional<double> fps) {
    auto micros = [&](int stream, std::int64_t t) {
        const Stream& s = streams[stream];
        // Multiplies before dividing to keep the precision: t = 25088 at 1/12800 gives 1,960,000.
        // The division truncates toward zero, and an unknown time base gives 0 instead of dividing
        // by zero.
        return s.num > 0 && s.den > 0 ? t * s.num * 1'000'000 / s.den : 0;
    };
    // The first video stream is the picture.
    int video = -1;
    // The map iterates in ascending index, so the first hit is the lowest-numbered usable video
    // stream; a further one, such as a cover image, is ignored.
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
    // The greatest pts is kept, not that of the last packet read, because packets are stored in
    // decode order: with pts 0, 1024, 512 the picture shown last is the second.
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
    // A rate given by the caller wins over the stream's own, even when it is zero or not finite;
    // it is then refused below and not replaced.
    const double rate = fps.value_or(streams[video].rate);
    if (!(rate > 0) || !std::isfinite(rate)) {
        return length;  // pictures without a length
    }
    // The last picture is held for one frame at the chosen rate, whatever duration its packet
    // states. 50 pictures at 25 fps with the last at 1,960,000 end at 1,960,000 + 40,000 =
    // 2,000,000.
    length.pictureMicros = micros(video, lastPts) + std::llround(1'000'000.0 / rate);
    length.endMicros = length.pictureMicros;
    for (const Packet& p : packets) {
        if (!streams[p.stream].audio) {
            continue;
        }
        // ffprobe gives no duration for the priming packet: it ends where the next starts.
        length.primingMicros = std::max(length.primingMicros, -micros(p.stream, p.pts));
        // Only sound that starts before the picture ends can lengthen the segment. At 48000 Hz a
        // packet of 1024 samples at pts 95232 starts at 1,984,000 and so moves the end from
        // 2,000,000 to 2,005,333; one starting at 2,000,000 or later is left out.
        if (micros(p.stream, p.pts) < length.pictureMicros) {
            length.endMicros = std::max(length.endMicros, micros(p.stream, p.pts + p.duration));
        }
    }
    // The priming lies before zero and so is not part of endMicros. A first sound packet at pts
    // -1024 gives a priming of 21,333, and the example above joins at 2,005,333 + 21,333 =
    // 2,026,666.
    length.joinMicros = length.endMicros + length.primingMicros;
    return length;
}

// A fragmented movie's boxes, read without its media data.
class BoxReader {
public:
    explicit BoxReader(const QString& path) : file_(path) {}

    // Meant for one call per object, since tracks_ and packets_ are filled and not cleared. None
    // means the file can't be opened or is not a fragmented movie this reader can follow; a file
    // cut off later still yields the length of what was read.
    std::optional<SegmentLength> read(double fps) {
        if (!file_.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        fileSize_ = file_.size();
        bool moov = false;
        qint64 at = 0;
        while (at + 8 <= fileSize_) {
            const auto box = header(at, fileSize_);
            if (!box) {
                break;  // cut off: what is whole before it stands
            }
            if (box->type == "moov") {
                // A second moov is refused, as it would append its tracks to those of the first
                // and the indexes already stored in packets would no longer describe one movie.
                if (moov || !readMoov(box->body, box->end)) {
                    return std::nullopt;
                }
                moov = true;
            } else if (box->type == "moof") {
                if (!moov) {
                    return std::nullopt;
                }
                if (box->end > fileSize_) {
                    break;
                }
                readMoof(box->start, box->body, box->end);
            }
            // Skips the body, so media data is never loaded. movieBoxHeader() refuses a box
            // shorter than its own header, so each step moves forward and the loop ends; an end
            // past the file simply stops it.
            at = box->end;
        }
        if (!moov) {
            return std::nullopt;
        }
        std::map<int, Stream> streams;
        for (std::size_t i = 0; i < tracks_.size(); ++i) {
            const Track& t = tracks_[i];
            // A track's position in tracks_ serves as its stream index, matching what readMoof()
            // puts in each packet. One unit is 1/timescale second; the rate stays 0 because read()
            // always passes fps to lengthOf().
            streams[static_cast<int>(i)] = Stream{t.handler == "vide", t.handler == "soun", 1, t.timescale, 0};
        }
        return lengthOf(packets_, streams, fps);
    }

private:
    struct Box {
        QByteArray type;
        qint64 start = 0;
        qint64 body = 0;
        qint64 end = 0;
    };
    struct Track {
        std::uint32_t id = 0;
        QByteArray handler;
        std::int64_t timescale = 0;
        // Subtracted from every decode time, as the edit list says: a first edit that starts
        // into the media (the sound's priming) puts the packets before it before zero.
        std::int64_t timeOffset = 0;
        std::uint32_t defaultDuration = 0;
        std::uint32_t defaultSize = 0;
        // Decode time of the track's next sample. It lives here and not in readMoof() so that a
        // fragment without a tfdt box carries on from the fragment before.
        std::int64_t nextDts = 0;
        // Longest sample duration met so far in the track, across fragments; sound packets are
        // counted with it.
        std::int64_t longest = 0;
    };

    std::optional<Box> header(qint64 at, qint64 limit) {
        if (at + 8 > limit || !file_.seek(at)) {
            return std::nullopt;
        }
        // 16 bytes cover both header forms. Near the end of the file fewer come back, and
        // movieBoxHeader() accepts as few as 8 when the size is a plain 32-bit one.
        const auto box = movieBoxHeader(file_.read(16), at, limit);
        if (!box) {
            return std::nullopt;
        }
        return Box{box->type, at, box->body, box->end};
    }

    // The whole of a small box's body (a moov, a moof), bounded so a broken size reads nothing.
    QByteArray body(const Box& box) {
        const qint64 n = box.end - box.body;
        if (n < 0 || n > (qint64(64) << 20) || box.end > fileSize_ || !file_.seek(box.body)) {
            return {};
        }
        QByteArray data = file_.read(n);
        // A short read gives the same empty result as a refused size, so callers have one failure
        // to test for; a box with no body looks the same to them.
        return data.size() == n ? data : QByteArray();
    }

    // A byte of a box held in memory; 0 past its end (a box with an empty body).
    static std::uint8_t u8(const QByteArray& b, qsizetype at) {
        return at >= 0 && at < b.size() ? static_cast<std::uint8_t>(b[at]) : 0;
    }
    // Big-endian, as movie boxes store their numbers. A field that does not fit whole gives 0, so
    // a truncated box reads as zeros and not as neighbouring memory.
    static std::uint32_t u32(const QByteArray& b, qsizetype at) {
        if (at < 0 || at + 4 > b.size()) {
            return 0;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }
    static std::uint64_t u64(const QByteArray& b, qsizetype at) {
        return (std::uint64_t(u32(b, at)) << 32) | u32(b, at + 4);
    }

    // The children of a box held in memory: (type, body offset, end offset).
    struct Child {
        QByteArray type;
        qsizetype body = 0;
        qsizetype end = 0;
    };
    // Offsets are relative to b, not to the parent, so a child's body and end can be passed
    // straight back in to list its own children.
    static std::vector<Child> children(const QByteArray& b, qsizetype from, qsizetype to) {
        std::vector<Child> out;
        qsizetype at = from;
        while (at + 8 <= to) {
            const auto box = movieBoxHeader(b.mid(at, std::min<qsizetype>(16, to - at)), at, to);
            // A child reaching past its parent ends the list; the siblings before it are kept.
            if (!box || box->end > to) {
                break;
            }
            out.push_back(Child{box->type, static_cast<qsizetype>(box->body), static_cast<qsizetype>(box->end)});
            at = static_cast<qsizetype>(box->end);
        }
        return out;
    }
    static const Child* find(const std::vector<Child>& list, const char* type) {
        for (const Child& c : list) {
            if (c.type == type) {
                return &c;
            }
        }
        return nullptr;
    }

    bool readMoov(qint64 from, qint64 to) {
        const QByteArray b = body(Box{"moov", from - 8, from, to});
        if (b.isEmpty()) {
            return false;
        }
        const auto top = children(b, 0, b.size());
        std::int64_t movieScale = 0;
        if (const Child* mvhd = find(top, "mvhd")) {
            // Version 1 widens the two timestamps ahead of this field from 4 to 8 bytes, moving it
            // from 4 + 2*4 = 12 to 4 + 2*8 = 20. The track id in tkhd and the time scale in mdhd
            // shift the same way.
            movieScale = u32(b, mvhd->body + ((u8(b, mvhd->body) == 1) ? 20 : 12));
        }
        for (const Child& trak : top) {
            if (trak.type != "trak") {
                continue;
            }
            Track t;
            const auto parts = children(b, trak.body, trak.end);
            if (const Child* tkhd = find(parts, "tkhd")) {
                t.id = u32(b, tkhd->body + ((u8(b, tkhd->body) == 1) ? 20 : 12));
            }
            const Child* mdia = find(parts, "mdia");
            if (mdia == nullptr) {
                return false;
            }
            const auto media = children(b, mdia->body, mdia->end);
            if (const Child* mdhd = find(media, "mdhd")) {
                t.timescale = u32(b, mdhd->body + ((u8(b, mdhd->body) == 1) ? 20 : 12));
            }
            if (const Child* hdlr = find(media, "hdlr")) {
                t.handler = b.mid(hdlr->body + 8, 4);
            }
            // Without a time scale none of the track's times could be converted, so the whole
            // movie is refused and not just this track.
            if (t.timescale <= 0) {
                return false;
            }
            if (const Child* edts = find(parts, "edts")) {
                if (const Child* elst = find(children(b, edts->body, edts->end), "elst")) {
                    const bool v1 = u8(b, elst->body) == 1;
                    const std::uint32_t count = u32(b, elst->body + 4);
                    std::int64_t empty = 0;
                    qsizetype at = elst->body + 8;
                    const qsizetype entry = v1 ? 20 : 12;
                    for (std::uint32_t i = 0; i < count && at + entry <= elst->end; ++i, at += entry) {
                        const std::int64_t duration = v1 ? static_cast<std::int64_t>(u64(b, at)) : u32(b, at);
                        const std::int64_t mediaTime = v1 ? static_cast<std::int64_t>(u64(b, at + 8))
                                                          : static_cast<std::int32_t>(u32(b, at + 4));
                        if (mediaTime == -1) {
                            if (movieScale > 0) {
                                empty += duration * t.timescale / movieScale;
                            }
                            continue;
                        }
                        // An empty edit delays the track and a media start advances it, so they
                        // count against each other in track units. A media start of 1024 with no
                        // empty edit puts the first packet, decoded at 0, at -1024.
                        t.timeOffset = mediaTime - empty;
                        break;
                    }
                }
            }
            tracks_.push_back(t);
        }
        const Child* mvex = find(top, "mvex");
        if (mvex == nullptr) {
            return false;  // not fragmented: its index is in its moov
        }
        {
            // Handled after the trak loop because each trex is matched by id to a track already in
            // tracks_. Its values are the last fallback, used when neither the fragment nor the
            // sample gives its own.
            for (const Child& trex : children(b, mvex->body, mvex->end)) {
                if (trex.type != "trex") {
                    continue;
                }
                for (Track& t : tracks_) {
                    if (t.id == u32(b, trex.body + 4)) {
                        t.defaultDuration = u32(b, trex.body + 12);
                        t.defaultSize = u32(b, trex.body + 16);
                    }
                }
            }
        }
        return !tracks_.empty();
    }

    void readMoof(qint64 start, qint64 from, qint64 to) {
        const QByteArray b = body(Box{"moof", start, from, to});
        if (b.isEmpty()) {
            return;
        }
        qint64 nextData = start;  // where a track run without its own base continues
        for (const Child& traf : children(b, 0, b.size())) {
            if (traf.type != "traf") {
                continue;
            }
            const auto parts = children(b, traf.body, traf.end);
            const Child* tfhd = find(parts, "tfhd");
            if (tfhd == nullptr) {
                continue;
            }
            const std::uint32_t flags = u32(b, tfhd->body) & 0xffffff;
            const std::uint32_t id = u32(b, tfhd->body + 4);
            // The size of tracks_ stands for "not found"; a fragment of a track the moov did not
            // declare is skipped.
            std::size_t index = tracks_.size();
            for (std::size_t i = 0; i < tracks_.size(); ++i) {
                if (tracks_[i].id == id) {
                    index = i;
                }
            }
            if (index == tracks_.size()) {
                continue;
            }
            Track& t = tracks_[index];
            qsizetype at = tfhd->body + 8;
            // Sample data is located from the moof's start when the flag says so, otherwise from
            // where the previous track's data ended, which for the first track is also the moof's
            // start. An explicit base, read next, overrides both.
            qint64 base = (flags & 0x020000) != 0 ? start : nextData;
            if ((flags & 0x1) != 0) {
                base = static_cast<qint64>(u64(b, at));
                at += 8;
            }
            // Optional fields are packed in flag order with no gaps, so an unused one still has to
            // be stepped over. With flags 0x1a the duration lies at body + 12 and the size at body
            // + 16.
            if ((flags & 0x2) != 0) at += 4;
            std::uint32_t defaultDuration = t.defaultDuration;
            std::uint32_t defaultSize = t.defaultSize;
            if ((flags & 0x8) != 0) {
                defaultDuration = u32(b, at);
                at += 4;
            }
            if ((flags & 0x10) != 0) {
                defaultSize = u32(b, at);
            }
            if (const Child* tfdt = find(parts, "tfdt")) {
                t.nextDts = u8(b, tfdt->body) == 1 ? static_cast<std::int64_t>(u64(b, tfdt->body + 4))
                                               : u32(b, tfdt->body + 4);
            }
            for (const Child& trun : parts) {
                if (trun.type != "trun") {
                    continue;
                }
                const bool v1 = u8(b, trun.body) == 1;
                const std::uint32_t runFlags = u32(b, trun.body) & 0xffffff;
                const std::uint32_t count = u32(b, trun.body + 4);
                qsizetype p = trun.body + 8;
                qint64 data = base;
                if ((runFlags & 0x1) != 0) {
                    data = base + static_cast<std::int32_t>(u32(b, p));
                    p += 4;
                }
                if ((runFlags & 0x4) != 0) p += 4;
                // Each field present takes 4 bytes: run flags 0xb00 make a row of 12. The loop
                // asks for a whole row before the run's end, so a count larger than the table
                // holds is cut to the rows there are.
                const int perSample = 4 * (((runFlags & 0x100) != 0) + ((runFlags & 0x200) != 0) +
                                           ((runFlags & 0x400) != 0) + ((runFlags & 0x800) != 0));
                for (std::uint32_t i = 0; i < count && p + perSample <= trun.end; ++i) {
                    std::int64_t duration = defaultDuration;
                    std::int64_t size = defaultSize;
                    std::int64_t offset = 0;
                    if ((runFlags & 0x100) != 0) { duration = u32(b, p); p += 4; }
                    if ((runFlags & 0x200) != 0) { size = u32(b, p); p += 4; }
                    if ((runFlags & 0x400) != 0) p += 4;
                    if ((runFlags & 0x800) != 0) {
                        // Distance from decode to presentation time, signed only in version 1. In
                        // version 0 the same bits are read as a positive number.
                        offset = v1 ? static_cast<std::int32_t>(u32(b, p)) : static_cast<std::int64_t>(u32(b, p));
                        p += 4;
                    }
                    // A sample the file does not hold whole (cut off by a crash) is not read; a
                    // run whose samples take no room has nothing but its count to end it.
                    if (data + size > fileSize_ || (size <= 0 && perSample == 0)) {
                        return;
                    }
                    data += size;
                    // Every packet of sound decodes to a whole frame of samples, the last one
                    // too, however short the index says it is; ffmpeg, which joins the
                    // segments, counts it whole.
                    t.longest = std::max(t.longest, duration);
                    const std::int64_t heard = t.handler == "soun" ? t.longest : duration;
                    // Adding the offset turns the decode time into a presentation time. heard
                    // affects only this packet's end: nextDts advances by the index's own
                    // duration, so a last sound packet listed as 512 after ones of 1024 counts
                    // 1024 here but moves the clock by 512.
                    packets_.push_back(Packet{static_cast<int>(index), t.nextDts - t.timeOffset + offset, heard});
                    t.nextDts += duration;
                }
                base = data;
                nextData = data;
            }
        }
    }

    QFile file_;
    qint64 fileSize_ = 0;
    std::vector<Track> tracks_;
    std::vector<Packet> packets_;
};

}  // namespace

// Packets and streams are collected first and combined at the end, so the order of the lines does
// not matter. Lines that are neither, or lack a usable index, are skipped.
SegmentLength segmentLength(const QString& probeOutput, std::optional<double> fps) {
    std::vector<Packet> packets;
    std::map<int, Stream> streams;
    for (const QString& line : probeOutput.split(QLatin1Char('\n'))) {
        const QStringList fields = line.trimmed().split(QLatin1Char('|'));
        if (fields.size() < 2) {
            continue;
        }
        auto field = [&](QLatin1String key) -> QString {
            for (const QString& f : fields) {
                // Requires the '=' right after the key, so "pts" does not match "pts_time=" and
                // "index" does not match "stream_index=".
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
            // A packet without a readable pts, such as "pts=N/A", is dropped whole and does not
            // count as a picture either.
            p.pts = field(QLatin1String("pts")).toLongLong(&ok);
            if (!ok) {
                continue;
            }
            // An unreadable duration converts to 0, and a negative one is raised to 0, so no
            // packet ends before it starts.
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
            // "30000/1001" gives about 29.97, a plain "25" is divided by 1, and "0/0" becomes rate
            // 0, which leaves lengthOf() with pictures but no length unless the caller gave fps.
            const double frameDen = fr.contains(QLatin1Char('/')) ? fr.section(QLatin1Char('/'), 1, 1).toDouble() : 1.0;
            const double rate = frameDen > 0 ? fr.section(QLatin1Char('/'), 0, 0).toDouble() / frameDen : 0.0;
            streams[index] = Stream{type == QLatin1String("video"), type == QLatin1String("audio"),
                                    tb.section(QLatin1Char('/'), 0, 0).toLongLong(),
                                    tb.section(QLatin1Char('/'), 1, 1).toLongLong(), std::isfinite(rate) ? rate : 0.0};
        }
    }
    return lengthOf(packets, streams, fps);
}

// head holds the first bytes of the box and at is its offset, to which the returned body and end
// are added. limit is used only for a box of size 0, which runs to it; any other end may lie
// beyond limit, so callers compare it themselves.
std::optional<MovieBox> movieBoxHeader(const QByteArray& head, qint64 at, qint64 limit) {
    if (head.size() < 8 || at < 0) {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(head.constData());
    std::uint64_t size = qFromBigEndian<quint32>(p);
    qint64 body = at + 8;
    // Size 1 says the real size follows as 64 bits, which moves the body from at + 8 to at + 16.
    if (size == 1) {
        if (head.size() < 16) {
            return std::nullopt;
        }
        size = qFromBigEndian<quint64>(p + 8);
        body = at + 16;
    } else if (size == 0) {
        size = static_cast<std::uint64_t>(std::max<qint64>(limit - at, 0));
    }
    // The lower bound keeps end from falling before body, and the upper one keeps at + size within
    // a signed 64-bit offset.
    if (size < static_cast<std::uint64_t>(body - at) || size > static_cast<std::uint64_t>(INT64_MAX - at)) {
        return std::nullopt;
    }
    return MovieBox{head.mid(4, 4), body, at + static_cast<qint64>(size)};
}

std::optional<SegmentLength> fragmentedSegmentLength(const QString& path, double fps) {
    // The boxes supply no frame rate to fall back on, so without a usable fps the file is not even
    // opened. Written as !(fps > 0) so that NaN is refused too.
    if (!(fps > 0) || !std::isfinite(fps)) {
        return std::nullopt;
    }
    return BoxReader(path).read(fps);
}

}  // namespace quorvane
