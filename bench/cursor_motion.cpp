// Per-frame cost of reading and animating the cursor over a short and a one-hour
// recording: each read should cost the same few microseconds whatever the length.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "quorvane_engine/rendering/cursor_motion_controller.h"
#include "quorvane_engine/rendering/cursor_sampling.h"

using namespace quorvane;

namespace {

constexpr std::int64_t sampleStep = 8'333;  // 120 Hz

// A wandering cursor with shape changes and a press every few seconds.
std::shared_ptr<CursorRecording> makeRecording(std::int64_t seconds) {
    std::vector<CursorPosition> samples;
    const std::int64_t end = seconds * 1'000'000;
    // Room for both ends of the range: 60 s gives 60,000,000 / 8,333 + 1 = 7,201 samples and an
    // hour gives 432,018.
    samples.reserve(static_cast<std::size_t>(end / sampleStep + 1));
    for (std::int64_t t = 0, i = 0; t <= end; t += sampleStep, ++i) {
        const double s = static_cast<double>(t) / 1e6;
        // Twelve samples make a press of about 0.1 s, repeated every 700 samples, or about 5.8 s.
        const bool pressed = (i % 700) < 12;
        // The shape is held for blocks of 90 samples (0.75 s), and one block in five is a text
        // beam, so the hour has many shape runs to search.
        const auto state = (i / 90) % 5 == 0 ? CursorState::iBeam : CursorState::arrow;
        // One sample in 37 jumps 40 pixels down and the next is back on the curve, which gives
        // removeShakes short spikes to deal with.
        const double jolt = i % 37 == 0 ? 40.0 : 0.0;
        samples.emplace_back(960 + 700 * std::sin(s * 0.7), 540 + 400 * std::cos(s * 0.43) + jolt, t, pressed, state);
    }
    return std::make_shared<CursorRecording>(std::move(samples));
}

const CursorPostProcess cleanUp({.endFreezeMs = 500, .removeShakes = true, .optimizeChanges = true, .loopPosition = true});

// Frame times 1/60 s apart, walking through the middle of the recording.
Duration frameTime(std::int64_t seconds, std::int64_t frame) {
    // Leaves out the first and last second. For 60 s the span is 58 s, so frame 3,480 wraps to
    // about 1.001 s. The recording must be longer than 2 s, or the modulo would be by zero.
    const std::int64_t span = (seconds - 2) * 1'000'000;
    return Duration(1'000'000 + (frame * 16'667) % span);
}

void BM_cursorAtFiltered(benchmark::State& state) {
    const auto seconds = state.range(0);
    const auto rec = makeRecording(seconds);
    cursorAtFiltered(*rec, Duration(0), cleanUp);  // builds the shape-run index once
    std::int64_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cursorAtFiltered(*rec, frameTime(seconds, frame++), cleanUp));
    }
}

void BM_smoothedCursorAt(benchmark::State& state) {
    const auto seconds = state.range(0);
    const auto rec = makeRecording(seconds);
    // Untimed, as in the benchmark above, so that building the index, which depends on the
    // recording's length, does not count as the cost of a frame.
    cursorAtFiltered(*rec, Duration(0), cleanUp);
    std::int64_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            smoothedCursorAt(*rec, frameTime(seconds, frame++), cleanUp, millis(80), std::nullopt, std::nullopt, std::nullopt));
    }
}

void BM_CursorMotionController_update(benchmark::State& state) {
    const auto seconds = state.range(0);
    const auto rec = makeRecording(seconds);
    cursorAtFiltered(*rec, Duration(0), cleanUp);
    // One controller serves the whole run, so it sees frames in playing order, 1/60 s apart,
    // except where frameTime wraps.
    CursorMotionController controller;
    const CursorAnimationConfig config(CursorAnimationStyle::smooth);
    CursorMotionController::UpdateOptions options;
    options.postProcess = cleanUp;
    std::int64_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller.update(config, *rec, frameTime(seconds, frame++), options));
    }
}

void BM_cursorRevealAt(benchmark::State& state) {
    const auto seconds = state.range(0);
    const auto rec = makeRecording(seconds);
    // Uses its own settings, with only idle hiding switched on, instead of cleanUp.
    const CursorPostProcess hide({.hideWhenIdle = true});
    std::int64_t frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cursorRevealAt(*rec, frameTime(seconds, frame++), hide, Duration(0), std::nullopt,
                                                std::nullopt, std::nullopt));
    }
}

}  // namespace

// The argument is the recording's length in seconds. The hour holds 60 times the samples of the
// minute, so similar times in both rows mean that the cost does not grow with length.
BENCHMARK(BM_cursorAtFiltered)->Arg(60)->Arg(3600);
BENCHMARK(BM_smoothedCursorAt)->Arg(60)->Arg(3600);
BENCHMARK(BM_CursorMotionController_update)->Arg(60)->Arg(3600);
BENCHMARK(BM_cursorRevealAt)->Arg(60)->Arg(3600);

BENCHMARK_MAIN();
