// Timeline painting: a full repaint at 1920 px of 1,000 slices over a one-hour recording
// with its waveform, at scale 1 and at scale 8 scrolled to the middle, against the same
// timeline with one slice over the same hour; the same with every lane filled (200 zoom
// and 20 camera regions, 2,000 keystrokes, a music bar, the cut markers); the cost of
// moving the playhead; the shown timeline's whole repaint, from the lanes' pictures and
// after a width change; repaints per 100 hover events at one spot; scale requests per
// pinch tick. Then the goal: the full repaint from scratch, the shown timeline's repaint from
// its lanes' pictures and after a width change, timed in turns with a one-slice timeline as
// the reference, wall and CPU time. --pictures=<folder> writes the pictures instead.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/bench_clock.h"

#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/ui/widgets/timeline/camera_lane.h"
#include "vantlo/ui/widgets/timeline/clip_lane.h"
#include "vantlo/ui/widgets/timeline/cut_marker_strip.h"
#include "vantlo/ui/widgets/timeline/editor_timeline.h"
#include "vantlo/ui/widgets/timeline/keystroke_timeline_lane.h"
#include "vantlo/ui/widgets/timeline/music_lane.h"
#include "vantlo/ui/widgets/timeline/playhead_painter.h"
#include "vantlo/ui/widgets/timeline/time_ruler.h"
#include "vantlo/ui/widgets/timeline/zoom_lane.h"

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

std::vector<quorvane::ZoomRegion> zoomRegions(int count) {
    std::vector<quorvane::ZoomRegion> out;
    const std::int64_t every = kHourMs / count;
    for (int i = 0; i < count; ++i) {
        out.emplace_back(quorvane::Rect::fromLTWH(0.1, 0.1, 0.5, 0.5), millis(i * every + 500), millis(every / 3), 2,
                         quorvane::ZoomRegion::Options{.enterDuration = millis(400), .exitDuration = millis(400)});
    }
    return out;
}

std::vector<quorvane::CameraRegion> cameraRegions(int count) {
    std::vector<quorvane::CameraRegion> out;
    const std::int64_t every = kHourMs / count;
    for (int i = 0; i < count; ++i) {
        out.emplace_back(millis(i * every + 1000), millis(every / 2), 0.8, 0.75, 0.2);
    }
    return out;
}

quorvane::KeystrokeRecording keystrokes(int count) {
    static const char* const labels[] = {"\u2318C", "\u2318V", "\u2318Z", "\u2318\u21E74", "\u2303\u21E5"};
    std::vector<quorvane::KeystrokeEvent> events;
    const std::int64_t every = kHourMs / count;
    for (int i = 0; i < count; ++i) {
        events.emplace_back((i * every + (i % 3) * 200) * 1000, labels[(i / 3) % 5]);
    }
    return quorvane::KeystrokeRecording(std::move(events));
}

struct Fixture {
    Position position;
    toolkit::ProviderContainer container;
    std::shared_ptr<quorvane::EditorProjectController> project;
    std::unique_ptr<EditorTimeline> timeline;
    int hovers = 0;
    int scaleRequests = 0;

    Fixture(int slices, double scale, bool lanes = false, std::shared_ptr<UiClock> clock = nullptr) {
        EditorTimeline::Params p;
        p.clips = quorvane::SourceOrderedClipList(slicesOverAnHour(slices));
        p.duration = quorvane::totalEditedDuration(p.clips);
        p.position = &position;
        p.timelineScale = scale;
        p.waveform = hourOfPeaks();
        p.hasMicrophoneAudio = true;
        p.onHover = [this](Duration) { ++hovers; };
        p.onTimelineScaleChanged = [this](double, Duration) { ++scaleRequests; };
        p.clock = std::move(clock);
        if (lanes) {
            p.zoomRegions = zoomRegions(200);
            p.cameraRegions = cameraRegions(20);
            p.hasCamera = true;
            p.keystrokes = keystrokes(2000);
            p.keystrokeOverlay = quorvane::KeystrokeOverlaySettings(
                quorvane::KeystrokeOverlaySettings::Fields{.enabled = true, .showTimeline = true});
            auto state = quorvane::EditorProjectState::defaults().copyWith(
                {.timeline = quorvane::Timeline::defaults().copyWith(
                     {.music = quorvane::MusicTrack("/tmp/bed.m4a", "Bed",
                                                    quorvane::MusicTrack::Options{.sourceDuration = 180, .start = 30})})});
            project = std::make_shared<quorvane::EditorProjectController>(state);
            container.override(quorvane::editorProjectControllerProvider, project);
            p.container = &container;
        }
        timeline = std::make_unique<EditorTimeline>(std::move(p));
        resizeTo(kWidth);
        timeline->setScrollOffset(timeline->maxScrollOffset() / 2);
        position.set(timeline->params().duration / 2);
        settle();
    }

    // A hidden widget is laid out at its new width only when told (or shown).
    void resizeTo(int width) {
        const QSize old = timeline->size();
        timeline->resize(width, timeline->timelineHeight());
        QResizeEvent e(timeline->size(), old);
        QApplication::sendEvent(timeline.get(), &e);
    }

    // Lets the bars slide to their places after the first layouts.
    static void settle() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 400) {
            QApplication::processEvents();
        }
    }

    template <typename Lane>
    void paintLane(QPainter& p, Lane* lane) {
        if (!lane || lane->isHidden()) {
            return;
        }
        p.save();
        p.translate(lane->mapTo(timeline.get(), QPoint(0, 0)));
        lane->render(p, lane->rect());
        p.restore();
    }

    // Everything the timeline draws, drawn again (no cached pictures).
    void paintAll(QImage& img) {
        QPainter p(&img);
        const QRect all(0, 0, kWidth, timeline->timelineHeight());
        timeline->ruler()->render(p, QRect(0, 0, kWidth, TimeRuler::rulerHeight));
        paintLane(p, timeline->cutMarkers());
        paintLane(p, timeline->clipLane());
        paintLane(p, timeline->zoomLane());
        paintLane(p, timeline->cameraLane());
        paintLane(p, timeline->keystrokeLane());
        paintLane(p, timeline->musicLane());
        timeline->playhead()->render(p, all);
    }
};

void BM_FullRepaint(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)), state.range(2) != 0);
    QImage img(kWidth, f.timeline->timelineHeight(), QImage::Format_ARGB32_Premultiplied);
    f.paintAll(img);  // warm the waveform paths
    for (auto _ : state) {
        img.fill(Qt::transparent);
        f.paintAll(img);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(state.range(0) == 1 ? "one slice" : "1000 slices") +
                   (state.range(2) ? ", every lane" : ""));
}
BENCHMARK(BM_FullRepaint)
    ->ArgsProduct({{1, 1000}, {1, 8}, {0, 1}})
    ->ArgNames({"slices", "scale", "lanes"})
    ->Unit(benchmark::kMicrosecond);

// The shown timeline repainted whole as the window does (every lane filled, 1,000 slices,
// scale 1): lanes served from their pictures (warm), or after a width change that makes
// every lane draw again (cold; the relayout is included).
void BM_ShownRepaint(benchmark::State& state) {
    Fixture f(1000, 1, true);
    const bool cold = state.range(0) != 0;
    f.timeline->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 400) {
        QApplication::processEvents();
    }
    f.timeline->repaint();
    int width = kWidth;
    for (auto _ : state) {
        if (cold) {
            width = width == kWidth ? kWidth - 20 : kWidth;
            f.timeline->resize(width, f.timeline->timelineHeight());
        }
        f.timeline->repaint();
    }
    state.SetLabel(cold ? "cold: after a width change" : "warm: from the lanes' pictures");
}
BENCHMARK(BM_ShownRepaint)->Arg(0)->Arg(1)->ArgName("cold")->Unit(benchmark::kMicrosecond);

// Each lane alone, every lane filled, 1,000 slices at scale 1: where a full repaint goes.
void BM_LanePaint(benchmark::State& state) {
    Fixture f(1000, 1, true);
    QImage img(kWidth, f.timeline->timelineHeight(), QImage::Format_ARGB32_Premultiplied);
    const auto paint = [&] {
        QPainter p(&img);
        switch (state.range(0)) {
        case 0: f.paintLane(p, f.timeline->cutMarkers()); break;
        case 1: f.paintLane(p, f.timeline->clipLane()); break;
        case 2: f.paintLane(p, f.timeline->zoomLane()); break;
        case 3: f.paintLane(p, f.timeline->cameraLane()); break;
        case 4: f.paintLane(p, f.timeline->keystrokeLane()); break;
        default: f.paintLane(p, f.timeline->musicLane()); break;
        }
    };
    paint();
    const auto renders = [&] {
        switch (state.range(0)) {
        case 0: return f.timeline->cutMarkers()->renderCount();
        case 1: return f.timeline->clipLane()->renderCount();
        case 2: return f.timeline->zoomLane()->renderCount();
        case 3: return f.timeline->cameraLane()->renderCount();
        case 4: return f.timeline->keystrokeLane()->renderCount();
        default: return f.timeline->musicLane()->renderCount();
        }
    };
    const int rendersBefore = renders();
    for (auto _ : state) {
        img.fill(Qt::transparent);
        paint();
        benchmark::ClobberMemory();
    }
    state.counters["rendersPerPaint"] = double(renders() - rendersBefore) / double(state.iterations());
    static const char* const names[] = {"cut markers", "clips", "zoom", "camera", "keystrokes", "music"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_LanePaint)->DenseRange(0, 5)->ArgName("lane")->Unit(benchmark::kMicrosecond);

// 100 hover events at one spot over the zoom lane: the hover marker moves once and
// onHover runs once.
void BM_HoverAtOneSpot(benchmark::State& state) {
    Fixture f(1000, 1, true);
    QWidget* lane = f.timeline->zoomLane();
    const QPointF at(700, 20);
    int changes = 0;
    int calls = 0;
    for (auto _ : state) {
        const int before = f.timeline->hoverChanges();
        const int hoversBefore = f.hovers;
        for (int i = 0; i < 100; ++i) {
            QMouseEvent e(QEvent::MouseMove, at, at, lane->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(lane, &e);
        }
        changes = f.timeline->hoverChanges() - before;
        calls = f.hovers - hoversBefore;
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(f.timeline.get(), &leave);
    }
    state.counters["markerMovesPer100"] = changes;
    state.counters["onHoverPer100"] = calls;
}
BENCHMARK(BM_HoverAtOneSpot)->Unit(benchmark::kMicrosecond);

// A pinch towards 10x from scale 1, ticked frame by frame on a stepped clock until it
// settles after the fingers lift.
void BM_PinchTicks(benchmark::State& state) {
    auto clock = std::make_shared<vantlo::testing::FakeUiClock>();
    Fixture f(1000, 1, false, clock);
    double requestsPerTick = 0;
    int ticks = 0;
    for (auto _ : state) {
        const int requests = f.scaleRequests;
        const int ticksBefore = f.timeline->pinchTicks();
        f.timeline->scaleGestureStart(900);
        f.timeline->scaleGestureUpdate({.pointers = 2, .scale = 10, .focalX = 900});
        f.timeline->scaleGestureEnd();
        while (f.timeline->pinchEnding()) {
            clock->advance(std::chrono::milliseconds(16));
            f.timeline->advanceAnimations();
        }
        ticks = f.timeline->pinchTicks() - ticksBefore;
        requestsPerTick = ticks > 0 ? double(f.scaleRequests - requests) / ticks : 0;
    }
    state.counters["ticks"] = ticks;
    state.counters["requestsPerTick"] = requestsPerTick;
}
BENCHMARK(BM_PinchTicks)->Unit(benchmark::kMicrosecond);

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

struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};

Spread spreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}


// The goal in turns, so that a busy machine slows all alike: a full repaint of every lane
// with 1,000 slices at scale 1 drawn from scratch; the shown timeline repainted whole from
// its lanes' pictures (warm); the shown timeline repainted after a width change (cold,
// relayout included); and the reference: the same timeline with one slice and no other
// lane, drawn from scratch.
void printGoal() {
    Fixture full(1000, 1, true);
    Fixture reference(1, 1, false);
    Fixture warm(1000, 1, true);
    Fixture shown(1000, 1, true);
    warm.timeline->show();
    shown.timeline->show();
    Fixture::settle();
    QImage img(kWidth, full.timeline->timelineHeight(), QImage::Format_ARGB32_Premultiplied);
    QImage refImg(kWidth, reference.timeline->timelineHeight(), QImage::Format_ARGB32_Premultiplied);
    full.paintAll(img);
    reference.paintAll(refImg);
    warm.timeline->repaint();
    shown.timeline->repaint();
    constexpr int kinds = 4;
    std::vector<double> wall[kinds], cpu[kinds];
    int width = kWidth;
    const double loadBefore = oneMinuteLoad();
    for (int turn = 0; turn < 60; ++turn) {
        const auto time = [&](int k, const std::function<void()>& f) {
            QElapsedTimer t;
            t.start();
            const double c = threadCpuMs();
            f();
            cpu[k].push_back(threadCpuMs() - c);
            wall[k].push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        };
        // Each turn in another order, so that none always follows the same one.
        for (int step = 0; step < kinds; ++step) {
            switch ((step + turn) % kinds) {
            case 0:
                time(0, [&] {
                    img.fill(Qt::transparent);
                    full.paintAll(img);
                });
                break;
            case 1:
                time(1, [&] { warm.timeline->repaint(); });
                break;
            case 2:
                time(2, [&] {
                    width = width == kWidth ? kWidth - 20 : kWidth;
                    shown.resizeTo(width);
                    shown.timeline->repaint();
                });
                break;
            default:
                time(3, [&] {
                    refImg.fill(Qt::transparent);
                    reference.paintAll(refImg);
                });
                break;
            }
        }
    }
    const Spread ref = spreadOf(wall[3]), refCpu = spreadOf(cpu[3]);
    std::printf("\nAt %d px, scale 1, medians of 60 turns (low-high), load average %.1f before, %.1f after; goal: a "
                "full repaint <= 4 ms\n",
                kWidth, loadBefore, oneMinuteLoad());
    std::printf("reference, one slice and no other lane: %.2f ms (%.2f-%.2f), CPU %.2f ms\n", ref.median, ref.low,
                ref.high, refCpu.median);
    const char* names[] = {"from scratch, 1000 slices, every lane", "shown, from the lanes' pictures",
                           "shown, after a width change"};
    for (int k = 0; k < 3; ++k) {
        const Spread w = spreadOf(wall[k]), c = spreadOf(cpu[k]);
        std::printf("%-38s %.2f ms (%.2f-%.2f): %.1fx the reference; CPU %.2f ms (%.2f-%.2f): %.1fx; %s\n", names[k],
                    w.median, w.low, w.high, w.median / ref.median, c.median, c.low, c.high, c.median / refCpu.median,
                    c.median <= 4 ? "goal met (CPU)" : "goal missed (CPU)");
    }
}

// The pictures the goal times, for comparing two builds pixel by pixel: everything drawn
// from scratch, and the shown timeline as the window paints it.
void savePictures(const QString& dir) {
    Fixture full(1000, 1, true);
    QImage img(kWidth, full.timeline->timelineHeight(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    full.paintAll(img);
    img.save(dir + QStringLiteral("/timeline_from_scratch.png"));
    full.timeline->show();
    Fixture::settle();
    full.timeline->grab().toImage().save(dir + QStringLiteral("/timeline_shown.png"));
    full.resizeTo(kWidth - 20);
    Fixture::settle();
    full.timeline->grab().toImage().save(dir + QStringLiteral("/timeline_narrower.png"));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // --pictures=<folder>: only write the pictures.
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--pictures="))) {
            savePictures(arg.mid(11));
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printGoal();
    return 0;
}
