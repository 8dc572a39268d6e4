// One ScenePassBuilder::build per frame while playing through a recording with following
// zooms. Goals: under 3 µs a frame on one core, and a two-hour session no dearer than 1.2
// times a one-minute one (compare the /1 and /120 rows of the same run).
#include <benchmark/benchmark.h>

#include <cmath>

#include "quorvane_engine/models/screen_animation_config.h"
#include "quorvane_engine/rendering/scene_pass_builder.h"

using namespace quorvane;

namespace {

CursorRecording wanderingCursor(std::int64_t minutes) {
    std::vector<CursorPosition> samples;
    const std::int64_t end = minutes * 60'000'000;
    for (std::int64_t t = 0; t <= end; t += 16'667) {
        const double s = static_cast<double>(t) / 1e6;
        // Glides with rests: the speed envelope drops to zero for part of every 7 s.
        const double phase = std::fmod(s, 7.0);
        const double move = phase < 4.0 ? s - std::fmod(s, 7.0) + phase : s - phase + 4.0;
        const double x = 960 + 700 * std::sin(move * 0.9) * std::cos(move * 0.23);
        const double y = 540 + 380 * std::sin(move * 0.61 + 1.0);
        samples.emplace_back(x, y, t, std::fmod(s, 3.0) < 0.1, CursorState::arrow);
    }
    return CursorRecording(std::move(samples));
}

void BM_ScenePassPerFrame(benchmark::State& state) {
    const std::int64_t minutes = state.range(0);
    const auto recording = std::make_shared<const CursorRecording>(wanderingCursor(minutes));
    const QSizeF size(1920, 1080);
    std::vector<ZoomRegion> regions;
    for (std::int64_t start = 1; start + 6 < minutes * 60; start += 10) {
        const FollowMode mode = (start / 10) % 2 ? FollowMode::smart : FollowMode::bounded;
        regions.emplace_back(Rect::fromLTWH(0, 0, 1920, 1080), seconds(start), seconds(6), 2.0,
                             ZoomRegion::Options{.followCursor = true, .followMode = mode});
    }
    std::vector<ClipSlice> slices;
    for (std::int64_t start = 0; start < minutes * 60; start += 30) {
        slices.emplace_back(seconds(start), seconds(start + 29));
    }
    const SourceOrderedClipList clips(slices);
    const CursorAnimationConfig config(CursorAnimationStyle::smooth);
    const CursorPostProcess post;
    const ZoomFraming framing = ZoomFraming::identity(size);
    const ScreenAnimationConfig screen;
    const ScenePassInputs in{.clips = clips,
                             .cursorAnimationConfig = config,
                             .cursorDelay = Duration(0),
                             .cursorLoopEnd = std::nullopt,
                             .cursorPostProcess = post,
                             .rampDurationScale = screen.rampDurationScale(),
                             .recording = recording,
                             .framing = framing,
                             .hasCursorData = true,
                             .screenRampCurve = screen.rampCurve(),
                             .sourceSize = size,
                             .zoomRegions = regions};
    ScenePassBuilder builder;
    // Play the last minute, where a scan from the start would hurt most.
    const std::int64_t from = (minutes - 1) * 60'000'000;
    std::int64_t frame = 0;
    for (auto _ : state) {
        const Duration t(from + (frame++ % 3600) * 16'667);
        benchmark::DoNotOptimize(builder.build(in, t));
    }
}

}  // namespace

BENCHMARK(BM_ScenePassPerFrame)->Arg(1)->Arg(120)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
