/*
 * Checks how movies are probed with ffprobe: turning its text into rates, audio streams, rotation
 * and lengths, choosing the microphone and system tracks, and caching results per file version.
 * The parsing tests use fixed strings, others probe short clips made with ffmpeg, and the cache
 * tests put a logging script in ffprobe's place and count its runs. A successful uncached probe
 * takes two runs, one for the picture and one for the sound, so the counts rise in twos. The cache
 * outlives a single test, so the tests that probe clear it before and after.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::makeTestClip;
using quorvane::testing::runFfmpeg;
using quorvane::testing::runTask;
using quorvane::testing::ScopedResolver;
using quorvane::testing::writeScript;

namespace {

// Fixes everything but the position and the channel count, the two values that the role cases
// vary.
AudioStreamInfo stream(int index, int channels) { return AudioStreamInfo(index, channels, "aac", 128, 0); }

// A stand-in ffprobe (beside a stand-in ffmpeg) that logs every run and answers a fixed
// 320x180 picture without audio, or fails when PROBE_FAIL is set.
class StandInProbe {
public:
    StandInProbe()
        : log_(dir_.filePath("runs.log")),
          ffmpeg_(writeScript(dir_.path(), "ffmpeg", "exit 0")),
          scoped_(ScopedResolver::bundled(ffmpeg_)) {
        // The script logs before it looks at PROBE_FAIL, so failed runs are counted too. A query
        // that names v:0 gets the picture fields and any other gets an empty stream list, which
        // together make a silent 320x180 movie of 2 s.
        writeScript(dir_.path(), "ffprobe",
                    QStringLiteral("echo \"$@\" >> '%1'\n"
                                   "if [ -n \"$PROBE_FAIL\" ]; then echo 'No such file' >&2; exit 1; fi\n"
                                   "case \"$*\" in *v:0*) printf 'width=320\\nheight=180\\nduration=2.0\\n' ;; "
                                   "*) echo '{\"streams\":[]}' ;; esac")
                        .arg(log_));
        clearProbeCacheForTesting();
    }
    // Answers from the script must not reach a later test that probes real files.
    ~StandInProbe() { clearProbeCacheForTesting(); }
    // Each run adds one line to the log, so newlines are counted. Before the first run there is no
    // log, and the count is 0.
    int runs() const {
        QFile file(log_);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }
    // The script never opens this file. It exists so that the cache has a real modification time
    // to look at, which a test can then change.
    QString file(const QString& name) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("movie");
        return path;
    }

private:
    // The order of these members matters. The script is written into the directory and the
    // resolver needs the script's path; on destruction the resolver goes first, while the
    // directory still exists.
    QTemporaryDir dir_;
    QString log_;
    QString ffmpeg_;
    ScopedResolver scoped_;
};

// A QCoro task runs at once up to its first suspension, so both probes are under way before either
// is awaited. Awaiting the first before making the second would only test a cache hit. The path is
// taken by value so that it lives in the coroutine's own frame.
QCoro::Task<std::pair<FfmpegProbeResult, FfmpegProbeResult>> probeTwiceAtOnce(QString path) {
    auto first = ffmpegProbe(path);
    auto second = ffmpegProbe(path);
    FfmpegProbeResult a = co_await std::move(first);
    FfmpegProbeResult b = co_await std::move(second);
    co_return std::pair{a, b};
}

}  // namespace

TEST(FfmpegProbe, RateTable) {
    // Rates are rounded to the nearest whole number: 30000/1001 is about 29.97 and gives 30, and
    // 29.5 also gives 30. Zero, negative and malformed rates give no value instead of 0, as does a
    // zero denominator.
    const std::vector<std::pair<std::optional<QString>, std::optional<int>>> cases{
        {"30000/1001", 30}, {"60/1", 60},     {"60", 60},           {"29.5", 30},       {"0/0", std::nullopt},
        {"N/A", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}, {"30/0", std::nullopt},
        {"1/2/3", std::nullopt}, {"-30/1", std::nullopt}, {"abc", std::nullopt}, {"0", std::nullopt},
    };
    for (const auto& [text, rate] : cases) {
        EXPECT_EQ(parseProbeRate(text), rate) << text.value_or("<none>").toStdString();
    }
}

TEST(FfmpegProbe, ParsesAudioStreams) {
    const auto streams = parseAudioStreams(R"({"streams":[
        {"index":1,"codec_name":"aac","channels":1,"bit_rate":"127999","start_time":"0.021333"},
        {"index":2,"codec_name":"opus","channels":2,"start_time":"0.000000"},
        {"index":3,"bit_rate":"N/A","start_time":"N/A"},
        {"index":4,"codec_name":"pcm","channels":2.7,"bit_rate":"400","start_time":"-1.5"}]})");
    ASSERT_EQ(streams.size(), 4u);
    // The first number is the position among the audio streams, counted from 0, not ffprobe's
    // index, which starts at 1 here. Bits per second are rounded to kbit/s, 127999 to 128, and the
    // start is kept in microseconds, 0.021333 s as 21333.
    EXPECT_EQ(streams[0], AudioStreamInfo(0, 1, "aac", 128, 21333));
    EXPECT_EQ(streams[1], AudioStreamInfo(1, 2, "opus", std::nullopt, 0));
    // A missing codec or channel count becomes empty text or 0, an unknown bit rate stays without
    // a value, and an unknown start counts as 0.
    EXPECT_EQ(streams[2], AudioStreamInfo(2, 0, "", std::nullopt, 0));
    // A channel count of 2.7 is cut down to 2, and the negative start of -1.5 s is raised to 0.
    EXPECT_EQ(streams[3], AudioStreamInfo(3, 2, "pcm", 0, 0));  // 400 b/s rounds to 0 kbit/s
    EXPECT_EQ(std::hash<AudioStreamInfo>{}(streams[0]), std::hash<AudioStreamInfo>{}(AudioStreamInfo(0, 1, "aac", 128, 21333)));

    // Blank output, an object without streams and a top-level array all mean that there is no
    // audio.
    EXPECT_TRUE(parseAudioStreams("  ").empty());
    EXPECT_TRUE(parseAudioStreams(R"({"programs":[]})").empty());
    EXPECT_TRUE(parseAudioStreams("[1,2]").empty());
    // A malformed entry is not skipped: a wrong type inside a stream fails the whole parse, just
    // as broken JSON does.
    EXPECT_ANY_THROW(parseAudioStreams(R"({"streams":[3]})"));
    EXPECT_ANY_THROW(parseAudioStreams(R"({"streams":[{"channels":"two"}]})"));
    EXPECT_ANY_THROW(parseAudioStreams(R"({"streams":[{"codec_name":7}]})"));
    EXPECT_ANY_THROW(parseAudioStreams("{not json"));
}

TEST(FfmpegProbe, InfersRoles) {
    using Roles = std::map<AudioRole, int>;
    // The first mono track is the microphone and the first of the others is system sound, so 6, 2
    // and 1 channels give microphone 2 and system 0. Where the channel counts do not tell two
    // tracks apart, the first is the microphone. A single stereo track is system sound, with no
    // microphone.
    const std::vector<std::pair<std::vector<AudioStreamInfo>, Roles>> cases{
        {{}, {}},
        {{stream(0, 1)}, {{AudioRole::microphone, 0}}},
        {{stream(0, 2)}, {{AudioRole::system, 0}}},
        {{stream(0, 1), stream(1, 2)}, {{AudioRole::microphone, 0}, {AudioRole::system, 1}}},
        {{stream(0, 2), stream(1, 1)}, {{AudioRole::microphone, 1}, {AudioRole::system, 0}}},
        {{stream(0, 2), stream(1, 2)}, {{AudioRole::microphone, 0}, {AudioRole::system, 1}}},
        {{stream(0, 1), stream(1, 1)}, {{AudioRole::microphone, 0}, {AudioRole::system, 1}}},
        {{stream(0, 6), stream(1, 2), stream(2, 1)}, {{AudioRole::microphone, 2}, {AudioRole::system, 0}}},
    };
    for (const auto& [streams, roles] : cases) {
        EXPECT_EQ(inferAudioRoles(streams), roles) << streams.size();
    }
}

TEST(FfmpegProbe, ProbesARecordingWithMicrophoneAndSystemAudio) {
    clearProbeCacheForTesting();
    QTemporaryDir dir;
    // Stereo system audio first, then the mono microphone.
    const QString clip = makeTestClip(
        dir.path(), "rec.mp4", 320, 180, 2,
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i", "sine=frequency=880:duration=2",
         "-filter_complex", "[1:a][1:a]amerge=inputs=2[st]", "-map", "0:v", "-map", "[st]", "-map", "2:a",
         "-c:a", "aac", "-b:a", "96k"});
    // In the arguments above, input 0 is the picture, which is why the tones are inputs 1 and 2.
    // The first tone is merged with itself to make the stereo track.
    const FfmpegProbeResult result = runTask(ffmpegProbe(clip, 30));
    EXPECT_EQ(result.width(), 320);
    EXPECT_EQ(result.height(), 180);
    ASSERT_TRUE(result.duration().has_value());
    EXPECT_NEAR(*result.duration(), 2.0, 0.05);
    ASSERT_EQ(result.audioStreams().size(), 2u);
    // Streams keep the order of the file, so the microphone at position 1 is found by its channel
    // count and not by coming first.
    EXPECT_EQ(result.audioStreams()[0].channels(), 2);
    EXPECT_EQ(result.audioStreams()[1].channels(), 1);
    EXPECT_EQ(result.audioStreams()[1].codec(), "aac");
    EXPECT_EQ(inferAudioRoles(result.audioStreams()),
              (std::map<AudioRole, int>{{AudioRole::microphone, 1}, {AudioRole::system, 0}}));
    clearProbeCacheForTesting();
}

// The displayed size, the turn, and the length of what can be shown, from real movies.
TEST(FfmpegProbe, UprightSizeTurnAndPictureLength) {
    clearProbeCacheForTesting();
    QTemporaryDir dir;
    const QString stored = makeTestClip(dir.path(), "stored.mp4", 160, 96, 1);
    const QString longSound = makeTestClip(dir.path(), "long_sound.mp4", 160, 96, 1,
                                           {"-f", "lavfi", "-i", "sine=duration=2.5", "-c:a", "aac"});
    const QString shortSound = makeTestClip(dir.path(), "short_sound.mp4", 160, 96, 2,
                                            {"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac"});
    const QString matroska = dir.filePath("stored.mkv");
    // Copies the streams without encoding them again, so only the container differs from the clip
    // with the long sound.
    runFfmpeg({"-i", longSound, "-c", "copy", matroska});
    // The duration is that of the picture and the container value that of the whole file. One
    // second of picture with 2.5 s of sound gives 1.0 and 2.5, so sound that runs on after the
    // last frame does not lengthen the picture.
    struct Case {
        QString path;
        int width, height, rotation;
        double duration;
        std::optional<double> container;
    };
    std::vector<Case> cases{
        {stored, 160, 96, 0, 1.0, 1.0},
        {longSound, 160, 96, 0, 1.0, 2.5},
        {shortSound, 160, 96, 0, 2.0, 2.0},
        // Matroska states a stream's length only in a tag.
        {matroska, 160, 96, 0, 1.0, 2.5},
    };
    for (int degrees : {90, 180, 270}) {
        const QString turned = dir.filePath(QStringLiteral("turned_%1.mp4").arg(degrees));
        // Only metadata is written and the pixels are copied as they are. The stored size
        // therefore stays 160x96, while a quarter turn swaps the displayed size to 96x160. A value
        // of 90 is expected back as (360 - 90) % 360 = 270.
        runFfmpeg({"-i", stored, "-c", "copy", "-metadata:s:v:0", QStringLiteral("rotate=%1").arg(degrees), turned});
        const bool quarter = degrees != 180;
        // ffmpeg's command line takes "rotate" counter-clockwise; the probe says clockwise.
        cases.push_back({turned, quarter ? 96 : 160, quarter ? 160 : 96, (360 - degrees) % 360, 1.0, 1.0});
    }
    for (const Case& c : cases) {
        const FfmpegProbeResult r = runTask(ffmpegProbe(c.path));
        const std::string name = QFileInfo(c.path).fileName().toStdString();
        EXPECT_EQ(r.width(), c.width) << name;
        EXPECT_EQ(r.height(), c.height) << name;
        EXPECT_EQ(r.rotation(), c.rotation) << name;
        EXPECT_EQ(r.storedWidth(), 160) << name;
        EXPECT_EQ(r.storedHeight(), 96) << name;
        // Stops the test here when there is no value, because the next check dereferences it.
        ASSERT_TRUE(r.duration()) << name;
        EXPECT_NEAR(*r.duration(), c.duration, 0.04) << name;
        ASSERT_TRUE(r.containerDuration()) << name;
        EXPECT_NEAR(*r.containerDuration(), *c.container, 0.04) << name;
    }
    // ffmpeg's own turning agrees with the probe's: its upright picture has the probe's size.
    for (const Case& c : cases) {
        const QString png = dir.filePath(QFileInfo(c.path).completeBaseName() + ".png");
        runFfmpeg({"-i", c.path, "-frames:v", "1", png});
        EXPECT_EQ(QImage(png).size(), QSize(c.width, c.height)) << png.toStdString();
    }
    clearProbeCacheForTesting();
}

TEST(FfmpegProbe, ReadsTurnsAndPictureEndsFromItsFields) {
    struct Case {
        const char* name;
        const char* output;
        int rotation;
        std::optional<double> end;
    };
    // The side data's angle has its sign turned round and is brought into the range from 0 to 359:
    // -90 gives 90, 90 gives 270 and -180 gives 180. The older rotate tag is taken as it stands.
    // An angle of -89.5 goes to the nearest quarter turn, 90.
    const std::vector<Case> cases{
        {"no sections", "width=320\nheight=180\nduration=2.0", 0, 2.0},
        {"matrix a quarter counter-clockwise",
         "[STREAM]\nwidth=1280\nheight=720\nstart_time=0.000000\nduration=3.0\n[SIDE_DATA]\nrotation=-90\n"
         "[/SIDE_DATA]\n[/STREAM]\n[FORMAT]\nstart_time=0.000000\nduration=4.5\n[/FORMAT]",
         90, 3.0},
        {"matrix a quarter clockwise", "[STREAM]\n[SIDE_DATA]\nrotation=90\n[/SIDE_DATA]\n[/STREAM]", 270, std::nullopt},
        {"matrix upside down", "[STREAM]\n[SIDE_DATA]\nrotation=-180\n[/SIDE_DATA]\n[/STREAM]", 180, std::nullopt},
        {"legacy tag", "[STREAM]\nTAG:rotate=90\n[/STREAM]", 90, std::nullopt},
        {"odd angle to the nearest quarter", "[STREAM]\n[SIDE_DATA]\nrotation=-89.5\n[/SIDE_DATA]\n[/STREAM]", 90,
         std::nullopt},
        // The picture starts 0.5 s after the movie and lasts 2 s.
        {"late picture",
         "[STREAM]\nstart_time=1.500000\nduration=2.000000\n[/STREAM]\n[FORMAT]\nstart_time=1.000000\n"
         "duration=3.0\n[/FORMAT]",
         0, 2.5},
        {"length in a tag", "[STREAM]\nduration=N/A\nTAG:DURATION=00:01:02.500000000\n[/STREAM]", 0, 62.5},
        {"no stream length", "[STREAM]\nduration=N/A\n[/STREAM]\n[FORMAT]\nduration=7.25\n[/FORMAT]", 0, 7.25},
        {"nothing", "", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        // The end of the picture is its length plus its start relative to the movie's: 1.5 - 1.0 +
        // 2.0 = 2.5. A stream length wins over the container's, 3.0 over 4.5. Without one the
        // DURATION tag is read, 00:01:02.5 being 62.5 s, and after that the container's length.
        const ProbedVideoFields fields = parseProbedVideoFields(QString::fromUtf8(c.output));
        EXPECT_EQ(displayRotationOf(fields), c.rotation) << c.name;
        EXPECT_EQ(videoEndOf(fields), c.end) << c.name;
    }
}

TEST(FfmpegProbe, BadInputGetsAClearErrorAndLeavesNothingCached) {
    clearProbeCacheForTesting();
    QTemporaryDir dir;
    const QString text = dir.filePath("notes.mp4");
    QFile file(text);
    file.open(QIODevice::WriteOnly);
    file.write("this is not a movie\n");
    file.close();
    try {
        runTask(ffmpegProbe(text));
        ADD_FAILURE() << "a text file probed";
    } catch (const ChildProcessException& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("ffprobe exited 1: ")) << e.what();
    }
    // A failed probe must leave no entry, so that the next call looks at the file again.
    EXPECT_EQ(probeCacheSizeForTesting(), 0u);

    const QString audio = dir.filePath("voice.m4a");
    runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", audio});
    // ffprobe itself succeeds on this file but reports no picture size, so the error comes from
    // the probe's own check and names the file.
    try {
        runTask(ffmpegProbe(audio));
        ADD_FAILURE() << "an audio-only file probed";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("ffprobe missing width/height for " + audio + ": ")) << e.what();
    }
    EXPECT_EQ(probeCacheSizeForTesting(), 0u);

    // Deleted between the probe and the decode.
    const QString clip = makeTestClip(dir.path(), "gone.mp4", 160, 90, 1);
    const FfmpegProbeResult probed = runTask(ffmpegProbe(clip));
    QFile::remove(clip);
    // Neither building the decoder nor asking for its frames is expected to throw. The missing
    // file shows up only when the first frame is requested.
    FfmpegDecoder decoder(clip, probed.width(), probed.height(), 30, probed.width(), probed.height(), Duration(0));
    auto frames = decoder.frames();
    try {
        runTask(frames->next());
        ADD_FAILURE() << "a deleted movie decoded";
    } catch (const ChildProcessException& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("ffmpeg decode exited 1: ")) << e.what();
        EXPECT_TRUE(QString(e.what()).contains("No such file")) << e.what();
    }
    clearProbeCacheForTesting();
}

TEST(FfmpegProbe, CachesOnePairOfRunsPerFileVersion) {
    StandInProbe probe;
    const QString movie = probe.file("a.mp4");
    EXPECT_EQ(runTask(ffmpegProbe(movie)), FfmpegProbeResult(320, 180, 2.0, {}));
    // One run for the picture and one for the sound.
    EXPECT_EQ(probe.runs(), 2);
    runTask(ffmpegProbe(movie));
    // The repeated call is answered from the cache, so the log has not grown.
    EXPECT_EQ(probe.runs(), 2);

    // Touching the file is a new version; a frame-rate hint is part of the key.
    QFile touched(movie);
    // Qt can set the time only on an open file. Five seconds ahead is a clear difference even
    // where a file system stores times coarsely.
    touched.open(QIODevice::ReadWrite);
    touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    touched.close();
    runTask(ffmpegProbe(movie));
    EXPECT_EQ(probe.runs(), 4);
    runTask(ffmpegProbe(movie, 60));
    EXPECT_EQ(probe.runs(), 6);

    // Two callers at once share one run.
    const QString other = probe.file("b.mp4");
    const auto [first, second] = runTask(probeTwiceAtOnce(other));
    EXPECT_EQ(first, second);
    // Two separate probes would have brought the count to 10, so the second caller joined the work
    // already under way.
    EXPECT_EQ(probe.runs(), 8);
}

TEST(FfmpegProbe, EvictsTheLeastRecentlyUsedAndNeverCachesAFailure) {
    StandInProbe probe;
    const QString movie = probe.file("a.mp4");
    // The hint is part of the key, so 32 hints on one file fill 32 entries, with hint 1 as the
    // oldest.
    for (int hint = 1; hint <= 32; ++hint) {
        runTask(ffmpegProbe(movie, hint));
    }
    EXPECT_EQ(probeCacheSizeForTesting(), 32u);
    runTask(ffmpegProbe(movie, 1));  // now the newest
    runTask(ffmpegProbe(movie, 33));  // evicts hint 2
    EXPECT_EQ(probeCacheSizeForTesting(), 32u);
    const int before = probe.runs();
    // Using hint 1 again has to protect it. A cache that dropped entries by the time they were
    // added would have lost hint 1 here instead of hint 2.
    runTask(ffmpegProbe(movie, 1));
    EXPECT_EQ(probe.runs(), before);
    runTask(ffmpegProbe(movie, 2));
    EXPECT_EQ(probe.runs(), before + 2);

    const QString failing = probe.file("c.mp4");
    // The script reads this from the environment it inherits, so the same script can fail now and
    // succeed later.
    qputenv("PROBE_FAIL", "1");
    try {
        runTask(ffmpegProbe(failing));
        ADD_FAILURE() << "expected the probe to fail";
    } catch (const ChildProcessException& e) {
        EXPECT_STREQ(e.what(), "ffprobe exited 1: No such file");
    }
    qunsetenv("PROBE_FAIL");
    // A failing probe logs its runs as well, so counting starts after it. Two more runs then show
    // that the failure was not remembered.
    const int afterFailure = probe.runs();
    EXPECT_EQ(runTask(ffmpegProbe(failing)).width(), 320);
    EXPECT_EQ(probe.runs(), afterFailure + 2);
}
