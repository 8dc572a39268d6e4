/*
 * Checks the preview that renders a project's music and microphone sound into WAV files with
 * ffmpeg, opens a player for each and keeps both at the playhead. An update starts a timer, the
 * timer starts a render, and a finished render installs its players and reports through callbacks,
 * which the fixture records in lists. Players, clock and timers are replaced by ones the test
 * controls, while ffmpeg really runs, behind a script that counts its starts and can hold one.
 * Tests therefore go in a fixed order: update, fireTimers, spinUntil a callback has arrived, and
 * then look at players, folders and lists.
 */
#include "quorvane_engine/audio/music_preview.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "quorvane_engine/tests/waveform_picture.h"
#include "test_support/test_support.h"
#include "quorvane_test_paths.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// The samples of a float WAV as ffmpeg writes it (interleaved), found through its chunks.
std::vector<float> wavSamples(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = f.readAll();
    // The first 12 bytes are "RIFF", a size and "WAVE"; the chunks follow, each with a 4-byte id
    // and a 4-byte size.
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        quint32 size = 0;
        // memcpy because the size may lie at an unaligned address. The bytes are taken in the
        // host's order, which has to be little-endian as in the file.
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        if (id == "data") {
            // A declared size beyond the end of the file is cut to the bytes present, so the copy
            // below stays inside the buffer.
            const qsizetype available = std::min<qsizetype>(size, bytes.size() - at - 8);
            std::vector<float> out(available / 4);
            std::memcpy(out.data(), bytes.constData() + at + 8, out.size() * 4);
            return out;
        }
        // RIFF pads chunks to an even length without counting the pad byte: a chunk of size 5
        // takes 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return {};
}

// Gives 0 for an empty list as well as for silence, so tests that expect silence check the length
// first.
float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples) {
        peak = std::max(peak, std::fabs(s));
    }
    return peak;
}

// Records what it is told and makes no sound. None of its coroutines suspends, so a test can read
// the effect of a call straight after it. The preview sees the PreviewAudioPlayer interface; the
// public fields are there for the tests.
class FakePlayer final : public PreviewAudioPlayer {
public:
    FakePlayer(QString path, bool failOpen) : path(std::move(path)), failOpen_(failOpen) {}

    // The duration comes from the file that was really rendered: 288000 samples are 144000 stereo
    // frames, times 1,000,000 / 48000 is 3,000,000 microseconds. As this is a coroutine, the
    // failure reaches whoever awaits it and not the plain call.
    QCoro::Task<> open() override {
        if (failOpen_) {
            throw std::runtime_error("cannot open");
        }
        // Stereo frames at 48 kHz.
        duration_ = Duration(std::int64_t(wavSamples(path).size() / 2) * 1'000'000 / 48000);
        initialized_ = true;
        co_return;
    }
    Duration duration() const override { return duration_; }
    bool initialized() const override { return initialized_; }
    bool playing() const override { return playing_; }
    double speed() const override { return speed_; }

    QCoro::Task<> setVolume(double v) override {
        volume = v;
        co_return;
    }
    QCoro::Task<> play() override {
        playing_ = true;
        co_return;
    }
    QCoro::Task<> pause() override {
        playing_ = false;
        co_return;
    }
    QCoro::Task<> seekTo(Duration position) override {
        seeks.push_back(position);
        co_return;
    }
    QCoro::Task<> setSpeed(double s) override {
        speed_ = s;
        co_return;
    }
    // Sets a flag and nothing more. The fixture shares ownership of the players, so tests can
    // still read the flag after the preview has let go of them.
    QCoro::Task<> dispose() override {
        disposed = true;
        initialized_ = false;
        co_return;
    }

    QString path;
    // A value no test expects, which tells a volume that was never set from one set to 0.
    double volume = -1;
    std::vector<Duration> seeks;
    bool disposed = false;

private:
    bool failOpen_;
    Duration duration_{0};
    bool initialized_ = false;
    bool playing_ = false;
    double speed_ = 1.0;
};

// Input media is made once for the suite and only read, while render folder, tools, recorded
// callbacks and fake time are new for each test.
class MusicPreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared_ = new QTemporaryDir();
        // A 3 s recording with a mono microphone, and a 2 s music file.
        testing::makeTestClip(shared_->path(), "recording.mp4", 64, 36, 3,
                              {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=3", "-c:a", "aac",
                               "-ac", "1"});
        testing::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000:duration=2",
                            shared_->filePath("music.wav")});
    }
    static void TearDownTestSuite() { delete shared_; }

    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        // Renders go to a folder of this test's own, so counting the folders in it is not
        // disturbed by other tests or processes.
        renders_ = tmp_.filePath("renders");
        QDir().mkpath(renders_);
        tools_ = tmp_.filePath("tools");
        QDir().mkpath(tools_);
        // Counts the runs; holds one run until it is killed when asked to.
        const QString ffmpeg = testing::writeScript(
            tools_, "ffmpeg",
            QStringLiteral("echo run >> '%1/runs'\n"
                           "if [ -e '%1/hold' ]; then rm '%1/hold'; exec sleep 30; fi\n"
                           "exec '%2' \"$@\"")
                .arg(tools_, testing::installedFfmpeg()));
        // Kept as a member so that the counting script stays in use until the test ends.
        resolver_ = std::make_unique<testing::ScopedResolver>(testing::ScopedResolver::bundled(ffmpeg));
    }

    QString video() const { return shared_->filePath("recording.mp4"); }
    // The preview learns about microphone sound from this list, not from the video: given an empty
    // list, it makes no recording player even though the file has sound.
    std::vector<AudioStreamInfo> micStream() const { return {AudioStreamInfo(0, 1, "aac", std::nullopt, 0)}; }

    // The 2 s music file; every option but the file's own duration as given.
    MusicTrack music(MusicTrack::Options options = {}) const {
        options.sourceDuration = 2.0;
        return MusicTrack(shared_->filePath("music.wav").toStdString(), "music", options);
    }

    // The default is one clip over the whole 3 s recording, which is why many tests expect beds of
    // 3 s. Passing nullopt leaves the default timeline's music as it is.
    static EditorProjectState project(std::optional<MusicTrack> track,
                                      std::vector<ClipSlice> clips = {ClipSlice(0s, 3s)}) {
        Timeline timeline = Timeline::defaults().copyWith({.clips = std::move(clips)});
        if (track) {
            timeline = timeline.copyWith({.music = track});
        }
        return EditorProjectState::defaults().copyWith({.timeline = timeline});
    }

    // Fills in all the seams listed here but keeps others the caller set, such as freeBytes. The
    // lambdas hold a pointer to the fixture and append to its lists, so two previews in one test
    // add to the same records.
    std::unique_ptr<MusicPreview> makePreview(MusicPreviewSeams seams = {}) {
        seams.players = [this](const QString& path) {
            // failOpen_ is read when a player is made, so switching it on affects later players
            // and not those already open.
            auto player = std::make_shared<FakePlayer>(path, failOpen_);
            made_.push_back(player);
            return player;
        };
        seams.clock = [this] { return now_; };
        seams.startTimer = [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            EXPECT_EQ(delay, 150ms);
            auto timer = std::make_shared<Timer>(Timer{std::move(fire), false});
            timers_.push_back(timer);
            // Cancelling just marks the timer. It stays in the list, where pendingTimers and
            // fireTimers pass over it.
            return [timer] { timer->cancelled = true; };
        };
        seams.temporaryRoot = renders_;
        MusicPreview::Callbacks callbacks;
        callbacks.onError = [this](const QString& m) { errors_.push_back(m); };
        callbacks.requestSync = [this] { ++syncRequests_; };
        callbacks.onReadyChanged = [this](bool ready) { ready_.push_back(ready); };
        callbacks.onStatus = [this](const std::optional<QString>& s) {
            statuses_.push_back(s.value_or(QStringLiteral("<none>")));
        };
        return std::make_unique<MusicPreview>(video(), std::move(callbacks), std::move(seams));
    }

    // Counts timers that were neither cancelled nor fired; firing empties the function, which is
    // what the second condition tests.
    int pendingTimers() const {
        return int(std::count_if(timers_.begin(), timers_.end(), [](const auto& t) { return !t->cancelled && t->fire; }));
    }
    void fireTimers() {
        // Walks a copy, because a callback may start another timer and so grow timers_ during the
        // loop. Such a timer waits for the next call.
        for (const auto& t : std::vector(timers_)) {
            if (!t->cancelled && t->fire) {
                // The function is taken out before it is called, so a timer cannot fire twice and
                // no longer counts as pending while it runs.
                std::exchange(t->fire, {})();
            }
        }
    }
    // The script writes its line before doing anything else, so a run that is later killed counts
    // too.
    int ffmpegRuns() const {
        QFile f(tools_ + "/runs");
        f.open(QIODevice::ReadOnly);
        return int(f.readAll().count('\n'));
    }
    QStringList renderFolders() const {
        return QDir(renders_).entryList({"quorvane-music-preview-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // Creates an empty marker file. The next ffmpeg run deletes it and then turns into a 30 s
    // sleep, so one call holds one run, and it must come before the timer that starts that run.
    void hold() {
        QFile f(tools_ + "/hold");
        f.open(QIODevice::WriteOnly);
    }
    // The held run has taken the hold (and waits to be killed).
    bool held() const { return !QFile::exists(tools_ + "/hold"); }
    // Turns the event loop until the condition holds (children and workers report through it).
    static bool spinUntil(const std::function<bool()>& condition) {
        // The condition is tested before any event is handled, so one that already holds returns
        // at once. After 30 s the result is false, which lets the caller's assertion fail instead
        // of hanging the suite.
        QElapsedTimer guard;
        guard.start();
        while (!condition()) {
            if (guard.elapsed() > 30000) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }
    // The cast is valid because the players seam makes nothing but FakePlayer objects; a null
    // pointer stays null.
    FakePlayer* musicPlayer(const MusicPreview& p) const { return static_cast<FakePlayer*>(p.musicPlayer()); }
    FakePlayer* recordingPlayer(const MusicPreview& p) const { return static_cast<FakePlayer*>(p.recordingPlayer()); }

    struct Timer {
        std::function<void()> fire;
        bool cancelled;
    };

    static QTemporaryDir* shared_;
    QTemporaryDir tmp_;
    QString renders_;
    QString tools_;
    std::unique_ptr<testing::ScopedResolver> resolver_;
    std::vector<std::shared_ptr<FakePlayer>> made_;
    std::vector<std::shared_ptr<Timer>> timers_;
    bool failOpen_ = false;
    // Stands still until a test changes it, so the position the preview predicts can be worked out
    // exactly.
    Duration now_{0};
    std::vector<QString> errors_;
    std::vector<bool> ready_;
    std::vector<QString> statuses_;
    int syncRequests_ = 0;
};

QTemporaryDir* MusicPreviewTest::shared_ = nullptr;

TEST_F(MusicPreviewTest, RendersBothBedsAndChangesVolumeAndMuteWithoutRendering) {
    auto preview = makePreview();
    preview->update(project(music({.volume = 0.3})), micStream());
    // The status appears with the update itself, before the timer has fired.
    EXPECT_EQ(statuses_, std::vector<QString>{kMusicPreviewPreparing});
    fireTimers();
    // Waits for either outcome, so a failed render shows its message below instead of running into
    // the 30 s limit.
    ASSERT_TRUE(spinUntil([&] { return !ready_.empty() || !errors_.empty(); }));
    EXPECT_EQ(errors_, std::vector<QString>{});
    EXPECT_EQ(ready_, std::vector<bool>{true});
    EXPECT_EQ(statuses_.back(), "<none>");
    // Once its players are in place, the preview asks its host for the current playhead, exactly
    // once.
    EXPECT_EQ(syncRequests_, 1);
    // A single ffmpeg run writes both files.
    EXPECT_EQ(ffmpegRuns(), 1);

    // Both beds cover the 3 s edit; the music is rendered at gain 2 and scaled by the player.
    ASSERT_TRUE(preview->folder());
    const auto bed = wavSamples(*preview->folder() + "/music.wav");
    const auto voice = wavSamples(*preview->folder() + "/recording.wav");
    // Two interleaved channels at 48 kHz: samples / 2 / 48000 is seconds. The bed has to last 3 s
    // although the music file lasts 2 s.
    EXPECT_NEAR(double(bed.size()) / 2 / 48000, 3.0, 0.01);
    EXPECT_NEAR(double(voice.size()) / 2 / 48000, 3.0, 0.01);
    // 0.125 at gain 2 is 0.25, and 3 dB less leaves about 0.177, just above the limit.
    EXPECT_GT(peakOf(bed), 0.15f);  // lavfi's sine is at 1/8, -3 dB on each side
    EXPECT_GT(peakOf(voice), 0.05f);
    // The file already holds the music at gain 2, so the player gets half the track's volume: 0.3
    // becomes 0.15, and 1.0 becomes 0.5 below.
    EXPECT_DOUBLE_EQ(musicPlayer(*preview)->volume, 0.15);
    EXPECT_DOUBLE_EQ(recordingPlayer(*preview)->volume, 1.0);

    preview->update(project(music({.volume = 1.0})), micStream());
    EXPECT_DOUBLE_EQ(musicPlayer(*preview)->volume, 0.5);
    // Mute wins over the volume, and taking it off needs no new render either.
    preview->update(project(music({.volume = 1.0, .muted = true})), micStream());
    EXPECT_DOUBLE_EQ(musicPlayer(*preview)->volume, 0.0);
    preview->update(project(music({.volume = 0.3})), micStream());
    EXPECT_DOUBLE_EQ(musicPlayer(*preview)->volume, 0.15);
    // Volume and mute reach the open players directly: no timer was started, ffmpeg did not run
    // again and no further players were made.
    EXPECT_EQ(pendingTimers(), 0);
    EXPECT_EQ(ffmpegRuns(), 1);
    EXPECT_EQ(made_.size(), 2u);
}

TEST_F(MusicPreviewTest, QuickEditsRenderOnceAndAnEditDuringARenderKillsIt) {
    auto preview = makePreview();
    preview->update(project(music()), micStream());
    preview->update(project(music({.start = 0.5})), micStream());
    // The second update cancelled the first one's timer, so the two edits lead to one render.
    EXPECT_EQ(pendingTimers(), 1);
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return ready_.size() == 1; }));
    EXPECT_EQ(ffmpegRuns(), 1);
    const QString first = *preview->folder();

    // Must precede the update: the marker is used up by the first ffmpeg run that finds it.
    hold();
    preview->update(project(music({.start = 1.0})), micStream());
    EXPECT_EQ(statuses_.back(), "<none>");  // the old players keep playing: no status
    fireTimers();
    // Both conditions are needed. The render counts as running and the script has taken the
    // marker, so the next edit really meets a live process.
    ASSERT_TRUE(spinUntil([&] { return preview->renderRunning() && held(); }));
    preview->update(project(music({.start = 1.5})), micStream());
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return ready_.size() == 2; }));
    // The first render, the killed one and the one that replaced it. The killed run appears in
    // this count but in neither ready_ nor errors_.
    EXPECT_EQ(ffmpegRuns(), 3);
    EXPECT_EQ(errors_, std::vector<QString>{});
    // The first render's folder and the killed one's are gone; only the installed one stays.
    ASSERT_TRUE(spinUntil([&] { return renderFolders().size() == 1; }));
    EXPECT_NE(*preview->folder(), first);
    // The first two players belong to the first render and are disposed once the new pair has
    // taken over.
    EXPECT_TRUE(made_[0]->disposed);
    EXPECT_TRUE(made_[1]->disposed);
}

TEST_F(MusicPreviewTest, MusicAfterTheEndIsSilenceAndNoStreamsMeansNoRecordingPlayer) {
    auto late = makePreview();
    // The music starts at 100 s in a 3 s edit, so none of it is heard.
    late->update(project(music({.start = 100})), micStream());
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return !ready_.empty() || !errors_.empty(); }));
    ASSERT_EQ(ready_, std::vector<bool>{true});
    const auto bed = wavSamples(*late->folder() + "/music.wav");
    EXPECT_NEAR(double(bed.size()) / 2 / 48000, 3.0, 0.01);
    // The bed is still rendered at full length and holds exact zeros. The recording has its own
    // file and is not affected.
    EXPECT_EQ(peakOf(bed), 0.0f);
    EXPECT_GT(peakOf(wavSamples(*late->folder() + "/recording.wav")), 0.05f);

    auto mute = makePreview();
    mute->update(project(music()), {});
    fireTimers();
    // The first preview is still alive and has already added one entry to the shared list, so this
    // one's success is the second.
    ASSERT_TRUE(spinUntil([&] { return ready_.size() == 2 || !errors_.empty(); }));
    EXPECT_EQ(errors_, std::vector<QString>{});
    EXPECT_NE(mute->musicPlayer(), nullptr);
    EXPECT_EQ(mute->recordingPlayer(), nullptr);
    // Without streams the recording file is not even written.
    EXPECT_EQ(QDir(*mute->folder()).entryList(QDir::Files), QStringList{"music.wav"});
}

TEST_F(MusicPreviewTest, PlayersFollowThePlayhead) {
    auto preview = makePreview();
    // A request before the players exist is where they start.
    preview->sync(1500ms, true, 0, 1.0);
    preview->update(project(music()), micStream());
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return !ready_.empty() || !errors_.empty(); }));
    FakePlayer* bed = musicPlayer(*preview);
    FakePlayer* voice = recordingPlayer(*preview);
    ASSERT_TRUE(bed && voice);
    // One seek per player, straight to the remembered position, and no earlier seek to 0.
    EXPECT_EQ(bed->seeks, std::vector<Duration>{1500ms});
    EXPECT_EQ(voice->seeks, std::vector<Duration>{1500ms});
    EXPECT_TRUE(bed->playing() && voice->playing());

    // Before the start plays from 0; past the end pauses at the end.
    now_ = 10s;
    preview->sync(-1s, true, 0, 1.0);
    EXPECT_EQ(bed->seeks.back(), 0s);
    EXPECT_TRUE(bed->playing());
    preview->sync(9s, true, 0, 1.0);
    // The request for 9 s is cut to the length of the beds, 3 s, and both players stop there.
    EXPECT_EQ(bed->seeks.back(), bed->duration());
    EXPECT_EQ(voice->seeks.back(), bed->duration());
    EXPECT_FALSE(bed->playing() || voice->playing());

    // Playing at 2x: both players take the rate; a prediction-matching request does not seek,
    // a new seek counter does.
    now_ = 20s;
    preview->sync(1s, true, 0, 2.0);
    EXPECT_EQ(bed->speed(), 2.0);
    EXPECT_EQ(voice->speed(), 2.0);
    const std::size_t seeks = bed->seeks.size();
    now_ = 20500ms;
    // Half a second at double speed moves the prediction from 1 s to 1 + 0.5 * 2 = 2 s, which is
    // what is asked for, so the players are left alone.
    preview->sync(2s, true, 0, 2.0);
    EXPECT_EQ(bed->seeks.size(), seeks);
    // Time and position are unchanged; the higher counter alone forces the seek.
    preview->sync(2s, true, 1, 2.0);
    EXPECT_EQ(bed->seeks.size(), seeks + 1);
}

// Arguments are clock time, playing, playhead, seek counter and speed. While playing, the
// predicted place is the last playhead plus elapsed time times speed, and a difference above 250
// ms calls for a seek. At 2 s, for example, 1200 ms + 1 s predicts 2200 ms, and 2500 ms is 300 ms
// off.
TEST(MusicTransport, SeeksOnlyWhenThePlayheadLeavesThePrediction) {
    MusicTransport t;
    EXPECT_TRUE(t.needsSeek(0s, true, 0s, 0, 1.0));  // nothing known yet
    EXPECT_FALSE(t.needsSeek(1s, true, 1200ms, 0, 1.0));  // 200 ms from the prediction
    EXPECT_TRUE(t.needsSeek(2s, true, 2500ms, 0, 1.0));  // 1.3 s later: 300 ms off
    EXPECT_FALSE(t.needsSeek(2500ms, true, 3250ms, 0, 1.0));  // exactly 250 ms off
    EXPECT_TRUE(t.needsSeek(2500ms, true, 3250ms, 1, 2.0));  // same place, new seek counter
    EXPECT_FALSE(t.needsSeek(3500ms, true, 5250ms, 1, 2.0));  // at 2x: 2 s in 1 s
    // The playhead is where the last call left it, so the change from playing to paused is enough
    // to need a seek.
    EXPECT_TRUE(t.needsSeek(3500ms, false, 5250ms, 1, 2.0));  // paused
    // While paused, elapsed time does not count: 5.5 s later the same playhead is still right, and
    // the change of speed does not matter either. There is no tolerance in this state, as the next
    // line shows.
    EXPECT_FALSE(t.needsSeek(9s, false, 5250ms, 1, 1.0));  // paused, unmoved
    EXPECT_TRUE(t.needsSeek(9s, false, 5251ms, 1, 1.0));  // paused, moved by a microsecond
}

TEST_F(MusicPreviewTest, DisposeDuringARenderInstallsNothingAndLeavesNoFolder) {
    auto preview = makePreview();
    hold();
    preview->update(project(music()), micStream());
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return preview->renderRunning() && held(); }));
    // The folder exists while ffmpeg runs, which makes its disappearance below meaningful.
    ASSERT_EQ(renderFolders().size(), 1);
    preview->dispose();
    // The killed process has to end before its folder can go, so this is waited for.
    ASSERT_TRUE(spinUntil([&] { return renderFolders().isEmpty(); }));
    // Calls after dispose are ignored: no timer starts, no player is made and no callback reports.
    preview->update(project(music({.start = 1})), micStream());
    preview->sync(0s, true, 0, 1.0);
    EXPECT_EQ(pendingTimers(), 0);
    EXPECT_TRUE(ready_.empty());
    EXPECT_TRUE(errors_.empty());
    EXPECT_TRUE(made_.empty());
}

TEST_F(MusicPreviewTest, AFailedRenderReportsAndKeepsWhatPlays) {
    // The path does not exist, so ffmpeg itself fails when it tries to read the music.
    const MusicTrack missing("/nonexistent/music.wav", "gone", {.sourceDuration = 2.0});
    {
        auto preview = makePreview();
        preview->update(project(missing), micStream());
        fireTimers();
        ASSERT_TRUE(spinUntil([&] { return !errors_.empty(); }));
        EXPECT_EQ(errors_, std::vector<QString>{kMusicPreviewFailed});
        // With nothing installed yet, a failure changes the status from preparing to unavailable.
        // Further down, where players are already installed, it stays empty.
        EXPECT_EQ(statuses_, (std::vector<QString>{kMusicPreviewPreparing, kMusicPreviewUnavailable}));
        EXPECT_EQ(preview->musicPlayer(), nullptr);
        ASSERT_TRUE(spinUntil([&] { return renderFolders().isEmpty(); }));
    }
    // Both previews write to the same lists, so the first one's entries are cleared before the
    // second begins.
    errors_.clear();
    statuses_.clear();

    auto preview = makePreview();
    preview->update(project(music()), micStream());
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return !ready_.empty(); }));
    PreviewAudioPlayer* installed = preview->musicPlayer();
    preview->update(project(missing), micStream());
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return !errors_.empty(); }));
    EXPECT_EQ(statuses_.back(), "<none>");
    // Same pointer as before: the failed render did not touch the installed players.
    EXPECT_EQ(preview->musicPlayer(), installed);
    ASSERT_TRUE(spinUntil([&] { return renderFolders().size() == 1; }));

    // A player that cannot open, and a temporary folder without room, take the same path.
    failOpen_ = true;
    // A different start makes the project differ from the last one, so a new render is due; it
    // succeeds in ffmpeg and fails when its players open.
    preview->update(project(music({.start = 1})), micStream());
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return errors_.size() == 2; }));
    EXPECT_EQ(preview->musicPlayer(), installed);
    ASSERT_TRUE(spinUntil([&] { return renderFolders().size() == 1; }));

    const int runs = ffmpegRuns();
    MusicPreviewSeams full;
    // Two beds of 3 s each are expected to need 2 * 3 * kWavBytesPerSecond bytes; one byte less
    // must be refused.
    full.freeBytes = [](const QString&) -> std::int64_t { return 2 * 3 * MusicPreview::kWavBytesPerSecond - 1; };
    auto cramped = makePreview(std::move(full));
    cramped->update(project(music()), micStream());
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return errors_.size() == 3; }));
    EXPECT_EQ(errors_.back(), kMusicPreviewFailed);
    // The space check comes before ffmpeg is started, so the count has not moved.
    EXPECT_EQ(ffmpegRuns(), runs);
}

TEST_F(MusicPreviewTest, RemovingTheMusicClearsThePreview) {
    auto preview = makePreview();
    preview->update(project(music()), micStream());
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return !ready_.empty(); }));
    preview->update(project(std::nullopt), micStream());
    // Removal takes effect within the update: ready goes to false and the player is gone without a
    // timer or a render. Just the folder may take longer.
    EXPECT_EQ(ready_, (std::vector<bool>{true, false}));
    EXPECT_EQ(statuses_.back(), "<none>");
    EXPECT_EQ(preview->musicPlayer(), nullptr);
    EXPECT_EQ(pendingTimers(), 0);
    ASSERT_TRUE(spinUntil([&] { return renderFolders().isEmpty(); }));
    EXPECT_TRUE(made_[0]->disposed && made_[1]->disposed);
}

// Largest magnitude over both channels per 10 ms.
std::vector<double> magnitudesPer10ms(const std::vector<float>& stereo) {
    std::vector<double> out;
    const std::size_t frames = stereo.size() / 2;
    // 480 frames at 48 kHz are 10 ms, so index i of the result covers the time from i * 10 ms. A
    // shorter last window still gets a value.
    for (std::size_t start = 0; start < frames; start += 480) {
        double m = 0;
        for (std::size_t i = start; i < std::min(frames, start + 480); ++i) {
            m = std::max({m, double(std::fabs(stereo[2 * i])), double(std::fabs(stereo[2 * i + 1]))});
        }
        out.push_back(m);
    }
    return out;
}

TEST_F(MusicPreviewTest, TwentySecondEditWithACutADoubleSpeedSliceAndALoopingDuckedPreset) {
    // Microphone bursts: 1 s of tone every 2.5 s.
    const QString recording = testing::makeTestClip(
        tmp_.path(), "twenty.mp4", 64, 36, 20,
        {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*300*t)*lt(mod(t\\,2.5)\\,1):s=48000:d=20", "-c:a", "aac",
         "-ac", "1"});
    const QString preset = QStringLiteral(QUORVANE_SOURCE_DIR) + "/assets/music/synthwave-4k.m4a";
    ASSERT_TRUE(QFile::exists(preset));
    const MusicTrack bed(preset.toStdString(), "Synthwave 4k",
                         {.sourceDuration = 30, .preset = "Synthwave 4k", .start = 1.0, .trimStart = 0.61,
                          .trimEnd = 4.61, .volume = 0.3, .loop = true, .duck = true});
    // Edited: 0-6 s as recorded, 8-14 s at 2x (3 s), 15-20 s: 14 s, joins at 6 and 9 s.
    const EditorProjectState edit =
        project(bed, {ClipSlice(0s, 6s), ClipSlice(8s, 14s, {.playbackSpeed = 2.0}), ClipSlice(15s, 20s)});

    MusicPreview::Callbacks callbacks;
    callbacks.onReadyChanged = [this](bool ready) { ready_.push_back(ready); };
    callbacks.onError = [this](const QString& m) { errors_.push_back(m); };
    MusicPreviewSeams seams;
    // Builds its own preview because the recording differs from the shared one. These players are
    // not collected in made_, as the test reads the WAV files instead.
    seams.players = [](const QString& path) { return std::make_shared<FakePlayer>(path, false); };
    seams.startTimer = [this](std::chrono::milliseconds, std::function<void()> fire) {
        timers_.push_back(std::make_shared<Timer>(Timer{std::move(fire), false}));
        // Cancelling does nothing here, which is enough for a test with a single update.
        return [] {};
    };
    seams.temporaryRoot = renders_;
    MusicPreview preview(recording, callbacks, seams);
    preview.update(edit, {AudioStreamInfo(0, 1, "aac", std::nullopt, 0)});
    fireTimers();
    ASSERT_TRUE(spinUntil([&] { return !ready_.empty() || !errors_.empty(); }));
    ASSERT_EQ(errors_, std::vector<QString>{});

    const std::vector<double> music = magnitudesPer10ms(wavSamples(*preview.folder() + "/music.wav"));
    const std::vector<double> voice = magnitudesPer10ms(wavSamples(*preview.folder() + "/recording.wav"));
    // 14 s at 100 windows per second. This has to be fatal, because the loops below index both
    // lists without checking their length.
    ASSERT_EQ(music.size(), 1400u);
    ASSERT_EQ(voice.size(), 1400u);
    QDir().mkpath(testing::outputDir() + "/music");
    testing::drawWaveLanes({{"music.wav (gain 2, starts at 1 s, 4 s loop crossfaded, ducked)", music, 14.0},
                            {"recording.wav (joins at 6 s and 9 s, middle slice at 2x)", voice, 14.0,
                             QColor(0x22, 0xc5, 0x5e)}},
                           {1.0, 6.0, 9.0})
        .save(testing::outputDir() + "/music/preview.png");

    // Silent before its start, never silent within the loop (the crossfades leave no gap).
    EXPECT_EQ(*std::max_element(music.begin(), music.begin() + 100), 0.0);
    // From 1.6 s to 13 s in steps of 100 ms, leaving out the first 0.6 s of music and the last
    // second of the edit. Taking the loudest of ten windows lets short dips pass, while a silent
    // gap that fills a whole step fails.
    for (std::size_t i = 160; i < 1300; i += 10) {
        EXPECT_GT(*std::max_element(music.begin() + i, music.begin() + i + 10), 0.01) << "at " << i * 10 << " ms";
    }
    // Ducked: quieter where the voice speaks than where it is silent.
    double under = 0, clear = 0;
    int nUnder = 0, nClear = 0;
    // Sorts the windows from 2 s to 12.5 s by the voice. Those between 0.01 and 0.2, such as the
    // edges of a burst, belong to neither group.
    for (std::size_t i = 200; i < 1250; ++i) {
        if (voice[i] > 0.2) {
            under += music[i];
            ++nUnder;
        } else if (voice[i] < 0.01) {
            clear += music[i];
            ++nClear;
        }
    }
    // More than 100 windows means over a second of sound in each group, so the averages mean
    // something and neither division is by zero.
    ASSERT_GT(nUnder, 100);
    ASSERT_GT(nClear, 100);
    // The music's own level varies, so averages are compared: under the voice it must be below 70
    // % of its level elsewhere, about 3 dB lower.
    EXPECT_LT(under / nUnder, 0.7 * (clear / nClear));
}

}  // namespace
}  // namespace quorvane
