/*
 * Drives the player mostly as an application does, by sending operations over the channels and
 * reading back replies, events and pictures. The usual course is to create a player, wait until it
 * is initialized, send operations or advance the Host's clock, and then compare the frame number
 * burnt into the picture, or the whole picture against ffmpeg's. Other tests go through the
 * toolkit's MoviePlayer and its views, and one exercises the audio tempo filter alone. Each player
 * test has its own Host, so ids start afresh, while the movies are shared.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include "host/player/audio_tempo.h"
#include "host/player/native_video_view.h"
#include "host/player/tests/player_fixture.h"
#include "toolkit/movie_player.h"
#include "toolkit/movie_view.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

using namespace playertest;
using namespace std::chrono_literals;
using host::TexturePlayerIds;
using toolkit::EncodableList;
using toolkit::EncodableValue;
using quorvane::testing::runTask;

namespace {

// For pictures a person may want to look at; the tests do not read them back.
QString outputDir() {
    const QString dir = quorvane::testing::outputDir() + "/player";
    QDir().mkpath(dir);
    return dir;
}

// One fixed pixel format, whatever the widget's pixmap uses, and at the widget's size. Frame
// numbers can be read from it only when the view is 320 x 240.
QImage grab(QWidget& view) { return view.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Gives -1 when the field is absent or no integer, a value none of the expectations accept. The
// event itself has to exist.
std::int64_t integerField(const EventLog& log, std::size_t i, const char* key) {
    const EncodableValue* v = log.field(i, key);
    return v && v->isInteger() ? v->integerValue() : -1;
}

double numberField(const EventLog& log, std::size_t i, const char* key) {
    const EncodableValue* v = log.field(i, key);
    return v && v->isNumber() ? v->numberValue() : -1;
}

// The mean absolute difference of a colour channel, from 0 for equal pictures to 255. The loops
// follow the size of a, so b must be at least as large; callers compare sizes first. Encoding and
// colour conversion leave small differences, hence the limit of 4 in the tests.
double meanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace

TEST(VideoPlayerTest, InitializedCarriesDurationAndTheUprightSize) {
    struct Case {
        QString path;
        double width, height;
    };
    const Movies& m = Movies::get();
    const std::vector<Case> cases = {{m.clip, 320, 240},
                                     {m.rotated(90), 320, 240},  // stored 240 x 320
                                     {m.rotated(180), 320, 240},
                                     {m.rotated(270), 320, 240},  // stored 240 x 320
                                     {m.audioOnly, 0, 0}};
    Host h;
    for (const Case& c : cases) {
        const TexturePlayerIds ids = h.createTexture(c.path);
        // Subscribing after creation loses nothing, since events wait for the first listener.
        EventLog log(h.app, ids.playerId);
        ASSERT_TRUE(waitUntil([&] { return log.has("initialized"); })) << c.path.toStdString();
        // The fields below are read from event 0, which has to be this one.
        EXPECT_EQ(log.names().front(), "initialized");
        EXPECT_EQ(numberField(log, 0, "width"), c.width) << c.path.toStdString();
        EXPECT_EQ(numberField(log, 0, "height"), c.height) << c.path.toStdString();
        const std::int64_t duration = integerField(log, 0, "duration");
        if (c.path == m.audioOnly) {
            // The sound file is 1 s long, and AAC's fixed-size blocks can make it a little longer.
            EXPECT_NEAR(duration, 1000, 100);
        } else {
            EXPECT_GE(duration, Movies::kDurationMs);
            EXPECT_LE(duration, Movies::kDurationMs + 100);
        }
        EXPECT_TRUE(log.errors.empty());
    }
}

// A movie whose sound runs on past its picture (or stops before it) is as long as its picture.
TEST(VideoPlayerTest, TheDurationIsWhereThePictureEnds) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        const char* video;
        const char* audio;
        std::int64_t expectedMs;
    };
    // Counting the sound would give about 2500 ms for the first movie, and stopping with it 500 ms
    // for the second.
    for (const Case c : {Case{"long-sound.mp4", "1", "2.5", 1000}, Case{"short-sound.mp4", "2", "0.5", 2000}}) {
        const QString path = dir.filePath(c.name);
        QProcess p;
        p.start("ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                           QString("testsrc2=size=160x120:rate=30:duration=%1").arg(c.video), "-f", "lavfi", "-i",
                           QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(c.audio), "-c:v", "libx264",
                           "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", path});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        Host h;
        const TexturePlayerIds ids = h.createTexture(path);
        EventLog log(h.app, ids.playerId);
        ASSERT_TRUE(waitUntil([&] { return log.has("initialized"); })) << c.name;
        // 34 ms is just over one picture at 30 fps (33.3 ms), far less than the gap between sound
        // and picture.
        EXPECT_NEAR(integerField(log, 0, "duration"), c.expectedMs, 34) << c.name;
    }
}

TEST(VideoPlayerTest, EventsMadeBeforeAnyoneListensArriveInOrderOnSubscription) {
    Host h;
    const TexturePlayerIds ids = h.createTexture(Movies::get().clip);
    // Nobody listens yet, so what the player reports up to here has to be kept for the
    // subscription below.
    ASSERT_TRUE(h.initialized(ids.playerId));
    drain();
    EventLog log(h.app, ids.playerId);
    ASSERT_TRUE(waitUntil([&] { return log.events.size() >= 3; }));
    EXPECT_EQ(log.names(), (std::vector<std::string>{"initialized", "bufferingUpdate", "bufferingEnd"}));
    const std::int64_t duration = integerField(log, 0, "duration");
    // One buffered range, a pair of start and end, covering the whole movie: a local file counts
    // as loaded at once.
    EXPECT_EQ(*log.field(1, "values"),
              EncodableValue(EncodableList{EncodableList{EncodableValue(std::int64_t{0}), EncodableValue(duration)}}));
}

TEST(VideoPlayerTest, UnplayableInputGivesOneVideoErrorWithLibavsReason) {
    const Movies& m = Movies::get();
    struct Case {
        std::string uri;
        std::string message;  // empty: any reason after the prefix
    };
    const std::vector<Case> cases = {
        {Movies::url(m.missing).toStdString(), "Failed to load video: No such file or directory"},
        {Movies::url(m.garbage).toStdString(), ""},
        {Movies::url(m.subtitlesOnly).toStdString(), ""},
        {"http://127.0.0.1:9/remote.mp4", "Failed to load video: only local files can be played"},
        {"/no/scheme.mp4", "Failed to load video: only local files can be played"},
    };
    Host h;
    for (const Case& c : cases) {
        // Built by hand because Host::options() would turn any text into a file URL and hide the
        // missing or foreign scheme.
        host::CreationOptions options{c.uri, {}};
        const EncodableValue reply = h.call("AVFoundationVideoPlayerApi", "createForTextureView",
                                            EncodableList{toolkit::CustomEncodableValue(options)});
        const auto* custom = reply.list()->at(0).getIf<toolkit::CustomEncodableValue>();
        ASSERT_TRUE(custom) << c.uri;
        // Creation succeeds even for input that cannot be played; the failure comes later, on the
        // player's event channel.
        const std::int64_t id = custom->get<TexturePlayerIds>()->playerId;
        EventLog log(h.app, id);
        ASSERT_TRUE(waitUntil([&] { return !log.errors.empty(); })) << c.uri;
        // Gives a second error the chance to arrive before they are counted.
        drain();
        ASSERT_EQ(log.errors.size(), 1u) << c.uri;
        const std::string prefix = "VideoError: Failed to load video: ";
        // rfind from position 0 tests whether the text starts with the prefix.
        EXPECT_EQ(log.errors[0].rfind(prefix, 0), 0u) << log.errors[0];
        EXPECT_GT(log.errors[0].size(), prefix.size()) << c.uri;
        if (!c.message.empty()) {
            // The expected message already contains "Failed to load video: ", so only the error
            // code is put in front.
            EXPECT_EQ(log.errors[0], "VideoError: " + c.message);
        }
        EXPECT_FALSE(log.has("initialized"));
        EXPECT_FALSE(h.player(id)->isInitialized());
    }
}

TEST(VideoPlayerTest, ExactSeeksShowThePictureWhoseIntervalHoldsTheTarget) {
    Host h;
    const TexturePlayerIds ids = h.createTexture(Movies::get().clip);
    ASSERT_TRUE(h.initialized(ids.playerId));
    const std::int64_t duration = h.player(ids.playerId)->duration();
    toolkit::MovieView view(h.textures);
    view.setTextureId(ids.textureId);
    // The movie's own size, so the strip lies where frameNumber() looks for it.
    view.resize(320, 240);
    struct Case {
        std::int64_t ms;
        int frame;
    };
    // Out of order on purpose: backward seeks and seeks within one group of pictures.
    const std::vector<Case> cases = {{1500, 45}, {0, 0}, {999, 29}, {1000, 30}, {duration, Movies::kFrames - 1}, {1001, 30}};
    for (const Case& c : cases) {
        // A list holding null is the success reply of an operation without a result.
        EXPECT_EQ(h.instance(ids.playerId, "seekTo", EncodableValue(c.ms)), EncodableValue(EncodableList{EncodableValue()}));
        // The answer can come before the decoder has the new picture ready: the view shows
        // it as soon as it is (the picture before meanwhile).
        QImage shot;
        // The result is not needed: after a timeout the comparison below fails and names the
        // picture that was shown instead.
        waitUntil([&] {
            shot = grab(view);
            return Movies::frameNumber(shot) == c.frame;
        });
        EXPECT_EQ(Movies::frameNumber(shot), c.frame) << "seek to " << c.ms;
        // The position is the target itself, not the start of its picture: 999 ms stays 999,
        // though picture 29 begins at about 967 ms.
        EXPECT_EQ(h.player(ids.playerId)->position(), c.ms);
        shot.save(outputDir() + QString("/seek-%1.png").arg(c.ms));
    }
}

// libswscale stores whole vectors: a row of a width that is no multiple of 16 pixels is
// written past its end, and the last row's overrun corrupts the heap (the program aborts
// in the allocator soon after).
TEST(VideoPlayerTest, PicturesOfAnyWidthAreConvertedInsideTheirBuffers) {
    Host h;
    for (const Movies::OddSize& o : Movies::oddSizes()) {
        SCOPED_TRACE(o.name().toStdString());
        const TexturePlayerIds ids = h.createTexture(Movies::get().oddSized(o));
        ASSERT_TRUE(h.initialized(ids.playerId));
        QImage first;
        ASSERT_TRUE(waitUntil([&] {
            first = h.textures.frame(ids.textureId);
            return !first.isNull();
        }));
        // Comes before the comparison, which needs pictures of equal size.
        ASSERT_EQ(first.size(), o.upright());
        const QImage reference = Movies::get().reference(o);
        ASSERT_FALSE(reference.isNull());
        EXPECT_LT(meanDifference(first, reference), 4.0);
        // The last column too: a row's padding is no part of the picture.
        const QImage lastColumn = first.copy(first.width() - 1, 0, 1, first.height());
        // Compared on its own because the mean over the whole picture would hide it: one column of
        // 200 that is wrong by 100 adds only 0.5.
        EXPECT_LT(meanDifference(lastColumn, reference.copy(first.width() - 1, 0, 1, first.height())), 4.0);
        first.save(outputDir() + "/" + o.name() + ".png");
        // Every seek converts a picture into a buffer of the player's.
        for (std::int64_t ms = 100; ms < 1000; ms += 100) {
            h.instance(ids.playerId, "seekTo", EncodableValue(ms));
            EXPECT_EQ(h.textures.frame(ids.textureId).size(), o.upright()) << ms;
        }
        // One host serves all these movies, so a player is gone before the next is created.
        h.instance(ids.playerId, "dispose");
    }
}

TEST(VideoPlayerTest, RotatedMoviesShowUprightAsFfmpegShowsThem) {
    Host h;
    for (int degrees : {90, 180, 270}) {
        const QString path = Movies::get().rotated(degrees);
        const TexturePlayerIds ids = h.createTexture(path);
        ASSERT_TRUE(h.initialized(ids.playerId));
        QImage frame;
        ASSERT_TRUE(waitUntil([&] {
            frame = h.textures.frame(ids.textureId);
            return !frame.isNull();
        }));
        const QSize upright(320, 240);
        ASSERT_EQ(frame.size(), upright) << degrees;
        EXPECT_EQ(Movies::frameNumber(frame), 0) << degrees;
        const QImage reference = Movies::get().reference(degrees, upright);
        ASSERT_FALSE(reference.isNull());
        // The size alone cannot tell 90 from 270 degrees, nor notice a missing half turn;
        // comparing with ffmpeg's picture does.
        EXPECT_LT(meanDifference(frame, reference), 4.0) << degrees;
        toolkit::MovieView view(h.textures);
        view.setTextureId(ids.textureId);
        view.resize(upright);
        grab(view).save(outputDir() + QString("/rotated-%1.png").arg(degrees));
    }
}

TEST(VideoPlayerTest, APausedSeekShowsOnePictureThenTheLinkStops) {
    Host h;
    const TexturePlayerIds ids = h.createTexture(Movies::get().clip);
    ASSERT_TRUE(h.initialized(ids.playerId));
    auto* player = dynamic_cast<host::TextureBasedVideoPlayer*>(h.player(ids.playerId).get());
    ASSERT_TRUE(player);
    // A newly registered texture shows its first picture without "play".
    EXPECT_TRUE(player->displayLinkRunning());
    // Taking the first picture settles what the player owed, so the link stops although nothing
    // was played.
    ASSERT_TRUE(waitUntil([&] { return !h.textures.frame(ids.textureId).isNull(); }));
    EXPECT_FALSE(player->displayLinkRunning());

    h.instance(ids.playerId, "seekTo", EncodableValue(std::int64_t{1000}));
    EXPECT_TRUE(player->displayLinkRunning());
    // The request itself fetches the picture; the manual link is never fired in this test.
    EXPECT_EQ(Movies::frameNumber(h.textures.frame(ids.textureId)), 30);
    EXPECT_FALSE(player->displayLinkRunning());
    // In microseconds: picture 30 begins at 30/30 s.
    EXPECT_EQ(player->lastPresentedItemTime(), 1000000);

    // A seek to where it already is owes no picture.
    h.instance(ids.playerId, "seekTo", EncodableValue(std::int64_t{1000}));
    EXPECT_FALSE(player->displayLinkRunning());
}

TEST(VideoPlayerTest, TheEndCompletesOnceUnlessLooping) {
    Host h;
    const TexturePlayerIds ids = h.createTexture(Movies::get().clip);
    EventLog log(h.app, ids.playerId);
    ASSERT_TRUE(h.initialized(ids.playerId));
    const auto player = h.player(ids.playerId);

    h.instance(ids.playerId, "setLooping", EncodableValue(true));
    h.instance(ids.playerId, "play");
    // Half a second past the end of the 3 s movie, so the end is crossed without waiting in real
    // time.
    h.advance(3500ms);
    // Back at the start: the loop's seek to zero.
    ASSERT_TRUE(waitUntil([&] { return player->position() < Movies::kDurationMs; }));
    // Lets a "completed" event arrive, if one was sent, before its absence is checked.
    drain();
    EXPECT_FALSE(log.has("completed"));
    EXPECT_TRUE(player->isPlaying());

    h.instance(ids.playerId, "setLooping", EncodableValue(false));
    // Longer than the movie, so the end is crossed again from wherever the loop has got to.
    h.advance(3500ms);
    ASSERT_TRUE(waitUntil([&] { return log.has("completed"); }));
    drain();
    const auto names = log.names();
    // Two ends were crossed, one while looping, and only the second is reported.
    EXPECT_EQ(std::count(names.begin(), names.end(), "completed"), 1);
}

TEST(VideoPlayerTest, TheInjectedClockRunsAtTheSpeedSetBeforeReady) {
    Host h;
    host::CreationOptions options{Movies::url(Movies::get().clip).toStdString(), {}};
    // Calls the plug-in directly because a channel call runs the event loop until its reply, and
    // the player could become ready meanwhile.
    const TexturePlayerIds ids = h.plugin->createTexturePlayerWithOptions(options);
    const auto player = h.player(ids.playerId);
    // Still opening: nothing has reached the event loop yet.
    player->setPlaybackSpeed(2.0);
    player->play();
    ASSERT_FALSE(player->isInitialized());
    ASSERT_TRUE(h.initialized(ids.playerId));
    // Opening took real time, but the injected clock has not moved.
    EXPECT_EQ(player->position(), 0);
    h.advance(1s);
    // 1 s of clock time at speed 2 is 2000 ms of the movie.
    EXPECT_EQ(player->position(), 2000);

    // Speeds that are not positive and finite hold the picture.
    for (double held : {0.0, -1.0, std::nan("")}) {
        h.instance(ids.playerId, "setPlaybackSpeed", EncodableValue(held));
        // Read after the speed was set, so the check covers just the 500 ms that follow.
        const std::int64_t at = player->position();
        h.advance(500ms);
        EXPECT_EQ(player->position(), at) << held;
    }
    h.instance(ids.playerId, "setPlaybackSpeed", EncodableValue(0.5));
    h.advance(1s);
    // The three held stretches add nothing: 2000 ms + 1 s x 0.5 = 2500 ms.
    EXPECT_EQ(player->position(), 2500);
}

TEST(VideoPlayerTest, TwoNativeViewsOfOnePlayerShowTheSamePictures) {
    Host h;
    const std::int64_t id = h.createPlatformView(Movies::get().clip);
    ASSERT_TRUE(h.initialized(id));
    const auto params = toolkit::CustomEncodableValue(host::PlatformVideoViewCreationParams{id});
    // The creation parameters travel as bytes, as they would from the application, and the same
    // bytes serve all three views.
    const toolkit::ByteBuffer encoded = host::VideoPlayerCodec::instance().encodeMessage(params);
    auto first = h.views.createView(host::kVideoPlayerViewType, encoded);
    auto second = h.views.createView(host::kVideoPlayerViewType, encoded);
    auto* a = dynamic_cast<host::NativeVideoView*>(first.get());
    auto* b = dynamic_cast<host::NativeVideoView*>(second.get());
    ASSERT_TRUE(a && b);
    // The views share one player, so a single seek moves both.
    EXPECT_EQ(a->player(), b->player());

    h.instance(id, "seekTo", EncodableValue(std::int64_t{1500}));
    EXPECT_EQ(Movies::frameNumber(a->currentImage()), 45);
    EXPECT_EQ(Movies::frameNumber(b->currentImage()), 45);
    first->resize(320, 240);
    // The painted widget is checked as well as the picture behind it.
    EXPECT_EQ(Movies::frameNumber(grab(*first)), 45);

    h.instance(id, "dispose");
    // A view may outlive its player; it then shows nothing.
    EXPECT_TRUE(a->currentImage().isNull());
    // An id that is no longer known still yields a view, one without a player.
    auto late = h.views.createView(host::kVideoPlayerViewType, encoded);
    auto* c = dynamic_cast<host::NativeVideoView*>(late.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->player(), nullptr);
    EXPECT_TRUE(c->currentImage().isNull());
}

TEST(VideoPlayerTest, ASeekInFlightStillAnswersWhenThePlayerIsDisposed) {
    Host h;
    const TexturePlayerIds ids = h.createTexture(Movies::get().clip);
    // Host::call() waits for the reply, so the seek is sent through a channel of its own and left
    // pending.
    const toolkit::BasicMessageChannel seek(host::videoPlayerChannelName("VideoPlayerInstanceApi", "seekTo",
                                                                         std::to_string(ids.playerId)),
                                            h.app, host::VideoPlayerCodec::instance());
    auto pending = seek.send(EncodableList{EncodableValue(std::int64_t{2000})});
    EXPECT_EQ(h.instance(ids.playerId, "dispose"), EncodableValue(EncodableList{EncodableValue()}));
    // Disposing must not leave the caller waiting: the seek gets the ordinary success reply.
    EXPECT_EQ(runTask(std::move(pending)), EncodableValue(EncodableList{EncodableValue()}));
    // The id of a disposed player is not given out again.
    EXPECT_EQ(h.createTexture(Movies::get().clip).playerId, ids.playerId + 1);
}

TEST(AudioTempoTest, TwiceTheSpeedHalvesTheSamplesAndFactorsOutsideOneFilterAreChained) {
    const int rate = 48000, channels = 2;
    host::AudioTempo tempo(rate, AV_SAMPLE_FMT_S16, channels, 2.0);
    // Two seconds of interleaved stereo: 48000 x 2 x 2 = 192000 values.
    std::vector<std::int16_t> input(static_cast<std::size_t>(rate) * 2 * channels);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The integer division i / channels gives both channels of a sample the same value.
        input[i] = static_cast<std::int16_t>(8000 * std::sin(static_cast<double>(i / channels) * 0.05));
    }
    std::vector<std::uint8_t> out;
    for (int start = 0; start < rate * 2; start += 1024) {
        // The counts are per channel. 96000 is no multiple of 1024, so the last block holds 768.
        const int n = std::min(1024, rate * 2 - start);
        tempo.push(reinterpret_cast<const std::uint8_t*>(input.data() + static_cast<std::size_t>(start) * channels), n, out);
    }
    // Collects what the filter still holds back; without it the output would come out short.
    tempo.drain(out);
    // Bytes divided by 2 bytes a value and by the channels. 96000 samples at twice the speed leave
    // about 48000, with 1 % allowed.
    const double samples = static_cast<double>(out.size()) / (2 * channels);
    EXPECT_NEAR(samples, rate, rate * 0.01);

    // One atempo filter takes factors from 0.5 to 100, so others are split: 0.5 x 0.5 = 0.25 and
    // 100 x 4 = 400.
    EXPECT_EQ(host::AudioTempo::chainFor(0.25), "atempo=0.500000,atempo=0.500000");
    EXPECT_EQ(host::AudioTempo::chainFor(400), "atempo=100.000000,atempo=4.000000");
    EXPECT_EQ(host::AudioTempo::chainFor(1.5), "atempo=1.500000");
}

TEST(MoviePlayerTest, PlaysALocalFileOverTheChannels) {
    Host h;
    toolkit::MoviePlayer movie(h.app, Movies::get().clip);
    int changes = 0;
    movie.addListener([&](const auto&) { ++changes; });
    runTask(movie.initialize());
    const toolkit::MoviePlayerValue& v = movie.state();
    EXPECT_TRUE(v.isInitialized);
    EXPECT_GE(v.duration, 3000ms);
    EXPECT_EQ(v.size, QSizeF(320, 240));
    // The first player of a fresh Host, which is why the number can be written out here and below.
    EXPECT_EQ(movie.playerId(), 1);
    ASSERT_TRUE(movie.textureId());
    EXPECT_GT(changes, 0);

    toolkit::MovieView view(h.textures, movie);
    view.resize(320, 240);
    ASSERT_TRUE(waitUntil([&] { return !h.textures.frame(*movie.textureId()).isNull(); }));
    // Nothing has been played yet, so the view shows the opening picture.
    EXPECT_EQ(Movies::frameNumber(grab(view)), 0);

    runTask(movie.play());
    // Waits for the host's side to play before the clock moves, so the full second counts as
    // playing time.
    ASSERT_TRUE(waitUntil([&] { return h.player(1)->isPlaying(); }));
    h.advance(1s);
    // Asked every 100 ms while playing.
    ASSERT_TRUE(waitUntil([&] { return movie.state().position == 1000ms; }));
    EXPECT_TRUE(movie.state().isPlaying);

    runTask(movie.pause());
    runTask(movie.seekTo(1500ms));
    // The state already holds the new position when the seek finishes, and asking the host gives
    // the same.
    EXPECT_EQ(movie.state().position, 1500ms);
    EXPECT_EQ(runTask(movie.position()), 1500ms);
    runTask(movie.setVolume(3));
    // Values above 1 are limited in the application's own state too.
    EXPECT_EQ(movie.state().volume, 1.0);
    // The application's end refuses a speed of 0, although the host's player accepts it and holds
    // the picture.
    EXPECT_THROW(runTask(movie.setPlaybackSpeed(0)), std::invalid_argument);

    runTask(movie.dispose());
    // Disposing on the application's side removes both the player and its texture from the host.
    EXPECT_EQ(h.plugin->playerCount(), 0u);
    EXPECT_FALSE(h.textures.contains(1));
}

TEST(MoviePlayerTest, AFileThatCannotPlayFailsInitializeWithItsReason) {
    Host h;
    toolkit::MoviePlayer movie(h.app, Movies::get().missing);
    try {
        runTask(movie.initialize());
        // Reached only when nothing was thrown; an exception of another type also fails the test.
        FAIL() << "initialize succeeded";
    } catch (const toolkit::PlatformException& e) {
        EXPECT_EQ(e.code(), "VideoError");
        EXPECT_EQ(e.message(), "Failed to load video: No such file or directory");
    }
    // The state keeps the message alone, without the error code.
    EXPECT_EQ(movie.state().errorDescription, "Failed to load video: No such file or directory");
}

TEST(MoviePlayerTest, APlatformViewPlayerMakesTheHostsView) {
    Host h;
    toolkit::MoviePlayer movie(h.app, Movies::get().clip, toolkit::MoviePlayer::ViewType::platformView);
    runTask(movie.initialize());
    auto view = movie.createPlatformView(h.views);
    auto* native = dynamic_cast<host::NativeVideoView*>(view.get());
    ASSERT_TRUE(native);
    // The view shows the very player the plug-in keeps under this id, not a second one for the
    // same file.
    EXPECT_EQ(native->player(), h.player(movie.playerId())->player());
}

TEST(VideoPlayerTest, VolumeIsClampedToZeroToOne) {
    Host h;
    const TexturePlayerIds ids = h.createTexture(Movies::get().clip);
    // Not waited for: the volume can be set while the movie is still opening.
    const auto player = h.player(ids.playerId);
    for (const auto& [asked, set] : std::vector<std::pair<double, float>>{{-1.0, 0.0f}, {3.0, 1.0f}, {0.25, 0.25f}}) {
        h.instance(ids.playerId, "setVolume", EncodableValue(asked));
        // 0, 1 and 0.25 are exact in both float and double, so they can be compared for equality.
        EXPECT_EQ(player->player()->volume(), set) << asked;
    }
}
