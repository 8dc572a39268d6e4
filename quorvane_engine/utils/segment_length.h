#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace quorvane {

// The lengths of one recorded segment, from ffprobe's listing of its packets. The capture's
// join and the recovery of a cut-off take place segments by the same rule.
struct SegmentLength {
    std::int64_t pictures = 0;
    // Where its last picture ends.
    std::int64_t pictureMicros = 0;
    // Where the next segment starts in the joined movie: where its last picture ends, or
    // where the sound packet running over that instant ends. The join keeps that packet
    // whole (a compressed packet cannot be cut); a next segment started under it would
    // have its sound played late by the overlap, one more overlap at every pause.
    std::int64_t joinMicros = 0;
};

// ffprobe's arguments listing a segment's streams (with the picture's frame rate) and packets.
QStringList segmentProbeArguments(const QString& path);
// From that listing. A picture lasts one frame of `fps`, or of the picture stream's own
// rate when none is given; without either its pictures are counted but it has no length.
SegmentLength segmentLength(const QString& probeOutput, std::optional<double> fps = std::nullopt);

}  // namespace quorvane
