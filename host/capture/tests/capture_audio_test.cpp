#include <cmath>
#include <cstdlib>

#include "capture_harness.h"
#include "host/capture/pulse_sources.h"

using namespace capture_testing;
using quorvane::testing::runTask;
using vantlo::RecordingSource;

namespace {

// The time of the first audio sample louder than a twentieth of full scale.
std::optional<double> firstSound(const QString& movie) {
    const QByteArray pcm = output(QStringLiteral("ffmpeg"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                                   QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"),
                                   QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("48000"),
                                   QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.constData());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
        if (std::abs(samples[i]) > 1500) {
            return static_cast<double>(i) / 48000.0;
        }
    }
    return std::nullopt;
}

}  // namespace

TEST(CaptureAudioTest, PulseSourcesAndAMicrophoneHeardWithThePicture) {
    PulseServer pulse;
    if (!pulse.ok()) {
        GTEST_SKIP() << "no PulseAudio server could be started";
    }
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    Harness h(xvfb.display());

    // Sink monitors are not microphones.
    EXPECT_EQ(runTask(h.platform->getMicrophonePermission()), vantlo::PermissionStatus::unsupported);
    ASSERT_TRUE(run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                              QStringLiteral("source_name=sine")}));
    EXPECT_EQ(runTask(h.platform->getMicrophonePermission()), vantlo::PermissionStatus::granted);
    const auto sources = runTask(host::PulseSources().list());
    ASSERT_TRUE(sources);
    std::vector<std::pair<std::string, bool>> listed;
    for (const auto& s : *sources) {
        listed.emplace_back(s.name.toStdString(), s.monitor);
    }
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{
                          {"speakers.monitor", true}, {"tone.monitor", true}, {"sine", false}}));
    EXPECT_EQ(runTask(host::PulseSources().defaultSinkMonitor()), QStringLiteral("speakers.monitor"));

    // A tone plays into its own sink; its monitor, muted, is the microphone. The sine
    // source itself answers with seconds of latency, too slow to measure timing with.
    capture_testing::TonePlayer tone(60);
    ASSERT_TRUE(tone.playingMuted());
    XScene scene(xvfb.display());
    ASSERT_TRUE(scene.ok());
    scene.background(0x000000);

    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("sound.mp4"));
    h.start(settings(RecordingSource::screen, 30, vantlo::MicrophoneConfig("tone.monitor", "Tone")), movie);
    ASSERT_TRUE(waitUntil([&] { return h.plugin->encodedMicros() > 800'000; }));
    // Sound and picture change together.
    ASSERT_TRUE(run(QStringLiteral("pactl"),
                    {QStringLiteral("set-source-mute"), QStringLiteral("tone.monitor"), QStringLiteral("0")}));
    scene.background(0xffffff);
    const std::int64_t changedAt = h.plugin->encodedMicros();
    ASSERT_TRUE(waitUntil([&] { return h.plugin->encodedMicros() > changedAt + 3'000'000; }));
    h.stop();

    const auto p = probe(movie);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->streams, (std::vector<std::string>{"video", "audio"}));
    const Frames frames = decodeFrames(movie, 8, 8);
    std::optional<double> white;
    for (std::size_t i = 0; i < frames.images.size() && i < frames.times.size(); ++i) {
        if (near(frames.images[i].pixelColor(1, 1), 255, 255, 255)) {
            white = frames.times[i];
            break;
        }
    }
    // Players read the movie from its start: the sound encoder's priming must not move that
    // start, and every picture sits on the frame grid the pointer's times count from it.
    const auto start = movieStart(movie);
    ASSERT_TRUE(start);
    EXPECT_NEAR(*start, 0, 1e-6);
    ASSERT_FALSE(frames.times.empty());
    EXPECT_NEAR(frames.times.front(), 0, 1e-6);
    for (const double t : frames.times) {
        EXPECT_NEAR(t * 30, std::round(t * 30), 0.03) << "picture at " << t;
    }
    const auto sound = firstSound(movie);
    ASSERT_TRUE(white) << "no white frame";
    ASSERT_TRUE(sound) << "no sound";
    const double offset = *sound - *white;
    std::printf("sound minus picture: %.1f ms\n", offset * 1000);
    RecordProperty("sound_minus_picture_ms", static_cast<int>(std::lround(offset * 1000)));
    // Measured here within 40 ms on a quiet machine; a starved CPU delays the grab by up to
    // a few frames. The fault this guards against put the sound a second or more early.
    EXPECT_LE(std::abs(offset), 0.120);
}
