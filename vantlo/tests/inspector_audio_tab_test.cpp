/*
 * Tests the audio tab of the inspector over a real project controller, with its file panel, preset
 * loader and link opener replaced by functions in a rig. User gestures go through the widgets into
 * the project's timeline, and the tests read back both the labels and the slices or music track
 * stored there. The recording's audio streams decide which gain rows show, while the music
 * controls edit the one background track. Preset loads stop at a promise that the test fulfils, so
 * the busy state can be examined; file imports go through the real importer and need ffmpeg-made
 * sound files.
 */
#include <QFile>
#include <QFuture>
#include <QLabel>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include "quorvane_engine/audio/music_library.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "vantlo/tests/inspector_sound_test_support.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/tabs/audio_tab.h"

namespace vantlo {
namespace {

using namespace vantlo::testing;
using quorvane::AudioStreamInfo;
using quorvane::ClipSlice;
using quorvane::MusicTrack;

// Times are given in milliseconds of the recording; gains and mutes come from the options and
// otherwise keep their defaults.
ClipSlice slice(int fromMs, int toMs, ClipSlice::Options o = {}) {
    return ClipSlice(quorvane::millis(fromMs), quorvane::millis(toMs), o);
}

// Only the index and the channel count matter to these tests: one channel makes a microphone
// stream, two a system stream.
AudioStreamInfo stream(int index, int channels) { return AudioStreamInfo(index, channels, "aac", 64, 0); }

// Makes a music track named "bed.wav" whatever its path, so the label tests have a fixed name to
// look for.
MusicTrack track(const QString& path, MusicTrack::Options o = {}) {
    // A duration of 0 is taken as not given and becomes 30 seconds; a test of short files has to
    // pass a small value such as 0.1.
    if (o.sourceDuration == 0) o.sourceDuration = 30;
    return MusicTrack(path.toStdString(), "bed.wav", o);
}

// The audio tab over a project, with the tab's outside services replaced.
struct AudioRig {
    QTemporaryDir dir;
    SoundTabHarness h;
    std::shared_ptr<RecordingAudioStreams> streams;
    std::shared_ptr<AudioTabServices> services = std::make_shared<AudioTabServices>();
    std::vector<QUrl> opened;
    bool openSucceeds = true;
    int picks = 0;
    // What the replaced file panel answers; nullopt stands for a cancelled panel.
    std::optional<QString> picked;
    // Loads wait here until the test finishes them.
    std::optional<QPromise<MusicTrack>> pending;
    int presetLoads = 0;

    // The replaced services capture this rig, so it must stay where it is and outlive the tab that
    // calls them. They are put into the container here, before open() creates the tab.
    explicit AudioRig(quorvane::EditorProjectState initial = quorvane::EditorProjectState::defaults())
        : h(std::move(initial)) {
        streams = h.container.read(recordingAudioStreamsProvider);
        // Counts the calls as well as answering them, so a test can show that the panel was not
        // even opened.
        services->pickAudioFile = [this](QWidget*) -> QCoro::Task<std::optional<QString>> {
            ++picks;
            co_return picked;
        };
        // The importer is the real one: a picked file is truly probed and copied, and its refusals
        // are the messages users get.
        services->importMusic = [](QString path) { return quorvane::importMusic(std::move(path)); };
        services->loadPreset = [this](QString id) -> QCoro::Task<MusicTrack> {
            ++presetLoads;
            // Each load gets a fresh promise, because a finished one cannot take another result.
            // Only the newest load can be finished by the test.
            pending.emplace();
            pending->start();
            QFuture<MusicTrack> future = pending->future();
            // The load is suspended here until finishLoad supplies a track, which keeps the tab
            // busy for as long as the test likes.
            const MusicTrack loaded = co_await future;
            // Only the path and duration come from the supplied track; the name and preset come
            // from the requested id, so the installed music tells which chip was tapped.
            co_return MusicTrack(loaded.path(), id.toStdString(),
                                 MusicTrack::Options{.sourceDuration = loaded.sourceDuration(),
                                                     .preset = id.toStdString(), .volume = 0.2, .loop = false});
        };
        services->openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return openSucceeds;
        };
        h.container.override(audioTabServicesProvider, services);
    }
    AudioTab* open() {
        h.open(InspectorTab::audio);
        return h.page<AudioTab>();
    }
    // The track a pending preset load yields.
    void finishLoad(const MusicTrack& loaded) {
        pending->addResult(loaded);
        pending->finish();
        // Finishing the promise only makes the waiting load ready to resume; settling lets it and
        // the tab's reaction run before the test goes on.
        settle();
    }
    // Creates a file holding the single byte "x": enough for a track whose file must exist, but
    // not playable sound.
    QString file(const char* name) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return path;
    }
};

TEST(InspectorAudioTab, RecordingRowsFollowTheStreamsOfARealRecording) {
    // Which rows show for each set of streams (mono = microphone, several channels = system).
    struct Case {
        const char* name;
        std::vector<AudioStreamInfo> streams;
        bool mic;
        bool system;
    };
    QTemporaryDir dir;
    // Two mono or stereo streams are not assumed but made and then probed, so the last case checks
    // the row rules against what ffmpeg really reports.
    const QString movie = makeSoundRecording(dir.path(), "two.mp4", 2, {440, 660});
    const auto probed = quorvane::runTask(quorvane::ffmpegProbe(movie)).audioStreams();
    ASSERT_EQ(probed.size(), 2u);
    const Case cases[] = {
        {"none (not probed yet)", {}, false, false},
        {"one mono", {stream(0, 1)}, true, false},
        {"one stereo", {stream(0, 2)}, false, true},
        {"two from ffmpeg", probed, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioRig rig;
        AudioTab* tab = rig.open();
        ASSERT_NE(tab, nullptr);
        // The streams are set after the tab is open, so the rows must follow a change and not only
        // their first state.
        rig.streams->set(c.streams);
        EXPECT_EQ(tab->microphoneRow()->isVisible(), c.mic);
        EXPECT_EQ(tab->systemRow()->isVisible(), c.system);
        // The notice is the exact opposite of the rows: it shows only when neither of them does.
        EXPECT_EQ(tab->noAudioLabel()->isVisible(), !c.mic && !c.system);
        if (c.streams.size() == 2) {
            rig.h.grab().save(inspectorOutputDir() + "/audio_no_music.png");
        }
    }
}

TEST(InspectorAudioTab, GainsAndMutesApplyToEverySliceAtOnce) {
    // The slices differ on purpose: microphone gains of 80 and 120, and system sound muted in the
    // first slice only.
    AudioRig rig(projectWith({slice(0, 2000, {.micGainPercent = 80, .systemMuted = true}),
                              slice(2000, 4000, {.micGainPercent = 120})}));
    AudioTab* tab = rig.open();
    rig.streams->set({stream(0, 1), stream(1, 2)});
    // The first slice speaks for the row; a muted row keeps showing its gain, its slider off.
    EXPECT_EQ(tab->microphoneRow()->percentLabel()->text(), "80%");
    EXPECT_EQ(tab->systemRow()->percentLabel()->text(), "100%");
    EXPECT_FALSE(tab->systemRow()->track()->isEnabled());
    EXPECT_EQ(tab->systemRow()->muteButton()->tooltipText(), "Unmute");
    EXPECT_TRUE(tab->microphoneRow()->track()->isEnabled());

    // A drag in steps of 5 %: one change per new value, for both slices.
    InspectorSliderTrack* mic = tab->microphoneRow()->track();
    // The drag ends at 151, between two steps, and must be stored as 150, the nearest multiple of
    // 5.
    const double x = mic->xForValue(151);
    mouseDrag(mic, QPointF(mic->xForValue(80), 10), QPointF(x, 10), 4);
    const auto& clips = rig.h.state().timeline().clips();
    EXPECT_EQ(clips[0].micGainPercent(), 150);
    // The second slice goes from 120 to 150 as well: the row sets one value for all slices and
    // does not shift each by the same amount.
    EXPECT_EQ(clips[1].micGainPercent(), 150);
    tap(&tab->systemRow()->muteButton()->button());
    // The first slice was muted, so the tap unmutes. The state is read afresh after each tap,
    // because the clips reference above belongs to the state before it.
    EXPECT_FALSE(rig.h.state().timeline().clips()[0].systemMuted());
    EXPECT_FALSE(rig.h.state().timeline().clips()[1].systemMuted());
    tap(&tab->systemRow()->muteButton()->button());
    EXPECT_TRUE(rig.h.state().timeline().clips()[0].systemMuted());
    // The second slice was not muted at the start, yet it is now: the tap writes the opposite of
    // what the row shows to every slice.
    EXPECT_TRUE(rig.h.state().timeline().clips()[1].systemMuted());
}

// The streams make the rows visible, but there is no slice to take a gain from or write one to.
TEST(InspectorAudioTab, WithoutSlicesTheRowsShowFullGainAndChangeNothing) {
    AudioRig rig;
    AudioTab* tab = rig.open();
    rig.streams->set({stream(0, 1), stream(1, 2)});
    EXPECT_EQ(tab->microphoneRow()->percentLabel()->text(), "100%");
    EXPECT_TRUE(tab->microphoneRow()->track()->isEnabled());
    const auto before = rig.h.controller->statePtr();
    InspectorSliderTrack* mic = tab->microphoneRow()->track();
    mouseDrag(mic, QPointF(mic->xForValue(100), 10), QPointF(mic->xForValue(40), 10), 3);
    tap(&tab->microphoneRow()->muteButton()->button());
    // The same state pointer after a drag and a mute tap shows that neither published anything,
    // not even an equal copy.
    EXPECT_EQ(rig.h.controller->statePtr(), before);
}

TEST(InspectorAudioTab, MusicControlsEditACopyOfTheTrack) {
    AudioRig rig(projectWith({slice(0, 6000)}));
    const QString bed = rig.file("bed.wav");
    // The values are chosen to differ from each other, so a label reading the wrong field would
    // show: 1.0 is the start, 2.0 to 12.0 the used part, 0.35 the volume.
    rig.h.controller->setMusic(track(bed, {.start = 1.0, .trimStart = 2.0, .trimEnd = 12.0, .volume = 0.35}));
    AudioTab* tab = rig.open();
    ASSERT_TRUE(tab->musicSection()->isVisible());
    EXPECT_EQ(tab->addButtonText(), "Replace audio");
    EXPECT_EQ(tab->musicNameLabel()->toolTip(), "bed.wav");
    EXPECT_EQ(tab->musicRow()->percentLabel()->text(), "35%");
    EXPECT_EQ(tab->startRow()->textLabel()->text(), "Start in video \u00b7 1.0 s");
    // The start can be moved up to the length of the edit, here the 6000 ms of the one slice, and
    // not the length of the track.
    EXPECT_DOUBLE_EQ(tab->startRow()->upper(), 6.0);
    EXPECT_EQ(tab->useLabel()->text(), "Use 2.0\u201312.0 s of the track");
    EXPECT_FALSE(tab->missingLabel()->isVisible());
    EXPECT_FALSE(tab->creditButton()->isVisible());

    tap(tab->loopToggle()->switchWidget());
    EXPECT_FALSE(rig.h.state().timeline().music()->loop());
    tap(tab->duckToggle()->switchWidget());
    EXPECT_TRUE(rig.h.state().timeline().music()->duck());
    InspectorSliderTrack* fade = tab->fadeInRow()->track();
    // The fade slider works in fractions of its length, so its positions are not seconds: a drag
    // to 0.5 is stored as 5 seconds.
    mouseDrag(fade, QPointF(fade->xForValue(0.05), 10), QPointF(fade->xForValue(0.5), 10), 2);
    EXPECT_NEAR(rig.h.state().timeline().music()->fadeIn(), 5.0, 0.01);
    tap(&tab->musicRow()->muteButton()->button());
    EXPECT_TRUE(rig.h.state().timeline().music()->muted());
    EXPECT_FALSE(tab->musicRow()->track()->isEnabled());

    // Trim: thumbs 0.05 s apart leave the trim; 1 s apart set both ends.
    AudioRangeSlider* trim = tab->trimSlider();
    ASSERT_TRUE(trim->isVisible());
    // Pixels per second, measured over the 30 seconds of the source, are needed to aim at a gap of
    // 0.05 seconds between the thumbs.
    const double perSecond = (trim->xFor(30) - trim->xFor(0)) / 30;
    // The start thumb is taken from 2.0 to 11.95, too close to the end at 12.0.
    mouseDrag(trim, QPointF(trim->xFor(2.0), 10), QPointF(trim->xFor(12.0) - 0.05 * perSecond, 10), 1);
    EXPECT_NEAR(rig.h.state().timeline().music()->trimStart(), 2.0, 1e-9);
    // The slider must go back to 2.0 too, otherwise its thumb would show a trim that the project
    // does not have.
    EXPECT_NEAR(trim->start(), 2.0, 1e-9);
    mouseDrag(trim, QPointF(trim->xFor(12.0), 10), QPointF(trim->xFor(20.0), 10), 1);
    // The allowed error is 30 seconds divided by the width, about what one pixel stands for; at
    // 300 pixels it would be 0.1 seconds.
    EXPECT_NEAR(*rig.h.state().timeline().music()->trimEnd(), 20.0, 30.0 / trim->width());
    EXPECT_NEAR(rig.h.state().timeline().music()->trimStart(), 2.0, 1e-9);
    QFile::remove(bed);
    // Setting a changed track after the file is gone publishes a new state, and the label is read
    // after that.
    rig.h.controller->setMusic(rig.h.state().timeline().music()->copyWith({.volume = 0.9}));
    EXPECT_TRUE(tab->missingLabel()->isVisible());
    // The music was muted earlier in the test, and a missing file must not take away the means to
    // unmute it.
    EXPECT_TRUE(tab->musicRow()->muteButton()->isEnabled());
    rig.h.grab().save(inspectorOutputDir() + "/audio_missing_file.png");

    tap(&tab->removeButton()->button());
    EXPECT_FALSE(rig.h.state().timeline().music().has_value());
    EXPECT_FALSE(tab->musicSection()->isVisible());
    EXPECT_EQ(tab->addButtonText(), "Add background audio");
}

// Two lengths limit the controls separately: that of the source, 0.1 seconds, and that of the
// edit, which is 0.
TEST(InspectorAudioTab, ShortFilesAndAnEmptyEditKeepTheirLimits) {
    AudioRig rig;  // no slices: an edited length of 0
    rig.h.controller->setMusic(track(rig.file("blip.wav"), {.sourceDuration = 0.1}));
    AudioTab* tab = rig.open();
    // The source is too short to trim, so the slider is hidden while the label still tells the
    // whole 0.1 seconds are used.
    EXPECT_FALSE(tab->trimSlider()->isVisible());
    EXPECT_EQ(tab->useLabel()->text(), "Use 0.0\u20130.1 s of the track");
    // With an edit of length 0 there is nowhere to move the start, but the fade remains
    // adjustable.
    EXPECT_FALSE(tab->startRow()->track()->isEnabled());
    EXPECT_TRUE(tab->fadeOutRow()->track()->isEnabled());
}

TEST(InspectorAudioTab, ARealFileReplacesTheTrackWithTheImportersDefaults) {
    AudioRig rig(projectWith({slice(0, 4000)}));
    // The old track is set up away from the importer's defaults, so any setting carried over to
    // the new one would be noticed.
    rig.h.controller->setMusic(
        track(rig.file("old.wav"), {.start = 2, .trimStart = 1, .volume = 1.5, .loop = false, .fadeIn = 4, .duck = true}));
    AudioTab* tab = rig.open();
    const QString song = makeSoundRecording(rig.dir.path(), "song.m4a", 2, {330});
    rig.picked = song;
    tap(tab->addButton());
    // The import does real work, so the test waits for the tab to stop being busy instead of
    // finishing a promise.
    ASSERT_TRUE(waitUntil([&] { return !tab->busy(); }));
    const auto& music = rig.h.state().timeline().music();
    ASSERT_TRUE(music);
    EXPECT_EQ(music->name(), "song");  // named after the file
    EXPECT_DOUBLE_EQ(music->start(), 0);
    EXPECT_DOUBLE_EQ(music->trimStart(), 0);
    EXPECT_DOUBLE_EQ(music->volume(), 0.3);
    EXPECT_TRUE(music->loop());
    EXPECT_DOUBLE_EQ(music->fadeIn(), 0.5);
    EXPECT_DOUBLE_EQ(music->fadeOut(), 1.0);
    EXPECT_FALSE(music->duck());
    EXPECT_NE(QString::fromStdString(music->path()), song);  // the library's copy

    // The importer's refusal, word for word; the project keeps its music. A cancelled panel
    // changes nothing.
    const auto before = rig.h.controller->statePtr();
    // This file exists but holds only one byte, so the importer reads no sound from it and
    // refuses.
    rig.picked = rig.file("notes.wav");
    tap(tab->addButton());
    ASSERT_TRUE(waitUntil([&] { return !tab->busy(); }));
    EXPECT_EQ(tab->errorLabel()->text(),
              QStringLiteral("Could not add audio: ") + QString::fromUtf8(quorvane::kMusicUnreadable));
    EXPECT_TRUE(tab->errorLabel()->isVisible());
    rig.h.grab().save(inspectorOutputDir() + "/audio_error.png");
    rig.picked.reset();
    tap(tab->addButton());
    ASSERT_TRUE(waitUntil([&] { return !tab->busy(); }));
    // One comparison covers both tries: neither the refused file nor the cancelled panel has
    // published a state.
    EXPECT_EQ(rig.h.controller->statePtr(), before);
    EXPECT_FALSE(tab->errorLabel()->isVisible());  // a new load clears the line
}

TEST(InspectorAudioTab, APresetLoadIgnoresASecondTapAndATabThatWentInstallsNothing) {
    AudioRig rig(projectWith({slice(0, 4000)}));
    AudioTab* tab = rig.open();
    ASSERT_EQ(tab->presetCount(), 3);
    EXPECT_EQ(tab->presetChip(0)->label(), "Vaporware");
    // The loader now waits on its promise, so the checks below see the tab in the middle of a
    // load.
    tap(tab->presetChip(1));
    EXPECT_TRUE(tab->busy());
    EXPECT_TRUE(tab->progressBar()->isVisible());
    EXPECT_FALSE(tab->addButtonEnabled());
    tap(tab->presetChip(2));
    tap(tab->addButton());
    // Both later taps were ignored: another chip started no second load, and the add button did
    // not open the file panel.
    EXPECT_EQ(rig.presetLoads, 1);
    EXPECT_EQ(rig.picks, 0);
    rig.finishLoad(track(rig.file("synth.m4a")));
    ASSERT_TRUE(rig.h.state().timeline().music());
    // The loader copied the id of the tapped chip into the track, so this also proves that chip 1
    // asked for its own preset.
    EXPECT_EQ(*rig.h.state().timeline().music()->preset(), "Synthwave 4k");
    EXPECT_TRUE(tab->presetChip(1)->selected());
    EXPECT_FALSE(tab->presetChip(0)->selected());
    EXPECT_FALSE(tab->progressBar()->isVisible());
    rig.h.grab().save(inspectorOutputDir() + "/audio_preset.png");

    // Another tab is shown while a load runs: its result reaches neither project nor tab.
    tap(tab->presetChip(0));
    // Showing another tab comes before the load is finished, so the result arrives when the tab
    // that asked for it has gone.
    rig.h.press(InspectorTab::captions);
    rig.finishLoad(track(rig.file("vapor.m4a")));
    // The earlier preset is still installed; the late result was dropped. The old tab pointer is
    // not used again after the switch.
    EXPECT_EQ(*rig.h.state().timeline().music()->preset(), "Synthwave 4k");
}

TEST(InspectorAudioTab, ACreditLinkOpensItsPageOrSaysItCouldNot) {
    AudioRig rig;
    // A credit is matched to the music by its preset, so the link shows for a track whose preset
    // has an entry in this list.
    rig.services->credits = {{"Vaporware", "Some Artist", QUrl("https://example.org/vaporware")}};
    rig.h.controller->setMusic(track(rig.file("v.m4a"), {.preset = "Vaporware"}));
    AudioTab* tab = rig.open();
    ASSERT_TRUE(tab->creditButton()->isVisible());
    EXPECT_EQ(tab->creditButton()->accessibleName(), "Some Artist \u00b7 CC0");
    tap(tab->creditButton());
    ASSERT_EQ(rig.opened.size(), 1u);
    EXPECT_EQ(rig.opened[0], QUrl("https://example.org/vaporware"));
    EXPECT_FALSE(tab->errorLabel()->isVisible());
    // The opener now reports failure, which the tab has to turn into its error line, as the user
    // would otherwise see nothing happen.
    rig.openSucceeds = false;
    tap(tab->creditButton());
    EXPECT_EQ(tab->errorLabel()->text(), "Could not open the music source.");
    // A track without a credit row shows no link.
    rig.h.controller->setMusic(track(rig.file("w.m4a"), {.preset = "Contemplation"}));
    EXPECT_FALSE(tab->creditButton()->isVisible());
}

// No load is running here, so the progress bar can only come from the preview status.
TEST(InspectorAudioTab, ThePreviewStatusShowsWithItsProgressBar) {
    AudioRig rig;
    AudioTab* tab = rig.open();
    auto status = rig.h.container.read(musicPreviewStatusProvider);
    status->set(QStringLiteral("Preparing audio preview\u2026"));
    EXPECT_TRUE(tab->progressBar()->isVisible());
    EXPECT_EQ(tab->previewStatusLabel()->text(), "Preparing audio preview\u2026");
    // This status is final and not work in progress: the text stays for the user to read, but the
    // bar goes.
    status->set(QStringLiteral("Audio preview unavailable"));
    EXPECT_FALSE(tab->progressBar()->isVisible());
    EXPECT_TRUE(tab->previewStatusLabel()->isVisible());
    // Without a status the label is hidden altogether, not left visible with empty text.
    status->set(std::nullopt);
    EXPECT_FALSE(tab->previewStatusLabel()->isVisible());
}

}  // namespace
}  // namespace vantlo
