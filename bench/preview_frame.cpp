// One frame of the editor's preview canvas (a 1600x900 recording on the default card and photo
// wallpaper), painted 1:1 on its 1920x1080 canvas (preview mode on a full-HD screen) or fitted
// into the editor window's 1100x620 (argument window:1). Looks (argument look): 0 flat zoom,
// 1 tilted zoom, 2 device frame. Run as `taskset -c 0,1 build/bench/bench_preview_frame`.
//  - BM_PreviewPlaying: playing through a zoom's enter ramp (every frame moves), the scripted
//    cursor, the wallpaper and the scene blur (painted at half size while playing).
//    Goals on 2 cores: at most 8 ms in the window, 16 ms at 1:1.
//  - BM_PreviewPaused: the same mid-ramp frame paused at full resolution, repainted with nothing
//    changed (an expose): the kept picture is shown again.
//  - BM_PreviewPausedStep: paused, every paint a new time: each one painted in full, blur at
//    full resolution. The steps are longer than the pause threshold (100 ms), under which a
//    paused canvas keeps the picture it shows. Goal at 1:1: at most 16 ms on 2 cores.
//  - BM_PlainReference: the unzoomed plain frame, the video alone filling the canvas.
//  - BM_PreviewPlayingUnblurred: the playing frame without the scene blur (its share).
// Counter images_per_frame: full-size images made per frame after the first two frames (goal 0).
// The CPU column is the whole process's (worker threads included): on a loaded machine it is the
// steadier figure of the work a frame takes.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/rendering/scene_motion_blur_shader.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/tests/scene_fixture.h"
#include "quorvane_engine/utils/run_task.h"
#include "vantlo/ui/widgets/zoom/playback_canvas.h"

namespace {

using namespace quorvane;
using namespace vantlo;
using namespace std::chrono_literals;

class StillFrames : public PreviewFrameSource {
public:
    explicit StillFrames(QImage image) : image_(std::move(image)) {}
    QImage frame() override { return image_; }
    void setFrameListener(std::function<void()>) override {}

private:
    QImage image_;
};

std::shared_ptr<const CursorRecording> session(double sx, double sy) {
    std::vector<CursorPosition> samples;
    for (const CursorPosition& p : quorvane::testing::scriptedSession().positions())
        samples.emplace_back(p.x() * sx, p.y() * sy, p.timestampMicros(), p.isClicked(), p.state());
    return std::make_shared<const CursorRecording>(std::move(samples));
}

struct Setup {
    QSize source;
    EditorProjectState project;
};

enum Look { flat = 0, tilted = 1, device = 2 };

Setup zoomed(double motionBlur = 1.0, Look look = flat) {
    // A long enter ramp keeps every measured frame moving.
    const ZoomRegion ramp(Rect::fromLTWH(400, 225, 800, 450), 1s, 8s, 2.0,
                          ZoomRegion::Options{.enterDuration = 4000ms,
                                              .followCursor = false,
                                              .tilt = look == tilted ? Tilt3D(ZoomTiltStyle::dramatic) : Tilt3D()});
    WindowFrame frame = WindowFrame::defaults().copyWith({.padding = EdgeInsets{160, 90, 160, 90}});
    if (look == device) frame = frame.copyWith({.deviceFrameId = std::string("tablet-slate")});
    return {QSize(1600, 900),
            EditorProjectState::defaults().copyWith({.motionBlur = motionBlur,
                                                     .screenMovementBlur = 1.0,
                                                     .screenZoomBlur = 1.0,
                                                     .windowFrame = frame,
                                                     .zoomRegions = std::vector<ZoomRegion>{ramp}})};
}

Setup plain() {
    WindowFrame::Fields fields;
    fields.name = "None";
    fields.padding = EdgeInsets::all(0);
    fields.cornerRadius = 0;
    fields.wallpaperCategory.reset();
    return {QSize(1920, 1080),
            EditorProjectState::defaults().copyWith({.hideCursorOverlay = true, .windowFrame = WindowFrame(fields)})};
}

std::shared_ptr<const DeviceFrameCatalog> catalogue() {
    static const auto kept = runTask(loadDeviceFrameCatalog());
    return kept;
}

// The editor window's preview area, in device pixels.
const QSize kWindow(1100, 620);

std::unique_ptr<PlaybackCanvas> canvasFor(const Setup& s, bool window = false) {
    PlaybackCanvasConfig c;
    c.project = s.project;
    c.cursorRecording = session(s.source.width() / 1920.0, s.source.height() / 1080.0);
    c.metadata = RecordingMetadata(true, Timestamp{}, s.source.width(), s.source.height(), 30, seconds(12), false);
    c.videoSize = s.source;
    c.playerDuration = 12s;
    c.deviceFrameCatalog = catalogue();
    auto canvas = std::make_unique<PlaybackCanvas>(c);
    canvas->setFrameSource(std::make_shared<StillFrames>(
        quorvane::testing::desktop(s.source).convertToFormat(QImage::Format_RGB32)));
    canvas->resize(window ? kWindow : canvas->composedSize().toSize());
    canvas->show();
    // The card's shadow and the wallpaper are made on a worker: measured with them.
    canvas->prepareLayers();
    while (canvas->preparingLayers()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return canvas;
}

enum class Mode { playing, paused, pausedStep };

void run(benchmark::State& state, const Setup& setup, Mode mode, bool window = false) {
    runTask(SceneMotionBlurShader::ensureLoaded());
    auto canvas = canvasFor(setup, window);
    QApplication::processEvents();
    const bool playing = mode == Mode::playing;
    const bool stepping = mode != Mode::paused;
    // Within the ramp, cycled: 30 fps steps while playing; paused, steps past the threshold
    // under which the shown picture stays.
    const std::int64_t step = playing ? 33'333 : 101'000, steps = playing ? 60 : 28;
    const auto timeOf = [step, steps](std::int64_t i) { return Duration(1'500'000 + (i % steps) * step); };
    std::int64_t i = 0;
    for (int w = 0; w < 2; ++w) {
        canvas->setPlayerState(timeOf(i++), playing);
        canvas->repaint();
    }
    const int madeBefore = canvas->report().fullSizeImagesMade;
    const int reusedBefore = canvas->report().reusedPaints;
    int blurred = 0;
    for (auto _ : state) {
        if (stepping) canvas->setPlayerState(timeOf(i++), playing);
        canvas->repaint();
        blurred += canvas->report().sceneBlurred ? 1 : 0;
    }
    // Paints that showed the kept picture again instead of painting (1 when paused, 0 stepping).
    state.counters["reused"] =
        benchmark::Counter(canvas->report().reusedPaints - reusedBefore, benchmark::Counter::kAvgIterations);
    state.counters["images_per_frame"] =
        benchmark::Counter(canvas->report().fullSizeImagesMade - madeBefore, benchmark::Counter::kAvgIterations);
    state.counters["blurred"] = benchmark::Counter(blurred, benchmark::Counter::kAvgIterations);
    state.counters["half_res"] = canvas->report().halfResolution ? 1 : 0;
    state.SetLabel(QString("%1x%2").arg(canvas->width()).arg(canvas->height()).toStdString());
}

Look lookOf(const benchmark::State& state) { return Look(state.range(0)); }
bool windowOf(const benchmark::State& state) { return state.range(1) != 0; }

void BM_PreviewPlaying(benchmark::State& state) {
    run(state, zoomed(1.0, lookOf(state)), Mode::playing, windowOf(state));
}
void BM_PreviewPaused(benchmark::State& state) {
    // Paused mid-ramp: the shown time stays where the pause left it.
    run(state, zoomed(1.0, lookOf(state)), Mode::paused, windowOf(state));
}
void BM_PreviewPausedStep(benchmark::State& state) {
    run(state, zoomed(1.0, lookOf(state)), Mode::pausedStep, windowOf(state));
}
void BM_PlainReference(benchmark::State& state) { run(state, plain(), Mode::playing); }
// Where the time goes: the playing frame without the scene blur.
void BM_PreviewPlayingUnblurred(benchmark::State& state) { run(state, zoomed(0.0), Mode::playing); }

void looks(benchmark::internal::Benchmark* b) {
    b->ArgNames({"look", "window"});
    for (int window : {1, 0})
        for (int look : {flat, tilted, device}) b->Args({look, window});
    b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(BM_PlainReference)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PreviewPlaying)->Apply(looks);
BENCHMARK(BM_PreviewPaused)->Apply(looks);
BENCHMARK(BM_PreviewPausedStep)->Apply(looks);
BENCHMARK(BM_PreviewPlayingUnblurred)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
