/*
 * Runs whisper-cli as a child process and turns the JSON file it writes into caption segments.
 * transcribe() finds the program, starts it with the arguments of buildWhisperArgs(), waits for
 * its exit and passes the file's bytes to readWhisperTranscript(). The output base given to the
 * program and the path read afterwards must agree, as the two sides meet only through that file.
 * Cancelling kills the child, and the coroutine then ends with the cancel exception instead of the
 * exit status. Segment times are in microseconds, and shiftCaptionSegments() moves them by an
 * offset.
 */
#include "quorvane_engine/captions/caption_transcriber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <memory>

#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/captions/whisper_resolver.h"
#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/json_util.h"

namespace quorvane {

namespace {

// sigabbrev_np gives the name without its prefix, so 11 becomes "SEGV" and then "SIGSEGV". It
// returns null for a number it does not know, which is then shown as a plain number.
QString signalName(int signal) {
    const char* abbrev = ::sigabbrev_np(signal);
    return abbrev != nullptr ? QStringLiteral("SIG") + QString::fromLatin1(abbrev) : QStringLiteral("signal %1").arg(signal);
}

// Keeps the end of the output, not its start. Trimming comes first so that trailing line breaks do
// not use up the limit.
QString shownError(const QString& errorText) {
    return errorText.trimmed().right(CaptionTranscriber::kShownErrorChars);
}

}  // namespace

// -of takes a path without extension: with -oj whisper-cli adds ".json" itself, and transcribe()
// relies on that when it opens the result.
QStringList buildWhisperArgs(const QString& modelPath, const QString& wavPath, const QString& outputBase) {
    return {QStringLiteral("-m"), modelPath,  QStringLiteral("-f"),  wavPath,    QStringLiteral("-l"),
            QStringLiteral("auto"), QStringLiteral("-oj"), QStringLiteral("-of"), outputBase,
            QStringLiteral("--no-prints")};
}

std::optional<std::vector<CaptionSegment>> readWhisperTranscript(const QByteArray& utf8) {
    // whisper-cli may cut a character in two at a token boundary and still exit 0: bad
    // sequences become U+FFFD, as the JSON parser accepts only valid UTF-8.
    const std::string text = QString::fromUtf8(utf8).toStdString();
    // With exceptions switched off, a syntax error gives a discarded value, which the next test
    // turns into nullopt.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    const Json* list = json::field(document, "transcription");
    if (list == nullptr || !list->is_array()) {
        return std::nullopt;
    }
    std::vector<CaptionSegment> segments;
    // The index counts skipped entries too: if entry 1 of three is blank, the ids are seg_0 and
    // seg_2.
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Json& entry = (*list)[i];
        const Json* offsets = json::field(entry, "offsets");
        if (offsets == nullptr || !offsets->is_object()) {
            continue;
        }
        const auto from = json::asTruncatedInt(json::field(*offsets, "from"));
        const auto to = json::asTruncatedInt(json::field(*offsets, "to"));
        const Json* words = json::field(entry, "text");
        const QString body = words != nullptr && words->is_string() ? QString::fromStdString(words->get<std::string>()).trimmed()
                                                                    : QString();
        if (!from || !to || body.isEmpty()) {
            continue;
        }
        // Offsets arrive in milliseconds and segments hold microseconds: 1500 becomes 1500000.
        segments.emplace_back("seg_" + std::to_string(i), *from * 1000, *to * 1000, body.toStdString());
    }
    return segments;
}

std::vector<CaptionSegment> parseWhisperJson(const QString& text) {
    return readWhisperTranscript(text.toUtf8()).value_or(std::vector<CaptionSegment>{});
}

std::vector<CaptionSegment> shiftCaptionSegments(std::vector<CaptionSegment> segments, std::int64_t offsetMicros) {
    if (offsetMicros == 0) {
        return segments;
    }
    for (CaptionSegment& s : segments) {
        // Builds a new segment from the old one, so the id and text stay while both ends move by
        // the same amount and the duration is kept.
        s = CaptionSegment(s.id(), s.startMicros() + offsetMicros, s.endMicros() + offsetMicros, s.text());
    }
    return segments;
}

QCoro::Task<std::vector<CaptionSegment>> CaptionTranscriber::transcribe(QString wavPath, std::optional<CancelToken> token,
                                                                        QString modelPath) const {
    const auto cancelled = [&token] { return token && token->isCancelled(); };
    if (cancelled()) {
        throw CaptionCancelledException();
    }
    const QString outputBase = QFileInfo(wavPath).dir().filePath(QLatin1String(kTranscriptBase));
    QString program;
    try {
        program = Whisper::resolve();
    } catch (const WhisperNotFoundException& notFound) {
        AppLogger::ffmpeg().warning(QString::fromUtf8(notFound.what()));
        throw CaptionJobException(QStringLiteral(
            "whisper-cli not found. Run scripts/setup --with-whisper or put whisper-cli on the search path."));
    }
    auto child = std::make_shared<ChildProcess>(QStringLiteral("whisper-cli"), program,
                                                buildWhisperArgs(modelPath, wavPath, outputBase));
    if (token) {
        // The callback holds only a weak pointer, so a token that outlives this call does not keep
        // the process object alive; a late cancel then does nothing.
        token->onCancelled([weak = std::weak_ptr<ChildProcess>(child)] {
            if (const auto alive = weak.lock()) {
                alive->kill();
            }
        });
    }
    co_await child->start();
    const ChildExit exit = co_await child->waitForExit();
    // Tested before the exit status, because a child killed by the cancel would otherwise be
    // reported as a crash.
    if (cancelled()) {
        throw CaptionCancelledException();
    }
    const QString errorText = child->errorText();
    if (!exit.success()) {
        AppLogger::ffmpeg().warning(QStringLiteral("whisper-cli exited %1").arg(exit.code), errorText);
        if (exit.signalled) {
            // A signalled exit carries 128 plus the signal number: 139 - 128 = 11, shown as
            // SIGSEGV.
            throw CaptionJobException(
                QStringLiteral("whisper-cli crashed (%1): %2").arg(signalName(exit.code - 128), shownError(errorText)));
        }
        throw CaptionJobException(QStringLiteral("whisper-cli exited %1: %2").arg(exit.code).arg(shownError(errorText)));
    }
    const QString transcriptPath = outputBase + QStringLiteral(".json");
    QFile transcript(transcriptPath);
    if (!QFileInfo(transcriptPath).isFile() || !transcript.open(QIODevice::ReadOnly)) {
        throw CaptionJobException(QStringLiteral("whisper-cli produced no JSON at ") + transcriptPath);
    }
    auto segments = readWhisperTranscript(transcript.readAll());
    // Only an unreadable document fails here. A valid transcript with no usable entries gives an
    // empty list and counts as success.
    if (!segments) {
        throw CaptionJobException(QStringLiteral("whisper-cli wrote an unreadable transcript at ") + transcriptPath);
    }
    co_return std::move(*segments);
}

}  // namespace quorvane
