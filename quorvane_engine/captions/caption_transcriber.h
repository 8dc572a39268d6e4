#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/models/caption_segment.h"

namespace quorvane {

// Runs whisper-cli on a caption WAV file and reads its JSON transcript into segments. The
// transcript lands beside the WAV file, in the job's work folder.
class CaptionTranscriber {
public:
    static constexpr const char* kTranscriptBase = "caption_transcript";
    // How much of whisper-cli's error output a message shows (all of it is logged).
    static constexpr qsizetype kShownErrorChars = 2000;

    // Throws CaptionCancelledException, and CaptionJobException when whisper-cli is missing,
    // fails, crashes or writes no readable transcript.
    QCoro::Task<std::vector<CaptionSegment>> transcribe(QString wavPath, std::optional<CancelToken> token,
                                                        QString modelPath) const;
};

QStringList buildWhisperArgs(const QString& modelPath, const QString& wavPath, const QString& outputBase);

// The segments of a transcript; none when it is not JSON or has no "transcription" list.
// Entries without numeric offsets or with blank text are skipped; ids keep each entry's
// index ("seg_<i>").
std::optional<std::vector<CaptionSegment>> readWhisperTranscript(const QByteArray& utf8);
// The same, an empty list for an unreadable transcript.
std::vector<CaptionSegment> parseWhisperJson(const QString& text);

// The segments moved by the offset; the same list for 0.
std::vector<CaptionSegment> shiftCaptionSegments(std::vector<CaptionSegment> segments, std::int64_t offsetMicros);

}  // namespace quorvane
