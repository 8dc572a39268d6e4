#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quorvane {

// The lengths of one recorded segment, from ffprobe's listing of its packets. The capture's
// join and the recovery of a cut-off take place segments by the same rule.
//
// A segment's pictures start at its zero. Its sound may start before that: the sound
// encoder's priming (the packet of silence every AAC stream starts with) sits before the
// first picture, the movie's edit list telling players to skip it. Joined, each segment's
// zero goes where the pointer's clock puts it, so its priming runs over the end of the one
// before: that one keeps its packets up to `endMicros` and leaves room for the priming.
struct SegmentLength {
    std::int64_t pictures = 0;
    // Where its last picture ends.
    std::int64_t pictureMicros = 0;
    // How long before its first picture its sound starts.
    std::int64_t primingMicros = 0;
    // Where its kept packets end: where its last picture ends, or where the sound packet
    // running over that instant ends. The join keeps that packet whole (a compressed packet
    // cannot be cut); a next segment started under it would have its sound played late by
    // the overlap, one more overlap at every pause.
    std::int64_t endMicros = 0;
    // Where the next segment's zero goes: after the kept packets and the next segment's
    // priming (the same encoder's, so as long as this one's).
    std::int64_t joinMicros = 0;
};

// ffprobe's arguments listing a segment's streams (with the picture's frame rate) and packets.
QStringList segmentProbeArguments(const QString& path);
// From that listing. A picture lasts one frame of `fps`, or of the picture stream's own
// rate when none is given; without either its pictures are counted but it has no length.
SegmentLength segmentLength(const QString& probeOutput, std::optional<double> fps = std::nullopt);
// The same lengths read from the boxes of a fragmented movie as it lies on disk (its tracks,
// their edit lists and every fragment's index), with pictures of one frame of `fps`: a few
// small reads, where ffprobe reads the whole movie. Samples a cut-off end does not hold whole
// are left out. None when the file is not such a movie.
std::optional<SegmentLength> fragmentedSegmentLength(const QString& path, double fps);

// The header of one box of an ISO movie: its type, where its body begins and where it ends,
// read from `head` (the box's first bytes, 16 where there are so many) for a box at `at` in
// a space that ends at `limit` (a size of 0 runs to there). The end is not checked against
// the limit: a box cut off runs past it. None when the header is malformed.
struct MovieBox {
    QByteArray type;
    qint64 body = 0;
    qint64 end = 0;
};
std::optional<MovieBox> movieBoxHeader(const QByteArray& head, qint64 at, qint64 limit);

}  // namespace quorvane
