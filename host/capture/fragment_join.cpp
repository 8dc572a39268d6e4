/*
 * Joins fragmented MP4 pieces into one movie without re-encoding, and separately amends a
 * fragmented movie in place. joinFragmentedMovies walks the top-level boxes of each piece, keeps
 * the first piece's header, requires the tracks of the others to match it, and rewrites each
 * fragment header for its new place before copying the data behind it; the random-access index
 * gathered on the way is written last. finishInPlace puts the sound's priming into space reserved
 * in the track's user data and shortens sound runs that outlast the picture, collecting its writes
 * first and applying them at the end. Both return an empty string on success and a message
 * otherwise.
 */
#include "host/capture/fragment_join.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "quorvane_engine/utils/segment_length.h"

namespace host {

namespace {

// Box fields are big-endian; 0 for a field past the end of the bytes held.
std::uint32_t beRead32(const QByteArray& b, qsizetype at) {
    // A field may end exactly at the last byte: in 12 bytes, offset 8 is read while offset 9 gives
    // 0. The 0 looks the same as a stored 0, so code that must tell them apart checks the box
    // length first.
    return at >= 0 && at + 4 <= b.size() ? qFromBigEndian<quint32>(b.constData() + at) : 0;
}

std::uint64_t beRead64(const QByteArray& b, qsizetype at) {
    return at >= 0 && at + 8 <= b.size() ? qFromBigEndian<quint64>(b.constData() + at) : 0;
}

// Unlike the reads, the writes do not check the range: the caller must know that the whole field
// lies inside the buffer. They overwrite in place, so box sizes and the offsets of later boxes
// stay as they were.
void beWrite32(QByteArray& b, qsizetype at, std::uint32_t v) { qToBigEndian<quint32>(v, b.data() + at); }

void beWrite64(QByteArray& b, qsizetype at, std::uint64_t v) { qToBigEndian<quint64>(v, b.data() + at); }

void beAppend32(QByteArray& b, std::uint32_t v) {
    b.append(4, '\0');
    beWrite32(b, b.size() - 4, v);
}

void beAppend64(QByteArray& b, std::uint64_t v) {
    b.append(8, '\0');
    beWrite64(b, b.size() - 8, v);
}

// A box inside a box held in memory.
struct InnerBox {
    // The offsets count from the start of the buffer that was parsed, not from the parent box, so
    // they can be passed straight back to innerBoxes or beRead32 with the same buffer.
    QByteArray type;
    qsizetype body = 0;
    qsizetype end = 0;
};

// The children of bytes [from, to); none when they do not tile it exactly.
std::optional<std::vector<InnerBox>> innerBoxes(const QByteArray& b, qsizetype from, qsizetype to) {
    std::vector<InnerBox> out;
    qsizetype at = from;
    while (at < to) {
        // Up to 16 bytes are handed over because a box header is 8 bytes, or 16 when it carries a
        // 64-bit size; near the end of the range fewer may be left.
        const auto box = quorvane::movieBoxHeader(b.mid(at, std::min<qsizetype>(16, to - at)), at, to);
        // One child reaching past its parent discards the whole list, so callers never work on a
        // partly parsed box.
        if (!box || box->end > to) {
            return std::nullopt;
        }
        out.push_back(InnerBox{box->type, static_cast<qsizetype>(box->body), static_cast<qsizetype>(box->end)});
        at = static_cast<qsizetype>(box->end);
    }
    // An empty range gives an empty list, which is not the same as no list: a parent without
    // children is well formed.
    return out;
}

// Gives the first child of that type, or null. The pointer leads into the vector passed in, so
// that vector must outlive it; this is why callers hold each parsed level in a local of its own.
const InnerBox* childOf(const std::vector<InnerBox>& boxes, const char* type) {
    for (const InnerBox& box : boxes) {
        if (box.type == type) {
            return &box;
        }
    }
    return nullptr;
}

// A top-level box of a movie on disk.
struct TopBox {
    // The start is kept beside the body because the header length varies: copying a box whole
    // needs its start, parsing its contents needs its body.
    QByteArray type;
    qint64 start = 0;
    qint64 body = 0;
    qint64 end = 0;
};

// Runs `step` (a read or write of what is left, at its offset) until `n` bytes are done.
template <typename Step>
bool wholly(qint64 n, Step step) {
    qint64 done = 0;
    while (done < n) {
        // A single call may move fewer bytes than asked, so the step is given the count done so
        // far and works out its own offset and remainder from it.
        const ssize_t moved = step(done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too: for a read it means the file ended before `n` bytes, and
        // looping on would never finish.
        if (moved <= 0) {
            return false;
        }
        done += moved;
    }
    return true;
}

// Replaces the contents of `out` with exactly `n` bytes from offset `at`. After a failure the
// buffer still has its full size but is not wholly filled, so it must not be used. The
// descriptor's own file position is neither used nor moved.
bool readFully(int fd, qint64 at, qint64 n, QByteArray& out) {
    out.resize(n);
    return wholly(n, [&](qint64 done) { return ::pread(fd, out.data() + done, static_cast<size_t>(n - done), at + done); });
}

bool writeFully(int fd, qint64 at, const QByteArray& bytes) {
    return wholly(bytes.size(), [&](qint64 done) {
        return ::pwrite(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), at + done);
    });
}

// In the kernel where the file system allows it (no trip through our memory), else by reads
// and writes.
bool copyBytes(int in, qint64 from, qint64 n, int out, qint64 to) {
    // The kernel advances both offsets by what it copied. If it gives up partway, the loop below
    // carries on from these same offsets with the same `left`, and nothing is copied twice or
    // skipped.
    loff_t inAt = from;
    loff_t outAt = to;
    qint64 left = n;
    while (left > 0) {
        const ssize_t moved = ::copy_file_range(in, &inAt, out, &outAt, static_cast<size_t>(left), 0);
        if (moved > 0) {
            left -= moved;
            continue;
        }
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved == 0) {
            return false;  // the source is shorter than its boxes say
        }
        break;  // not offered here: the plain way for the rest
    }
    QByteArray buffer;
    while (left > 0) {
        // Media data can be far larger than memory should hold, so it passes through in chunks of
        // at most 1 MiB: 2.5 MiB takes two full rounds and one of half a MiB.
        const qint64 chunk = std::min<qint64>(left, qint64(1) << 20);
        if (!readFully(in, inAt, chunk, buffer) || !writeFully(out, outAt, buffer)) {
            return false;
        }
        inAt += chunk;
        outAt += chunk;
        left -= chunk;
    }
    return true;
}

// The top-level boxes of a whole movie; none when one is cut off or malformed.
std::optional<std::vector<TopBox>> topBoxes(int fd, qint64 fileSize) {
    std::vector<TopBox> out;
    qint64 at = 0;
    QByteArray h;
    while (at < fileSize) {
        // Between one and seven stray bytes at the end cannot hold a box header, so they make the
        // file count as cut off instead of being ignored.
        if (at + 8 > fileSize || !readFully(fd, at, std::min<qint64>(16, fileSize - at), h)) {
            return std::nullopt;
        }
        const auto box = quorvane::movieBoxHeader(h, at, fileSize);
        if (!box || box->end > fileSize) {
            return std::nullopt;
        }
        out.push_back(TopBox{box->type, at, box->body, box->end});
        at = box->end;
    }
    return out;
}

// What must agree between the pieces for their fragments to share the first one's header.
struct TrackShape {
    std::uint32_t id = 0;
    std::uint32_t timescale = 0;
    QByteArray handler;
    QByteArray sampleDescription;  // stsd, with the codec's configuration
    QByteArray defaults;           // trex
    // Compares the descriptions byte for byte. As tracksOf returns the tracks in file order,
    // comparing two lists also requires the same number of tracks in the same order.
    bool operator==(const TrackShape&) const = default;
};

// Reads a 32-bit field whose place depends on the box's version byte, the first of its body. In
// tkhd and mdhd two times come before the field: after 4 bytes of version and flags they take 2 ×
// 4 bytes in version 0, giving offset 12, and 2 × 8 in version 1, giving offset 20.
std::uint32_t versioned32(const QByteArray& b, qsizetype body, qsizetype v0At, qsizetype v1At) {
    return beRead32(b, body + ((b.size() > body && b[body] == 1) ? v1At : v0At));
}

// The tracks of a fragmented movie's moov; none when it is not one this join can extend.
std::optional<std::vector<TrackShape>> tracksOf(const QByteArray& moov) {
    // `moov` is the body of the box without its header, so its children start at offset 0.
    const auto top = innerBoxes(moov, 0, moov.size());
    if (!top) {
        return std::nullopt;
    }
    const InnerBox* mvex = childOf(*top, "mvex");
    if (mvex == nullptr) {
        return std::nullopt;  // not fragmented
    }
    const auto extends = innerBoxes(moov, mvex->body, mvex->end);
    if (!extends) {
        return std::nullopt;
    }
    std::vector<TrackShape> tracks;
    for (const InnerBox& trak : *top) {
        if (trak.type != "trak") {
            continue;
        }
        const auto parts = innerBoxes(moov, trak.body, trak.end);
        if (!parts || childOf(*parts, "edts") != nullptr) {
            return std::nullopt;  // an edit list would have to move with the pieces
        }
        const InnerBox* tkhd = childOf(*parts, "tkhd");
        const InnerBox* mdia = childOf(*parts, "mdia");
        if (tkhd == nullptr || mdia == nullptr) {
            return std::nullopt;
        }
        TrackShape t;
        t.id = versioned32(moov, tkhd->body, 12, 20);
        const auto media = innerBoxes(moov, mdia->body, mdia->end);
        if (!media) {
            return std::nullopt;
        }
        const InnerBox* mdhd = childOf(*media, "mdhd");
        const InnerBox* hdlr = childOf(*media, "hdlr");
        const InnerBox* minf = childOf(*media, "minf");
        if (mdhd == nullptr || hdlr == nullptr || minf == nullptr) {
            return std::nullopt;
        }
        t.timescale = versioned32(moov, mdhd->body, 12, 20);
        // The handler type follows 4 bytes of version and flags and 4 more bytes, hence offset 8.
        // It is a four-letter code such as "soun" for sound.
        t.handler = moov.mid(hdlr->body + 8, 4);
        const auto info = innerBoxes(moov, minf->body, minf->end);
        // Each level is looked up only if the one above was found, so a gap anywhere on the way to
        // stsd ends in the single null check below.
        const InnerBox* stbl = info ? childOf(*info, "stbl") : nullptr;
        const auto table = stbl != nullptr ? innerBoxes(moov, stbl->body, stbl->end) : std::nullopt;
        const InnerBox* stsd = table ? childOf(*table, "stsd") : nullptr;
        // A zero time scale is refused here, as the piece's start time could not be expressed in
        // it.
        if (stsd == nullptr || t.timescale == 0) {
            return std::nullopt;
        }
        t.sampleDescription = moov.mid(stsd->body, stsd->end - stsd->body);
        for (const InnerBox& trex : *extends) {
            // The track id follows version and flags in trex. A track with no matching trex keeps
            // empty defaults, and the comparison between pieces then expects the same of the
            // others.
            if (trex.type == "trex" && beRead32(moov, trex.body + 4) == t.id) {
                t.defaults = moov.mid(trex.body, trex.end - trex.body);
            }
        }
        tracks.push_back(std::move(t));
    }
    if (tracks.empty()) {
        return std::nullopt;
    }
    return tracks;
}

// One entry of the random-access index: a fragment's first sample of one track.
struct RandomAccess {
    // Decode time after the shift, in the track's own time scale.
    std::uint64_t time = 0;
    std::uint64_t moofOffset = 0;
    // Counts from 1 among the traf boxes of one moof, whichever track they belong to.
    std::uint32_t trafNumber = 1;
};

// Moves one fragment's header from `from` to `to` in the joined movie, its decode times by
// `shift` (in each track's time scale) and its sequence number by `sequenceBase`; notes its
// random-access entries. False when it holds what this join cannot move.
bool moveFragment(QByteArray& moof, qint64 from, qint64 to, const std::map<std::uint32_t, std::int64_t>& shift,
                  std::uint32_t sequenceBase, std::map<std::uint32_t, std::vector<RandomAccess>>& index) {
    // `moof` is the body without its box header, while `from` and `to` are file offsets of the
    // whole box, header included. The fields below are overwritten where they stand, so the body
    // keeps its length. On failure it may be changed in part and the index may already hold
    // entries; the join then stops.
    const auto parts = innerBoxes(moof, 0, moof.size());
    if (!parts) {
        return false;
    }
    std::uint32_t trafNumber = 0;
    for (const InnerBox& part : *parts) {
        if (part.type == "mfhd") {
            if (part.end - part.body < 8) {
                return false;
            }
            beWrite32(moof, part.body + 4, beRead32(moof, part.body + 4) + sequenceBase);
            continue;
        }
        if (part.type != "traf") {
            continue;
        }
        // Counted before the checks, so that the number kept in the index is this traf's place in
        // the fragment.
        ++trafNumber;
        const auto inner = innerBoxes(moof, part.body, part.end);
        if (!inner || childOf(*inner, "saio") != nullptr) {
            return false;  // auxiliary data at absolute offsets
        }
        const InnerBox* tfhd = childOf(*inner, "tfhd");
        const InnerBox* tfdt = childOf(*inner, "tfdt");
        if (tfhd == nullptr || tfdt == nullptr || tfhd->end - tfhd->body < 8) {
            return false;  // without its own decode time a fragment continues the one before
        }
        // The first 32 bits of the body hold an 8-bit version and 24 bits of flags; the mask drops
        // the version.
        const std::uint32_t flags = beRead32(moof, tfhd->body) & 0xffffff;
        const std::uint32_t track = beRead32(moof, tfhd->body + 4);
        const auto moved = shift.find(track);
        // A track absent from the piece's moov has no shift, so its times could not be placed.
        if (moved == shift.end()) {
            return false;
        }
        // With flag 0x1 the box carries an absolute file offset from which its data is counted, 8
        // bytes long and right after the track id. It must be the fragment's own start; a base
        // anywhere else could not be moved by putting `to` in its place.
        if ((flags & 0x1) != 0) {
            // The data of ffmpeg's fragments follows their header: an absolute base there moves with it.
            if (tfhd->end - tfhd->body < 16 || static_cast<qint64>(beRead64(moof, tfhd->body + 8)) != from) {
                return false;
            }
            beWrite64(moof, tfhd->body + 8, static_cast<std::uint64_t>(to));
        } else if ((flags & 0x020000) == 0 && trafNumber > 1) {
            return false;  // its data continues where another's ends: not followed here
        }
        std::uint64_t time = 0;
        // Version 1 stores the decode time in 64 bits, version 0 in 32, so the length needed is 4
        // + 8 or 4 + 4 bytes.
        if (moof[tfdt->body] == 1) {
            if (tfdt->end - tfdt->body < 12) {
                return false;
            }
            time = beRead64(moof, tfdt->body + 4) + static_cast<std::uint64_t>(moved->second);
            beWrite64(moof, tfdt->body + 4, time);
        } else {
            if (tfdt->end - tfdt->body < 8) {
                return false;
            }
            // The sum is made in 64 bits so that a result too large for the 32-bit field is
            // noticed. A negative shift that takes the time below zero wraps to a huge number and
            // is refused by the same check.
            time = std::uint64_t(beRead32(moof, tfdt->body + 4)) + static_cast<std::uint64_t>(moved->second);
            if (time > 0xffffffffULL) {
                return false;
            }
            beWrite32(moof, tfdt->body + 4, static_cast<std::uint32_t>(time));
        }
        index[track].push_back(RandomAccess{time, static_cast<std::uint64_t>(to), trafNumber});
    }
    return true;
}

// The movie fragment random-access box: where each track's fragments start.
QByteArray randomAccessBox(const std::vector<TrackShape>& tracks,
                           const std::map<std::uint32_t, std::vector<RandomAccess>>& index) {
    QByteArray body;
    for (const TrackShape& t : tracks) {
        const auto entries = index.find(t.id);
        // A track without fragments still gets its table, with a count of 0.
        const std::size_t count = entries == index.end() ? 0 : entries->second.size();
        QByteArray tfra;
        beAppend32(tfra, 0);
        tfra.append("tfra");
        beAppend32(tfra, 0x01000000);  // version 1: 64-bit times and offsets
        beAppend32(tfra, t.id);
        beAppend32(tfra, 0);  // traf, trun and sample numbers one byte each
        beAppend32(tfra, static_cast<std::uint32_t>(count));
        if (count > 0) {
            for (const RandomAccess& e : entries->second) {
                beAppend64(tfra, e.time);
                beAppend64(tfra, e.moofOffset);
                tfra.append(static_cast<char>(e.trafNumber));
                tfra.append(char(1));
                tfra.append(char(1));
            }
        }
        beWrite32(tfra, 0, static_cast<std::uint32_t>(tfra.size()));
        body += tfra;
    }
    QByteArray mfra;
    beAppend32(mfra, 0);
    mfra.append("mfra");
    mfra += body;
    // The closing mfro adds 16 bytes and repeats the total size as its last field, so a reader can
    // find the index from the end of the file. With one 62-byte tfra the total is 8 + 62 + 16 =
    // 86, written both here and at the front.
    const auto total = static_cast<std::uint32_t>(mfra.size() + 16);
    beAppend32(mfra, 16);
    mfra.append("mfro");
    beAppend32(mfra, 0);
    beAppend32(mfra, total);
    beWrite32(mfra, 0, total);
    return mfra;
}

// A file descriptor closed when it goes.
struct Fd {
    // Negative means nothing to close. Keep it to one owner: a copy would close the same
    // descriptor a second time.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// A box of `type` around `body`.
QByteArray boxOf(const char* type, const QByteArray& body) {
    // `type` must have four characters, since exactly four are taken. The size written includes
    // the 8 bytes of the header itself.
    QByteArray box;
    beAppend32(box, static_cast<std::uint32_t>(body.size() + 8));
    box.append(type, 4);
    return box + body;
}

// A full box: version 0, no flags.
QByteArray fullBoxOf(const char* type, const QByteArray& body) { return boxOf(type, QByteArray(4, '\0') + body); }

// The gapless-playback note of a sound whose first `priming` samples are the encoder's.
// Padding and length are left at 0: FFmpeg reads only the priming.
QByteArray primingNote(std::uint32_t priming) {
    QByteArray data;
    beAppend32(data, 1);  // UTF-8 text
    beAppend32(data, 0);  // no locale
    // The priming is written as eight upper-case hex digits, so 1024 becomes 00000400. The fixed
    // width gives the note the same length for every value: 28 bytes of mean, 20 of name and 60 of
    // data inside an 8-byte header, 116 in all.
    data += QStringLiteral(" 00000000 %1 00000000 0000000000000000")
                .arg(priming, 8, 16, QLatin1Char('0'))
                .toUpper()
                .toLatin1();
    return boxOf("----", fullBoxOf("mean", "com.apple.iTunes") + fullBoxOf("name", "iTunSMPB") + boxOf("data", data));
}

}  // namespace

// Pieces are appended in the order given, each shifted by its own startMicros. The output is
// created or emptied before the pieces are looked at, and a failure leaves what was written so
// far. An existing symbolic link at the output path is refused by O_NOFOLLOW.
QString joinFragmentedMovies(const std::vector<FragmentedPiece>& pieces, const QString& output) {
    if (pieces.empty()) {
        return QStringLiteral("nothing to join");
    }
    Fd out{::open(QFile::encodeName(output).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666)};
    if (out.fd < 0) {
        return QStringLiteral("cannot write %1: %2").arg(output, QString::fromLocal8Bit(std::strerror(errno)));
    }
    std::optional<std::vector<TrackShape>> tracks;
    std::map<std::uint32_t, std::vector<RandomAccess>> index;
    // Highest sequence number written by the pieces so far; it is added to those of the next piece
    // so that the numbers keep rising across the joins.
    std::uint32_t sequenceBase = 0;
    // Where the next byte of the joined movie goes. It is also the new offset of the fragment
    // about to be moved, so it must advance by exactly what was written.
    qint64 outAt = 0;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const FragmentedPiece& piece = pieces[p];
        Fd in{::open(QFile::encodeName(piece.path).constData(), O_RDONLY | O_CLOEXEC)};
        struct stat st {};
        if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
            return QStringLiteral("cannot read %1").arg(piece.path);
        }
        const auto boxes = topBoxes(in.fd, st.st_size);
        if (!boxes) {
            return QStringLiteral("%1 is cut off").arg(piece.path);
        }
        std::uint32_t lastSequence = 0;
        // Filled from this piece's moov, hence empty until that has been read; the checks below
        // use this to refuse a fragment that comes before its header.
        std::map<std::uint32_t, std::int64_t> shift;
        bool fragmentsBegun = false;
        for (std::size_t i = 0; i < boxes->size(); ++i) {
            const TopBox& box = (*boxes)[i];
            if (box.type == "ftyp" || box.type == "moov") {
                if (fragmentsBegun) {
                    return QStringLiteral("%1 has its header after its fragments").arg(piece.path);
                }
                QByteArray bytes;
                if (!readFully(in.fd, box.start, box.end - box.start, bytes)) {
                    return QStringLiteral("cannot read %1").arg(piece.path);
                }
                if (box.type == "moov") {
                    const auto shape = tracksOf(bytes.mid(box.body - box.start));
                    if (!shape) {
                        return QStringLiteral("%1 is not a fragmented movie of plain tracks").arg(piece.path);
                    }
                    // On the first piece there is nothing to compare with. Later shapes are equal
                    // once past this check, so assigning them again changes nothing.
                    if (tracks && *shape != *tracks) {
                        return QStringLiteral("%1 differs in its tracks from the first stretch").arg(piece.path);
                    }
                    tracks = shape;
                    // Adding half a million before dividing rounds to the nearest tick: 33,333 µs
                    // at 90,000 ticks a second is 2999.97, which becomes 3000 where plain division
                    // would give 2999.
                    for (const TrackShape& t : *tracks) {
                        // Rounded as the concat join rounds each stretch's start into the track's time scale.
                        shift[t.id] = (piece.startMicros * static_cast<std::int64_t>(t.timescale) + 500'000) / 1'000'000;
                    }
                }
                // Later headers are read just to be checked and to give the shifts; the first
                // piece's bytes go out unchanged and serve the whole movie.
                if (p == 0) {
                    if (!writeFully(out.fd, outAt, bytes)) {
                        return QStringLiteral("cannot write %1").arg(output);
                    }
                    outAt += bytes.size();
                }
                continue;
            }
            if (box.type == "mfra") {
                continue;  // each piece's own index: the joined movie gets one of its own
            }
            if (box.type == "free" || box.type == "skip") {
                if (!copyBytes(in.fd, box.start, box.end - box.start, out.fd, outAt)) {
                    return QStringLiteral("cannot copy %1").arg(piece.path);
                }
                outAt += box.end - box.start;
                continue;
            }
            if (box.type != "moof" || shift.empty()) {
                return QStringLiteral("%1 holds a \"%2\" box where fragments were expected")
                    .arg(piece.path, QString::fromLatin1(box.type));
            }
            // A fragment: its header moved, then its data as it lies.
            if (i + 1 >= boxes->size() || (*boxes)[i + 1].type != "mdat" || box.end - box.start > (qint64(64) << 20)) {
                return QStringLiteral("%1 has a fragment without its data").arg(piece.path);
            }
            fragmentsBegun = true;
            QByteArray header;
            if (!readFully(in.fd, box.start, box.end - box.start, header)) {
                return QStringLiteral("cannot read %1").arg(piece.path);
            }
            QByteArray moof = header.mid(box.body - box.start);
            if (!moveFragment(moof, box.start, outAt, shift, sequenceBase, index)) {
                return QStringLiteral("%1 has a fragment this join cannot move").arg(piece.path);
            }
            // Read after the move, so this number already includes sequenceBase.
            if (const auto parts = innerBoxes(moof, 0, moof.size())) {
                if (const InnerBox* mfhd = childOf(*parts, "mfhd")) {
                    lastSequence = beRead32(moof, mfhd->body + 4);
                }
            }
            // Same length in, same length out. With the mdat written directly behind, the distance
            // from header to data stays the same, and data offsets counted from the moof remain
            // right.
            header.replace(box.body - box.start, moof.size(), moof);
            const TopBox& data = (*boxes)[i + 1];
            if (!writeFully(out.fd, outAt, header) ||
                !copyBytes(in.fd, data.start, data.end - data.start, out.fd, outAt + header.size())) {
                return QStringLiteral("cannot copy %1").arg(piece.path);
            }
            outAt += header.size() + (data.end - data.start);
            // The mdat went out with its moof, so the loop must step over it; met by itself it
            // would be refused as an unexpected box.
            ++i;
        }
        if (!tracks || shift.empty()) {
            return QStringLiteral("%1 has no movie header").arg(piece.path);
        }
        // If the first piece ends at 5, the second's 1 to 3 become 6 to 8 and the next base is 8.
        // A piece without fragments leaves lastSequence at 0, and the maximum then keeps the
        // earlier base.
        sequenceBase = std::max(sequenceBase, lastSequence);
    }
    if (!writeFully(out.fd, outAt, randomAccessBox(*tracks, index))) {
        return QStringLiteral("cannot write %1").arg(output);
    }
    return {};
}

// A placeholder that finishInPlace looks for, character by character, as the whole body of a name
// box in a sound track's udta. Changing its length or filler makes movies that hold the former
// text fail there.
QString primingNoteRoom() {
    // Room for the note (about 120 bytes) and the free box filling the rest.
    return QString(160, QLatin1Char(' '));
}

// Overwrites bytes without changing the length of the file or of the boxes around them, so no
// offset elsewhere needs mending. `pictureMicros` is the picture's length, measured from the
// moment the priming ends. A sound track whose note is already in place is accepted, so a second
// run does not fail on it.
QString finishInPlace(const QString& path, std::int64_t pictureMicros) {
    Fd file{::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        return QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    // The movie's header comes before its fragments.
    qint64 at = 0;
    QByteArray moov;
    // `moov` holds the body alone, so the file offset of a byte in it is moovBody plus its place
    // in the buffer.
    qint64 moovBody = 0;
    QByteArray head;
    while (at + 8 <= st.st_size && moov.isEmpty()) {
        if (!readFully(file.fd, at, std::min<qint64>(16, st.st_size - at), head)) {
            return QStringLiteral("cannot read %1").arg(path);
        }
        const auto box = quorvane::movieBoxHeader(head, at, st.st_size);
        if (!box || box->end > st.st_size || box->type == "moof" || box->type == "mdat") {
            break;
        }
        if (box->type == "moov") {
            if (box->end - box->body > (qint64(64) << 20) || !readFully(file.fd, box->body, box->end - box->body, moov)) {
                return QStringLiteral("cannot read %1").arg(path);
            }
            moovBody = box->body;
        }
        // Also advanced past the moov itself, which lets the fragment scan further down start
        // right behind it.
        at = box->end;
    }
    const auto top = moov.isEmpty() ? std::nullopt : innerBoxes(moov, 0, moov.size());
    const InnerBox* mvex = top ? childOf(*top, "mvex") : nullptr;
    const auto extends = mvex != nullptr ? innerBoxes(moov, mvex->body, mvex->end) : std::nullopt;
    if (!extends) {
        return QStringLiteral("%1 is not a fragmented movie").arg(path);
    }
    // Every sound track is checked, and every fragment read, before anything is written.
    std::vector<std::pair<qint64, QByteArray>> writes;
    struct Sound {
        std::int64_t timescale = 0;
        std::int64_t priming = 0;
        std::uint32_t defaultDuration = 0;
    };
    std::map<std::uint32_t, Sound> sounds;
    for (const InnerBox& trak : *top) {
        if (trak.type != "trak") {
            continue;
        }
        const auto parts = innerBoxes(moov, trak.body, trak.end);
        const InnerBox* tkhd = parts ? childOf(*parts, "tkhd") : nullptr;
        const InnerBox* mdia = parts ? childOf(*parts, "mdia") : nullptr;
        const auto media = mdia != nullptr ? innerBoxes(moov, mdia->body, mdia->end) : std::nullopt;
        const InnerBox* hdlr = media ? childOf(*media, "hdlr") : nullptr;
        if (tkhd == nullptr || hdlr == nullptr || moov.mid(hdlr->body + 8, 4) != "soun") {
            continue;
        }
        // The priming, as the edit list skips it: its one edit's start into the media.
        const InnerBox* edts = childOf(*parts, "edts");
        const auto edits = edts != nullptr ? innerBoxes(moov, edts->body, edts->end) : std::nullopt;
        const InnerBox* elst = edits ? childOf(*edits, "elst") : nullptr;
        if (elst == nullptr || elst->end - elst->body < 8 || beRead32(moov, elst->body + 4) != 1) {
            return QStringLiteral("%1 has a sound track without one edit").arg(path);
        }
        const bool v1 = moov[elst->body] == 1;
        // The start into the media follows the edit's duration, which is 4 bytes in version 0 and
        // 8 in version 1: offsets 12 and 16. The cast to a signed 32-bit value keeps -1, the mark
        // of an empty edit, negative, so that it is refused below.
        const std::int64_t mediaTime = v1 ? static_cast<std::int64_t>(beRead64(moov, elst->body + 16))
                                          : static_cast<std::int32_t>(beRead32(moov, elst->body + 12));
        // In samples where the track counts time in them (FFmpeg's own sound tracks do).
        const InnerBox* mdhd = childOf(*media, "mdhd");
        const InnerBox* minf = childOf(*media, "minf");
        const auto info = minf != nullptr ? innerBoxes(moov, minf->body, minf->end) : std::nullopt;
        const InnerBox* stbl = info ? childOf(*info, "stbl") : nullptr;
        const auto table = stbl != nullptr ? innerBoxes(moov, stbl->body, stbl->end) : std::nullopt;
        const InnerBox* stsd = table ? childOf(*table, "stsd") : nullptr;
        if (mdhd == nullptr || stsd == nullptr || stsd->end - stsd->body < 8 + 36) {
            return QStringLiteral("%1 has a sound track without its description").arg(path);
        }
        const std::uint32_t timescale = versioned32(moov, mdhd->body, 12, 20);
        // The first sample entry begins 8 bytes into stsd and has its rate at offset 32, as a
        // 16.16 fixed-point number; the shift keeps the whole hertz. For 48,000 Hz the field is
        // 0xBB800000.
        const std::uint32_t sampleRate = beRead32(moov, stsd->body + 8 + 32) >> 16;
        // The note counts samples while the edit counts ticks of the time scale, so the number can
        // be taken over only where the two are equal.
        if (mediaTime < 0 || mediaTime >= 16384 || timescale == 0 || timescale != sampleRate) {
            return QStringLiteral("%1 has a sound track whose priming cannot be noted").arg(path);
        }
        const std::uint32_t id = versioned32(moov, tkhd->body, 12, 20);
        Sound& sound = sounds[id];
        sound.timescale = timescale;
        sound.priming = mediaTime;
        for (const InnerBox& trex : *extends) {
            if (trex.type == "trex" && beRead32(moov, trex.body + 4) == id) {
                // Used for packets whose length is given neither in their run nor in their
                // fragment's tfhd.
                sound.defaultDuration = beRead32(moov, trex.body + 12);
            }
        }
        const InnerBox* udta = childOf(*parts, "udta");
        const auto inside = udta != nullptr ? innerBoxes(moov, udta->body, udta->end) : std::nullopt;
        if (!inside) {
            return QStringLiteral("%1 has no room for the note").arg(path);
        }
        const QByteArray note = primingNote(static_cast<std::uint32_t>(mediaTime));
        const qsizetype room = udta->end - udta->body;
        if (inside->size() == 2 && (*inside)[1].type == "free" &&
            moov.mid(udta->body, (*inside)[0].end - udta->body) == note) {
            continue;  // noted already
        }
        // The udta must hold the untouched placeholder and nothing else, since all of it is
        // overwritten. Eight bytes beyond the note are required because the free box behind it
        // needs a header even when empty.
        if (inside->size() != 1 || (*inside)[0].type != "name" ||
            moov.mid((*inside)[0].body, (*inside)[0].end - (*inside)[0].body) != primingNoteRoom().toLatin1() ||
            note.size() + 8 > room) {
            return QStringLiteral("%1 has no room for the note").arg(path);
        }
        // Note and free box together fill the old contents exactly: the 160-character placeholder
        // makes a 168-byte box, the note takes 116, and the free box takes the other 52, a header
        // and 44 zeros.
        writes.emplace_back(moovBody + udta->body, note + boxOf("free", QByteArray(room - note.size() - 8, '\0')));
    }
    if (sounds.empty()) {
        return QStringLiteral("%1 has no sound").arg(path);
    }
    // The sound ends with the picture, as a join ends it: the packet running over the last
    // picture's end is kept whole, the ones after it are left out of their runs (their bytes
    // stay, unread).
    std::map<std::uint32_t, std::int64_t> nextDts;
    QByteArray moof;
    while (at + 8 <= st.st_size) {
        if (!readFully(file.fd, at, std::min<qint64>(16, st.st_size - at), head)) {
            return QStringLiteral("cannot read %1").arg(path);
        }
        const auto box = quorvane::movieBoxHeader(head, at, st.st_size);
        if (!box || box->end > st.st_size) {
            return QStringLiteral("%1 is cut off").arg(path);
        }
        if (box->type != "moof") {
            at = box->end;
            continue;
        }
        if (box->end - at > (qint64(64) << 20) || !readFully(file.fd, at, box->end - at, moof)) {
            return QStringLiteral("cannot read %1").arg(path);
        }
        // Here the buffer starts with the box header, unlike `moov` above, so parsing begins after
        // it and a file offset is `at` plus the place in the buffer.
        const auto trafs = innerBoxes(moof, box->body - at, moof.size());
        if (!trafs) {
            return QStringLiteral("%1 has a malformed fragment").arg(path);
        }
        bool cut = false;
        bool ownBases = true;  // each track run's data found without the one before it
        for (const InnerBox& traf : *trafs) {
            if (traf.type != "traf") {
                continue;
            }
            const auto parts = innerBoxes(moof, traf.body, traf.end);
            const InnerBox* tfhd = parts ? childOf(*parts, "tfhd") : nullptr;
            if (tfhd == nullptr || tfhd->end - tfhd->body < 8) {
                return QStringLiteral("%1 has a malformed fragment").arg(path);
            }
            const std::uint32_t flags = beRead32(moof, tfhd->body) & 0xffffff;
            // True while each traf so far, of sound or not, has an explicit base (0x1) or counts
            // from its moof (0x020000). Otherwise its data may start where the previous track's
            // ends, and dropping samples there would shift it.
            ownBases = ownBases && (flags & 0x020001) != 0;
            const auto sound = sounds.find(beRead32(moof, tfhd->body + 4));
            if (sound == sounds.end()) {
                continue;
            }
            std::uint32_t defaultDuration = sound->second.defaultDuration;
            if ((flags & 0x8) != 0) {
                // Optional tfhd fields are packed in flag order, so the duration lies after the
                // 8-byte base offset and the 4-byte description index when those are present: at
                // offset 8 with neither, at 20 with both.
                defaultDuration = beRead32(moof, tfhd->body + 8 + ((flags & 0x1) ? 8 : 0) + ((flags & 0x2) ? 4 : 0));
            }
            std::int64_t& dts = nextDts[sound->first];
            if (const InnerBox* tfdt = childOf(*parts, "tfdt")) {
                dts = moof[tfdt->body] == 1 ? static_cast<std::int64_t>(beRead64(moof, tfdt->body + 4))
                                            : beRead32(moof, tfdt->body + 4);
            }
            for (const InnerBox& trun : *parts) {
                if (trun.type != "trun") {
                    continue;
                }
                const std::uint32_t runFlags = beRead32(moof, trun.body) & 0xffffff;
                const std::uint32_t count = beRead32(moof, trun.body + 4);
                // Each of these four flags adds one 4-byte value to every sample's entry, so 0x300
                // means 8 bytes per sample. The duration comes first when present, which is why it
                // is read at `p` itself.
                const int perSample = 4 * (((runFlags & 0x100) != 0) + ((runFlags & 0x200) != 0) +
                                           ((runFlags & 0x400) != 0) + ((runFlags & 0x800) != 0));
                // The entries start after the flags and the count, plus 4 bytes each for a data
                // offset and for the first sample's own flags where present.
                qsizetype p = trun.body + 8 + ((runFlags & 0x1) ? 4 : 0) + ((runFlags & 0x4) ? 4 : 0);
                std::uint32_t kept = 0;
                for (; kept < count && p + perSample <= trun.end; ++kept, p += perSample) {
                    // Where it starts against the first picture, in microseconds.
                    const std::int64_t startsAt = (dts - sound->second.priming) * 1'000'000 / sound->second.timescale;
                    // The test is on a packet's start. At 48,000 Hz with priming 1024, packets of
                    // 1024 and a picture of 1,000,000 µs, the packet at 48,128 starts at 981,333
                    // and is kept; the one at 49,152 starts at 1,002,666 and ends the run.
                    if (startsAt >= pictureMicros) {
                        break;
                    }
                    // Not reached for a dropped packet, so the time stands still at the cut and
                    // the following runs of the same traf are reduced to 0 samples as well.
                    dts += (runFlags & 0x100) != 0 ? beRead32(moof, p) : defaultDuration;
                }
                if (kept < count) {
                    QByteArray shorter;
                    beAppend32(shorter, kept);
                    // Only the sample count, 4 bytes into the run's body, is replaced. The entries
                    // beyond it stay in the box but are no longer counted.
                    writes.emplace_back(at + trun.body + 4, shorter);
                    cut = true;
                }
            }
        }
        // Judged after the whole fragment has been seen, because the track that depends on
        // another's data may come after the run that was cut.
        if (cut && !ownBases) {
            return QStringLiteral("%1 has a fragment whose sound cannot be shortened").arg(path);
        }
        at = box->end;
    }
    // A failure here can leave the earlier writes in place, as they go straight to the file one
    // after another.
    for (const auto& [offset, bytes] : writes) {
        if (!writeFully(file.fd, offset, bytes)) {
            return QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    return {};
}

}  // namespace host
