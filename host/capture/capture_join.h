#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/segment_length.h"

class QProcess;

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
// Its packets are kept up to `outpointMicros` (default: its length): less than its length
// leaves room for the next segment's sound priming.
QString concatEntry(const QString& path, std::optional<std::int64_t> micros,
                    std::optional<std::int64_t> outpointMicros = std::nullopt);

// The lengths of one recorded segment: see quorvane_engine/utils/segment_length.h.
using quorvane::SegmentLength;
using quorvane::fragmentedSegmentLength;
using quorvane::segmentLength;
using quorvane::segmentProbeArguments;

// ffmpeg's arguments joining the segments of a concat list into one movie. The concat
// input starts each segment where its sound does; `primingMicros`, the first segment's
// sound priming, moves them all back so that its pictures start at zero and the priming
// before it (the movie's edit list skips it). `outputOptions` go before the output (its
// muxer's options).
QStringList joinArguments(const QString& list, const QString& output, std::int64_t primingMicros = 0,
                          const QStringList& outputOptions = {});

// A join's ffmpeg started before its list is known. Loading ffmpeg takes from a tenth of a
// second to more than half of one on a busy machine: started while the capture drains, it
// waits for its list on its standard input, and the join then costs only its copying.
// Ended, if it never got its list, when this goes.
class PreparedJoin {
public:
    PreparedJoin(const QString& ffmpeg, const QString& output, std::int64_t primingMicros,
                 const QStringList& outputOptions = {});
    ~PreparedJoin();
    PreparedJoin(const PreparedJoin&) = delete;
    PreparedJoin& operator=(const PreparedJoin&) = delete;

    std::int64_t primingMicros() const { return primingMicros_; }
    // Hands it the concat list and waits for the joined movie; killed after `timeoutSeconds`.
    QCoro::Task<ProgramRun> run(QString list, int timeoutSeconds);

private:
    std::unique_ptr<QProcess> process_;
    std::int64_t primingMicros_ = 0;
};

}  // namespace host
