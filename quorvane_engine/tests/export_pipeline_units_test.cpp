// The MP4 export's plan: frame schedule, decode sizes, slices, summary text and the argument
// checks, without running anything.
#include <gtest/gtest.h>

#include "quorvane_engine/export/export_frame_schedule.h"
#include "quorvane_engine/export/export_perf_summary.h"
#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/slice_filter_graph.h"

using namespace quorvane;

namespace {

SourceOrderedClipList clips(std::vector<ClipSlice> slices) { return SourceOrderedClipList(std::move(slices)); }

// Builds a pipeline and goes no further, so the argument checks have to throw during construction.
// The settings are the one input that varies between callers.
ExportPipeline pipelineWith(ExportSettings settings) {
    return ExportPipeline("/rec/a.mp4", "/out/a.mp4", RecordingMetadata(true, Timestamp{}, 320, 180, 30, std::nullopt, false),
                          std::nullopt, EditorProjectState(), settings, nullptr, nullptr);
}

}  // namespace

TEST(ExportFrameSchedule, SliceAtTenSeconds) {
    const ExportFrameSchedule s =
        ExportFrameSchedule::plan(clips({ClipSlice(fromSeconds(10), fromSeconds(12))}), 30, fromSeconds(20));
    // The step is the frame time rounded up to whole microseconds: 1,000,000 / 30 = 33,333.3
    // becomes 33,334, and the 60 fps plan below gets 16,667 from 16,666.7.
    EXPECT_EQ(s.frameStep, Duration(33'334));
    // Decoding begins ahead of the slice. 10 s less one step is 9,966,666 µs, which lies inside
    // frame 298 of the 30 fps grid, and decodeStart is that frame's time, 298 / 30 s, cut to whole
    // microseconds.
    EXPECT_EQ(s.firstFrameIndex, 298);
    EXPECT_EQ(s.decodeStart, Duration(9'933'333));
    EXPECT_EQ(ffSeconds(s.decodeStart).toStdString(), "9.933333");
    // One grid frame before decodeStart: 297 / 30 = 9.9 s exactly. Subtracting the rounded-up step
    // from decodeStart would give 9,899,999 instead.
    EXPECT_EQ(s.warmUpTime(), Duration(9'900'000));
    // One step past the slice end, 12,000,000 + 33,334, which the 20 s source still has room for.
    EXPECT_EQ(s.decodeEnd, Duration(12'033'334));
    EXPECT_EQ(ExportFrameSchedule::plan(clips({ClipSlice(Duration(0), fromSeconds(2))}), 60, Duration(0)).frameStep,
              Duration(16'667));
}

TEST(ExportFrameSchedule, StartNearZeroAndDecodeEndCappedByTheProbe) {
    const SourceOrderedClipList edit = clips({ClipSlice(Duration(20'000), fromSeconds(3))});
    const ExportFrameSchedule s = ExportFrameSchedule::plan(edit, 30, fromSeconds(3));
    EXPECT_EQ(s.firstFrameIndex, 0);  // within one frame step of 0: no warm-up
    EXPECT_EQ(s.decodeStart, Duration(0));
    EXPECT_EQ(s.decodeEnd, fromSeconds(3));  // the probe's duration, not 3 s + one step
    // Zero must not act as a cap, or the plan would end before it starts; the end keeps its extra
    // step, 3,000,000 + 33,334.
    EXPECT_EQ(ExportFrameSchedule::plan(edit, 30, Duration(0)).decodeEnd, Duration(3'033'334));  // unknown duration
    // A zero rate has no frame step, so it is rejected instead of being divided by.
    EXPECT_THROW(ExportFrameSchedule::plan(edit, 0, Duration(0)), std::invalid_argument);
}

TEST(ExportDecodeSizes, EvenScaledSize) {
    struct Case {
        QSizeF size;
        double factor;
        QSize expected;
    };
    // Scaled sides go up to the next even number (1000 * 0.333 = 333 gives 334) but not past the
    // largest even size within the source, so 1921 gives 1920 and a factor of 2.0 on 101.7 gives
    // 100. The floor is 2, except for a 1 x 1 source, which has no even size to offer and stays as
    // it is.
    const Case cases[] = {
        {{1920, 1080}, 0.5, {960, 540}},  {{1920, 1080}, 1.0, {1920, 1080}}, {{1921, 1081}, 1.0, {1920, 1080}},
        {{1000, 600}, 0.333, {334, 200}}, {{1, 1}, 0.5, {1, 1}},              {{10, 10}, 0.01, {2, 2}},
        {{101.7, 51.2}, 2.0, {100, 50}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evenScaledSize(c.size, c.factor), c.expected) << c.size.width() << "x" << c.size.height() << " * " << c.factor;
    }
}

// The scale is the smaller of the two output-to-canvas ratios, times the zoom, and stops at the
// source size. Rounding goes up, not to the nearest even number: 1080 * 0.7297 = 788.1 gives 790.
// At zoom 2 the factor is about 1.46, hence the full 1920 x 1080.
TEST(ExportDecodeSizes, VideoAndCamera) {
    // 1080p output of a 2320 x 1480 canvas: the 1920 x 1080 source at 0.7297…, even sides.
    EXPECT_EQ(recommendedVideoDecodeSize(true, {2320, 1480}, {1694, 1080}, {1920, 1080}, 1.0), QSize(1402, 790));
    // A 2x zoom asks for the full source; a device frame always gets it.
    EXPECT_EQ(recommendedVideoDecodeSize(true, {2320, 1480}, {1694, 1080}, {1920, 1080}, 2.0), QSize(1920, 1080));
    EXPECT_EQ(recommendedVideoDecodeSize(false, {2320, 1480}, {1694, 1080}, {1920, 1080}, 1.0), QSize(1920, 1080));
    // An empty canvas gives no ratio to scale by, so the source size is used.
    EXPECT_EQ(recommendedVideoDecodeSize(true, {0, 0}, {1694, 1080}, {1920, 1080}, 1.0), QSize(1920, 1080));
    // A zoom below 1 counts as 1.
    EXPECT_EQ(recommendedVideoDecodeSize(true, {2320, 1480}, {1694, 1080}, {1920, 1080}, 0.5), QSize(1402, 790));

    // Camera 1280 x 720 in a square 0.25-wide region of a 1694-wide output: 423.5 px tall needed, x1.25.
    EXPECT_EQ(recommendedCameraDecodeSize({1694, 1080}, {1280, 720}, 0.25, 1.0), QSize(942, 530));
    // A region of width 0 says nothing about the size needed, so the camera is decoded in full.
    EXPECT_EQ(recommendedCameraDecodeSize({1694, 1080}, {1280, 720}, 0.0, 1.0), QSize(1280, 720));
    // 0.9 * 1694 * 1.25 is about 1906 px, more than the 720 available, and the source size is the
    // limit.
    EXPECT_EQ(recommendedCameraDecodeSize({1694, 1080}, {1280, 720}, 0.9, 1.0), QSize(1280, 720));
}

TEST(ExportPipelineUnits, EnsureSlicesAndOutputSeconds) {
    const EditorProjectState bare;
    const EditorProjectState whole = ensureSlices(bare, fromSeconds(5));
    // A project without clips gets one clip over the whole recording at normal speed, so later
    // steps can count on at least one slice.
    ASSERT_EQ(whole.timeline().clips().size(), 1u);
    EXPECT_EQ(whole.timeline().clips()[0].trimStart(), Duration(0));
    EXPECT_EQ(whole.timeline().clips()[0].trimEnd(), fromSeconds(5));
    EXPECT_EQ(whole.timeline().clips()[0].playbackSpeed(), 1.0);
    const EditorProjectState edited = bare.copyWith(
        {.timeline = Timeline::defaults().copyWith({.clips = std::vector{ClipSlice(Duration(0), fromSeconds(1))}})});
    // Existing clips are left alone even though they cover just 1 s of the 5 s recording.
    EXPECT_EQ(ensureSlices(edited, fromSeconds(5)), edited);
    // A zero duration still has to yield a clip of positive length.
    EXPECT_GT(ensureSlices(bare, Duration(0)).timeline().clips()[0].trimEnd(), Duration(0));

    // Each slice counts for its source length divided by its speed: 2 / 1 + 4 / 2 = 4 s.
    EXPECT_DOUBLE_EQ(slicedOutputSeconds(clips({ClipSlice(Duration(0), fromSeconds(2)),
                                                ClipSlice(fromSeconds(3), fromSeconds(7), {.playbackSpeed = 2.0})})),
                     4.0);
}

TEST(ExportPerfSummary, FormatPassFailAndZeroWallTime) {
    ExportPerfSummary s{.inputDuration = 12.04,
                        .exportWallTime = 6.0,
                        .decodeMsPerFrame = 1.25,
                        .compositeMsPerFrame = 9.96,
                        .encodeMsPerFrame = 3.0,
                        .outputBytes = 123456,
                        .outputCodec = "libx264",
                        .skippedFrames = 31};
    // Values are rounded to one decimal with halves going up, so 1.25 prints as 1.3. The multiple
    // is input over wall time, 12.04 / 6.0 = 2.007, shown as 2.0x.
    EXPECT_EQ(s.format().toStdString(),
              "[Export] summary: inputDuration=12.0s exportWallTime=6.0s realtimeMultiple=2.0x (HW encoder: no) "
              "decodeMs/frame=1.3 compositeMs/frame=10.0 encodeMs/frame=3.0 skippedFrames=31 outputBytes=123456 "
              "outputCodec=libx264\n[Export] verdict: realtimeMultiple≥1.0 ✓  -> PASS");
    EXPECT_TRUE(s.pass());
    // 12.04 / 24 is about 0.5, below the 1.0 needed to pass.
    s.exportWallTime = 24.0;
    EXPECT_FALSE(s.pass());
    EXPECT_TRUE(s.format().endsWith("realtimeMultiple≥1.0 ✗  -> FAIL"));
    // Without a wall time the multiple is reported as 0 instead of infinity, which also makes the
    // verdict a failure.
    s.exportWallTime = 0.0;
    EXPECT_FALSE(s.pass());
    EXPECT_TRUE(s.format().contains("realtimeMultiple=0.0x"));
    EXPECT_TRUE(s.format().endsWith("✗  -> FAIL"));
}

TEST(ExportPipelineUnits, ArgumentsAndScalePad) {
    // Caught by hand instead of with EXPECT_THROW because the argument name and the message are
    // compared too. FAIL covers the case where nothing is thrown.
    try {
        pipelineWith(ExportSettings({.format = ExportFormat::gif}));
        FAIL() << "GIF settings accepted";
    } catch (const ExportArgumentError& e) {
        EXPECT_EQ(e.name(), "settings.format");
        EXPECT_STREQ(e.what(), "ExportPipeline handles MP4 only — pass GIF settings to GifExportPipeline.");
    }
    try {
        pipelineWith(ExportSettings({.frameRate = 0}));
        FAIL() << "frame rate 0 accepted";
    } catch (const ExportArgumentError& e) {
        EXPECT_EQ(e.name(), "settings.frameRate");
    }
    // The suffix reads the graph's [outv] label and publishes [outv_scaled]. tpad repeats the last
    // frame and trim then cuts at 150, so a graph that ends early still gives 150 frames, 5 s at
    // 30 fps. The picture is shrunk to fit with its aspect ratio kept, then centred on black to
    // reach the exact output size.
    EXPECT_EQ(ExportPipeline::composeWithScalePad("G", 1694, 1080, 30, 150).toStdString(),
              "G;[outv]fps=30:eof_action=pass,tpad=stop_mode=clone:stop=150,trim=end_frame=150,scale=1694:1080:force_original_aspect_ratio=decrease,pad=1694:1080:(ow-iw)/2:(oh-ih)/2:"
              "color=black,setsar=1[outv_scaled]");
    // A file that cannot be found counts as 0 bytes and raises nothing.
    EXPECT_EQ(ExportPipeline::fileLength("/nonexistent/file"), 0);
}
