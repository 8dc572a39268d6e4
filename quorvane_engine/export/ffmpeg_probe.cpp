/*
 * Runs ffprobe on a movie and turns its text into upright picture size, rotation, the time the
 * picture ends, container duration and audio streams. ffmpegProbe() is the cached entry: it keys a
 * run by path, file size, modification time and metadata rate, and callers asking for the same key
 * share one run. A miss goes to ffmpegProbeUncached(), which parses the video fields, derives the
 * values from them and then starts a second ffprobe through probeAudioStreams(). A failed video
 * probe throws to every caller waiting on it, while a failed audio probe only yields an empty
 * list. The cache has no lock, so it has to stay on one thread.
 */
#include "quorvane_engine/export/ffmpeg_probe.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/coroutine_waiters.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/duration.h"
#include "quorvane_engine/utils/hashing.h"

std::size_t std::hash<quorvane::AudioStreamInfo>::operator()(const quorvane::AudioStreamInfo& s) const noexcept {
    return quorvane::hashValues(s.audioIndex(), s.channels(), s.codec(), s.bitrateKbps(), s.startMicros());
}

namespace quorvane {

namespace {

// Beyond this many entries the one at the front is dropped.
constexpr std::size_t kProbeCacheEntries = 32;

// The shared outcome of one probe run that several callers may await.
struct ProbeRun {
    // Set last, once either result or error is filled in. Waiters test it again after each wake,
    // so it must not become true earlier.
    bool done = false;
    std::optional<FfmpegProbeResult> result;
    std::exception_ptr error;
    CoroutineWaiters waiters;
};

// Oldest first. Used from the UI thread only, like every coroutine of the export.
std::vector<std::pair<QString, std::shared_ptr<ProbeRun>>>& probeCache() {
    static std::vector<std::pair<QString, std::shared_ptr<ProbeRun>>> cache;
    return cache;
}

void forget(const QString& key, const std::shared_ptr<ProbeRun>& run) {
    auto& cache = probeCache();
    auto it = std::find_if(cache.begin(), cache.end(), [&](const auto& e) { return e.first == key; });
    // The run is compared as well as the key. When a run fails, one caller may already have
    // forgotten it and a newer run may sit under the same key; a late waiter of the old run must
    // not erase that one.
    if (it != cache.end() && it->second == run) {
        cache.erase(it);
    }
}

QString nullable(const std::optional<QString>& value) { return value ? *value : QStringLiteral("null"); }

QString nullable(const std::optional<int>& value) {
    return value ? QString::number(*value) : QStringLiteral("null");
}

// ffprobe takes the movie as a plain argument without -i, so callers append this after their other
// options.
QStringList probeInput(const QString& path) {
    return {QStringLiteral("-protocol_whitelist"), QStringLiteral("file,pipe"), localFileUrl(path)};
}

// The text form of a JSON value: strings as they are, numbers printed.
std::optional<QString> textForm(const nlohmann::json& entry, const char* key) {
    const auto it = entry.find(key);
    // A missing key and a JSON null are both "no value". Otherwise "128000" and 128000 give the
    // same text, so callers need not care which form ffprobe printed.
    if (it == entry.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>());
    }
    return QString::fromStdString(it->dump());
}

}  // namespace

// Gives a whole frame rate from a fraction or a plain number: "30000/1001" is 29.97 and becomes
// 30, "25" stays 25. Text that is no positive finite rate gives no value, so the caller can turn
// to its next source.
std::optional<int> parseProbeRate(const std::optional<QString>& text) {
    if (!text || text->isEmpty() || *text == QLatin1String("N/A") || *text == QLatin1String("0/0")) {
        return std::nullopt;
    }
    if (text->contains(QLatin1Char('/'))) {
        const QStringList parts = text->split(QLatin1Char('/'));
        if (parts.size() != 2) {
            return std::nullopt;
        }
        bool okNum = false;
        bool okDen = false;
        const double num = parts[0].toDouble(&okNum);
        const double den = parts[1].toDouble(&okDen);
        if (!okNum || !okDen || !(den > 0)) {
            return std::nullopt;
        }
        const double q = num / den;
        if (!(q > 0) || !std::isfinite(q)) {
            return std::nullopt;
        }
        return static_cast<int>(roundHalfAwayFromZero(q));
    }
    bool ok = false;
    const double value = text->toDouble(&ok);
    if (!ok || !(value > 0) || !std::isfinite(value)) {
        return std::nullopt;
    }
    return static_cast<int>(roundHalfAwayFromZero(value));
}

// Rounds to the nearest quarter turn and brings it into 0, 90, 180 or 270. In C++ the remainder
// keeps the sign, hence the added 4: -90 gives -1 quarter, then 3, so 270; 450 gives 5 quarters,
// then 1, so 90. NaN and infinity count as upright.
int FfmpegProbeResult::normalizedRotation(double degrees) {
    if (!std::isfinite(degrees)) {
        return 0;
    }
    const long quarters = std::lround(degrees / 90.0);
    return int(((quarters % 4) + 4) % 4) * 90;
}

ProbedVideoFields parseProbedVideoFields(const QString& output) {
    ProbedVideoFields fields;
    // Keys before any section header are the stream's (the output without wrappers).
    std::map<QString, QString>* section = &fields.stream;
    // Sections nest, so the enclosing ones are kept on a stack. After [STREAM], [SIDE_DATA],
    // rotation=-90 and [/SIDE_DATA], the next key goes to the stream again. The pointers refer to
    // the maps inside fields.
    std::vector<std::map<QString, QString>*> open;
    for (const QString& raw : output.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2);
            if (name.startsWith(QLatin1Char('/'))) {
                // A closing header without an opening one is tolerated, and keys then go to the
                // stream.
                if (!open.empty()) {
                    open.pop_back();
                }
                section = open.empty() ? &fields.stream : open.back();
                continue;
            }
            if (name == QLatin1String("FORMAT")) {
                section = &fields.format;
            } else if (name == QLatin1String("SIDE_DATA")) {
                section = &fields.sideData;
            } else {
                section = &fields.stream;
            }
            open.push_back(section);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no "=" and lines with an empty key. Only the first "=" splits, so a
        // value may contain more of them.
        if (eq < 1) {
            continue;
        }
        // The first value of a key wins: a second stream or side data entry does not replace it.
        section->try_emplace(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return fields;
}

namespace {

// A missing key, text such as "N/A", and NaN or infinity all give no value, which lets callers
// chain fallbacks.
std::optional<double> finiteNumber(const std::map<QString, QString>& values, const char* key) {
    const auto it = values.find(QString::fromLatin1(key));
    if (it == values.end()) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = it->second.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// "HH:MM:SS.fraction", as Matroska's per-stream DURATION tag says it.
std::optional<double> clockSeconds(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3) {
        return std::nullopt;
    }
    bool okH = false;
    bool okM = false;
    bool okS = false;
    const double h = parts[0].toDouble(&okH);
    const double m = parts[1].toDouble(&okM);
    const double sec = parts[2].toDouble(&okS);
    if (!okH || !okM || !okS || h < 0 || m < 0 || sec < 0) {
        return std::nullopt;
    }
    // "00:01:02.500000000" gives 0 + 60 + 2.5 = 62.5 seconds.
    return h * 3600 + m * 60 + sec;
}

}  // namespace

// The result is clockwise. Side data states the turn counterclockwise, so it is negated: -90
// becomes 90. The older rotate tag is already clockwise and is read only when the side data has no
// usable number.
int displayRotationOf(const ProbedVideoFields& fields) {
    if (const std::optional<double> ccw = finiteNumber(fields.sideData, "rotation")) {
        return FfmpegProbeResult::normalizedRotation(-*ccw);
    }
    if (const std::optional<double> cw = finiteNumber(fields.stream, "TAG:rotate")) {
        return FfmpegProbeResult::normalizedRotation(*cw);
    }
    return 0;
}

// Seconds from the movie's start to the end of its picture, which differs from the stream's own
// length when the picture begins late. It tries the stream duration, then Matroska's tag, then the
// container's duration, and has no value if none can be read.
std::optional<double> videoEndOf(const ProbedVideoFields& fields) {
    const double start = finiteNumber(fields.stream, "start_time").value_or(0.0);
    // Without a container start the movie begins at zero, or at the stream's start if that is
    // negative. A stream starting at 0.5 then keeps its half second of delay, while one starting
    // at -0.1 gets no offset.
    const double movieStart = finiteNumber(fields.format, "start_time").value_or(std::min(start, 0.0));
    if (const std::optional<double> length = finiteNumber(fields.stream, "duration"); length && *length > 0) {
        // With a stream start of 0.5, a movie start of 0 and a length of 10 the picture ends at
        // 10.5.
        return std::max(0.0, start - movieStart) + *length;
    }
    // Matroska's tag is where the stream ends, not how long it lasts.
    if (const auto tag = fields.stream.find(QStringLiteral("TAG:DURATION")); tag != fields.stream.end()) {
        if (const std::optional<double> end = clockSeconds(tag->second); end && *end > 0) {
            // The tag already includes the stream's delay, so only the movie's start is taken off:
            // an end of 62.5 with a movie start of 0.5 gives 62. A negative movie start is not
            // added.
            return std::max(0.0, *end - std::max(0.0, movieStart));
        }
    }
    return finiteNumber(fields.format, "duration");
}

// Empty output or JSON without a stream list means no audio. Text that is not JSON and fields of
// the wrong type throw, which probeAudioStreams() catches.
std::vector<AudioStreamInfo> parseAudioStreams(const QString& json) {
    const QString trimmed = json.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const nlohmann::json root = nlohmann::json::parse(trimmed.toStdString());
    // The key must be known to exist before root["streams"] is read, because operator[] on a const
    // JSON object does not insert a missing key and may not be used for one.
    if (!root.is_object() || !root.contains("streams") || !root["streams"].is_array()) {
        return {};
    }
    std::vector<AudioStreamInfo> streams;
    // Counts audio streams from 0 in the order listed. ffprobe's own "index" also counts the video
    // and other streams, so it is not used here.
    int index = 0;
    for (const nlohmann::json& entry : root["streams"]) {
        if (!entry.is_object()) {
            throw std::runtime_error("audio stream entry is not an object");
        }
        // Stays 0 when ffprobe names no channel count; inferAudioRoles() then treats the stream
        // like a mono one.
        int channels = 0;
        if (const auto it = entry.find("channels"); it != entry.end()) {
            if (!it->is_number()) {
                throw std::runtime_error("audio stream channels is not a number");
            }
            channels = static_cast<int>(std::trunc(it->get<double>()));
        }
        QString codec;
        if (const auto it = entry.find("codec_name"); it != entry.end()) {
            if (!it->is_string()) {
                throw std::runtime_error("audio stream codec_name is not text");
            }
            codec = QString::fromStdString(it->get<std::string>());
        }
        // Bits per second become rounded kilobits: 127600 gives 128. Missing, unreadable or
        // non-positive rates stay unset.
        std::optional<int> bitrate;
        if (const auto text = textForm(entry, "bit_rate")) {
            bool ok = false;
            const qlonglong n = text->toLongLong(&ok);
            if (ok && n >= 1) {
                bitrate = static_cast<int>(roundHalfAwayFromZero(double(n) / 1000.0));
            }
        }
        // Microseconds, so 0.021333 s becomes 21333. A missing, unreadable or negative start
        // counts as 0.
        std::int64_t start = 0;
        if (const auto text = textForm(entry, "start_time")) {
            bool ok = false;
            const double s = text->toDouble(&ok);
            if (ok && std::isfinite(s) && s > 0) {
                start = roundHalfAwayFromZero(s * 1e6);
            }
        }
        streams.emplace_back(index++, channels, codec, bitrate, start);
    }
    return streams;
}

// Guesses from channel counts which stream is the microphone (fewer than two) and which is the
// system sound (two or more). A single stream gets one role only, so callers must expect the other
// to be absent.
std::map<AudioRole, int> inferAudioRoles(const std::vector<AudioStreamInfo>& streams) {
    if (streams.empty()) {
        return {};
    }
    if (streams.size() == 1) {
        const AudioStreamInfo& only = streams.front();
        return {{only.channels() < 2 ? AudioRole::microphone : AudioRole::system, only.audioIndex()}};
    }
    const auto mono = std::find_if(streams.begin(), streams.end(), [](const auto& s) { return s.channels() < 2; });
    const auto multi = std::find_if(streams.begin(), streams.end(), [](const auto& s) { return s.channels() > 1; });
    // The first stream of each kind is taken whatever the order: stereo at 0 and mono at 1 gives
    // microphone 1 and system 0.
    if (mono != streams.end() && multi != streams.end()) {
        return {{AudioRole::microphone, mono->audioIndex()}, {AudioRole::system, multi->audioIndex()}};
    }
    // With all streams of one kind the channel counts say nothing, so order decides: the first is
    // the microphone, the second the system sound, and later ones get no role.
    return {{AudioRole::microphone, streams[0].audioIndex()}, {AudioRole::system, streams[1].audioIndex()}};
}

// Does not pass on standard exceptions: a failed start, a non-zero exit or unreadable JSON ends in
// an empty list, so a movie's picture can still be used when its audio cannot be described. An
// empty list therefore does not prove that the movie is silent.
QCoro::Task<std::vector<AudioStreamInfo>> probeAudioStreams(QString path) {
    try {
        QStringList args{QStringLiteral("-v"),
                         QStringLiteral("error"),
                         QStringLiteral("-select_streams"),
                         QStringLiteral("a"),
                         QStringLiteral("-show_entries"),
                         QStringLiteral("stream=index,codec_name,channels,bit_rate,start_time"),
                         QStringLiteral("-of"),
                         QStringLiteral("json")};
        args << probeInput(path);
        const auto run = co_await ChildProcess::run(QStringLiteral("ffprobe"), Ffmpeg::resolveProbe(), args);
        if (!run.exit.success()) {
            co_return std::vector<AudioStreamInfo>{};
        }
        co_return parseAudioStreams(QString::fromUtf8(run.standardOutput));
    } catch (const std::exception& error) {
        AppLogger::ffmpeg().debug(QStringLiteral("ffprobe audio streams unreadable: ") + QString::fromUtf8(error.what()));
    }
    co_return std::vector<AudioStreamInfo>{};
}

QCoro::Task<FfmpegProbeResult> ffmpegProbeUncached(std::optional<int> metadataFps, QString path) {
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-select_streams"),
                     QStringLiteral("v:0"),
                     QStringLiteral("-show_entries"),
                     QStringLiteral("stream=width,height,r_frame_rate,avg_frame_rate,nb_frames,duration,start_time:"
                                    "stream_tags=rotate,DURATION:stream_side_data=rotation:format=start_time,duration"),
                     QStringLiteral("-of"),
                     QStringLiteral("default=nk=0")};
    args << probeInput(path);
    const auto run = co_await ChildProcess::run(QStringLiteral("ffprobe"), Ffmpeg::resolveProbe(), args);
    if (!run.exit.success()) {
        throw ChildProcessException(QStringLiteral("ffprobe"), run.exit.code, run.errorText);
    }
    const QString output = QString::fromUtf8(run.standardOutput).trimmed();
    const ProbedVideoFields fields = parseProbedVideoFields(output);
    auto value = [&fields](const char* key) -> std::optional<QString> {
        const auto it = fields.stream.find(QString::fromLatin1(key));
        return it == fields.stream.end() ? std::nullopt : std::optional<QString>(it->second);
    };
    // A missing field becomes empty text, which toInt() refuses, so missing and unreadable sizes
    // end in the same exception.
    bool okWidth = false;
    bool okHeight = false;
    const int storedWidth = value("width").value_or(QString()).toInt(&okWidth);
    const int storedHeight = value("height").value_or(QString()).toInt(&okHeight);
    if (!okWidth || !okHeight) {
        throw std::runtime_error(
            (QStringLiteral("ffprobe missing width/height for ") + path + QStringLiteral(": ") + output).toStdString());
    }
    const int rotation = displayRotationOf(fields);
    // ffprobe reports the stored size. At 90 or 270 degrees the sides swap, so a stored 1920x1080
    // is reported as 1080x1920; at 180 they stay.
    const bool quarterTurn = rotation % 180 != 0;
    const int width = quarterTurn ? storedHeight : storedWidth;
    const int height = quarterTurn ? storedWidth : storedHeight;
    // The stream's own length, kept apart from the picture's end below: dividing the frame count
    // by an end that includes a late start would give too low a rate.
    std::optional<double> streamDuration;
    if (const auto text = value("duration")) {
        bool ok = false;
        const double d = text->toDouble(&ok);
        if (ok) {
            streamDuration = d;
        }
    }
    const std::optional<double> duration = videoEndOf(fields);
    std::optional<double> containerDuration;
    if (const auto it = fields.format.find(QStringLiteral("duration")); it != fields.format.end()) {
        bool ok = false;
        const double d = it->second.toDouble(&ok);
        if (ok && std::isfinite(d)) {
            containerDuration = d;
        }
    }
    const std::optional<int> avg = parseProbeRate(value("avg_frame_rate"));
    const std::optional<int> r = parseProbeRate(value("r_frame_rate"));
    std::optional<int> derived;
    bool okFrames = false;
    const qlonglong frames = value("nb_frames").value_or(QString()).toLongLong(&okFrames);
    if (okFrames && frames > 0 && streamDuration && *streamDuration > 0) {
        // 300 frames over 10.01 seconds are 29.97 a second, rounded to 30.
        derived = static_cast<int>(roundHalfAwayFromZero(double(frames) / *streamDuration));
    }
    // Picks the rate for the log line: the average rate first, then the one counted from frames,
    // then r_frame_rate, then the caller's metadata, and 30 when none of them is usable.
    int rate = 30;
    if (avg) {
        rate = *avg;
    } else if (derived) {
        rate = *derived;
    } else if (r) {
        rate = *r;
    } else if (metadataFps && *metadataFps >= 1) {
        rate = *metadataFps;
    }
    AppLogger::ffmpeg().debug(QStringLiteral("ffprobe [%1]: avg=%2 derived=%3 r=%4 nb_frames=%5 duration=%6 → using %7 fps, "
                                             "turned %8, picture ends at %9 s")
                                  .arg(path, nullable(avg), nullable(derived), nullable(r), nullable(value("nb_frames")),
                                       nullable(value("duration")))
                                  .arg(rate)
                                  .arg(rotation)
                                  .arg(duration ? QString::number(*duration, 'f', 6) : QStringLiteral("null")));
    std::vector<AudioStreamInfo> audio = co_await probeAudioStreams(path);
    co_return FfmpegProbeResult(width, height, duration, std::move(audio), rotation, containerDuration);
}

QCoro::Task<FfmpegProbeResult> ffmpegProbe(QString path, std::optional<int> metadataFps) {
    struct stat st {};
    // A file that cannot be examined has no size or time to form a key from, so the probe runs
    // uncached and ffprobe reports what is wrong.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        co_return co_await ffmpegProbeUncached(metadataFps, path);
    }
    // Seconds and nanoseconds joined as microseconds: 5 s and 250000000 ns give 5250000. A file
    // changed in place gets a new key through its size or time, and its old entry ages out.
    const std::int64_t mtimeMicros = std::int64_t(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(path)
                            .arg(qint64(st.st_size))
                            .arg(qint64(mtimeMicros))
                            .arg(metadataFps.value_or(0));
    auto& cache = probeCache();
    const auto found = std::find_if(cache.begin(), cache.end(), [&](const auto& e) { return e.first == key; });
    std::shared_ptr<ProbeRun> run;
    if (found != cache.end()) {
        // The run is copied out before erase() invalidates the iterator. Putting it back at the
        // end marks it as recently used, so the front stays the entry unused for longest.
        run = found->second;
        cache.erase(found);
        cache.emplace_back(key, run);
        // A hit may be a run still in progress, started by another caller.
        while (!run->done) {
            co_await run->waiters.wait();
        }
    } else {
        run = std::make_shared<ProbeRun>();
        // Stored before the first suspension, so a second caller arriving during the probe joins
        // this run instead of starting another ffprobe.
        cache.emplace_back(key, run);
        if (cache.size() > kProbeCacheEntries) {
            // This drops only the cache's share. Callers hold the run through their own
            // shared_ptr, so evicting an unfinished one does not disturb them.
            cache.erase(cache.begin());
        }
        try {
            run->result = co_await ffmpegProbeUncached(metadataFps, path);
        } catch (...) {
            // The exception is kept rather than let through here: done must still be set and the
            // waiters woken, or they would stay suspended.
            run->error = std::current_exception();
        }
        run->done = true;
        // Resume the others from the event loop, not from inside this coroutine.
        QTimer::singleShot(0, [run] { run->waiters.wakeAll(); });
    }
    if (run->error) {
        // Failures are not kept, so the next call probes again. Each caller of the failed run gets
        // here and rethrows the same exception.
        forget(key, run);
        std::rethrow_exception(run->error);
    }
    FfmpegProbeResult result = *run->result;  // every caller gets its own copy
    co_return result;
}

// Runs in progress survive the clearing through their callers' shared_ptr and still finish; they
// are just no longer found by new calls.
void clearProbeCacheForTesting() { probeCache().clear(); }
std::size_t probeCacheSizeForTesting() { return probeCache().size(); }

}  // namespace quorvane
