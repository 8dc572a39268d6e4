#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include <qcoro/qcorotask.h>

namespace host {

// What a helper program (ffmpeg, ffprobe) answered.
struct ProgramRun {
    bool ok = false;  // started, ended by itself with status 0
    QString out;
    QString err;  // its error output, or why it did not run
};

// Runs `program` with its arguments, killed after `timeoutSeconds`.
QCoro::Task<ProgramRun> runProgram(QString program, QStringList arguments, int timeoutSeconds);

// One segment of an ffmpeg concat list. A fragmented movie does not carry its duration up
// front: the join is told its picture's length, so that it places each segment exactly where
// the pointer times assume, and cuts the sound there too, so that both streams of the next
// segment start at the same instant. Without a length the segment plays to its end.
QString concatEntry(const QString& path, std::optional<std::int64_t> micros);

// The lengths of one recorded segment, from ffprobe's listing of its packets.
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
QStringList segmentProbeArguments(const QString& path);
SegmentLength segmentLength(const QString& probeOutput, int fps);
// ffmpeg's arguments joining the segments of a concat list into one movie.
QStringList joinArguments(const QString& list, const QString& output);

}  // namespace host
