// Timeline painting: a full repaint at 1920 px of 1,000 slices over a one-hour recording
// with its waveform, at scale 1 and at scale 8 scrolled to the middle, against the same
// timeline with one slice over the same hour; and the cost of moving the playhead.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>

#include "quorvane_engine/timeline/edited_time.h"
#include "toolkit/state_notifier.h"
#include "vantlo/ui/widgets/timeline/clip_lane.h"
#include "vantlo/ui/widgets/timeline/editor_timeline.h"
#include "vantlo/ui/widgets/timeline/playhead_painter.h"
#include "vantlo/ui/widgets/timeline/time_ruler.h"

using namespace vantlo;
using quorvane::ClipSlice;
using quorvane::Duration;
using quorvane::millis;

namespace {

constexpr int kWidth = 1920;
constexpr std::int64_t kHourMs = 3'600'000;

class Position : public toolkit::StateNotifier<Duration> {
public:
    Position() : StateNotifier(Duration(0)) {}
    void set(Duration d) { setState(d); }
};

std::vector<ClipSlice> slicesOverAnHour(int count) {
    std::vector<ClipSlice> clips;
    const std::int64_t span = kHourMs / count;
    for (int i = 0; i < count; ++i) {
        const std::int64_t a = i * span;
        clips.push_back(ClipSlice(millis(a), millis(a + span),
                                  {.trimStart = millis(a + (i % 3 == 1 ? span / 10 : 0)),
                                   .trimEnd = millis(a + span - (i % 4 == 2 ? span / 8 : 0)),
                                   .playbackSpeed = 0.5 + (i % 10) * 0.5}));
    }
    return clips;
}

TimelineWaveform hourOfPeaks() {
    auto peaks = std::make_shared<std::vector<float>>(360'000);
    for (std::size_t i = 0; i < peaks->size(); ++i) {
        const double t = static_cast<double>(i) / 100.0;
        (*peaks)[i] = static_cast<float>(std::abs(std::sin(t * 7.3)) * (0.5 + 0.5 * std::sin(t * 0.21)));
    }
    return TimelineWaveform{peaks, 100};
}

struct Fixture {
    Position position;
    std::unique_ptr<EditorTimeline> timeline;

    Fixture(int slices, double scale) {
        EditorTimeline::Params p;
        p.clips = quorvane::SourceOrderedClipList(slicesOverAnHour(slices));
        p.duration = quorvane::totalEditedDuration(p.clips);
        p.position = &position;
        p.timelineScale = scale;
        p.waveform = hourOfPeaks();
        p.hasMicrophoneAudio = true;
        timeline = std::make_unique<EditorTimeline>(std::move(p));
        timeline->resize(kWidth, timeline->timelineHeight());
        timeline->setScrollOffset(timeline->maxScrollOffset() / 2);
        position.set(p.duration / 2);
    }

    // Everything the timeline draws, drawn again (no cached pictures).
    void paintAll(QImage& img) {
        QPainter p(&img);
        const QRect all(0, 0, kWidth, timeline->timelineHeight());
        timeline->ruler()->render(p, QRect(0, 0, kWidth, TimeRuler::rulerHeight));
        p.save();
        p.translate(0, timeline->clipLane()->y());
        timeline->clipLane()->render(p, QRect(0, 0, kWidth, ClipLane::laneHeight + 2 * ClipLane::overhang));
        p.restore();
        timeline->playhead()->render(p, all);
    }
};

void BM_FullRepaint(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
    QImage img(kWidth, f.timeline->timelineHeight(), QImage::Format_ARGB32_Premultiplied);
    f.paintAll(img);  // warm the waveform paths
    for (auto _ : state) {
        img.fill(Qt::transparent);
        f.paintAll(img);
        benchmark::ClobberMemory();
    }
    state.SetLabel(state.range(0) == 1 ? "one slice" : "1000 slices");
}
BENCHMARK(BM_FullRepaint)
    ->ArgsProduct({{1, 1000}, {1, 8}})
    ->ArgNames({"slices", "scale"})
    ->Unit(benchmark::kMicrosecond);

// A playhead move on a shown timeline: the two strips it leaves and enters, with the lanes
// served from their pictures.
void BM_PlayheadMove(benchmark::State& state) {
    Fixture f(1000, static_cast<double>(state.range(0)));
    f.timeline->show();
    // Let the first layout's animations finish before measuring.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 400) {
        QApplication::processEvents();
    }
    const int laneRenders = f.timeline->clipLane()->renderCount();
    std::int64_t step = 0;
    const Duration total = f.timeline->params().duration;
    for (auto _ : state) {
        f.position.set(total / 2 + millis(++step % 200 * 50));
        QApplication::processEvents();
    }
    state.counters["laneRenders"] = f.timeline->clipLane()->renderCount() - laneRenders;
}
BENCHMARK(BM_PlayheadMove)->Arg(1)->Arg(8)->ArgName("scale")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
