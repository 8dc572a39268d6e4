/*
 * Checks the text of the ffmpeg filter graph that turns a music track into a bed as long as the
 * edited video. The track's length rules decide how much of the file sounds; the graph then trims
 * or loops it, sets volume and fades, delays it to its start and pads it to the full duration.
 * With ducking, a voice track is built from the clips and steers a compressor on the music. Whole
 * strings are compared because the order of the filters matters.
 */
#include <gtest/gtest.h>

#include "quorvane_engine/audio/music_filter_graph.h"

using namespace quorvane;

namespace {

MusicTrack track(MusicTrack::Options o) { return MusicTrack("/m/bed.m4a", "Bed", o); }

// The start is in microseconds: the 100000 passed in the ducking test appears in the graph as a
// delay of 100 ms.
AudioStreamInfo stream(int index, int channels, std::int64_t start = 0) {
    return AudioStreamInfo(index, channels, QStringLiteral("aac"), std::nullopt, start);
}

SourceOrderedClipList clips(std::vector<ClipSlice> slices) { return SourceOrderedClipList(std::move(slices)); }

}  // namespace

TEST(MusicTrack, EndSegmentAndLength) {
    // Without a trim end the file's 30 s are the end, which leaves a segment of 28.5 s. In a 20 s
    // video only 18 s remain after the start at 2 s, and the smaller of the two is the length.
    const MusicTrack once = track({.sourceDuration = 30, .start = 2, .trimStart = 1.5, .loop = false});
    EXPECT_EQ(once.end(), 30.0);
    EXPECT_EQ(once.segmentDuration(), 28.5);
    EXPECT_EQ(once.length(20), 18.0);
    // A start past the end of the video gives a length of zero, never a negative one. The same
    // holds for an end override that lies before the start.
    EXPECT_EQ(once.copyWith({.start = 25.0}).length(20), 0.0);
    // The override is a position in the video, not a length: from 2 s to 10 s leaves 8 s.
    EXPECT_EQ(once.copyWith({.endOverride = 10.0}).length(20), 8.0);
    EXPECT_EQ(once.copyWith({.endOverride = 1.0}).length(20), 0.0);
    EXPECT_EQ(once.copyWith({.trimEnd = 10.0}).length(20), 8.5);
    EXPECT_EQ(track({.sourceDuration = 4, .start = 3}).length(20), 17.0);  // a loop fills the room
    // trimEnd beyond the file, or before trimStart, stays within the file's used part.
    EXPECT_EQ(track({.sourceDuration = 12, .trimStart = 3, .trimEnd = 40}).end(), 12.0);
    // A trim end before the trim start is raised to it, so the segment is empty and not negative.
    EXPECT_EQ(track({.sourceDuration = 12, .trimStart = 3, .trimEnd = 1}).end(), 3.0);
}

TEST(MusicFilterGraph, OncePlayedBedOnTwentySeconds) {
    // The music sounds for 18 s, so the 1 s fade-out starts at 17. The start of 2 s becomes a
    // delay of 96000 samples at 48 kHz. Fades come before the delay, so their times count from the
    // start of the music, not of the video. Padding and the last trim bring the result to exactly
    // 20 s.
    const MusicTrack t = track({.sourceDuration = 30, .start = 2, .trimStart = 1.5, .volume = 0.3, .loop = false});
    EXPECT_EQ(buildMusicGraph(clips({}), {}, t, 20).toStdString(),
              "[2:a:0]aresample=48000,aformat=channel_layouts=stereo,atrim=start=1.500000:end=30.000000,"
              "asetpts=PTS-STARTPTS,asetpts=N/SR/TB,atrim=duration=18.000000,volume=0.300000,"
              "afade=t=in:d=0.500000,afade=t=out:st=17.000000:d=1.000000,adelay=96000S:all=1,asetpts=N/SR/TB,"
              "apad=whole_dur=20.000000,atrim=duration=20.000000[music]");
}

TEST(MusicFilterGraph, CrossfadedLoop) {
    // A 4 s segment over 10 s: crossfade 0.25 s, period 3.75 s, three copies at 0, 3.75 and 7.5 s.
    const MusicTrack t = track({.sourceDuration = 4, .fadeIn = 0, .fadeOut = 0});
    // The copies start 3.75 s apart, which is 180000 samples. The first has no fade-in and the
    // last no fade-out, as they have no neighbour there. The linear curves add up to one across
    // each overlap, so the mix must not normalise, or the level would drop with the number of
    // copies. The last argument picks the input, here 0 and not the default 2.
    EXPECT_EQ(buildMusicGraph(clips({}), {}, t, 10, 0).toStdString(),
              "[0:a:0]aresample=48000,aformat=channel_layouts=stereo,atrim=start=0.000000:end=4.000000,"
              "asetpts=PTS-STARTPTS,asplit=3[music_loop_0][music_loop_1][music_loop_2];"
              "[music_loop_0]asetpts=PTS-STARTPTS,afade=t=out:st=3.750000:d=0.250000:curve=tri[music_xf_0];"
              "[music_loop_1]adelay=180000S:all=1,afade=t=in:st=3.750000:d=0.250000:curve=tri,"
              "afade=t=out:st=7.500000:d=0.250000:curve=tri[music_xf_1];"
              "[music_loop_2]adelay=360000S:all=1,afade=t=in:st=7.500000:d=0.250000:curve=tri[music_xf_2];"
              "[music_xf_0][music_xf_1][music_xf_2]amix=inputs=3:normalize=0:dropout_transition=0[music_looped];"
              "[music_looped]asetpts=N/SR/TB,atrim=duration=10.000000,volume=0.300000,adelay=0S:all=1,"
              "asetpts=N/SR/TB,apad=whole_dur=10.000000,atrim=duration=10.000000[music]");
}

TEST(MusicFilterGraph, PlainLoopFallbacksMutedAndClampedFades) {
    // Too short a segment to crossfade, and too many copies: ffmpeg's endless loop.
    const MusicTrack tiny = track({.sourceDuration = 0.02, .fadeIn = 0, .fadeOut = 0});
    // The loop size is given in samples: 0.02 s at 48 kHz is 960.
    EXPECT_TRUE(buildMusicGraph(clips({}), {}, tiny, 5).contains("atrim=start=0.000000:end=0.020000,"
                                                                  "asetpts=PTS-STARTPTS,aloop=loop=-1:size=960,"));
    const MusicTrack many = track({.sourceDuration = 1, .muted = true, .fadeIn = 0, .fadeOut = 0});
    // Muted music keeps the whole chain with a volume of 0, so the output label and its duration
    // stay valid for whatever consumes the graph.
    const QString g = buildMusicGraph(clips({}), {}, many, 300);
    EXPECT_TRUE(g.contains("aloop=loop=-1:size=48000,asetpts=N/SR/TB,atrim=duration=300.000000,volume=0,adelay"));
    EXPECT_FALSE(g.contains("music_loop"));
    // 64 copies still unroll.
    EXPECT_TRUE(buildMusicGraph(clips({}), {}, track({.sourceDuration = 1}), 57.0).contains("asplit=64"));
    // Fades longer than the 1 s the music sounds are cut to it; the fade-out starts at 0.
    const MusicTrack shortOnce = track({.sourceDuration = 1, .loop = false, .fadeIn = 5, .fadeOut = 5});
    EXPECT_TRUE(buildMusicGraph(clips({}), {}, shortOnce, 10)
                    .contains("volume=0.300000,afade=t=in:d=1.000000,afade=t=out:st=0.000000:d=1.000000,adelay"));
}

TEST(MusicFilterGraph, DuckingFollowsTheEdit) {
    const MusicTrack t = track({.sourceDuration = 30, .loop = false, .fadeIn = 0, .fadeOut = 0, .duck = true});
    // The second clip covers 2 s of source at double speed and so lasts 1 s, which makes the edit
    // 3 s long, the same as the duration passed below.
    const SourceOrderedClipList edit =
        clips({ClipSlice(fromSeconds(0), fromSeconds(2)), ClipSlice(fromSeconds(3), fromSeconds(5), {.playbackSpeed = 2.0, .micMuted = true})});
    // The one-channel stream is taken as the voice. It starts 0.1 s late, so the clip from 0 s
    // gets a delay of 100 ms, while the clip from 3 s needs none. The muted clip is silenced but
    // kept, so the later parts stay in step. The voice only steers the compressor and is not mixed
    // into the result, and the bed is named music_raw so that the final label is still music.
    EXPECT_EQ(buildMusicGraph(edit, {stream(0, 2), stream(1, 1, 100000)}, t, 3).toStdString(),
              "[2:a:0]aresample=48000,aformat=channel_layouts=stereo,atrim=start=0.000000:end=30.000000,"
              "asetpts=PTS-STARTPTS,asetpts=N/SR/TB,atrim=duration=3.000000,volume=0.300000,adelay=0S:all=1,"
              "asetpts=N/SR/TB,apad=whole_dur=3.000000,atrim=duration=3.000000[music_raw];"
              "[1:a:1]atrim=start=0.000000:end=2.000000,asetpts=PTS-STARTPTS,volume=1.0,"
              "aformat=sample_rates=48000:channel_layouts=stereo,adelay=100:all=1,apad=whole_dur=2.000000,"
              "atrim=duration=2.000000[duck0];"
              "[1:a:1]atrim=start=3.000000:end=5.000000,asetpts=PTS-STARTPTS,atempo=2.0,volume=0.0,"
              "aformat=sample_rates=48000:channel_layouts=stereo,apad=whole_dur=1.000000,"
              "atrim=duration=1.000000[duck1];"
              "[duck0][duck1]concat=n=2:v=0:a=1[voice];"
              "[music_raw][voice]sidechaincompress=threshold=0.025:ratio=8:attack=20:release=400:makeup=1[music]");
    // No microphone, or no slices: no side-chain.
    EXPECT_TRUE(buildMusicGraph(edit, {stream(0, 2)}, t, 3).endsWith("[music]"));
    // A stream with two channels does not count as a microphone, so ducking falls away although
    // the track asks for it.
    EXPECT_FALSE(buildMusicGraph(edit, {stream(0, 2)}, t, 3).contains("sidechain"));
    EXPECT_FALSE(buildMusicGraph(clips({}), {stream(0, 1)}, t, 3).contains("sidechain"));
}
