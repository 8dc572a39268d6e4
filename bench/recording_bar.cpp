// Repaints of the recording bar under a live microphone, and of the pill's one-second tick,
// on the offscreen platform in real time. Run by hand:
//   build/bench/bench_recording_bar [speech seconds, default 10] [silence seconds, default 5]
// Goals: at most one repaint pass per frame, each covering only the meter's strip (at most
// 5 % of the bar); none after one second of silence; the pill's tick repaints its time only.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPaintEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vantlo/ui/recording/recording_bar.h"
#include "vantlo/ui/recording/recording_pill.h"
#include "vantlo/ui/theme_scope.h"
#include "vantlo_platform_interface/microphone_config.h"

namespace {

// Counts repaint passes of one window: a pass starts with the window's update request and
// gathers the rectangles its widgets paint, in window coordinates.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }

    struct Pass {
        qint64 atMs;
        QRegion region;
    };
    std::vector<Pass> passes;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(o);
        if (w == nullptr || w->window() != window_) return false;
        if (e->type() == QEvent::UpdateRequest && w == window_) {
            passes.push_back({clock.elapsed(), QRegion()});
        } else if (e->type() == QEvent::Paint && !passes.empty()) {
            const QRect r = static_cast<QPaintEvent*>(e)->rect();
            passes.back().region += QRect(w->mapTo(window_, r.topLeft()), r.size());
        }
        return false;
    }

private:
    QWidget* window_;
};

double area(const QRegion& r) {
    double a = 0;
    for (const QRect& rect : r) a += double(rect.width()) * rect.height();
    return a;
}

// A speech-like level: syllables of about 200 ms inside phrases, with short pauses.
double speechLevel(double t) {
    const double phrase = std::fmod(t, 3.2) < 2.6 ? 1.0 : 0.0;
    const double syllable = 0.5 + 0.5 * std::sin(t * 2 * M_PI * 4.7) * std::sin(t * 2 * M_PI * 1.3 + 0.4);
    return std::clamp(phrase * (0.15 + 0.75 * syllable * syllable), 0.0, 1.0);
}

void runEventLoopFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int speechS = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int silenceS = argc > 2 ? std::max(2, std::atoi(argv[2])) : 5;
    constexpr double kFrameHz = 60;

    vantlo::ThemeScope theme;
    auto& bar = *new vantlo::RecordingBar({}, &theme);
    bar.resize(static_cast<int>(std::ceil(bar.naturalWidth() + 12)), 68);
    theme.resize(bar.size());
    bar.setDevices(vantlo::MicrophoneConfig("mic", "Desk microphone"), std::nullopt, std::nullopt);
    theme.show();
    runEventLoopFor(300);
    PaintCounter counter(&theme);
    counter.clock.start();

    QTimer feed;
    feed.setInterval(50);  // 20 Hz, as the monitor sends
    QElapsedTimer speech;
    speech.start();
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const double t = speech.elapsed() / 1000.0;
        bar.meter()->onLevel(t < speechS ? speechLevel(t) : 0.0);
    });
    feed.start();
    runEventLoopFor(speechS * 1000);
    const qint64 silenceStart = counter.clock.elapsed();
    runEventLoopFor(silenceS * 1000);
    feed.stop();

    const double barArea = double(bar.width()) * bar.height();
    int speechPasses = 0, earlySilence = 0, lateSilence = 0;
    double largest = 0;
    qint64 lastPass = 0;
    for (const auto& p : counter.passes) {
        if (p.atMs >= silenceStart) lastPass = p.atMs - silenceStart;
        if (p.atMs < silenceStart) {
            ++speechPasses;
            largest = std::max(largest, area(p.region) / barArea);
        } else if (p.atMs < silenceStart + 1000) {
            ++earlySilence;
        } else {
            ++lateSilence;
        }
    }
    const double frames = speechS * kFrameHz;
    std::printf("bar %dx%d, meter strip %.2f %% of it\n", bar.width(), bar.height(),
                100.0 * bar.meter()->width() * bar.meter()->height() / barArea);
    std::printf("speech %d s at 20 Hz: %d repaint passes over %.0f frames = %.2f per frame (goal <= 1)\n", speechS,
                speechPasses, frames, speechPasses / frames);
    std::printf("largest repainted area: %.2f %% of the bar (goal <= 5 %%)\n", 100 * largest);
    std::printf("silence: %d passes in its first second, %d after it (goal 0), the last %lld ms in; "
                "meter ticking at the end: %s\n",
                earlySilence, lateSilence, static_cast<long long>(lastPass), bar.meter()->ticking() ? "yes" : "no");

    // The pill: a duration tick each second repaints the time only.
    vantlo::ThemeScope pillTheme;
    auto& pill = *new vantlo::RecordingPill([] {}, [] {}, &pillTheme);
    pill.resize(300, 52);
    pillTheme.resize(300, 52);
    pillTheme.show();
    pill.setState(vantlo::RecordingStatus::recording, std::chrono::seconds(64));
    runEventLoopFor(300);
    PaintCounter pillCounter(&pillTheme);
    pillCounter.clock.start();
    const int ticks = 3;
    for (int i = 0; i < ticks; ++i) {
        pill.setState(vantlo::RecordingStatus::recording, std::chrono::seconds(65 + i));
        runEventLoopFor(1000);
    }
    QRegion pillPainted;
    for (const auto& p : pillCounter.passes) pillPainted += p.region;
    const QRect time = pill.timeRect();
    std::printf("pill %dx%d: %d ticks, %zu repaint passes; painted %s inside the time's rectangle "
                "(%.1f %% of the pill)\n",
                pill.width(), pill.height(), ticks, pillCounter.passes.size(),
                (pillPainted - QRegion(time)).isEmpty() ? "only" : "also outside", 100 * area(pillPainted) /
                (double(pill.width()) * pill.height()));
    return 0;
}
