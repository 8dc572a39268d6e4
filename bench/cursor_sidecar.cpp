// Cursor sidecar of a one-hour recording at 60 samples a second (216,000 samples): saving,
// loading (read + parse + sort + rebase, the worker's whole job), the parse by either route
// and lookups by time.
// Loading must stay well under a second; a lookup is a binary search.

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/sidecar_file.h"
#include "quorvane_engine/models/sidecar_io.h"

namespace {

using quorvane::CursorPosition;
using quorvane::CursorRecording;
using quorvane::CursorState;

constexpr int sampleCount = 60 * 60 * 60;
constexpr std::int64_t frameMicros = 16'667;

std::vector<CursorPosition> hourOfSamples() {
    std::vector<CursorPosition> samples;
    samples.reserve(sampleCount);
    for (int i = 0; i < sampleCount; ++i) {
        const double t = i / 60.0;
        samples.emplace_back(1280 + 900 * std::sin(t * 0.7) + 0.25 * (i % 7), 720 + 500 * std::cos(t * 0.45), i * frameMicros,
                             (i / 90) % 5 == 0, i % 600 < 60 ? CursorState::iBeam : CursorState::arrow);
    }
    return samples;
}

void BM_SaveHour(benchmark::State& state) {
    const auto samples = hourOfSamples();
    QTemporaryDir dir;
    const QString path = dir.filePath("hour.mp4.cursor.json");
    for (auto _ : state) {
        quorvane::sidecar_file::writeAll(path, CursorRecording::encodeSidecar(samples));
    }
    state.counters["samples"] = sampleCount;
}
BENCHMARK(BM_SaveHour)->Unit(benchmark::kMillisecond);

void BM_LoadHour(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath("hour.mp4.cursor.json");
    const QByteArray bytes = CursorRecording::encodeSidecar(hourOfSamples());
    quorvane::sidecar_file::writeAll(path, bytes);
    for (auto _ : state) {
        CursorRecording recording(CursorRecording::parseSidecar(
            quorvane::sidecar_io::readFile(path, quorvane::json::cursorSidecarLimits.maxBytes)));
        benchmark::DoNotOptimize(recording.positions().data());
    }
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_LoadHour)->Unit(benchmark::kMillisecond);

// The parse alone, by the scanner (0) and by the general JSON reader (1), in the same run.
void BM_ParseHour(benchmark::State& state) {
    const QByteArray bytes = CursorRecording::encodeSidecar(hourOfSamples());
    const auto route =
        state.range(0) == 0 ? CursorRecording::ParseRoute::scanFirst : CursorRecording::ParseRoute::generalOnly;
    for (auto _ : state) {
        const auto parsed = CursorRecording::parseSidecarReport(bytes, route);
        benchmark::DoNotOptimize(parsed.samples.data());
    }
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_ParseHour)->ArgName("general")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LookupByTime(benchmark::State& state) {
    const CursorRecording recording(hourOfSamples());
    std::int64_t t = 0;
    for (auto _ : state) {
        // Between samples, so every lookup interpolates.
        t = (t + 7'777'777) % (sampleCount * frameMicros);
        benchmark::DoNotOptimize(recording.getPositionAt(t + 5000));
    }
}
BENCHMARK(BM_LookupByTime);

void BM_LastClickAtOrBefore(benchmark::State& state) {
    const CursorRecording recording(hourOfSamples());
    const auto index = recording.eventIndex();
    std::int64_t t = 0;
    for (auto _ : state) {
        t = (t + 7'777'777) % (sampleCount * frameMicros);
        benchmark::DoNotOptimize(index->lastClickAtOrBefore(t));
    }
}
BENCHMARK(BM_LastClickAtOrBefore);

}  // namespace

BENCHMARK_MAIN();
