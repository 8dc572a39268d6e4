/*
 * Checks the path from a sound file to a stored library track: probing it, copying it into a
 * folder under a name made from its hash, and describing it as a track, then the same path for
 * bundled presets. The fixture gives each test its own temporary folder and a one-second tone, and
 * passes the library's folder, copy function, free-space query and asset bundle in one struct that
 * a test can alter. Imports are coroutines: runTask drives one to its result, while
 * failureMessageOf yields its error text, or "" when it succeeds. The MusicPresets tests at the
 * end need no library folder and check the preset table, the preset files and the rules for
 * lead-ins and retired files.
 */
#include "quorvane_engine/utils/json_util.h"
#include "quorvane_engine/audio/music_library.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "quorvane_engine/audio/waveform_peak_reducer.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "quorvane_engine/tests/waveform_picture.h"
#include "test_support/test_support.h"
#include "quorvane_test_paths.h"

namespace quorvane {
namespace {

using testing::failureMessageOf;
using testing::runTask;

// Hidden files are listed too, so a leftover temporary copy shows up even under a dotted name.
// Sorting by name makes the result comparable with a literal list, and a folder that does not
// exist gives an empty one.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Lower-case hex over the file's bytes, computed apart from the library so that the stored file
// names are checked against an independent result.
QString sha256Hex(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

// The system's temporary folder is shared with other processes, so callers compare the set before
// and after a test instead of expecting it to be empty.
QSet<QString> presetScratchFolders() {
    const QStringList names = QDir(QDir::tempPath()).entryList({QStringLiteral("quorvane-preset-*")}, QDir::Dirs);
    return QSet<QString>(names.begin(), names.end());
}

class MusicLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, so no test runs without a
        // usable folder.
        ASSERT_TRUE(tmp_.isValid());
        // Nothing creates this folder in advance; the first successful import has to.
        places_.folder = tmp_.filePath(QStringLiteral("library/music"));
        sine_ = tmp_.filePath(QStringLiteral("one second.wav"));
        // One second at 8 kHz is about 16 kB of 16-bit samples: quick to hash and copy, yet larger
        // than the 1000 free bytes used further down.
        testing::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1", sine_});
    }

    // The bytes stay those of the tone whatever the extension says, which lets a test vary name
    // and extension while the hash stays the same.
    QString copyOf(const QString& name) {
        const QString path = tmp_.filePath(name);
        QFile::copy(sine_, path);
        return path;
    }

    QTemporaryDir tmp_;
    MusicLibraryPlaces places_;
    QString sine_;
};

TEST_F(MusicLibraryTest, StoresEachContentOnceUnderItsHashAndLowerCasedExtension) {
    const MusicTrack first = runTask(importMusic(sine_, std::nullopt, places_));
    const QString digest = sha256Hex(sine_);
    // The expected file name is the digest of the source's bytes plus its extension, directly
    // inside the library folder.
    EXPECT_EQ(QString::fromStdString(first.path()), QDir(places_.folder).filePath(digest + ".wav"));
    EXPECT_EQ(first.name(), "one second");
    EXPECT_NEAR(first.sourceDuration(), 1.0, 0.01);
    // The import defaults.
    EXPECT_FALSE(first.preset());
    EXPECT_EQ(first.start(), 0.0);
    EXPECT_EQ(first.trimStart(), 0.0);
    // An empty optional, which is not the same as a trim end of zero.
    EXPECT_FALSE(first.trimEnd());
    EXPECT_FALSE(first.endOverride());
    EXPECT_EQ(first.volume(), 0.3);
    EXPECT_FALSE(first.muted());
    EXPECT_TRUE(first.loop());
    EXPECT_EQ(first.fadeIn(), 0.5);
    EXPECT_EQ(first.fadeOut(), 1.0);
    EXPECT_FALSE(first.duck());

    // The same bytes again, and under another name: nothing new is stored.
    EXPECT_EQ(runTask(importMusic(sine_, std::nullopt, places_)).path(), first.path());
    // The path follows the content and the display name follows the imported file, so two tracks
    // may share one stored file and still be named differently.
    const MusicTrack renamed = runTask(importMusic(copyOf("Other Take.wav"), std::nullopt, places_));
    EXPECT_EQ(renamed.path(), first.path());
    EXPECT_EQ(renamed.name(), "Other Take");

    // MP3 and mp3 share a file; mp3 and wav do not (ffprobe reads the content, not the name).
    const MusicTrack upper = runTask(importMusic(copyOf("loud.MP3"), std::nullopt, places_));
    const MusicTrack lower = runTask(importMusic(copyOf("quiet.mp3"), std::nullopt, places_));
    EXPECT_EQ(QString::fromStdString(upper.path()), QDir(places_.folder).filePath(digest + ".mp3"));
    EXPECT_EQ(upper.path(), lower.path());
    // Five imports so far have left two files. The exact list also proves that no temporary copy
    // stayed behind.
    EXPECT_EQ(filesIn(places_.folder), QStringList({digest + ".mp3", digest + ".wav"}));

    // Two imports of new bytes at once copy to different temporary names and meet in one file.
    const QString fresh = tmp_.filePath("fresh.wav");
    testing::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=220:sample_rate=8000:duration=1", fresh});
    // A QCoro task starts running when it is called, so both imports are under way before either
    // is awaited.
    QCoro::Task<MusicTrack> a = importMusic(fresh, std::nullopt, places_);
    QCoro::Task<MusicTrack> b = importMusic(fresh, std::nullopt, places_);
    EXPECT_EQ(runTask(std::move(a)).path(), runTask(std::move(b)).path());
    // The tone as .wav and as .mp3, plus the fresh tone once. A fourth file would be a duplicate
    // or a forgotten temporary copy.
    EXPECT_EQ(filesIn(places_.folder).size(), 3);
}

TEST_F(MusicLibraryTest, AcceptsAVideoWithSoundAndRefusesWhatHasNoUsableAudio) {
    const QString withSound = testing::makeTestClip(
        tmp_.path(), "clip.mp4", 64, 36, 1, {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-shortest"});
    const QString silent = testing::makeTestClip(tmp_.path(), "silent.mp4", 64, 36, 1);
    const QString text = tmp_.filePath("notes.txt");
    QFile f(text);
    f.open(QIODevice::WriteOnly);
    f.write("not audio at all\n");
    f.close();

    const MusicTrack video = runTask(importMusic(withSound, std::nullopt, places_));
    EXPECT_EQ(video.name(), "clip");
    EXPECT_TRUE(QString::fromStdString(video.path()).endsWith(".mp4"));

    // A video without sound can be probed, so it fails on the duration rule, while plain text and
    // a path that does not exist count as unreadable.
    EXPECT_EQ(failureMessageOf(importMusic(silent, std::nullopt, places_)), kMusicInvalidDuration);
    EXPECT_EQ(failureMessageOf(importMusic(text, std::nullopt, places_)), kMusicUnreadable);
    EXPECT_EQ(failureMessageOf(importMusic(tmp_.filePath("missing.wav"), std::nullopt, places_)), kMusicUnreadable);
    // The refused files left nothing in the library, not even a partial copy.
    EXPECT_EQ(filesIn(places_.folder), QStringList({sha256Hex(withSound) + ".mp4"}));
}

TEST_F(MusicLibraryTest, JudgesWhatFfprobeSays) {
    // A stand-in ffprobe beside a stand-in ffmpeg prints each case's output.
    const QString tools = tmp_.filePath("tools");
    QDir().mkpath(tools);
    // The resolver gets just the path of ffmpeg. The test depends on ffprobe being looked up in
    // the same folder, where the answer lambda writes it.
    const QString ffmpeg = testing::writeScript(tools, "ffmpeg", "exit 0");
    testing::ScopedResolver resolver(testing::ScopedResolver::bundled(ffmpeg));
    struct Case {
        const char* output;
        int exitCode;
        std::string error;  // "" when accepted
    };
    // The duration may be a JSON string or a number and must lie above 0 and at most 86400 s:
    // 86400 passes, 86400.5 does not. "N/A", an absent duration and an absent stream list give the
    // same error as a bad length. In the last case a non-zero exit code outweighs output that
    // would pass by itself.
    const Case cases[] = {
        {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"12.5"}})", 0, ""},
        {R"({"streams":[{"codec_type":"video"},{"codec_type":"audio"}],"format":{"duration":86400}})", 0, ""},
        {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"86400.5"}})", 0, kMusicInvalidDuration},
        {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"0.000000"}})", 0, kMusicInvalidDuration},
        {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"N/A"}})", 0, kMusicInvalidDuration},
        {R"({"streams":[{"codec_type":"audio"}],"format":{}})", 0, kMusicInvalidDuration},
        {R"({"format":{"duration":"3.0"}})", 0, kMusicInvalidDuration},
        {R"({"streams":[{"codec_type":"audio"}],"format":{"duration":"3.0"}})", 1, kMusicUnreadable},
    };
    // The JSON goes through a file that the script prints with cat, so its quotes and braces need
    // no shell escaping. The script is rewritten for each case because the exit code is part of
    // its text.
    auto answer = [&](const char* output, int exitCode) {
        QFile out(tools + "/output.json");
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(output);
        out.close();
        testing::writeScript(tools, "ffprobe", QStringLiteral("cat '%1/output.json'; exit %2").arg(tools).arg(exitCode));
    };
    // The first case stores the tone, and later cases still expect the same file to be refused.
    // Probing therefore has to happen on every import, including one whose bytes the library
    // already holds.
    for (const Case& c : cases) {
        answer(c.output, c.exitCode);
        SCOPED_TRACE(c.output);
        EXPECT_EQ(failureMessageOf(importMusic(sine_, std::nullopt, places_)), c.error);
    }
    // The track takes the length ffprobe reports, here 86400 s for a tone that lasts one second.
    answer(cases[1].output, 0);
    EXPECT_NEAR(runTask(importMusic(sine_, std::nullopt, places_)).sourceDuration(), 86400.0, 1e-9);

    // Text that is not JSON reaches the caller as the decoder's own error.
    testing::writeScript(tools, "ffprobe", "echo 'Input #0, wav, from nowhere'");
    try {
        runTask(importMusic(sine_, std::nullopt, places_));
        ADD_FAILURE() << "non-JSON output accepted";
    } catch (const nlohmann::json::parse_error&) {
    }
}

TEST_F(MusicLibraryTest, AFailedOrRoomlessCopyLeavesNothingBehind) {
    // A copy of the fixture's struct with one function replaced, so it still points at the same
    // library folder.
    MusicLibraryPlaces failing = places_;
    // Writes the first half of the file and then throws, as a disk that fills up midway would. The
    // importer has to remove that half itself and pass the message on unchanged.
    failing.copyFile = [](const QString& from, const QString& to) {
        QFile in(from);
        in.open(QIODevice::ReadOnly);
        QFile out(to);
        out.open(QIODevice::WriteOnly);
        out.write(in.read(in.size() / 2));
        out.close();
        throw MusicLibraryException("No space left on device");
    };
    EXPECT_EQ(failureMessageOf(importMusic(sine_, std::nullopt, failing)), "No space left on device");
    EXPECT_EQ(filesIn(places_.folder), QStringList());

    MusicLibraryPlaces full = places_;
    // Less room than the tone's roughly 16 kB, so the import has to be refused for lack of space.
    full.freeBytes = [](const QString&) -> std::int64_t { return 1000; };
    EXPECT_EQ(failureMessageOf(importMusic(sine_, std::nullopt, full)), kMusicNotEnoughSpace);
    EXPECT_EQ(filesIn(places_.folder), QStringList());

    // A copy already in the library needs no room.
    runTask(importMusic(sine_, std::nullopt, places_));
    // The same 1000 free bytes that failed above now suffice, because the content is already
    // stored and nothing is copied.
    EXPECT_EQ(failureMessageOf(importMusic(sine_, std::nullopt, full)), "");
}

TEST_F(MusicLibraryTest, LoadsPresetsFromTheBundleWithTheirLeadInSkipped) {
    const AssetBundle bundle{QStringLiteral(QUORVANE_SOURCE_DIR)};
    // The struct keeps the address of the bundle, so the bundle must outlive every load that uses
    // it.
    places_.assets = &bundle;
    const QSet<QString> scratchBefore = presetScratchFolders();

    const MusicTrack vaporware = runTask(loadMusicPreset("Vaporware", places_));
    EXPECT_EQ(vaporware.name(), "Vaporware");
    EXPECT_EQ(vaporware.preset(), "Vaporware");
    // The trim start equals this preset's lead-in, so playback begins where the sound does.
    // Presets also differ from imports in the next two values: no loop, and volume 0.2 instead of
    // 0.3.
    EXPECT_EQ(vaporware.trimStart(), 1.7);
    EXPECT_FALSE(vaporware.loop());
    EXPECT_EQ(vaporware.volume(), 0.2);
    EXPECT_NEAR(vaporware.sourceDuration(), 30.0, 0.05);
    EXPECT_EQ(QString::fromStdString(vaporware.path()),
              QDir(places_.folder).filePath(sha256Hex(bundle.pathOf("assets/music/vaporware.m4a")) + ".m4a"));
    // Same bytes every time: the same library file.
    EXPECT_EQ(runTask(loadMusicPreset("Vaporware", places_)).path(), vaporware.path());
    EXPECT_EQ(runTask(loadMusicPreset("Synthwave 4k", places_)).trimStart(), 0.61);
    EXPECT_EQ(runTask(loadMusicPreset("Contemplation", places_)).trimStart(), 0.19);
    // Four loads, three files: the second load of Vaporware found its bytes already stored.
    EXPECT_EQ(filesIn(places_.folder).size(), 3);

    // Ids are matched with their case. An unknown id throws std::invalid_argument, unlike an
    // absent asset, which fails with a message of its own.
    EXPECT_THROW(runTask(loadMusicPreset("vaporware", places_)), std::invalid_argument);
    const AssetBundle empty{tmp_.path()};
    places_.assets = &empty;
    // The library still holds Vaporware from the loads above, yet this fails: the asset must be
    // present in the bundle for every load.
    EXPECT_EQ(failureMessageOf(loadMusicPreset("Vaporware", places_)), kMusicPresetMissing);
    // Neither the successful loads nor the failed ones may leave a scratch folder.
    EXPECT_EQ(presetScratchFolders(), scratchBefore);
}

// The table stores id and asset key side by side while the function derives the key from the id.
// This keeps the two in step when a preset is added or renamed.
TEST(MusicPresets, AssetKeysFollowTheIds) {
    for (const MusicPreset& preset : kMusicPresets) {
        EXPECT_EQ(musicPresetAssetKey(preset.id), preset.assetKey);
    }
}

TEST(MusicPresets, GeneratedFilesStartAfterTheirLeadInAndDoNotClip) {
    // Decoded as the players and the renders read them: the first sample above -60 dBFS.
    const AssetBundle bundle{QStringLiteral(QUORVANE_SOURCE_DIR)};
    QSet<QByteArray> contents;
    std::vector<testing::WaveLane> lanes;
    for (const MusicPreset& preset : kMusicPresets) {
        const QString file = bundle.pathOf(preset.assetKey);
        ASSERT_TRUE(QFile::exists(file)) << "run the build's music_presets target";
        QProcess ffmpeg;
        // Mono 32-bit floats at 48 kHz on standard output, so one array index is one sample and i
        // / 48000 is its time in seconds.
        ffmpeg.start(testing::installedFfmpeg(),
                     {"-v", "error", "-i", file, "-f", "f32le", "-ac", "1", "-ar", "48000", "-"});
        ASSERT_TRUE(ffmpeg.waitForFinished(-1));
        const QByteArray pcm = ffmpeg.readAllStandardOutput();
        const auto* samples = reinterpret_cast<const float*>(pcm.constData());
        const qsizetype count = pcm.size() / qsizetype(sizeof(float));
        qsizetype first = -1;
        float peak = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const float a = std::fabs(samples[i]);
            // 0.001 is -60 dBFS, since 20 * log10(0.001) = -60. If no sample gets that loud, first
            // stays -1 and the lead-in check below fails.
            if (first < 0 && a > 0.001f) {
                first = i;
            }
            peak = std::max(peak, a);
        }
        SCOPED_TRACE(std::string(preset.id));
        // A lead-in of 1.7 s is sample 81600, and the tolerance of 0.02 s allows 960 samples
        // either way.
        EXPECT_NEAR(double(first) / 48000.0, preset.leadIn, 0.02);
        EXPECT_NEAR(double(count) / 48000.0, 30.0, 0.05);
        // The two bounds keep the peak between -20 dBFS and about -0.9 dBFS: not nearly silent,
        // and with some headroom before clipping.
        EXPECT_LT(peak, 0.9f);
        EXPECT_GT(peak, 0.1f);
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        contents.insert(f.readAll());

        // The waveform lane's own reduction, for the reader's picture.
        QProcess eight;
        eight.start(testing::installedFfmpeg(),
                    {"-v", "error", "-i", file, "-f", "s16le", "-ac", "1", "-ar", "8000", "-"});
        ASSERT_TRUE(eight.waitForFinished(-1));
        const QByteArray s16 = eight.readAllStandardOutput();
        const std::vector<double> peaks = reducePcmToPeaks(
            std::span(reinterpret_cast<const std::int16_t*>(s16.constData()), std::size_t(s16.size() / 2)));
        // The peaks come at 100 per second, so dividing their number by 100 gives the lane's
        // length: 3000 peaks make 30 s.
        lanes.push_back({QStringLiteral("%1 (lead-in %2 s, peak %3 dBFS)")
                             .arg(QString::fromUtf8(preset.id.data(), qsizetype(preset.id.size())))
                             .arg(preset.leadIn)
                             .arg(20 * std::log10(peak), 0, 'f', 1),
                         peaks, double(peaks.size()) / 100.0});
    }
    // The presets must differ in content, because the library names files by hash and equal bytes
    // would share one file.
    EXPECT_EQ(contents.size(), 3);
    QDir().mkpath(testing::outputDir() + "/music");
    testing::drawWaveLanes(lanes).save(testing::outputDir() + "/music/presets.png");
}

TEST(MusicPresets, LeadInIsSkippedOnlyForUntrimmedPresetTracksThatReachPastIt) {
    // The id serves as both display name and preset, and trimEnd stays unset unless a case passes
    // one.
    auto preset = [](const char* id, double sourceDuration, double trimStart, std::optional<double> trimEnd = {}) {
        return MusicTrack("/library/x.m4a", id,
                          {.sourceDuration = sourceDuration, .preset = id, .trimStart = trimStart, .trimEnd = trimEnd});
    };
    struct Case {
        MusicTrack track;
        double trimStart;
    };
    // The lead-in replaces a trim start of up to 0.01 s, and only if the used part ends after it.
    // A source of exactly 1.7 s is therefore left at 0, as is a trim end of 1.2 s. A preset id
    // that is not in the table has no lead-in to skip.
    const Case cases[] = {
        {preset("Vaporware", 30, 0), 1.7},
        {preset("Vaporware", 30, 0.005), 1.7},   // an old project: within 10 ms counts as untrimmed
        {preset("Vaporware", 30, 0.01), 1.7},
        {preset("Vaporware", 30, 0.5), 0.5},     // the user trimmed it
        {preset("Vaporware", 1.7, 0), 0},        // ends at the lead-in
        {preset("Vaporware", 30, 0, 1.2), 0},    // used part ends inside the lead-in
        {preset("Synthwave 4k", 30, 0), 0.61},
        {preset("Contemplation", 30, 0), 0.19},
        {preset("Retired Song", 30, 0), 0},
        {MusicTrack("/library/x.m4a", "Vaporware", {.sourceDuration = 30}), 0},  // not a preset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.track.toJson().dump());
        const MusicTrack out = skipPresetLeadingSilence(c.track);
        EXPECT_EQ(out.trimStart(), c.trimStart);
        // Putting the old trim start back must give a track equal to the input, so a change to any
        // other compared field would show here.
        EXPECT_EQ(out.copyWith({.trimStart = c.track.trimStart()}), c.track);  // nothing else changed
    }
}

TEST(MusicPresets, OnlyPresetTracksOnRetiredFilesAreRetired) {
    // sha256("retired-preset-1")
    const std::string retired = "/library/" + retiredGeneratedMusicNames()[0].toStdString();
    EXPECT_EQ(retiredGeneratedMusicNames()[0],
              QString::fromLatin1(QCryptographicHash::hash("retired-preset-1", QCryptographicHash::Sha256).toHex()) +
                  ".m4a");
    EXPECT_EQ(QSet<QString>(retiredGeneratedMusicNames().begin(), retiredGeneratedMusicNames().end()).size(), 7);
    // Both conditions are needed: the preset mark and a retired file name. The next lines drop one
    // of them at a time, then pass no track at all.
    EXPECT_TRUE(isRetiredGeneratedMusic(MusicTrack(retired, "Vaporware", {.preset = "Vaporware"})));
    EXPECT_FALSE(isRetiredGeneratedMusic(MusicTrack(retired, "song")));
    EXPECT_FALSE(isRetiredGeneratedMusic(MusicTrack("/library/abc.m4a", "Vaporware", {.preset = "Vaporware"})));
    EXPECT_FALSE(isRetiredGeneratedMusic(std::nullopt));
}

}  // namespace
}  // namespace quorvane
