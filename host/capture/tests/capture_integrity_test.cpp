// What a take keeps: every captured second when the encoder lags, and sound placed by its
// real time against the picture, in each segment and across a pause.
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "capture_harness.h"
#include "host/capture/capture_join.h"
#include "host/capture/capture_process.h"
#include "host/capture/fragment_join.h"
#include "host/capture/picture_pipe.h"
#include "test_support/media_probe.h"
#include "toolkit/method_channel.h"

using namespace capture_testing;
using quorvane::testing::runTask;
using vantlo::RecordingSource;

namespace {

// The stop's answer as the plug-in sends it.
toolkit::EncodableMap stopAnswer(Harness& h) {
    const toolkit::MethodChannel channel("com.quorvane.vantlo/recording", h.app);
    const toolkit::EncodableValue answer = runTask(channel.invokeMethod("stopLiveRecording"));
    EXPECT_NE(answer.map(), nullptr);
    return answer.map() != nullptr ? *answer.map() : toolkit::EncodableMap{};
}

std::int64_t integerOf(const toolkit::EncodableMap& map, const char* key) {
    const toolkit::EncodableValue* v = map.find(toolkit::EncodableValue(key));
    return v != nullptr && v->isNumber() ? static_cast<std::int64_t>(v->numberValue()) : -1;
}

// Packets of one stream and where its last one ends, in seconds.
struct StreamSpan {
    std::int64_t packets = 0;
    double start = 0;
    double end = 0;
};

StreamSpan spanOf(const QString& movie, const QString& stream) {
    StreamSpan s;
    const QByteArray out = output(QStringLiteral("ffprobe"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                   stream, QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time,duration_time"),
                                   QStringLiteral("-of"), QStringLiteral("csv=p=0"), movie});
    bool first = true;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 2 || f[0] == "N/A") {
            continue;
        }
        const double pts = f[0].toDouble();
        const double duration = f[1] == "N/A" ? 0 : f[1].toDouble();
        if (first) {
            s.start = pts;
            first = false;
        }
        s.end = std::max(s.end, pts + duration);
        ++s.packets;
    }
    return s;
}

// A stand-in encoder: the real ffmpeg behind a pipe that passes `bytes` a tenth of a second
// at a time (by default one small frame's, a third of what the capture makes).
QString slowEncoder(const QTemporaryDir& dir, int bytes = 21600) {
    const QString path = dir.filePath(QStringLiteral("slow-encoder"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("#!/bin/sh\n"
                              "{ while :; do\n"
                              "    n=$(dd bs=%1 count=1 iflag=fullblock 2>&1 >&3 | sed -n 's/^\\([0-9]*\\)+\\([0-9]*\\) records in$/\\1\\2/p')\n"
                              "    [ \"$n\" = 00 ] && break\n"
                              "    sleep 0.1\n"
                              "  done; } 3>&1 | exec ffmpeg \"$@\"\n")
                   .arg(bytes)
                   .toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The time of the first audio sample louder than a twentieth of full scale, from a time on.
std::optional<double> firstSound(const QString& movie, double from, int stream = 0) {
    const QByteArray pcm = output(QStringLiteral("ffmpeg"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                                   QStringLiteral("-map"), QStringLiteral("0:a:%1").arg(stream), QStringLiteral("-ac"),
                                   QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("48000"),
                                   QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.constData());
    for (qsizetype i = static_cast<qsizetype>(from * 48000); i < pcm.size() / 2; ++i) {
        if (std::abs(samples[i]) > 1500) {
            return static_cast<double>(i) / 48000.0;
        }
    }
    return std::nullopt;
}

std::optional<double> firstFrameFrom(const Frames& frames, double from, int r, int g, int b) {
    for (std::size_t i = 0; i < frames.images.size() && i < frames.times.size(); ++i) {
        if (frames.times[i] >= from - 1e-6 && near(frames.images[i].pixelColor(1, 1), r, g, b)) {
            return frames.times[i];
        }
    }
    return std::nullopt;
}

bool pactl(const QStringList& arguments) { return run(QStringLiteral("pactl"), arguments).has_value(); }

// A sound server of the test's own playing a muted tone into "tone.monitor", for the cases
// with sound; false when it cannot be had (said; a tone that does not play fails the test).
struct MutedTone {
    std::unique_ptr<PulseServer> pulse;
    std::unique_ptr<capture_testing::TonePlayer> tone;

    bool start() {
        pulse = std::make_unique<PulseServer>();
        if (!pulse->ok()) {
            std::printf("no PulseAudio server could be started: the case with sound is left out\n");
            return false;
        }
        tone = std::make_unique<capture_testing::TonePlayer>(90);
        const bool playing = tone->playingMuted();
        EXPECT_TRUE(playing);
        return playing;
    }
};

// A plan for pictures of ours through FIFO at 30 fps, with the muted tone's monitor as the
// microphone when SOUND.
host::CapturePlugin::SegmentPlan pipePlan(int width, int height, const QString& fifo, bool sound) {
    host::CapturePlugin::SegmentPlan plan;
    plan.width = width;
    plan.height = height;
    plan.fps = 30;
    plan.rawVideo = fifo;
    plan.rawFormat = QStringLiteral("bgr0");
    if (sound) {
        plan.audioSources = {QStringLiteral("tone.monitor")};
    }
    return plan;
}

}  // namespace

// The encoder reads a third of what is captured: the screen is taken less often, not
// queued, and the stop waits for the encoder, so the movie runs as long as the take and
// the answer tells the movie's own length.
TEST(CaptureIntegrityTest, ALaggingEncoderKeepsTheWholeTake) {
    Xvfb xvfb(QStringLiteral("160x90x24"));
    ASSERT_TRUE(xvfb.ok());
    QTemporaryDir dir;
    host::CapturePlugin::Options options;
    options.encoder = slowEncoder(dir);
    Harness h(xvfb.display(), options);
    const QString movie = dir.filePath(QStringLiteral("lagging.mp4"));
    // The movie starts at the first picture, taken during the start.
    QElapsedTimer whole;
    whole.start();
    h.start(settings(RecordingSource::screen), movie);
    QElapsedTimer take;
    take.start();
    // Well behind: the encoder has covered a second of a take three times as long.
    ASSERT_TRUE(waitUntil([&] { return h.plugin->encodedMicros() >= 1'000'000 && take.elapsed() >= 3000; }));
    const double taken = static_cast<double>(take.elapsed()) / 1000;
    const double wholeTake = static_cast<double>(whole.elapsed()) / 1000;
    const toolkit::EncodableMap answer = stopAnswer(h);

    const double fps = 30;
    const Frames frames = decodeFrames(movie, 8, 8);
    ASSERT_FALSE(frames.times.empty());
    const double movieSeconds = frames.times.back() + 1 / fps;
    std::printf("take %.2f s, movie %.2f s, %zu pictures, %lld left out\n", taken, movieSeconds, frames.times.size(),
                static_cast<long long>(integerOf(answer, "droppedFrames")));
    EXPECT_NEAR(static_cast<double>(integerOf(answer, "durationMicros")) / 1e6, movieSeconds, 1e-4);
    // The picture in the pipe and the grabber's few frames at the stop are all that may
    // be missing; the fault this guards against lost two thirds of the take.
    EXPECT_GE(movieSeconds, taken - std::max(0.6, 0.1 * taken));
    EXPECT_LE(movieSeconds, wholeTake + 0.1);
    // Pictures taken late leave the one before showing, and are said to be left out.
    const auto frameSlots = std::llround(movieSeconds * fps);
    EXPECT_EQ(integerOf(answer, "droppedFrames"), frameSlots - static_cast<std::int64_t>(frames.times.size()));
    EXPECT_GT(integerOf(answer, "droppedFrames"), 0);
    for (std::size_t i = 1; i < frames.times.size(); ++i) {
        EXPECT_GE(frames.times[i] - frames.times[i - 1], 1 / fps - 1e-3);
    }
}

// The encoder lags, so pictures wait in the grabber's input queue when a pause and the stop
// come: each keeps every picture taken before it (the screen's last state is in the movie),
// and the grabber stops right after them (the next stretch starts where the pause was asked).
TEST(CaptureIntegrityTest, APauseAndTheStopKeepEveryPictureTakenBeforeThem) {
    Xvfb xvfb(QStringLiteral("160x90x24"));
    ASSERT_TRUE(xvfb.ok());
    XScene scene(xvfb.display());
    ASSERT_TRUE(scene.ok());
    scene.background(0x000000);
    QTemporaryDir dir;
    host::CapturePlugin::Options options;
    options.encoder = slowEncoder(dir);
    Harness h(xvfb.display(), options);
    const QString movie = dir.filePath(QStringLiteral("kept.mp4"));
    h.start(settings(RecordingSource::screen), movie);
    auto wallSeconds = [] {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()) /
               1e6;
    };
    // Paints the screen a while into a stretch, holds it long enough for a few pictures
    // of it to be taken, and tells where in the movie that hold ends (the click).
    auto paintAndHold = [&](unsigned long rgb, const QString& segment, double closed, double* clickAt) {
        QElapsedTimer stretch;
        stretch.start();
        ASSERT_TRUE(waitUntil([&] { return stretch.elapsed() >= 2000; }));
        QFile startFile(segment + QStringLiteral(".start-time"));
        ASSERT_TRUE(startFile.open(QIODevice::ReadOnly));
        const double start = startFile.readAll().trimmed().toDouble();
        scene.background(rgb);
        QElapsedTimer held;
        held.start();
        ASSERT_TRUE(waitUntil([&] { return held.elapsed() >= 700; }));
        *clickAt = wallSeconds() - start + closed;
        // The fault needs pictures waiting: the encoder is well behind the click.
        EXPECT_LT(static_cast<double>(h.plugin->encodedMicros()) / 1e6, *clickAt - 0.3);
    };
    double pausedAt = 0;
    paintAndHold(0xff0000, movie, 0, &pausedAt);
    runTask(h.platform->pauseRecording());
    const double resumedAt = static_cast<double>(h.plugin->encodedMicros()) / 1e6;
    scene.background(0x00ff00);
    runTask(h.platform->resumeRecording());
    double stoppedAt = 0;
    paintAndHold(0x0000ff, movie + QStringLiteral(".seg1.mp4"), resumedAt, &stoppedAt);
    const toolkit::EncodableMap answer = stopAnswer(h);

    const Frames frames = decodeFrames(movie, 8, 8);
    ASSERT_FALSE(frames.images.empty());
    const double frame = 1.0 / 30;
    double lastRed = -1;
    for (std::size_t i = 0; i < frames.images.size() && i < frames.times.size(); ++i) {
        if (near(frames.images[i].pixelColor(1, 1), 255, 0, 0)) {
            lastRed = frames.times[i];
        }
    }
    const auto firstGreen = firstFrameFrom(frames, 0, 0, 255, 0);
    ASSERT_TRUE(firstGreen.has_value());
    const double movieEnd = frames.times.back() + frame;
    std::printf("pause asked at %.3f s: last red picture %.3f s, first green %.3f s; stop asked at %.3f s: movie ends "
                "%.3f s\n",
                pausedAt, lastRed, *firstGreen, stoppedAt, movieEnd);
    // The grabber takes a picture about every tenth of a second (as the encoder reads):
    // the last one before each click is in the movie. The fault lost the half second of
    // pictures its queue held.
    EXPECT_GE(lastRed + frame, pausedAt - 0.25);
    EXPECT_TRUE(near(frames.images.back().pixelColor(1, 1), 0, 0, 255));
    EXPECT_GE(movieEnd, stoppedAt - 0.25);
    // The grabber is stopped as soon as it has passed on the pictures taken before a
    // click: the next stretch (or the movie's end) follows a moment after it.
    EXPECT_LE(*firstGreen, pausedAt + 0.25);
    EXPECT_LE(movieEnd, stoppedAt + 0.25);
    EXPECT_NEAR(static_cast<double>(integerOf(answer, "durationMicros")) / 1e6, movieEnd, 1e-4);
}

// Sound and picture change together before and after a pause; each stream starts at the
// movie's zero and both end within a frame and 20 ms, and the answer's length is the
// joined movie's.
TEST(CaptureIntegrityTest, SoundStaysWithThePictureAcrossAPause) {
    PulseServer pulse;
    if (!pulse.ok()) {
        GTEST_SKIP() << "no PulseAudio server could be started";
    }
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    capture_testing::TonePlayer tone(90);
    ASSERT_TRUE(tone.playingMuted());
    XScene scene(xvfb.display());
    ASSERT_TRUE(scene.ok());
    scene.background(0x000000);

    Harness h(xvfb.display());
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("paused-sound.mp4"));
    auto recording = vantlo::RecordingSettings({.source = RecordingSource::screen,
                                                .frameRate = 30,
                                                .microphone = vantlo::MicrophoneConfig("tone.monitor", "Tone")});
    h.start(recording, movie);
    // Each mark: the sound comes on, then the screen turns a colour, a while into a stretch.
    // The two cannot be made at one instant: the time from the sound's switch (done when
    // pactl returns) to the paint (done when the server has answered) is measured, and
    // the sound is expected that much before the picture. Both instants are also kept on
    // the wall clock, against the start of the stretch's movie, to tell the sound's error
    // from the picture's lateness (a paint shows in the next picture taken, up to a frame on).
    struct Mark {
        double soundAhead = 0;
        double soundAt = 0;    // where the switch falls in the movie, in seconds
        double paintedAt = 0;  // where the paint falls in the movie
        // How long pactl took to confirm the switch: the sound came on somewhere in that
        // time, so a busy machine that holds pactl (or this test) back moves the mark.
        double switchTook = 0;
    };
    auto wallMicros = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    auto mark = [&](unsigned long rgb, const QString& segment, double closed, Mark* m) {
        const std::int64_t from = h.plugin->encodedMicros();
        ASSERT_TRUE(waitUntil([&] { return h.plugin->encodedMicros() > from + 800'000; }));
        QFile startFile(segment + QStringLiteral(".start-time"));
        ASSERT_TRUE(startFile.open(QIODevice::ReadOnly));
        const double start = startFile.readAll().trimmed().toDouble();
        const std::int64_t asked = wallMicros();
        ASSERT_TRUE(pactl({QStringLiteral("set-source-mute"), QStringLiteral("tone.monitor"), QStringLiteral("0")}));
        const std::int64_t unmuted = wallMicros();
        m->switchTook = static_cast<double>(unmuted - asked) / 1e6;
        scene.background(rgb);
        const std::int64_t painted = wallMicros();
        m->soundAhead = static_cast<double>(painted - unmuted) / 1e6;
        m->soundAt = static_cast<double>(unmuted) / 1e6 - start + closed;
        m->paintedAt = static_cast<double>(painted) / 1e6 - start + closed;
        const std::int64_t at = h.plugin->encodedMicros();
        ASSERT_TRUE(waitUntil([&] { return h.plugin->encodedMicros() > at + 1'500'000; }));
    };
    Mark markBefore;
    Mark markAfter;
    mark(0xffffff, movie, 0, &markBefore);
    runTask(h.platform->pauseRecording());
    const double resumedAt = static_cast<double>(h.plugin->encodedMicros()) / 1e6;
    ASSERT_TRUE(pactl({QStringLiteral("set-source-mute"), QStringLiteral("tone.monitor"), QStringLiteral("1")}));
    scene.background(0x000000);
    runTask(h.platform->resumeRecording());
    mark(0x808080, movie + QStringLiteral(".seg1.mp4"), resumedAt, &markAfter);
    const toolkit::EncodableMap answer = stopAnswer(h);

    const StreamSpan video = spanOf(movie, QStringLiteral("v:0"));
    const double frame = 1.0 / 30;
    EXPECT_NEAR(static_cast<double>(integerOf(answer, "durationMicros")) / 1e6, video.end, 1e-4);
    EXPECT_NEAR(video.start, 0, 1e-6);
    for (const char* stream : {"a:0"}) {
        const StreamSpan audio = spanOf(movie, QString::fromLatin1(stream));
        std::printf("video %.3f s, audio %s %.3f s from %.3f s\n", video.end, stream, audio.end, audio.start);
        // The sound's first packet is its encoder's priming (1024 samples), before zero
        // where the movie's edit list skips it: what is heard starts at zero.
        EXPECT_LE(audio.start, 1e-6) << stream;
        EXPECT_GE(audio.start, -1024.0 / 48000 - 1e-6) << stream;
        EXPECT_LE(std::abs(audio.end - video.end), frame + 0.020) << stream;
    }

    const Frames frames = decodeFrames(movie, 8, 8);
    const auto white = firstFrameFrom(frames, 0, 255, 255, 255);
    const auto grey = firstFrameFrom(frames, resumedAt, 128, 128, 128);
    const auto soundBefore = firstSound(movie, 0);
    const auto soundAfter = firstSound(movie, resumedAt);
    ASSERT_TRUE(white && grey && soundBefore && soundAfter);
    // Sound minus picture as if both had changed at one instant.
    const double before = *soundBefore - *white + markBefore.soundAhead;
    const double after = *soundAfter - *grey + markAfter.soundAhead;
    // How long before each mark's picture the previous one was taken: more than a frame
    // means the screen was taken late there (a starved grabber), not stamped wrong.
    auto gapBefore = [&](double t) {
        const auto at = std::find(frames.times.begin(), frames.times.end(), t);
        return at == frames.times.begin() || at == frames.times.end() ? 0.0 : t - *(at - 1);
    };
    std::printf("sound minus picture: %.1f ms before the pause, %.1f ms after (sound switched on %.1f ms and %.1f ms "
                "ahead of the paint; pictures %.1f ms and %.1f ms after the ones before them)\n",
                before * 1000, after * 1000, markBefore.soundAhead * 1000, markAfter.soundAhead * 1000,
                gapBefore(*white) * 1000, gapBefore(*grey) * 1000);
    std::printf("against the wall clock: sound %.1f ms and %.1f ms from its switch (confirmed %.1f ms and %.1f ms after "
                "it was asked), pictures %.1f ms and %.1f ms after their paint\n",
                (*soundBefore - markBefore.soundAt) * 1000, (*soundAfter - markAfter.soundAt) * 1000,
                markBefore.switchTook * 1000, markAfter.switchTook * 1000, (*white - markBefore.paintedAt) * 1000,
                (*grey - markAfter.paintedAt) * 1000);
    RecordProperty("sound_minus_picture_before_pause_ms", static_cast<int>(std::lround(before * 1000)));
    RecordProperty("sound_minus_picture_after_pause_ms", static_cast<int>(std::lround(after * 1000)));
    // 40 ms on a quiet machine; a starved CPU takes the picture up to a few frames late.
    // The fault this guards against put the sound 0.66 s early after a pause.
    EXPECT_LE(std::abs(before), 0.120);
    EXPECT_LE(std::abs(after), 0.120);
}

// A stand-in for the grabber's stream, from lavfi graphs of the picture and the sound with
// wall-clock-like times, through the capture's own
// encoder into `movie`: one segment at 30 fps whose first picture was taken at 1000 s. Without
// `sound` the segment is encoded as a take without a microphone.
void encodeThroughCapture(const QTemporaryDir& dir, const QString& movie, const QString& picture,
                          const QString& soundGraph, bool sound = true) {
    const QString stream = dir.filePath(QStringLiteral("grabbed.nut"));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"),
                    QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                QStringLiteral("lavfi"), QStringLiteral("-i"), picture, QStringLiteral("-f"),
                                QStringLiteral("lavfi"), QStringLiteral("-i"), soundGraph, QStringLiteral("-map"),
                                QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a")}
                        << QStringList{QStringLiteral("-c:v"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                       QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                                       QStringLiteral("-enc_time_base"), QStringLiteral("-1"), QStringLiteral("-fps_mode"),
                                       QStringLiteral("passthrough"), QStringLiteral("-copyts"), QStringLiteral("-y"),
                                       stream})
                    .has_value());
    host::CapturePlugin::SegmentPlan plan;
    plan.fps = 30;
    if (sound) {
        plan.audioSources = {QStringLiteral("microphone")};
    }
    plan.path = movie;
    QProcess encoder;
    encoder.setStandardInputFile(stream);
    encoder.start(QStringLiteral("ffmpeg"), host::CapturePlugin::encoderArguments(plan, QStringLiteral("1000.000000")));
    ASSERT_TRUE(encoder.waitForFinished(60'000));
    ASSERT_EQ(encoder.exitCode(), 0) << encoder.readAllStandardError().toStdString();
}

// One segment as the capture writes it, from a stand-in for the grabber's stream made with
// lavfi, through the capture's own encoder: the screen turns white and a tone starts at the
// same instant, a second in. The stream has wall-clock-like times (the picture from 1000 s,
// the sound from 20 ms before it); the sound's first 20 packets (0.4 s, the first picture
// among them) are stamped `firstPacketsOff` seconds off.
void encodeStandInSegment(const QTemporaryDir& dir, const QString& movie, double seconds, double firstPacketsOff,
                          bool sound = true) {
    encodeThroughCapture(
        dir, movie,
        QStringLiteral("color=c=black:s=32x32:r=30:d=%1,drawbox=c=white:t=fill:enable='gte(t,1)',setpts=PTS+1000/TB")
            .arg(seconds, 0, 'f', 3),
        QStringLiteral("aevalsrc='if(gte(t,1.02),0.5*sin(2*PI*440*t),0)':s=48000:c=stereo:d=%1:n=960,"
                       "asetpts=PTS+999.98/TB+if(lt(N\\,20)\\,%2/TB\\,0)")
            .arg(seconds + 0.02, 0, 'f', 3)
            .arg(firstPacketsOff, 0, 'f', 3),
        sound);
}

// A sound input whose first packets are stamped off (as a sound server's are before its
// latency is known) and right afterwards: the encoder keeps the sound to its settled times,
// not to the first packets'.
TEST(CaptureIntegrityTest, SoundKeepsToItsSettledTimesNotItsFirstPacket) {
    QTemporaryDir dir;
    for (const double firstOff : {-0.050, 0.050, 0.080}) {
        SCOPED_TRACE(firstOff);
        const QString movie = dir.filePath(QStringLiteral("settled.mp4"));
        encodeStandInSegment(dir, movie, 3, firstOff);
        const Frames frames = decodeFrames(movie, 8, 8);
        const auto white = firstFrameFrom(frames, 0, 255, 255, 255);
        const auto sound = firstSound(movie, 0);
        ASSERT_TRUE(white && sound);
        // Kept to the first packets' times, the tone was late by the whole error for good.
        EXPECT_NEAR(*sound - *white, 0, 0.004);
    }
}

// Pictures taken at uneven times (as a busy machine's grabber takes them: late, early, after
// a stall, two within one frame) each go to the frame slot nearest the time they were taken,
// counted from the first; a second picture for a slot already taken is left out rather than
// pushed on, and the sound is placed by its real time against the first picture. The faults
// this guards against: ffmpeg's own variable-rate placement, which puts a picture at the
// slot after the last one at the earliest, kept every picture after such a burst a frame
// late for good; a picture after a stall placed anywhere but at its own time, by which the
// sound, the pointer and the keys are placed, breaks their sync.
TEST(CaptureIntegrityTest, EachPictureGoesToTheSlotNearestTheTimeItWasTaken) {
    struct Picture {
        double takenAt;  // seconds after the first
        int slot;        // where it is expected, in frames of 1/30 s; -1 left out
    };
    const std::vector<Picture> pictures{
        {0.000, 0},  {0.033, 1},   // on time
        {0.070, 2},                 // late by 3 ms
        {0.095, 3},                 // early by 5 ms
        {0.110, -1},                // slot 3 again
        {0.230, 7},                 // after a stall
        {0.260, 8},  {0.300, 9},
        {0.310, -1}, {0.315, -1},   // a burst within slot 9
        {0.340, 10},                // the next one keeps its own slot
    };
    const double toneAt = 0.200;  // a point in time, as the pointer's samples are
    QString times = QStringLiteral("%1").arg(pictures.back().takenAt, 0, 'f', 3);
    for (std::size_t i = pictures.size() - 1; i-- > 0;) {
        times = QStringLiteral("if(eq(N\\,%1)\\,%2\\,%3)").arg(i).arg(pictures[i].takenAt, 0, 'f', 3).arg(times);
    }
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("placed.mp4"));
    // Picture i in grey level 20 + 20 i; the sound from 20 ms before the first picture.
    ASSERT_NO_FATAL_FAILURE(encodeThroughCapture(
        dir, movie,
        QStringLiteral("color=c=black:s=32x32:r=30:d=%1,format=yuv420p,geq=lum='20+20*N':cb=128:cr=128,"
                       "settb=1/1000000,setpts=(1000+%2)/TB")
            .arg((static_cast<double>(pictures.size()) - 0.5) / 30, 0, 'f', 4)
            .arg(times),
        QStringLiteral("aevalsrc='if(gte(t,%1),0.5*sin(2*PI*440*t),0)':s=48000:c=stereo:d=0.6:n=960,asetpts=PTS+999.98/TB")
            .arg(toneAt + 0.02, 0, 'f', 3)));

    const Frames frames = decodeFrames(movie, 4, 4);
    ASSERT_FALSE(frames.times.empty());
    // Counted from the first picture: read as written in fragments, the movie starts at its
    // sound's priming, before it.
    const double zero = frames.times.front();
    std::vector<std::pair<int, int>> placed;  // (slot, picture)
    for (std::size_t i = 0; i < frames.images.size() && i < frames.times.size(); ++i) {
        // Limited-range luma 20 + 20 i reads back as about 5 + 23.3 i.
        const int grey = frames.images[i].pixelColor(2, 2).red();
        placed.emplace_back(static_cast<int>(std::lround((frames.times[i] - zero) * 30)),
                            static_cast<int>(std::lround((grey - 5) / (20 * 255.0 / 219))));
    }
    std::vector<std::pair<int, int>> expected;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].slot >= 0) {
            expected.emplace_back(pictures[i].slot, static_cast<int>(i));
        }
    }
    EXPECT_EQ(placed, expected);
    const auto sound = firstSound(movie, 0);
    ASSERT_TRUE(sound.has_value());
    EXPECT_NEAR(*sound - zero, toneAt, 0.004);
}

// Segments joined as a pause joins them: each stretch keeps its sound with its picture,
// however the sound's packets fall against the picture's end. The fault this guards
// against played every stretch's sound later by the packet running over the previous
// segment's end, one such overlap more at every pause; another moved every picture of a
// stretch after its first by the sound encoder's priming, away from the pointer's times.
TEST(CaptureIntegrityTest, EveryJoinedStretchKeepsItsSoundWithItsPicture) {
    QTemporaryDir dir;
    QString list;
    std::vector<double> starts;
    double at = 0;
    std::int64_t priming = 0;
    // Lengths whose pictures end at different places in the sound's packets.
    const std::vector<double> lengths{2.0, 2.1, 2.2, 1.9};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const QString segment = dir.filePath(QStringLiteral("segment%1.mp4").arg(i));
        encodeStandInSegment(dir, segment, lengths[i], 0);
        const auto probe = run(QStringLiteral("ffprobe"), host::segmentProbeArguments(segment));
        ASSERT_TRUE(probe.has_value());
        const host::SegmentLength length = host::segmentLength(QString::fromUtf8(*probe), 30);
        // The pictures from zero; the sound from its encoder's priming (one packet of 1024
        // samples) before them.
        EXPECT_NEAR(static_cast<double>(length.pictureMicros) / 1e6, lengths[i], 1e-3);
        EXPECT_EQ(length.primingMicros, 1024 * 1'000'000 / 48000);
        EXPECT_GE(length.endMicros, length.pictureMicros);
        EXPECT_LE(length.endMicros, length.pictureMicros + 1024 * 1'000'000 / 48000 + 1);
        EXPECT_EQ(length.joinMicros, length.endMicros + length.primingMicros);
        if (i == 0) {
            priming = length.primingMicros;
        }
        const bool last = i + 1 == lengths.size();
        list += last ? host::concatEntry(segment, length.pictureMicros)
                     : host::concatEntry(segment, length.joinMicros, length.endMicros);
        starts.push_back(at);
        at += static_cast<double>(length.joinMicros) / 1e6;
    }
    const QString listFile = dir.filePath(QStringLiteral("segments.txt"));
    {
        QFile file(listFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list.toUtf8());
    }
    const QString movie = dir.filePath(QStringLiteral("joined.mp4"));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), host::joinArguments(listFile, movie, priming)).has_value());

    const Frames frames = decodeFrames(movie, 8, 8);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        const auto white = firstFrameFrom(frames, starts[i] + 0.5, 255, 255, 255);
        const auto sound = firstSound(movie, starts[i] + 0.5);
        ASSERT_TRUE(white && sound);
        // Each stretch's pictures where its start puts them, as the pointer's times do.
        EXPECT_NEAR(*white, starts[i] + 1.0, 1e-3);
        EXPECT_NEAR(*sound - *white, 0, 0.004);
    }
}

// A take without sound is joined by appending its stretches' fragments: it must play as
// ffmpeg's concat join of the same stretches plays (every picture, at the same times, each
// stretch where its start puts it), be read whole by ffmpeg and by the movie's own index,
// and say its length.
TEST(CaptureIntegrityTest, AppendedStretchesPlayAsTheConcatJoinPlaysThem) {
    QTemporaryDir dir;
    QString list;
    std::vector<host::FragmentedPiece> pieces;
    std::vector<double> starts;
    std::int64_t at = 0;
    std::int64_t pictures = 0;
    // Lengths that end between seconds, and a stretch shorter than its first fragment.
    const std::vector<double> lengths{2.0, 1.3, 0.5, 2.2};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const QString segment = dir.filePath(QStringLiteral("segment%1.mp4").arg(i));
        encodeStandInSegment(dir, segment, lengths[i], 0, false);
        const auto length = host::fragmentedSegmentLength(segment, 30);
        ASSERT_TRUE(length.has_value());
        pictures += length->pictures;
        const bool last = i + 1 == lengths.size();
        list += last ? host::concatEntry(segment, length->pictureMicros)
                     : host::concatEntry(segment, length->joinMicros, length->endMicros);
        pieces.push_back(host::FragmentedPiece{segment, at});
        starts.push_back(static_cast<double>(at) / 1e6);
        at += last ? length->pictureMicros : length->joinMicros;
    }
    const QString listFile = dir.filePath(QStringLiteral("segments.txt"));
    {
        QFile file(listFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list.toUtf8());
    }
    const QString concat = dir.filePath(QStringLiteral("concat.mp4"));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), host::joinArguments(listFile, concat)).has_value());
    const QString appended = dir.filePath(QStringLiteral("appended.mp4"));
    ASSERT_EQ(host::joinFragmentedMovies(pieces, appended).toStdString(), "");

    const auto expected = quorvane::testing::packetTimes(concat);
    const auto got = quorvane::testing::packetTimes(appended);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(static_cast<std::int64_t>(got.size()), pictures);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i], expected[i], 1e-6) << "picture " << i;
    }
    const Frames frames = decodeFrames(appended, 8, 8);
    EXPECT_EQ(static_cast<std::int64_t>(frames.images.size()), pictures);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        if (lengths[i] <= 1.0) {
            continue;  // black all along: it turns white at its first second
        }
        const auto white = firstFrameFrom(frames, starts[i] + 0.5, 255, 255, 255);
        ASSERT_TRUE(white.has_value());
        EXPECT_NEAR(*white, starts[i] + 1.0, 1e-3);
    }
    const auto whole = host::fragmentedSegmentLength(appended, 30);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->pictures, pictures);
    EXPECT_NEAR(static_cast<double>(whole->pictureMicros), static_cast<double>(at), 10);  // in the track's ticks
    const auto p = probe(appended);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(p->duration, static_cast<double>(at) / 1e6, 0.001);
}

// What the append cannot join whole is refused, leaving the stretches as they are, so that
// ffmpeg joins them instead: a stretch cut off in its last fragment, one of another picture
// size, one with sound (its edit list), one written whole, one missing.
TEST(CaptureIntegrityTest, TheAppendRefusesStretchesItCannotJoinWhole) {
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.mp4"));
    encodeStandInSegment(dir, first, 1.5, 0, false);
    QFile in(first);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    in.close();
    const QString cut = dir.filePath(QStringLiteral("cut.mp4"));
    {
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(bytes.lastIndexOf("mdat") + 16));
    }
    const QString wider = dir.filePath(QStringLiteral("wider.mp4"));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"), QStringLiteral("color=c=black:s=48x32:r=30:d=1"), QStringLiteral("-c:v"),
                     QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                     QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-video_track_timescale"),
                     QStringLiteral("30000"), QStringLiteral("-movflags"), QStringLiteral("+frag_keyframe+empty_moov"),
                     QStringLiteral("-y"), wider})
                    .has_value());
    const QString sound = dir.filePath(QStringLiteral("sound.mp4"));
    encodeStandInSegment(dir, sound, 1.5, 0, true);
    const QString remuxed = dir.filePath(QStringLiteral("remuxed.mp4"));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), first,
                                               QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-y"), remuxed})
                    .has_value());
    struct Case {
        const char* what;
        QString second;
    };
    for (const Case& c : {Case{"cut off", cut}, Case{"another size", wider}, Case{"with sound", sound},
                          Case{"written whole", remuxed}, Case{"missing", dir.filePath(QStringLiteral("none.mp4"))}}) {
        SCOPED_TRACE(c.what);
        const qint64 size = QFileInfo(c.second).size();
        const QString joined = dir.filePath(QStringLiteral("joined.mp4"));
        EXPECT_NE(host::joinFragmentedMovies({{first, 0}, {c.second, 1'500'000}}, joined).toStdString(), "");
        EXPECT_EQ(QFileInfo(c.second).size(), size);
        EXPECT_EQ(QFileInfo(first).size(), bytes.size());
    }
}

// The stop and the pause read a segment's lengths from the movie's own index instead of
// ffprobe's listing of every packet: both must place the join alike, for takes with and
// without sound, whatever the length; a movie cut off mid-fragment keeps only what it
// holds whole, and a movie that is not fragmented is left to ffprobe.
TEST(CaptureIntegrityTest, TheMoviesIndexGivesTheLengthsFfprobeGives) {
    QTemporaryDir dir;
    struct Case {
        double seconds;
        bool sound;
    };
    for (const Case c : {Case{2.0, true}, Case{2.1, true}, Case{1.93, true}, Case{0.5, true}, Case{2.2, false}}) {
        SCOPED_TRACE(testing::Message() << c.seconds << (c.sound ? " s with sound" : " s"));
        const QString segment = dir.filePath(QStringLiteral("segment.mp4"));
        encodeStandInSegment(dir, segment, c.seconds, 0, c.sound);
        const auto probe = run(QStringLiteral("ffprobe"), host::segmentProbeArguments(segment));
        ASSERT_TRUE(probe.has_value());
        const host::SegmentLength listed = host::segmentLength(QString::fromUtf8(*probe), 30);
        const auto indexed = host::fragmentedSegmentLength(segment, 30);
        ASSERT_TRUE(indexed.has_value());
        EXPECT_GT(listed.pictures, 0);
        EXPECT_EQ(indexed->pictures, listed.pictures);
        EXPECT_EQ(indexed->pictureMicros, listed.pictureMicros);
        EXPECT_EQ(indexed->primingMicros, listed.primingMicros);
        EXPECT_EQ(indexed->endMicros, listed.endMicros);
        EXPECT_EQ(indexed->joinMicros, listed.joinMicros);
        EXPECT_EQ(listed.primingMicros > 0, c.sound);
    }

    // Cut off inside its last fragment: the fragments before it stand, the rest is not counted.
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    encodeStandInSegment(dir, whole, 2.5, 0);
    const auto full = host::fragmentedSegmentLength(whole, 30);
    ASSERT_TRUE(full.has_value());
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    const QString cut = dir.filePath(QStringLiteral("cut.mp4"));
    {
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        const qsizetype lastFragment = bytes.lastIndexOf("moof") - 4;
        ASSERT_GT(lastFragment, 0);
        const auto* size = reinterpret_cast<const unsigned char*>(bytes.constData()) + lastFragment;
        const qsizetype moofSize = (size[0] << 24) | (size[1] << 16) | (size[2] << 8) | size[3];
        // Into its first picture's data, past the moof and the header of the data box.
        out.write(bytes.left(lastFragment + moofSize + 8 + 1));
    }
    const auto partial = host::fragmentedSegmentLength(cut, 30);
    ASSERT_TRUE(partial.has_value());
    EXPECT_LT(partial->pictures, full->pictures);
    EXPECT_GE(partial->pictures, full->pictures - 30);
    EXPECT_EQ(partial->primingMicros, full->primingMicros);

    // A movie written whole has its index elsewhere: not read as fragments.
    const QString remuxed = dir.filePath(QStringLiteral("remuxed.mp4"));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), whole,
                                               QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-y"), remuxed})
                    .has_value());
    EXPECT_FALSE(host::fragmentedSegmentLength(remuxed, 30).has_value());
    EXPECT_FALSE(host::fragmentedSegmentLength(dir.filePath(QStringLiteral("missing.mp4")), 30).has_value());
}

// Pictures that come through a pipe of ours (the Wayland form) are all in the movie when
// the stop comes while the grabber still queues many of them for a lagging encoder: the
// stop ends the pipe, the grabber reads to its end and ends by itself, with the sound too.
TEST(CaptureIntegrityTest, StopKeepsEveryPictureGivenThroughThePipe) {
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(sound ? "with sound" : "picture only");
        MutedTone tone;
        if (sound && !tone.start()) {
            continue;
        }
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("screen.pipe"));
        ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
        const host::CapturePlugin::SegmentPlan plan = pipePlan(64, 48, fifo, sound);
        const QString movie = dir.filePath(QStringLiteral("pictures.nut"));
        // More pictures than the grabber's queue and the pipes hold, given at once: at the
        // stop most of them still wait behind the encoder.
        constexpr int given = 90;
        std::atomic<int> fd{-1};
        std::atomic<bool> allGiven{false};
        std::thread writer([&] {
            const int out = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
            fd = out;
            const auto writeAll = [out](const char* data, std::size_t size) {
                for (std::size_t done = 0; done < size;) {
                    const ssize_t n = ::write(out, data + done, size - done);
                    if (n <= 0) {
                        return false;
                    }
                    done += static_cast<std::size_t>(n);
                }
                return true;
            };
            const std::string header = host::PicturePipe::streamHeader(QSize(64, 48), plan.rawFormat);
            if (out < 0 || !writeAll(header.data(), header.size())) {
                return;
            }
            // A frame apart, from now on.
            const std::int64_t first = QDateTime::currentMSecsSinceEpoch() * 1000;
            std::vector<char> picture(64 * 48 * 4);
            for (int i = 0; i < given; ++i) {
                std::fill(picture.begin(), picture.end(), static_cast<char>(i * 2 + 40));
                const std::string before = host::PicturePipe::pictureHeader(first + i * 33'333, picture.size());
                if (!writeAll(before.data(), before.size()) || !writeAll(picture.data(), picture.size())) {
                    return;
                }
            }
            allGiven = true;
        });
        host::CaptureProcess process;
        process.setVideoInputCloser([&] {
            writer.join();
            ::close(fd.exchange(-1));
        });
        const auto videoInput = static_cast<int>(plan.audioSources.size());
        process.start(QStringLiteral("ffmpeg"), host::CapturePlugin::grabberArguments(plan), videoInput, 10'000,
                      host::CaptureProcess::Encoder{
                          slowEncoder(dir), [&](const QString&) {
                              return QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                                 QStringLiteral("-progress"), QStringLiteral("pipe:1"),
                                                 QStringLiteral("-f"), QStringLiteral("nut"), QStringLiteral("-i"),
                                                 QStringLiteral("pipe:0"), QStringLiteral("-map"), QStringLiteral("0"),
                                                 QStringLiteral("-c:v"), QStringLiteral("rawvideo"),
                                                 QStringLiteral("-pix_fmt"), QStringLiteral("gray"),
                                                 QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                                                 QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                                                 QStringLiteral("-y"), movie};
                          }});
        ASSERT_TRUE(waitUntil([&] { return allGiven.load() || process.hasFinished(); }));
        ASSERT_FALSE(process.hasFinished()) << process.lastLinesText().toStdString();
        process.requestStop();
        ASSERT_TRUE(waitUntil([&] { return process.hasFinished(); }));
        if (writer.joinable()) {
            writer.join();
        }
        if (fd.load() >= 0) {
            ::close(fd.load());
        }
        // Every picture given, in order, the last one included.
        const QByteArray pixels =
            output(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                                              QStringLiteral("-map"), QStringLiteral("0:v"),
                                              QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-f"),
                                              QStringLiteral("rawvideo"), QStringLiteral("-")});
        const qsizetype pictureBytes = 64 * 48;
        EXPECT_EQ(pixels.size() / pictureBytes, given) << process.lastLinesText().toStdString();
        int previous = -1;
        for (qsizetype at = pictureBytes / 2; at < pixels.size(); at += pictureBytes) {
            const int value = static_cast<unsigned char>(pixels[at]);
            EXPECT_GT(value, previous);
            previous = value;
        }
        // The grabber ended at the pictures' end, not by the stop's interrupt.
        EXPECT_FALSE(process.lastLinesText().contains(QLatin1String("received signal")))
            << process.lastLinesText().toStdString();
        if (sound) {
            EXPECT_GT(spanOf(movie, QStringLiteral("a:0")).packets, 0);
        }
    }
}

// The desktop's pictures go through our picture pipe, each with the time it was taken, while
// the encoder takes a third of them: the pipe writes the newest once the grabber can take it
// and drops the others at capture, so only a few pictures wait behind the encoder when the
// stop comes (it ends soon), every picture written is in the movie, in order, at the time it
// was taken (the movie as long as the take), and the sound ends with the pictures.
TEST(CaptureIntegrityTest, ALaggingEncoderMakesThePicturePipeDropAtCaptureNotAtStop) {
    for (const bool sound : {false, true}) {
        SCOPED_TRACE(sound ? "with sound" : "picture only");
        MutedTone tone;
        if (sound && !tone.start()) {
            continue;
        }
        QTemporaryDir dir;
        constexpr int width = 320;
        constexpr int height = 240;
        host::PicturePipe pipe(dir.filePath(QStringLiteral("screen.pipe")), 30);
        pipe.setFormat(QSize(width, height), QStringLiteral("bgr0"));
        QString failure;
        ASSERT_TRUE(pipe.start(&failure)) << failure.toStdString();
        const host::CapturePlugin::SegmentPlan plan = pipePlan(width, height, pipe.fifoPath(), sound);
        const QString movie = dir.filePath(QStringLiteral("pictures.nut"));
        host::CaptureProcess process;
        process.setVideoInputCloser([&] { pipe.endReader(); });
        // The encoder takes about ten of the grabber's pictures a second (each 115,200 bytes
        // as it passes them on), a third of what the pipe writes; its times are kept whole,
        // and it starts at once, as the capture's does (no probing).
        process.start(QStringLiteral("ffmpeg"), host::CapturePlugin::grabberArguments(plan),
                      static_cast<int>(plan.audioSources.size()), 10'000,
                      host::CaptureProcess::Encoder{
                          slowEncoder(dir, width * height * 3 / 2), [&](const QString&) {
                              return QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                                 QStringLiteral("-progress"), QStringLiteral("pipe:1"),
                                                 QStringLiteral("-stats_period"), QStringLiteral("0.1"),
                                                 QStringLiteral("-copyts"), QStringLiteral("-probesize"),
                                                 QStringLiteral("32"), QStringLiteral("-analyzeduration"),
                                                 QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("nut"),
                                                 QStringLiteral("-i"), QStringLiteral("pipe:0"), QStringLiteral("-map"),
                                                 QStringLiteral("0"), QStringLiteral("-c:v"), QStringLiteral("rawvideo"),
                                                 QStringLiteral("-pix_fmt"), QStringLiteral("gray"),
                                                 QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                                                 QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                                                 QStringLiteral("-enc_time_base"), QStringLiteral("-1"),
                                                 QStringLiteral("-y"), movie};
                          }});
        // A new picture whenever we look (at most one a millisecond), with the time it was taken.
        std::set<std::int64_t> taken;
        int shown = 0;
        const auto showNext = [&] {
            const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
            if (!taken.empty() && now < *taken.rbegin() + 1000) {
                return;
            }
            taken.insert(now);
            const int grey = 16 + (shown++ % 224);
            pipe.update(now, [&](std::uint8_t* pixels) { std::fill_n(pixels, width * height * 4, grey); });
        };
        ASSERT_TRUE(waitUntil([&] {
            showNext();
            return pipe.written() >= 30 || process.hasFinished();
        }));
        ASSERT_FALSE(process.hasFinished()) << process.lastLinesText().toStdString();
        const std::int64_t encodedAtStop = process.frames();
        process.requestStop();
        ASSERT_TRUE(waitUntil([&] { return process.hasFinished(); }));
        pipe.stop();

        // Every picture written is in the movie, in order, at the time it was taken (a picture
        // written again, when no new one came, at the time it was shown again).
        const QByteArray out = output(QStringLiteral("ffprobe"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                       QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                       QStringLiteral("packet=pts"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), movie});
        std::vector<std::int64_t> times;
        for (const QByteArray& line : out.split('\n')) {
            if (!line.trimmed().isEmpty()) {
                times.push_back(line.trimmed().toLongLong());
            }
        }
        ASSERT_EQ(static_cast<std::int64_t>(times.size()), pipe.written()) << process.lastLinesText().toStdString();
        std::int64_t asTaken = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (i > 0) {
                EXPECT_GT(times[i], times[i - 1]);
            }
            asTaken += taken.count(times[i]);
        }
        const std::int64_t backlog = pipe.written() - encodedAtStop;
        std::printf("%lld pictures shown, %lld written, %lld dropped at capture, %lld encoded after the stop was asked\n",
                    static_cast<long long>(shown), static_cast<long long>(pipe.written()),
                    static_cast<long long>(pipe.dropped()), static_cast<long long>(backlog));
        EXPECT_GE(asTaken, pipe.written() - 2);
        EXPECT_GT(pipe.dropped(), 0);
        // The grabber's queue (4), the pictures it reads, converts and passes on, those in the
        // pipes and the stand-in, and what the encoder's progress had not yet told (10 in all
        // here); a queue of a second's pictures left 26 to 30.
        EXPECT_LE(backlog, 12);
        EXPECT_FALSE(process.lastLinesText().contains(QLatin1String("received signal")))
            << process.lastLinesText().toStdString();
        if (sound) {
            const StreamSpan audio = spanOf(movie, QStringLiteral("a:0"));
            EXPECT_GT(audio.packets, 0);
            EXPECT_LE(audio.end, static_cast<double>(times.back()) / 1e6 + 0.5);
        }
    }
}

namespace {

// How players and our readers take a movie: where it, its picture and its sound start, how
// long its picture lasts, how many samples its sound decodes to, where its first picture
// lies (against the file's clock, before any start is taken off) and how far the tone comes
// after the screen turns white.
struct Reading {
    double movieStart = 0;
    double pictureStart = 0;
    double soundStart = 0;
    double pictureLength = 0;
    double soundLength = 0;
    qsizetype soundSamples = 0;
    double firstPicture = 0;
    double soundAfterWhite = 0;
};

Reading readingOf(const QString& movie) {
    Reading r;
    const QByteArray out =
        output(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                           QStringLiteral("format=start_time:stream=codec_type,start_time,duration"),
                                           QStringLiteral("-of"), QStringLiteral("compact"), movie});
    for (const QByteArray& line : out.split('\n')) {
        auto field = [&](const QByteArray& key) {
            for (const QByteArray& f : line.trimmed().split('|')) {
                if (f.startsWith(key + '=')) {
                    return f.mid(key.size() + 1).toDouble();
                }
            }
            return -1.0;
        };
        if (line.startsWith("format")) {
            r.movieStart = field("start_time");
        } else if (line.contains("codec_type=video")) {
            r.pictureStart = field("start_time");
            r.pictureLength = field("duration");
        } else if (line.contains("codec_type=audio")) {
            r.soundStart = field("start_time");
            r.soundLength = field("duration");
        }
    }
    r.soundSamples = output(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                       movie, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                                                       QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-f"),
                                                       QStringLiteral("s16le"), QStringLiteral("-")})
                         .size() /
                     2;
    const Frames frames = decodeFrames(movie, 8, 8);
    const auto white = firstFrameFrom(frames, 0, 255, 255, 255);
    const auto sound = firstSound(movie, 0);
    EXPECT_TRUE(!frames.times.empty() && white && sound);
    if (!frames.times.empty() && white && sound) {
        r.firstPicture = frames.times.front() + r.movieStart;
        r.soundAfterWhite = *sound - *white;
    }
    return r;
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// A take of one stretch with sound is kept as written, its sound's priming noted in place in
// its header, where Finish used to rewrite it whole with ffmpeg's join: it must read as the
// rewritten movie read (the movie, its picture and its sound starting at zero, the first
// picture at zero, the tone with the white screen, the picture as long, the sound as many
// samples), and keep every byte but the note's. Read as written, before the note, the movie
// started at the sound's priming and showed every picture that much late.
TEST(CaptureIntegrityTest, AStretchWithSoundKeptAsWrittenReadsAsItsRewriteDid) {
    QTemporaryDir dir;
    const QString written = dir.filePath(QStringLiteral("written.mp4"));
    ASSERT_NO_FATAL_FAILURE(encodeStandInSegment(dir, written, 2.5, 0));
    const auto length = host::fragmentedSegmentLength(written, 30);
    ASSERT_TRUE(length.has_value());
    ASSERT_GT(length->primingMicros, 0);

    // The rewrite as Finish made it.
    const QString listFile = dir.filePath(QStringLiteral("list.txt"));
    {
        QFile file(listFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(host::concatEntry(written, length->pictureMicros).toUtf8());
    }
    const QString rewritten = dir.filePath(QStringLiteral("rewritten.mp4"));
    ASSERT_TRUE(
        run(QStringLiteral("ffmpeg"), host::joinArguments(listFile, rewritten, length->primingMicros)).has_value());

    const QString kept = dir.filePath(QStringLiteral("kept.mp4"));
    ASSERT_TRUE(QFile::copy(written, kept));
    const ino_t inode = inodeOf(kept);
    EXPECT_LT(readingOf(kept).movieStart, -0.01);
    EXPECT_EQ(host::finishInPlace(kept, length->pictureMicros), QString());
    EXPECT_EQ(inodeOf(kept), inode);

    const QByteArray before = bytesOf(written);
    const QByteArray after = bytesOf(kept);
    ASSERT_EQ(after.size(), before.size());
    // Only the room the encoder kept in the sound track's header changed, and the counts of
    // the last sound runs.
    const qsizetype fragments = before.indexOf("moof");
    qsizetype inHeader = 0;
    qsizetype inFragments = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            ++(i < fragments ? inHeader : inFragments);
        }
    }
    EXPECT_GT(inHeader, 0);
    EXPECT_LT(inHeader, 200);
    EXPECT_LE(inFragments, 8);

    const Reading was = readingOf(rewritten);
    const Reading is = readingOf(kept);
    EXPECT_NEAR(is.movieStart, 0, 1e-6);
    EXPECT_NEAR(is.firstPicture, 0, 1e-6);
    EXPECT_NEAR(is.movieStart, was.movieStart, 1e-6);
    EXPECT_NEAR(is.pictureStart, was.pictureStart, 1e-6);
    EXPECT_NEAR(is.soundStart, was.soundStart, 1e-6);
    EXPECT_NEAR(is.firstPicture, was.firstPicture, 1e-6);
    EXPECT_NEAR(is.pictureLength, was.pictureLength, 1e-6);
    EXPECT_EQ(is.soundSamples, was.soundSamples);
    EXPECT_NEAR(is.soundAfterWhite, was.soundAfterWhite, 1e-4);
    EXPECT_NEAR(is.soundAfterWhite, 0, 0.004);
    // As long as the picture, give or take a frame and 20 ms. FFmpeg counts a fragmented
    // track's length from its media's start, so the sound reads the priming longer than the
    // joined movie's (the same samples decode).
    EXPECT_LE(std::abs(is.soundLength - is.pictureLength), 1.0 / 30 + 0.020);
    std::printf("picture %.4f s; rewritten: sound from %.4f s, %.4f s long, %lld samples; kept: sound from %.4f s, "
                "%.4f s long, %lld samples; tone - white %.4f s\n",
                is.pictureLength, was.soundStart, was.soundLength, static_cast<long long>(was.soundSamples),
                is.soundStart, is.soundLength, static_cast<long long>(is.soundSamples), is.soundAfterWhite);

    // The stop's own reading of the segment is unchanged, and a second note changes nothing.
    const auto keptLength = host::fragmentedSegmentLength(kept, 30);
    ASSERT_TRUE(keptLength.has_value());
    EXPECT_EQ(keptLength->pictureMicros, length->pictureMicros);
    EXPECT_EQ(keptLength->primingMicros, length->primingMicros);
    EXPECT_EQ(keptLength->endMicros, length->endMicros);
    EXPECT_EQ(host::finishInPlace(kept, length->pictureMicros), QString());
    EXPECT_EQ(bytesOf(kept), after);
}

// What has no room for the note, or no sound, is refused and left as it is (Finish then
// rewrites the movie as before): a take without sound, a fragmented movie with sound written
// without the room, a movie written whole, a missing one.
TEST(CaptureIntegrityTest, TheNoteRefusesMoviesWithoutItsRoom) {
    QTemporaryDir dir;
    const QString silent = dir.filePath(QStringLiteral("silent.mp4"));
    ASSERT_NO_FATAL_FAILURE(encodeStandInSegment(dir, silent, 1.5, 0, false));
    const QString roomless = dir.filePath(QStringLiteral("roomless.mp4"));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                     QStringLiteral("-i"), QStringLiteral("testsrc2=s=32x32:r=30:d=1.5"), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=d=1.5"), QStringLiteral("-c:v"),
                     QStringLiteral("libx264"), QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-movflags"),
                     QStringLiteral("+frag_keyframe+empty_moov+delay_moov"), QStringLiteral("-y"), roomless})
                    .has_value());
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    ASSERT_TRUE(run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), roomless,
                                               QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-y"), whole})
                    .has_value());
    struct Case {
        const char* name;
        QString path;
    };
    for (const Case& c : {Case{"without sound", silent}, Case{"without room", roomless}, Case{"written whole", whole},
                          Case{"missing", dir.filePath(QStringLiteral("missing.mp4"))}}) {
        SCOPED_TRACE(c.name);
        const QByteArray before = bytesOf(c.path);
        EXPECT_NE(host::finishInPlace(c.path, 1'000'000), QString());
        EXPECT_EQ(bytesOf(c.path), before);
    }
}

// Finish keeps a take of one stretch with sound as written (the same file, no join), its
// priming noted: the movie starts at its first picture, with its sound.
TEST(CaptureIntegrityTest, FinishKeepsAStretchWithSoundAsWritten) {
    MutedTone tone;
    if (!tone.start()) {
        GTEST_SKIP() << "no PulseAudio server could be started";
    }
    Xvfb xvfb(QStringLiteral("160x90x24"));
    ASSERT_TRUE(xvfb.ok());
    QTemporaryDir dir;
    std::vector<QString> steps;
    host::CapturePlugin::Options options;
    options.stopStep = [&](const QString& step) { steps.push_back(step); };
    Harness h(xvfb.display(), options);
    const QString movie = dir.filePath(QStringLiteral("one-stretch.mp4"));
    h.start(settings(RecordingSource::screen, 30, vantlo::MicrophoneConfig("tone.monitor", "Tone")), movie);
    // Past the first fragment, with which the movie's header is written.
    ASSERT_TRUE(waitUntil([&] { return h.plugin->encodedMicros() >= 1'500'000; }));
    const ino_t inode = inodeOf(movie);
    ASSERT_NE(inode, 0u);
    const toolkit::EncodableMap answer = stopAnswer(h);

    EXPECT_EQ(inodeOf(movie), inode);
    EXPECT_NE(std::find(steps.begin(), steps.end(), QStringLiteral("noted")), steps.end());
    for (const char* join : {"prepared-join", "ffmpeg-join", "joined"}) {
        EXPECT_EQ(std::find(steps.begin(), steps.end(), QString::fromLatin1(join)), steps.end()) << join;
    }
    EXPECT_FALSE(QFile::exists(movie + QStringLiteral(".joining.mp4")));
    const auto p = probe(movie);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->streams, (std::vector<std::string>{"video", "audio"}));
    const auto start = movieStart(movie);
    ASSERT_TRUE(start);
    EXPECT_NEAR(*start, 0, 1e-6);
    const StreamSpan picture = spanOf(movie, QStringLiteral("v:0"));
    EXPECT_NEAR(picture.start, 0, 1e-6);
    EXPECT_NEAR(picture.end, static_cast<double>(integerOf(answer, "durationMicros")) / 1e6, 1e-3);
}
