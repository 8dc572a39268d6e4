#include <gtest/gtest.h>

#include <algorithm>

#include "quorvane_engine/export/slice_filter_graph.h"
#include "quorvane_engine/models/editor_project_state.h"

using namespace quorvane;

namespace {

EditorProjectState projectWith(std::vector<ClipSlice> clips) {
    return EditorProjectState().copyWith(
        {.timeline = Timeline::defaults().copyWith({.clips = std::move(clips)})});
}

AudioStreamInfo stream(int index, int channels, std::int64_t start = 0) {
    return AudioStreamInfo(index, channels, QStringLiteral("aac"), std::nullopt, start);
}

ClipSlice slice(double from, double to, ClipSlice::Options o = {}) {
    return ClipSlice(fromSeconds(from), fromSeconds(to), o);
}

}  // namespace

TEST(SliceFilterGraph, OneSliceWithDecodeOffsetAndMicrophone) {
    const NSliceFilterGraph g = buildExportFilterGraph({stream(0, 1)}, projectWith({slice(2, 5)}),
                                                       {.frames = {.fps = 30, .firstFrame = 58}});
    EXPECT_EQ(g.graph().toStdString(),
              "[0:v]trim=start_frame=2:end_frame=92,settb=1/30,setpts=N,fps=30,tpad=stop_mode=clone:stop=90,"
              "trim=end_frame=90[v0];"
              "[v0]concat=n=1:v=1:a=0[outv];"
              "[1:a:0]atrim=start=2.000000:end=5.000000,asetpts=PTS-STARTPTS,volume=1.0,"
              "aformat=sample_rates=48000:channel_layouts=stereo,apad=whole_dur=3.000000,atrim=duration=3.000000[a_mic0];"
              "[a_mic0]concat=n=1:v=0:a=1[outa]");
    EXPECT_EQ(g.videoLabel(), QStringLiteral("[outv]"));
    EXPECT_EQ(g.audioLabel(), QStringLiteral("[outa]"));
}

TEST(SliceFilterGraph, SpeedsFadesAndTwoRoles) {
    // Slice 0 at 2x with fades (the fade-out longer than the slice's 1 s edited length);
    // slice 1 at 6x, whose sound is silenced; the microphone starts 0.2 s late and is muted in slice 1.
    const NSliceFilterGraph g = buildExportFilterGraph(
        {stream(0, 2), stream(1, 1, 200000)},
        projectWith({slice(0, 2, {.playbackSpeed = 2.0, .fadeIn = millis(300), .fadeOut = millis(1500)}),
                     slice(4, 10, {.playbackSpeed = 6.0, .micMuted = true, .systemGainPercent = 50})}));
    EXPECT_EQ(g.graph().toStdString(),
              "[0:v]trim=start_frame=0:end_frame=60,settb=1/30,setpts=ceil(N/2.0-0.000001),fps=30,"
              "tpad=stop_mode=clone:stop=30,trim=end_frame=30,"
              "fade=t=in:st=0.000000:d=0.300000,fade=t=out:st=0.000000:d=1.500000[v0];"
              "[0:v]trim=start_frame=120:end_frame=300,settb=1/30,setpts=ceil(N/6.0-0.000001),fps=30,"
              "tpad=stop_mode=clone:stop=30,trim=end_frame=30[v1];"
              "[v0][v1]concat=n=2:v=1:a=0[outv];"
              "[1:a:1]atrim=start=0.000000:end=2.000000,asetpts=PTS-STARTPTS,atempo=2.0,volume=1.0,"
              "aformat=sample_rates=48000:channel_layouts=stereo,adelay=100:all=1,apad=whole_dur=1.000000,"
              "atrim=duration=1.000000,afade=t=in:st=0.000000:d=0.300000,afade=t=out:st=0.000000:d=1.500000[a_mic0];"
              "[1:a:1]atrim=start=4.000000:end=10.000000,asetpts=PTS-STARTPTS,atempo=2.0,atempo=2.0,atempo=1.5,"
              "volume=0.0,aformat=sample_rates=48000:channel_layouts=stereo,apad=whole_dur=1.000000,"
              "atrim=duration=1.000000[a_mic1];"
              "[a_mic0][a_mic1]concat=n=2:v=0:a=1[mic_track];"
              "[1:a:0]atrim=start=0.000000:end=2.000000,asetpts=PTS-STARTPTS,atempo=2.0,volume=1.0,"
              "aformat=sample_rates=48000:channel_layouts=stereo,apad=whole_dur=1.000000,"
              "atrim=duration=1.000000,afade=t=in:st=0.000000:d=0.300000,afade=t=out:st=0.000000:d=1.500000[a_sys0];"
              "[1:a:0]atrim=start=4.000000:end=10.000000,asetpts=PTS-STARTPTS,atempo=2.0,atempo=2.0,atempo=1.5,"
              "volume=0.0,aformat=sample_rates=48000:channel_layouts=stereo,apad=whole_dur=1.000000,"
              "atrim=duration=1.000000[a_sys1];"
              "[a_sys0][a_sys1]concat=n=2:v=0:a=1[sys_track];"
              "[mic_track][sys_track]amix=inputs=2:normalize=0[outa]");
}

// Each slice starts at the frame nearest its start and lasts the frames its stretch of the
// edit covers, counted from the edit's start: however many cuts, the frames add up to the
// edit's length, and a sped slice keeps its output frames times its speed.
TEST(SliceFilterGraph, SliceFrameRanges) {
    struct Case {
        const char* name;
        std::vector<ClipSlice> clips;
        ExportFrameGrid grid;
        std::vector<FrameRange> ranges;
        std::int64_t total;
    };
    const std::vector<Case> cases{
        {"on frames", {slice(0, 2), slice(2, 5)}, {}, {{0, 60}, {60, 150}}, 150},
        {"split between frames", {slice(0, 2.001), slice(2.001, 6.35)}, {}, {{0, 60}, {60, 191}}, 191},
        // Kept by time, each of these would take 16 frames: 48 for 46.8.
        {"cuts of 15.6 frames", {slice(0, 0.52), slice(1, 1.52), slice(2, 2.52)}, {}, {{0, 16}, {30, 45}, {60, 76}}, 47},
        {"decode starts late", {slice(10, 11)}, {.fps = 30, .firstFrame = 299}, {{1, 31}}, 30},
        {"speeds", {slice(0, 1.001, {.playbackSpeed = 2.0}), slice(1.001, 2.351, {.playbackSpeed = 0.5})}, {},
         {{0, 30}, {30, 71}}, 96},
        {"shorter than half a frame", {slice(1, 1.01)}, {}, {{30, 30}}, 0},
    };
    for (const Case& c : cases) {
        const SourceOrderedClipList clips(c.clips);
        EXPECT_EQ(sliceFrameRanges(clips, c.grid), c.ranges) << c.name;
        EXPECT_EQ(editedFrameCount(clips, c.grid.fps), c.total) << c.name;
    }
}

// Output frame n of a slice shows its input frame floor(n x speed): every output frame of the
// edit maps to the frame on screen at its edited time, across cuts and speeds.
TEST(SliceFilterGraph, FrameRuleAcrossCutsAndSpeeds) {
    struct Case {
        const char* name;
        std::vector<ClipSlice> clips;
        ExportFrameGrid grid;
        std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> outputToInput;
    };
    const std::vector<Case> cases{
        {"whole", {slice(0, 60)}, {}, {{0, 0}, {1, 1}, {1799, 1799}, {1800, std::nullopt}, {-1, std::nullopt}}},
        {"cut", {slice(0, 1), slice(2, 3)}, {}, {{29, 29}, {30, 60}, {59, 89}, {60, std::nullopt}}},
        {"twice as fast", {slice(0, 1), slice(1, 3, {.playbackSpeed = 2.0})}, {},
         {{30, 30}, {31, 32}, {59, 88}, {60, std::nullopt}}},
        {"half as fast", {slice(1, 2, {.playbackSpeed = 0.5})}, {}, {{0, 30}, {1, 30}, {2, 31}, {59, 59}, {60, std::nullopt}}},
        {"three quarters", {slice(0, 3, {.playbackSpeed = 0.75})}, {}, {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {119, 89}}},
        {"decode starts late", {slice(10, 11)}, {.fps = 30, .firstFrame = 299}, {{0, 1}, {29, 30}}},
    };
    for (const Case& c : cases) {
        const SourceOrderedClipList clips(c.clips);
        const std::vector<FrameRange> ranges = sliceFrameRanges(clips, c.grid);
        for (const auto& [output, input] : c.outputToInput) {
            EXPECT_EQ(inputFrameForOutputFrame(clips, c.grid, output), input) << c.name << " output " << output;
            // Every frame the rule reaches lies inside its slice's range.
            if (input) {
                EXPECT_TRUE(std::any_of(ranges.begin(), ranges.end(),
                                        [&](const FrameRange& r) { return r.begin <= *input && *input < r.end; }))
                    << c.name << " output " << output;
            }
        }
        std::int64_t total = 0;
        for (std::int64_t n : sliceOutputFrameCounts(clips, c.grid.fps)) total += n;
        EXPECT_EQ(total, editedFrameCount(clips, c.grid.fps)) << c.name;
    }
}

TEST(SliceFilterGraph, LateMicrophoneLeadIn) {
    const ClipSlice s = slice(0, 3);
    EXPECT_EQ(buildSliceAudioChain(s, 0, "a_mic", 100, false, "[1:a:0]", 200000).toStdString(),
              "[1:a:0]atrim=start=0.000000:end=3.000000,asetpts=PTS-STARTPTS,volume=1.0,"
              "aformat=sample_rates=48000:channel_layouts=stereo,adelay=200:all=1,apad=whole_dur=3.000000,"
              "atrim=duration=3.000000[a_mic0]");
    // A slice that starts after the late start needs no lead-in.
    EXPECT_FALSE(buildSliceAudioChain(slice(1, 3), 0, "a_mic", 100, false, "[1:a:0]", 200000).contains("adelay"));
}

TEST(SliceFilterGraph, NoSlicesOrNoAudio) {
    const NSliceFilterGraph empty = buildExportFilterGraph({stream(0, 1)}, projectWith({}));
    EXPECT_EQ(empty, NSliceFilterGraph());
    const NSliceFilterGraph silent = buildExportFilterGraph({}, projectWith({slice(0, 1)}));
    EXPECT_EQ(silent.graph().toStdString(), "[0:v]trim=start_frame=0:end_frame=30,settb=1/30,setpts=N,fps=30,"
                                            "tpad=stop_mode=clone:stop=30,trim=end_frame=30[v0];"
                                            "[v0]concat=n=1:v=1:a=0[outv]");
    EXPECT_FALSE(silent.audioLabel());
    const NSliceFilterGraph audioOnly =
        buildExportFilterGraph({stream(0, 2)}, projectWith({slice(0, 1)}), {.includeVideo = false});
    EXPECT_FALSE(audioOnly.videoLabel());
    EXPECT_TRUE(audioOnly.graph().startsWith("[1:a:0]atrim"));
    EXPECT_TRUE(audioOnly.graph().endsWith("[a_sys0]concat=n=1:v=0:a=1[outa]"));
}

TEST(SliceFilterGraph, NumberTexts) {
    const std::vector<std::pair<double, std::string>> tempos = {
        {3, "atempo=2.0,atempo=1.5"}, {4, "atempo=2.0,atempo=2.0"}, {0.25, "atempo=0.5,atempo=0.5"},
        {1.5, "atempo=1.5"},          {0.5, "atempo=0.5"},           {24, "atempo=2.0,atempo=2.0,atempo=2.0,atempo=2.0,atempo=1.5"}};
    for (const auto& [speed, text] : tempos) {
        EXPECT_EQ(speedAtempo(speed).toStdString(), text) << speed;
    }
    const std::vector<std::pair<double, std::string>> gains = {
        {1.0, "1.0"}, {0.5, "0.5"}, {1.25, "1.25"}, {0.0, "0.0"}, {0.1234, "0.123"}, {2.0, "2.0"}};
    for (const auto& [gain, text] : gains) {
        EXPECT_EQ(ffVolumeText(gain).toStdString(), text) << gain;
    }
    EXPECT_EQ(ffSeconds(millis(1500)).toStdString(), "1.500000");
}

TEST(SliceFilterGraph, AudioMixArgs) {
    const std::vector<AudioStreamInfo> both = {stream(0, 1), stream(1, 2)};
    EXPECT_EQ(buildAudioMixArgs(both, {.micMuted = true, .systemMuted = true}), AudioMixPlan());
    EXPECT_EQ(buildAudioMixArgs(both, {.micGainPercent = 0, .systemGainPercent = 0}), AudioMixPlan());
    const AudioMixPlan one = buildAudioMixArgs(both, {.micGainPercent = 150, .systemMuted = true});
    EXPECT_EQ(one.filter()->toStdString(),
              "[1:a:0]volume=1.5,aformat=sample_rates=48000:channel_layouts=stereo[aout]");
    EXPECT_EQ(one.audioKbps(), 192);
    const AudioMixPlan two = buildAudioMixArgs(both, {.systemGainPercent = 50});
    EXPECT_EQ(two.filter()->toStdString(),
              "[1:a:0]volume=1.0,aformat=sample_rates=48000:channel_layouts=stereo[a0];"
              "[1:a:1]volume=0.5,aformat=sample_rates=48000:channel_layouts=stereo[a1];"
              "[a0][a1]amix=inputs=2:normalize=0[aout]");
    EXPECT_EQ(two.outputLabel(), QStringLiteral("[aout]"));
    EXPECT_EQ(buildAudioMixArgs({}, {}), AudioMixPlan());
}
