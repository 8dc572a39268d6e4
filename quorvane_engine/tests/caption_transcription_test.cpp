/*
 * Follows captions from a recording to text: finding whisper-cli, choosing and cutting the audio
 * with ffmpeg, running whisper on the WAV file, and turning its JSON into segments. Pure functions
 * are checked with tables of values, while the extractor and transcriber run real child processes
 * through scripts whose behaviour an environment variable selects. Those scripts are installed
 * process-wide by objects such as StandInWhisper and LoggingFfmpeg, which must be alive before the
 * work starts. Cancelling tests wait for a pid file, cancel, and then check that the process is
 * gone.
 */
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTemporaryDir>

#include <qcoro/qcorosignal.h>

#include <csignal>
#include <map>

#include "quorvane_engine/captions/caption_audio_extractor.h"
#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/captions/caption_transcriber.h"
#include "quorvane_engine/captions/whisper_resolver.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/tests/caption_test_support.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::failureMessageOf;
using quorvane::testing::LoggingFfmpeg;
using quorvane::testing::makeRecording;
using quorvane::testing::runTask;
using quorvane::testing::StandInWhisper;

namespace {

// The codec and the 64 are fixed because the tests vary only what decides the choice of stream and
// its offset: index, channel count and start time in microseconds.
AudioStreamInfo stream(int index, int channels, std::int64_t start = 0) {
    return AudioStreamInfo(index, channels, "aac", 64, start);
}

QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

// Completes when a file appears in the folder (written by a child process).
QCoro::Task<void> fileAppears(QString folder, QString name) {
    QFileSystemWatcher watcher({folder});
    // The file is checked before each wait, so one that already exists returns at once. The loop
    // is needed because directoryChanged fires for any entry in the folder, not just the awaited
    // one.
    while (!QFileInfo::exists(QDir(folder).filePath(name))) {
        co_await qCoro(&watcher, &QFileSystemWatcher::directoryChanged);
    }
}

// Signal 0 delivers nothing and only asks whether the pid exists. ESRCH is required because other
// errors, such as EPERM, mean that the process is there. A child that has exited but was not yet
// reaped still counts as existing.
bool processGone(qint64 pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

qint64 pidIn(const QString& folder) {
    QFile file(QDir(folder).filePath("started.pid"));
    file.open(QIODevice::ReadOnly);
    // An unreadable file gives 0, and kill(0, 0) succeeds on the caller's own group, so
    // processGone then reports false and the test fails instead of passing by accident.
    return file.readAll().trimmed().toLongLong();
}

// Cancels the token once the stand-in named by its folder is running, then awaits the work.
template <typename T>
QCoro::Task<void> cancelWhenStarted(QCoro::Task<T> work, QString folder, CancelToken token, std::string* message) {
    QCoro::Task<void> started = fileAppears(folder, "started.pid");  // named: see the g++ 12 note in run_task.h
    co_await std::move(started);
    token.cancel();
    // A failure inside the task is rethrown at this co_await, which is why the cancellation is
    // caught here and not around cancel().
    try {
        co_await std::move(work);
    } catch (const std::exception& e) {
        *message = e.what();
    }
}

}  // namespace

TEST(WhisperResolver, TriesTheBundledProgramThenAbsolutePathFoldersOnly) {
    // Spaces and the trailing slash around "/usr/local/bin/" are stripped, and the relative, empty
    // and "." entries are dropped, so the working folder never supplies a program. Each folder
    // left gives two names, whisper-cli before whisper-cpp.
    const WhisperResolver resolver(QStringLiteral("/opt/q/helpers/whisper-cli"), " /usr/local/bin/ :relative/bin::/usr/bin:.",
                                   [](const QString&) { return false; });
    EXPECT_EQ(resolver.candidates(),
              (QStringList{"/opt/q/helpers/whisper-cli", "/usr/local/bin/whisper-cli", "/usr/local/bin/whisper-cpp",
                           "/usr/bin/whisper-cli", "/usr/bin/whisper-cpp"}));
    // The absolute-path rule holds for the bundled program too.
    EXPECT_EQ(WhisperResolver(QStringLiteral("helpers/whisper-cli"), QString()).candidates(), QStringList{});

    int tests = 0;
    WhisperResolver counting(std::nullopt, "/a:/b", [&tests](const QString& path) {
        ++tests;
        return path == "/b/whisper-cpp";
    });
    EXPECT_EQ(counting.resolve(), "/b/whisper-cpp");
    // Two names in /a and two in /b make four checks, the last of which succeeds.
    EXPECT_EQ(tests, 4);
    EXPECT_EQ(counting.resolve(), "/b/whisper-cpp");
    EXPECT_EQ(tests, 4);  // remembered, nothing tested again

    WhisperResolver none(std::nullopt, "/a", [](const QString&) { return false; });
    try {
        none.resolve();
        // Reached only if resolve returns; without it a missing exception would go unnoticed.
        ADD_FAILURE();
    } catch (const WhisperNotFoundException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "WhisperNotFoundException: whisper-cli binary not found. Searched: /a/whisper-cli, /a/whisper-cpp");
    }

    // The real test: only executable regular files count.
    QTemporaryDir dir;
    writeFile(dir.filePath("whisper-cli"), "#!/bin/sh\n");  // not executable
    // A folder usually carries execute permission as well, so checking permission alone would
    // accept it.
    QDir(dir.path()).mkdir("whisper-cpp");                    // a folder
    WhisperResolver real(std::nullopt, dir.path());
    EXPECT_THROW(real.resolve(), WhisperNotFoundException);
    QFile::setPermissions(dir.filePath("whisper-cli"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The same resolver now succeeds, so a failed search is not remembered the way a successful
    // one is.
    EXPECT_EQ(real.resolve(), dir.filePath("whisper-cli"));
}

TEST(CaptionAudio, ArgumentsFollowTheInferredRolesAndASingleStreamServesEverySource) {
    const QString v = "/r/v.mp4", w = "/tmp/q/caption_audio.wav";
    const QStringList head{"-v", "error", "-y", "-i", v};
    // The output is the same for every source: no video, one channel, 16 kHz, 16-bit PCM.
    const QStringList tail{"-vn", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-f", "wav", w};
    const auto map = [&](const QString& label) { return head + QStringList{"-map", label} + tail; };
    // The first label is the microphone and the second the system audio, whatever their order in
    // the file. The longest duration keeps the mix from stopping when the shorter stream ends.
    const auto mix = [&](const QString& a, const QString& b) {
        return head +
               QStringList{"-filter_complex", QStringLiteral("[%1][%2]amix=inputs=2:duration=longest[aout]").arg(a, b),
                           "-map", "[aout]"} +
               tail;
    };
    using S = CaptionAudioSource;
    struct Case {
        std::vector<AudioStreamInfo> streams;
        S source;
        QStringList expected;
    };
    // With two streams of different channel counts, mono is the microphone and stereo the system
    // audio. With channels 1, 1, 2 the system audio is still the stereo stream at index 2, past
    // the second mono one; with 2, 2 nothing tells them apart, so the second is taken.
    const std::vector<Case> cases{
        {{stream(0, 1)}, S::mic, map("0:a:0")},
        {{stream(0, 1)}, S::system, map("0:a:0")},
        {{stream(0, 2)}, S::mixed, map("0:a:0")},
        {{stream(0, 2)}, S::mic, map("0:a:0")},
        // Mono microphone first.
        {{stream(0, 1), stream(1, 2)}, S::mic, map("0:a:0")},
        {{stream(0, 1), stream(1, 2)}, S::system, map("0:a:1")},
        {{stream(0, 1), stream(1, 2)}, S::mixed, mix("0:a:0", "0:a:1")},
        // Stereo system audio first.
        {{stream(0, 2), stream(1, 1)}, S::mic, map("0:a:1")},
        {{stream(0, 2), stream(1, 1)}, S::system, map("0:a:0")},
        {{stream(0, 2), stream(1, 1)}, S::mixed, mix("0:a:1", "0:a:0")},
        // Alike channels: by order.
        {{stream(0, 1), stream(1, 1), stream(2, 2)}, S::system, map("0:a:2")},
        {{stream(0, 2), stream(1, 2)}, S::system, map("0:a:1")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(buildCaptionAudioArgs(v, c.source, c.streams, w), c.expected)
            << c.streams.size() << " streams, first has " << c.streams[0].channels() << ", " << toString(c.source);
    }
}

TEST(CaptionAudio, OffsetIsWhereTheChosenAudioStarts) {
    using S = CaptionAudioSource;
    // With no streams there is nothing to align, so the offset is zero.
    EXPECT_EQ(captionAudioOffsetMicros(S::mixed, {}), 0);
    for (const S s : {S::mic, S::system, S::mixed}) {
        EXPECT_EQ(captionAudioOffsetMicros(s, {stream(0, 2, 40'000)}), 40'000);
    }
    const std::vector<AudioStreamInfo> micFirst{stream(0, 1, 200'000), stream(1, 2, 100'000)};
    // A mix begins with whichever stream starts first, so it takes the smaller of 200,000 and
    // 100,000.
    EXPECT_EQ(captionAudioOffsetMicros(S::mixed, micFirst), 100'000);
    EXPECT_EQ(captionAudioOffsetMicros(S::mic, micFirst), 200'000);
    EXPECT_EQ(captionAudioOffsetMicros(S::system, micFirst), 100'000);
    // Swapping the streams leaves the answers unchanged, because the offset follows the inferred
    // role and not the index.
    const std::vector<AudioStreamInfo> systemFirst{stream(0, 2, 100'000), stream(1, 1, 200'000)};
    EXPECT_EQ(captionAudioOffsetMicros(S::mic, systemFirst), 200'000);
    EXPECT_EQ(captionAudioOffsetMicros(S::system, systemFirst), 100'000);
}

TEST(WhisperTranscript, SegmentsKeepTheirEntryIndexAndSkipUnusableEntries) {
    // Offsets are in milliseconds, cut to whole ones before scaling: 1200.9 becomes 1200 and then
    // 1,200,000 microseconds. Ids use the position in the array, so entries 0, 2 and 8 survive
    // with gaps between their numbers.
    const auto segments = parseWhisperJson(R"({"transcription":[
        {"offsets":{"from":0,"to":1200},"text":"  One. "},
        {"text":"no offsets"},
        {"offsets":{"from":1200.9,"to":2000},"text":" Two "},
        {"offsets":{"from":"2000","to":3000},"text":"text from"},
        {"offsets":{"from":3000,"to":4000},"text":"   "},
        {"offsets":{"from":4000,"to":5000},"text":7},
        {"offsets":{"from":5000},"text":"no to"},
        "not an object",
        {"offsets":{"from":6000,"to":6500},"text":"Eight"}
    ]})");
    EXPECT_EQ(segments, (std::vector<CaptionSegment>{{"seg_0", 0, 1'200'000, "One."},
                                                     {"seg_2", 1'200'000, 2'000'000, "Two"},
                                                     {"seg_8", 6'000'000, 6'500'000, "Eight"}}));
    // parseWhisperJson gives an empty list for input it can't read, while readWhisperTranscript
    // returns no value. The second is what tells a broken transcript from a silent recording,
    // whose empty array below does have a value.
    for (const char* unreadable : {"", "not json", "[]", R"({"transcription":{}})", R"({"result":{}})"}) {
        EXPECT_TRUE(parseWhisperJson(unreadable).empty()) << unreadable;
        EXPECT_FALSE(readWhisperTranscript(unreadable).has_value()) << unreadable;
    }
    ASSERT_TRUE(readWhisperTranscript(R"({"transcription":[]})").has_value());

    EXPECT_EQ(shiftCaptionSegments(segments, 0), segments);
    // The offset is added to both ends and the id is kept: 1,200,000 + 250,000 = 1,450,000.
    const auto shifted = shiftCaptionSegments(segments, 250'000);
    EXPECT_EQ(shifted[1], CaptionSegment("seg_2", 1'450'000, 2'250'000, "Two"));
}

TEST(CaptionTranscriber, RunsWhisperAndReportsEachWayItCanFail) {
    StandInWhisper whisper;
    QTemporaryDir work;
    const QString wav = writeFile(work.filePath("caption_audio.wav"), "RIFF");
    const QString model = writeFile(work.filePath("ggml-small.bin"), "model");
    const QString transcript = work.filePath("caption_transcript.json");
    const CaptionTranscriber transcriber;

    const auto segments = runTask(transcriber.transcribe(wav, std::nullopt, model));
    // The name after -of has no extension because whisper-cli adds .json itself, which gives the
    // transcript path above, beside the WAV file.
    EXPECT_EQ(whisper.arguments(), (QStringList{"-m", model, "-f", wav, "-l", "auto", "-oj", "-of",
                                                work.filePath("caption_transcript"), "--no-prints"}));
    EXPECT_EQ(segments, (std::vector<CaptionSegment>{{"seg_0", 0, 1'500'000, "Hello there."},
                                                     {"seg_2", 2'000'000, 4'250'000, "This is a caption test."}}));

    whisper.setMode("invalid_utf8");
    // The transcript of the previous run would otherwise still be there and could be read as the
    // result of this one. The no_file case below depends on the same step.
    QFile::remove(transcript);
    const auto mended = runTask(transcriber.transcribe(wav, std::nullopt, model));
    ASSERT_EQ(mended.size(), 1u);
    // Bytes that are not valid UTF-8 become U+FFFD, and the rest of the text is kept.
    EXPECT_EQ(QString::fromStdString(mended[0].text()), QString::fromUtf8("caf\uFFFD au lait \uFFFD"));

    whisper.setMode("empty");
    QFile::remove(transcript);
    // No speech is a successful, empty result and not a failure.
    EXPECT_TRUE(runTask(transcriber.transcribe(wav, std::nullopt, model)).empty());

    const std::string unreadable = "Exception: whisper-cli wrote an unreadable transcript at " + transcript.toStdString();
    const std::vector<std::pair<const char*, std::string>> failures{
        {"not_json", unreadable},
        {"no_transcription", unreadable},
        {"no_file", "Exception: whisper-cli produced no JSON at " + transcript.toStdString()},
        {"segv", "Exception: whisper-cli crashed (SIGSEGV): ggml: illegal memory access"},
    };
    for (const auto& [mode, message] : failures) {
        whisper.setMode(mode);
        QFile::remove(transcript);
        EXPECT_EQ(failureMessageOf(transcriber.transcribe(wav, std::nullopt, model)), message) << mode;
    }

    // A long error output: the message shows its last 2,000 characters.
    whisper.setMode("exit2");
    const std::string exited = failureMessageOf(transcriber.transcribe(wav, std::nullopt, model));
    const std::string shownTail = "whisper_full_with_state: failed to encode";
    // Asking rfind to look only at position 0 makes this a prefix check. The x characters straight
    // after the prefix show that the start of the output was cut away.
    EXPECT_EQ(exited.rfind("Exception: whisper-cli exited 2: xxxx", 0), 0u) << exited;
    EXPECT_EQ(exited.size(), std::string("Exception: whisper-cli exited 2: ").size() + 2000);
    EXPECT_EQ(exited.substr(exited.size() - shownTail.size()), shownTail);

    // A model path naming no file: whisper-cli's own failure.
    whisper.setMode("good");
    EXPECT_EQ(failureMessageOf(transcriber.transcribe(wav, std::nullopt, work.filePath("missing.bin"))),
              "Exception: whisper-cli exited 3: error: failed to initialize whisper context");

    // Cancelled before it starts: nothing runs.
    QFile::remove(whisper.folder() + "/args.txt");
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_EQ(failureMessageOf(transcriber.transcribe(wav, cancelled, model)), "CaptionCancelledException");
    EXPECT_TRUE(whisper.arguments().isEmpty());
}

TEST(CaptionTranscriber, MissingWhisperSaysHowToGetIt) {
    // The resolver is shared by the whole process, so it is put back at the end. The check between
    // uses EXPECT and not ASSERT, because ASSERT would leave the test before the restore.
    const auto previous = Whisper::resolver();
    Whisper::setResolver(std::make_shared<WhisperResolver>(std::nullopt, "/nonexistent-quorvane"));
    EXPECT_EQ(failureMessageOf(CaptionTranscriber().transcribe("/tmp/x/caption_audio.wav", std::nullopt, "/m.bin")),
              "Exception: whisper-cli not found. Run scripts/setup --with-whisper or put whisper-cli on the search "
              "path.");
    Whisper::setResolver(previous);
}

TEST(CaptionTranscriber, CancelKillsTheRunningWhisper) {
    StandInWhisper whisper;
    whisper.setMode("sleep");
    QTemporaryDir work;
    const QString wav = writeFile(work.filePath("caption_audio.wav"), "RIFF");
    const QString model = writeFile(work.filePath("model.bin"), "model");
    CancelToken token;
    std::string message;
    // The same token goes to the work and to the helper, so cancelling one copy must reach the
    // other.
    runTask(cancelWhenStarted(CaptionTranscriber().transcribe(wav, token, model), whisper.folder(), token, &message));
    EXPECT_EQ(message, "CaptionCancelledException");
    // Holds only if the transcriber waits for the killed process before it reports the
    // cancellation.
    EXPECT_TRUE(processGone(pidIn(whisper.folder())));
}

TEST(CaptionAudioExtractor, CutsTheChosenStreamIntoAPrivateWavFile) {
    LoggingFfmpeg ffmpeg;
    QTemporaryDir dir;
    // Declared after the other two so that their folders are made outside it; workFolders then
    // sees only what the extractor creates.
    const quorvane::testing::ScopedTempFolder temp;
    // Stereo system audio first, mono microphone second.
    const QString movie = makeRecording(dir.path(), "two.mp4", 1,
                                        {"sine=frequency=300:duration=1,pan=stereo|c0=c0|c1=c0", "sine=frequency=600:duration=1"});
    const CaptionAudioExtractor extractor;
    const auto wav = runTask(extractor.extract(movie, CaptionAudioSource::mic));
    ASSERT_TRUE(wav.has_value());
    const QFileInfo folder(QFileInfo(*wav).path());
    EXPECT_TRUE(folder.fileName().startsWith("quorvane_caption_")) << folder.fileName().toStdString();
    EXPECT_EQ(folder.path(), temp.path());
    // No group or other read access, since the folder holds sound from the recording.
    EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
    EXPECT_EQ(QFileInfo(*wav).fileName(), "caption_audio.wav");
    const std::vector<AudioStreamInfo> streams = runTask(probeAudioStreams(movie));
    // Only the ffmpeg wrapper writes a log and the ffprobe one does not, so probing again leaves
    // the extraction as the last run.
    EXPECT_EQ(ffmpeg.runs().back(), buildCaptionAudioArgs(movie, CaptionAudioSource::mic, streams, *wav));
    EXPECT_TRUE(ffmpeg.runs().back().contains("0:a:1"));
    // 16 kHz mono 16-bit: about 32,000 bytes for a second, after a 44-byte header.
    QFile file(*wav);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(44);
    EXPECT_TRUE(header.startsWith("RIFF"));
    // 16,000 samples * 2 bytes for one second. The tolerance of 2,000 bytes is a sixteenth of a
    // second.
    EXPECT_NEAR(double(file.size()), 32'000.0 + 44, 2'000.0);
    // After a success the folder belongs to the caller; left in place, it would break the
    // empty-folder checks below.
    QDir(folder.filePath()).removeRecursively();

    // No audio: nothing, and no folder is made.
    const QString mute = makeRecording(dir.path(), "mute.mp4", 1, {});
    EXPECT_FALSE(runTask(extractor.extract(mute, CaptionAudioSource::mixed)).has_value());
    EXPECT_TRUE(temp.workFolders().isEmpty());

    // Too little free space: refused before anything is written.
    const CaptionAudioExtractor cramped([](const QString&) { return std::int64_t(1024); });
    EXPECT_EQ(failureMessageOf(cramped.extract(movie, CaptionAudioSource::mic)),
              "Exception: Not enough free space in the temporary folder to transcribe this recording.");

    EXPECT_TRUE(temp.workFolders().isEmpty());

    // A failing ffmpeg: nothing, and its folder is gone.
    qputenv("QUORVANE_FFMPEG_MODE", "fail");
    // A failed ffmpeg gives no value and not an exception, the same answer as for a recording
    // without audio.
    EXPECT_FALSE(runTask(extractor.extract(movie, CaptionAudioSource::system)).has_value());
    EXPECT_TRUE(temp.workFolders().isEmpty());

    // Cancelled while ffmpeg runs: it is killed and the folder goes.
    qputenv("QUORVANE_FFMPEG_MODE", "sleep");
    CancelToken token;
    std::string message;
    // The wrapper writes its pid to a temporary name and renames it, so the number is complete
    // once started.pid appears. It then replaces itself with sleep under the same pid, which is
    // the process that must be gone.
    runTask(cancelWhenStarted(extractor.extract(movie, CaptionAudioSource::mixed, token), ffmpeg.folder(), token, &message));
    // Unlike an ffmpeg failure, a cancellation is thrown, so callers can tell the two apart.
    EXPECT_EQ(message, "CaptionCancelledException");
    EXPECT_TRUE(processGone(pidIn(ffmpeg.folder())));
    EXPECT_TRUE(temp.workFolders().isEmpty());
}
