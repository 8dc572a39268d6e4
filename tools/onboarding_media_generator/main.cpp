// Makes the onboarding tour's five clips, a poster of each and the application icon. Each
// clip is the engine's own composed frame (zoom, cursor, keystrokes, captions, backdrop and
// device frame) over a drawn screen with a scripted pointer and typing, piped as raw
// frames to ffmpeg: H.264 yuv420p, 960 x 600, 24 fps, 5.4 s, silent, +faststart.
// Deterministic apart from the encoder; skipped when every file is there and was made by
// this version of the generator.
//
//   onboarding_media_generator <assets/onboarding folder> [--force]

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRadialGradient>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/rendering/composed_layer_builder.h"
#include "quorvane_engine/rendering/cursor_image_cache.h"
#include "quorvane_engine/rendering/keystroke_overlay.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/models/wallpaper_catalogue.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/utils/iso_date_time.h"
#include "quorvane_engine/utils/run_task.h"

using namespace quorvane;

namespace {

// Bump when the clips change, so existing files are made again.
constexpr const char* generatorVersion = "1";
// The clip size is used three times and has to agree: for the frames Look::paint returns, for the
// scale it picks, and for the -s option that tells ffmpeg how to cut the raw bytes into frames.
constexpr int outWidth = 960;
constexpr int outHeight = 600;
constexpr int fps = 24;
constexpr double seconds = 5.4;
constexpr int frameCount = 130;  // 5.4 s at 24 fps, rounded up
// The drawn screen, 16:10 like the clips.
constexpr int srcWidth = 1440;
constexpr int srcHeight = 900;

// Eases from 0 to 1 with no speed at either end: 0.25 gives 0.15625 and 0.5 gives 0.5. Input
// outside 0 to 1 is clamped, so callers may pass times before the start or after the end.
double smoothstep(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

// ---------------------------------------------------------------- the drawn screen

// Where things sit on the drawn screen, in its pixels.
const QRectF windowRect(90, 70, 1260, 770);
// Besides being drawn, this rectangle is the hit area in screenAt, and its centre (1225, 784) is a
// pointer stop in several scripts, so moving it moves those clicks along.
const QRectF buttonRect(1150, 760, 150, 48);
const QRectF docRect(420, 150, 880, 560);
const QPointF menuPoint(1210, 110);

// What the screen shows at a time: how much of the typed line is there, whether the
// button is pressed, and which sidebar row is highlighted.
struct ScreenState {
    QString typed;
    bool buttonDown = false;
    // Index into the rows of paintScreen; 1 is "Launch notes", the same as the window's title.
    // screenAt leaves it at this default.
    int selectedRow = 1;
};

// Paints back to front in source pixels. The opaque desk gradient covers the whole area first,
// which matters because writeClip hands over an image it has not cleared.
void paintScreen(QPainter& p, const ScreenState& s) {
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient desk(0, 0, srcWidth, srcHeight);
    desk.setColorAt(0, QColor(0x1E, 0x2A, 0x44));
    desk.setColorAt(1, QColor(0x35, 0x1F, 0x4A));
    p.fillRect(QRectF(0, 0, srcWidth, srcHeight), desk);
    // The desktop's top bar.
    p.fillRect(QRectF(0, 0, srcWidth, 30), QColor(0x10, 0x12, 0x18, 230));
    p.setPen(QColor(230, 232, 240));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(15);
    p.setFont(f);
    p.drawText(QRectF(16, 0, 300, 30), Qt::AlignVCenter, QStringLiteral("Activities    Editor"));
    p.drawText(QRectF(srcWidth - 316, 0, 300, 30), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("10:24"));

    // The window, its title bar and three dots.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    // The window's shadow: the same rectangle 10 pixels lower, painted first so that only its
    // lower edge shows.
    p.drawRoundedRect(windowRect.translated(0, 10), 14, 14);
    p.setBrush(QColor(0xF6, 0xF7, 0xFA));
    p.drawRoundedRect(windowRect, 12, 12);
    p.setBrush(QColor(0xE4, 0xE6, 0xEC));
    QPainterPath title;
    title.addRoundedRect(QRectF(windowRect.left(), windowRect.top(), windowRect.width(), 52), 12, 12);
    title.addRect(QRectF(windowRect.left(), windowRect.top() + 30, windowRect.width(), 22));
    p.drawPath(title.simplified());
    const QColor dots[] = {QColor(0xFF, 0x5F, 0x57), QColor(0xFE, 0xBC, 0x2E), QColor(0x28, 0xC8, 0x40)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(dots[i]);
        p.drawEllipse(QPointF(windowRect.left() + 26 + 24 * i, windowRect.top() + 26), 7, 7);
    }
    f.setPixelSize(17);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x3A, 0x3F, 0x4B));
    p.drawText(QRectF(windowRect.left(), windowRect.top(), windowRect.width(), 52), Qt::AlignCenter,
               QStringLiteral("Launch notes"));
    // The menu in the title bar's right corner.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xCF, 0xD3, 0xDC));
    p.drawRoundedRect(QRectF(menuPoint.x() - 60, menuPoint.y() - 16, 120, 32), 8, 8);
    p.setPen(QColor(0x3A, 0x3F, 0x4B));
    f.setBold(false);
    f.setPixelSize(15);
    p.setFont(f);
    p.drawText(QRectF(menuPoint.x() - 60, menuPoint.y() - 16, 120, 32), Qt::AlignCenter, QStringLiteral("Settings"));

    // The sidebar with its rows.
    const QRectF side(windowRect.left(), windowRect.top() + 52, 280, windowRect.height() - 52);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xEB, 0xED, 0xF2));
    QPainterPath sidePath;
    sidePath.addRoundedRect(side, 12, 12);
    sidePath.addRect(side.adjusted(0, 0, 0, -20));
    sidePath.addRect(side.adjusted(20, 0, 0, 0));
    p.drawPath(sidePath.simplified());
    const QStringList rows{QStringLiteral("Inbox"), QStringLiteral("Launch notes"), QStringLiteral("Roadmap"),
                           QStringLiteral("Design review"), QStringLiteral("Team"), QStringLiteral("Archive")};
    for (int i = 0; i < rows.size(); ++i) {
        // Rows are 42 high at a pitch of 52, which leaves gaps of 10.
        const QRectF row(side.left() + 14, side.top() + 20 + 52 * i, side.width() - 28, 42);
        if (i == s.selectedRow) {
            p.setBrush(QColor(0x3B, 0x82, 0xF6));
            p.drawRoundedRect(row, 9, 9);
        }
        p.setPen(i == s.selectedRow ? Qt::white : QColor(0x4A, 0x50, 0x5E));
        f.setPixelSize(17);
        p.setFont(f);
        p.drawText(row.adjusted(16, 0, 0, 0), Qt::AlignVCenter, rows[i]);
        // Turns the pen off again, otherwise the next highlighted row would be drawn with an
        // outline in the text colour.
        p.setPen(Qt::NoPen);
    }

    // The document: a heading, the line being typed, then grey lines of text.
    f.setPixelSize(34);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x1F, 0x23, 0x2C));
    p.drawText(QRectF(docRect.left(), docRect.top(), docRect.width(), 50), Qt::AlignVCenter,
               QStringLiteral("Launch notes"));
    f.setPixelSize(22);
    f.setBold(false);
    p.setFont(f);
    const QRectF typedLine(docRect.left(), docRect.top() + 74, docRect.width(), 34);
    p.drawText(typedLine, Qt::AlignVCenter, s.typed);
    // The width is measured with the font the line was just drawn in, so the caret stays 2 pixels
    // behind the last letter. With nothing typed yet it stands at the left edge plus 2.
    const double caretX = docRect.left() + QFontMetricsF(f).horizontalAdvance(s.typed) + 2;
    p.fillRect(QRectF(caretX, typedLine.top() + 4, 2, 26), QColor(0x3B, 0x82, 0xF6));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC4, 0xC9, 0xD4));
    for (int i = 0; i < 9; ++i) {
        const double w = (i % 4 == 3) ? 480 : (i % 3 == 1 ? 760 : 840);
        p.drawRoundedRect(QRectF(docRect.left(), docRect.top() + 140 + 42 * i, w, 14), 7, 7);
    }
    // The button the pointer clicks.
    p.setBrush(s.buttonDown ? QColor(0x25, 0x63, 0xEB) : QColor(0x3B, 0x82, 0xF6));
    // While pressed, the top and left edges move in by 2 pixels and the other two stay put. The
    // label is placed by the full rectangle, so it does not move.
    p.drawRoundedRect(buttonRect.adjusted(s.buttonDown ? 2 : 0, s.buttonDown ? 2 : 0, 0, 0), 10, 10);
    p.setPen(Qt::white);
    f.setPixelSize(19);
    f.setBold(true);
    p.setFont(f);
    p.drawText(buttonRect, Qt::AlignCenter, QStringLiteral("Publish"));
}

// ---------------------------------------------------------------- the scripts

// One stop of the pointer: where it is at a time, and whether it clicks there.
struct Stop {
    // Seconds from the start of the clip. pointerAt walks the stops in order, so times have to
    // ascend within a script.
    double t;
    QPointF at;
    // A click starts at t and is held for the 0.1 s that clickedAt counts.
    bool click = false;
};

struct Script {
    // Needs at least one stop, since pointerAt reads the first and the last without checking.
    std::vector<Stop> stops;
    double jitter = 0;  // pixels of hand tremor added to the raw pointer
    QString text;       // typed between typeFrom and typeTo
    // 99 lies far beyond the clip's end and means that nothing is typed: keystrokesOf tests for
    // it, and screenAt then gets an empty line.
    double typeFrom = 99, typeTo = 99;
    // Time in seconds and the label for the key cap.
    std::vector<std::pair<double, std::string>> shortcuts;
};

// Finds the first stop not yet reached and eases from the one before it. Halfway in time is
// halfway in space: from (760, 520) at 0 s to (1225, 784) at 0.9 s, t = 0.45 gives (992.5, 652).
// Before the first stop and after the last the pointer rests there. Two stops with equal times
// cannot divide by zero, as the earlier one has already answered for that time.
QPointF pointerAt(const Script& s, double t) {
    const auto& k = s.stops;
    if (t <= k.front().t) return k.front().at;
    for (std::size_t i = 0; i + 1 < k.size(); ++i) {
        if (t <= k[i + 1].t) {
            const double f = smoothstep((t - k[i].t) / (k[i + 1].t - k[i].t));
            return k[i].at + (k[i + 1].at - k[i].at) * f;
        }
    }
    return k.back().at;
}

// True for 0.1 s from a clicking stop on. That is 2.4 frames at 24 fps, so a press is seen in at
// least two drawn frames.
bool clickedAt(const Script& s, double t) {
    return std::ranges::any_of(s.stops, [t](const Stop& stop) { return stop.click && t >= stop.t && t < stop.t + 0.1; });
}

ScreenState screenAt(const Script& s, double t) {
    ScreenState state;
    // Without typing both times are 99, so this divides a negative number by zero; the result,
    // minus infinity, is clamped to 0.
    const double f = std::clamp((t - s.typeFrom) / (s.typeTo - s.typeFrom), 0.0, 1.0);
    // Rounds to whole characters. "Ready for review" has 16 and is typed from 0.6 to 2.0 s, so at
    // 1.3 s the first 8 are there.
    state.typed = s.text.left(int(std::lround(f * s.text.size())));
    // The button goes down only for clicks on it, give or take 4 pixels; clicks elsewhere leave it
    // up. The position is the scripted one without jitter, so the tremor cannot make a press miss.
    state.buttonDown = clickedAt(s, t) && QRectF(buttonRect).adjusted(-4, -4, 4, 4).contains(pointerAt(s, t));
    return state;
}

// The raw pointer at 120 Hz, as the capture side records it.
CursorRecording recordingOf(const Script& s) {
    std::vector<CursorPosition> samples;
    // Runs 0.2 s past the clip's end, so the last frames still have samples after them. 8333 µs is
    // one step at 120 Hz.
    for (std::int64_t us = 0; us <= std::int64_t(seconds * 1e6) + 200'000; us += 8'333) {
        const double t = double(us) / 1e6;
        QPointF at = pointerAt(s, t);
        if (s.jitter > 0) {
            // Sines of unrelated frequencies look like a tremor yet give the same path on each
            // run. An axis strays by at most 1.6 times the jitter, so 5 means up to 8 pixels.
            at += QPointF(std::sin(t * 53) + 0.6 * std::sin(t * 131 + 1), std::cos(t * 47) + 0.6 * std::sin(t * 97)) *
                  s.jitter;
        }
        const bool typing = t >= s.typeFrom && t < s.typeTo;
        // clickedAt is asked with the same t as in screenAt, which keeps the recorded press and
        // the drawn button in step.
        samples.emplace_back(at.x(), at.y(), us, clickedAt(s, t), typing ? CursorState::iBeam : CursorState::arrow);
    }
    return CursorRecording(std::move(samples));
}

KeystrokeRecording keystrokesOf(const Script& s) {
    std::vector<KeystrokeEvent> events;
    for (const auto& [t, label] : s.shortcuts) {
        // Script times are seconds, event times whole microseconds.
        events.emplace_back(std::int64_t(t * 1e6), label);
    }
    // The typing itself is recorded as presses without a label: it never shows.
    if (s.typeTo > s.typeFrom && s.typeTo < 99) {
        for (int i = 0; i < s.text.size(); ++i) {
            // Spreads the presses evenly from typeFrom on, the last one a step before typeTo: 16
            // letters over 1.4 s come 0.0875 s apart.
            const double t = s.typeFrom + (s.typeTo - s.typeFrom) * i / std::max<qsizetype>(1, s.text.size());
            events.emplace_back(std::int64_t(t * 1e6), std::string());
        }
    }
    return KeystrokeRecording(std::move(events));
}

// ---------------------------------------------------------------- the beats

struct Beat {
    // Base of the output names: writeClip adds .mp4, .partial.mp4 and -poster.webp, and
    // expectedFiles has to build the same names.
    QString name;
    // writeClip saves the frame nearest to this time, so it has to lie within the clip; beyond the
    // last frame no poster would be written.
    double posterAt;  // seconds
    Script script;
    // The look over time; a second look cross-fades in from `switchAt`.
    EditorProjectState project;
    std::optional<EditorProjectState> second;
    double switchAt = 0;
    // Whether Look gets a keystroke recording to draw. The overlay's own settings sit in the
    // project and are set separately.
    bool keystrokes = false;
};

WindowFrame snugFrame() {
    // A thin backdrop keeping 16:10, so the effect fills the clip.
    return WindowFrame().copyWith({.padding = EdgeInsets{48, 30, 48, 30},
                                   .cornerRadius = 14.0,
                                   .wallpaperCategory = std::string(wallpaper_category::macOS),
                                   .wallpaperIndex = 1});
}

// The common starting point: a beat changes single settings through copyWith and keeps the rest.
EditorProjectState baseProject() {
    return EditorProjectState().copyWith({.cursorSize = 2.0,
                                          .cursorClickEffect = CursorClickEffect::ripple,
                                          .windowFrame = snugFrame()});
}

// Builds the list anew on each call, in the order in which main makes the clips. expectedFiles
// calls it too, so a beat added here is also looked for on the next run.
std::vector<Beat> beats() {
    std::vector<Beat> out;
    const QPointF rest(760, 520);
    const QPointF button = buttonRect.center();
    {  // The camera zooms towards the click and follows the pointer, then eases out.
        Beat b{QStringLiteral("beat-zoom"), 1.35, {}, baseProject(), std::nullopt, 0, false};
        b.script.stops = {{0.0, rest},          {0.9, button},       {1.15, button, true},
                          {2.2, QPointF(1030, 700)}, {2.6, QPointF(1030, 700), true}, {3.8, button + QPointF(-60, -20)},
                          {4.7, rest},          {5.4, rest}};
        // Half the drawn screen in each direction, 720 x 450, centred on the button. The zoom's
        // first time, 900 ms, is when the pointer arrives there.
        const Rect focus = Rect::fromLTWH(button.x() - 360, button.y() - 225, 720, 450);
        b.project = b.project.copyWith(
            {.zoomRegions = std::vector{ZoomRegion(focus, millis(900), millis(3300), 2.2)}});
        out.push_back(std::move(b));
    }
    {  // A trembling hand, smoothed; each click rings.
        Beat b{QStringLiteral("beat-cursor"), 3.2, {}, baseProject(), std::nullopt, 0, false};
        b.script.jitter = 5;
        // Each click is a second stop at the same place a little later, so the pointer is at rest
        // when the press begins.
        b.script.stops = {{0.0, QPointF(1150, 260)}, {1.4, QPointF(300, 330)}, {1.6, QPointF(300, 330), true},
                          {2.9, button},            {3.1, button, true},       {4.6, QPointF(1150, 260)},
                          {4.75, QPointF(1150, 260), true}, {5.4, QPointF(1150, 260)}};
        b.project = b.project.copyWith({.cursorSize = 3.0});
        out.push_back(std::move(b));
    }
    {  // Shortcuts as key caps; the typed text itself never shows.
        Beat b{QStringLiteral("beat-keystrokes"), 3.55, {}, baseProject(), std::nullopt, 0, true};
        b.script.stops = {{0.0, QPointF(900, 250)}, {5.4, QPointF(930, 260)}};
        b.script.text = QStringLiteral("Ship the beta on Friday");
        b.script.typeFrom = 0.3;
        // Typing ends 0.3 s before the first shortcut at 1.9 s, so the two do not overlap.
        b.script.typeTo = 1.6;
        b.script.shortcuts = {{1.9, "⌃A"}, {2.5, "⌃B"}, {3.2, "⌃⇧S"}, {4.3, "⌃Z"}};
        b.project = b.project.copyWith({.keystrokeOverlay = KeystrokeOverlaySettings().copyWith({.enabled = true})});
        out.push_back(std::move(b));
    }
    {  // Burnt-in captions following the speech.
        Beat b{QStringLiteral("beat-captions"), 1.5, {}, baseProject(), std::nullopt, 0, false};
        b.script.stops = {{0.0, QPointF(700, 300)}, {2.0, QPointF(520, 210)}, {3.6, button}, {3.8, button, true},
                          {5.4, QPointF(700, 300)}};
        b.script.text = QStringLiteral("Ready for review");
        b.script.typeFrom = 0.6;
        b.script.typeTo = 2.0;
        b.project = b.project.copyWith({
            .captionStyle = CaptionStyle().copyWith({.enabled = true, .fontScale = 1.3}),
            .captionSegments = std::vector{CaptionSegment("onboarding-1", 100'000, 2'500'000, "Let's write the launch note"),
                                           CaptionSegment("onboarding-2", 2'700'000, 5'300'000, "and publish it for the team")},
        });
        out.push_back(std::move(b));
    }
    {  // The recording on a wallpaper as a rounded card, then inside a tablet frame.
        Beat b{QStringLiteral("beat-frames"), 1.4, {}, baseProject(), std::nullopt, 2.7, false};
        b.script.stops = {{0.0, QPointF(600, 400)}, {2.6, QPointF(900, 300)}, {5.4, QPointF(600, 400)}};
        b.project = b.project.copyWith({.windowFrame = WindowFrame().copyWith(
                                            {.padding = EdgeInsets{220, 138, 220, 138},
                                             .cornerRadius = 22.0,
                                             .wallpaperCategory = std::string(wallpaper_category::abstract),
                                             .wallpaperIndex = 0})});
        // Copied from the beat's first look, so it has to come after that one is set. What is not
        // named here, such as the corner radius of 22, carries over.
        b.second = b.project.copyWith({.windowFrame = b.project.windowFrame().copyWith(
                                           {.padding = EdgeInsets{160, 100, 160, 100},
                                            .wallpaperCategory = std::string(wallpaper_category::sunset),
                                            .wallpaperIndex = 2,
                                            .deviceFrameId = std::string("tablet-slate"),
                                            .deviceFrameColor = std::string("sky")})});
        out.push_back(std::move(b));
    }
    return out;
}

// One look's layers, painted over the whole clip frame (covering it, centred).
class Look {
public:
    // Dresses the drawn screen up as a recording: metadata with its size, rate and length, plus
    // the pointer samples. The two looks of a beat share one cursor recording and one catalogue
    // through the shared pointers; the catalogue is null when main could not load it. Keystroke
    // settings come from the given project rather than from the beat, so a second look uses its
    // own.
    Look(const Beat& beat, const EditorProjectState& project, std::shared_ptr<const CursorRecording> cursor,
         std::shared_ptr<const DeviceFrameCatalog> catalog)
        : builder_(ComposedLayerBuilder::Inputs{
              .recording = std::move(cursor),
              .fps = 60,
              .metadata = RecordingMetadata(true, nowTimestamp(), srcWidth, srcHeight, fps, fromSeconds(seconds), false),
              .project = project,
              .sourceSize = QSizeF(srcWidth, srcHeight),
              .deviceFrameCatalog = std::move(catalog),
              .playerDuration = fromSeconds(seconds)}),
          keystrokes_(beat.keystrokes ? std::optional(keystrokesOf(beat.script)) : std::nullopt),
          settings_(project.keystrokeOverlay()) {}

    QImage paint(double t, const QImage& screen) {
        const QSizeF canvas = builder_.canvas().canvasSize;
        // The larger factor covers the clip and lets the excess fall outside. A canvas of 1600 x
        // 960 gives max(0.6, 0.625) = 0.625, so it becomes 1000 pixels wide and loses 20 on each
        // side.
        const double scale = std::max(outWidth / canvas.width(), outHeight / canvas.height());
        // Rounded up so that the wallpaper is not a fraction of a pixel too small.
        const QSize pixels(int(std::ceil(canvas.width() * scale)), int(std::ceil(canvas.height() * scale)));
        ComposedLayerBuilder::Frame frame = builder_.build(fromSeconds(t), screen);
        ComposedFramePainter::Layers& layers = frame.layers;
        layers.wallpaper = builder_.wallpaper(pixels, AssetBundle::standard());
        layers.bezel = builder_.bezel(scale, AssetBundle::standard());
        layers.sceneBlur.reset();  // the blur's program is the preview's; the clips stay sharp
        if (keystrokes_) {
            // Uses the same conversion to microseconds as keystrokesOf, so a cap's time lines up
            // with the frame's.
            layers.keystrokes = KeystrokeOverlay(std::int64_t(t * 1e6), *keystrokes_, settings_, canvas);
        }
        // The layers are moved out of the frame here, so neither may be read afterwards.
        const ComposedFramePainter painter(std::move(layers));
        QImage out(outWidth, outHeight, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::black);
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The offset is in clip pixels and so has to come before the scale; after it, the offset
        // would be scaled as well.
        p.translate((outWidth - canvas.width() * scale) / 2, (outHeight - canvas.height() * scale) / 2);
        p.scale(scale, scale);
        painter.paint(p, canvas);
        return out;
    }

private:
    ComposedLayerBuilder builder_;
    std::optional<KeystrokeRecording> keystrokes_;
    KeystrokeOverlaySettings settings_;
};

// ---------------------------------------------------------------- output

bool writeClip(const Beat& beat, const QDir& folder, std::shared_ptr<const DeviceFrameCatalog> catalog) {
    const auto cursor = std::make_shared<const CursorRecording>(recordingOf(beat.script));
    Look first(beat, beat.project, cursor, catalog);
    std::optional<Look> second;
    if (beat.second) second.emplace(beat, *beat.second, cursor, catalog);

    const QString clip = folder.filePath(beat.name + ".mp4");
    // Keeps .mp4 at the end because ffmpeg chooses the container by the suffix.
    const QString partial = folder.filePath(beat.name + ".partial.mp4");
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Options before -i describe the raw input, those after it the output. bgra is how 32-bit ARGB
    // pixels lie in memory on a little-endian machine. -g equal to the frame rate allows at most
    // one second between key frames, and -t trims the 130 frames to 5.4 s. The file: prefix keeps
    // a colon in the path from being read as a protocol.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                  QStringLiteral("%1x%2").arg(outWidth).arg(outHeight), "-r", QString::number(fps), "-i", "pipe:0",
                  "-an", "-c:v", "libx264", "-preset", "medium", "-crf", "20", "-pix_fmt", "yuv420p", "-g",
                  QString::number(fps), "-movflags", "+faststart", "-t", QString::number(seconds), "file:" + partial});
    if (!ffmpeg.waitForStarted()) {
        std::fprintf(stderr, "onboarding_media_generator: ffmpeg could not be started\n");
        return false;
    }
    const double fade = 0.35;
    for (int i = 0; i < frameCount; ++i) {
        const double t = double(i) / fps;
        QImage screen(srcWidth, srcHeight, QImage::Format_ARGB32_Premultiplied);
        {
            // The block ends the painter before the image is handed to the looks.
            QPainter p(&screen);
            paintScreen(p, screenAt(beat.script, t));
        }
        QImage frame = first.paint(t, screen);
        if (second && t >= beat.switchAt) {
            const QImage other = second->paint(t, screen);
            QPainter p(&frame);
            // Goes from 0 at switchAt to 1 after 0.35 s, for example from 2.7 to 3.05 s.
            // smoothstep clamps, so afterwards the second look stays fully opaque over the first.
            p.setOpacity(smoothstep((t - beat.switchAt) / fade));
            p.drawImage(0, 0, other);
        }
        // Half a frame either way selects the nearest frame: 1.35 s falls at 32.4 frames, so frame
        // 32 becomes the poster.
        if (std::abs(t - beat.posterAt) < 0.5 / fps) {
            const QString poster = folder.filePath(beat.name + "-poster.webp");
            if (!frame.convertToFormat(QImage::Format_RGB32).save(poster, "WEBP", 88)) {
                std::fprintf(stderr, "onboarding_media_generator: could not write %s (WebP support missing?)\n",
                             qPrintable(poster));
                // Ends ffmpeg and waits for it, so that main can then delete the partial file.
                ffmpeg.kill();
                ffmpeg.waitForFinished();
                return false;
            }
        }
        // A row is 960 x 4 = 3840 bytes without padding, so the buffer is exactly one raw frame of
        // 2,304,000 bytes.
        ffmpeg.write(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes());
        // write only queues the data. Waiting while more than 8 MiB, about three and a half
        // frames, is pending keeps memory bounded when encoding is slower than drawing. If ffmpeg
        // has gone, the wait fails, the loop ends, and the exit check below reports it.
        while (ffmpeg.bytesToWrite() > 8 * 1024 * 1024) {
            if (!ffmpeg.waitForBytesWritten(-1)) break;
        }
    }
    // Ends ffmpeg's input once the queue is empty; without it ffmpeg could wait for more frames
    // and the next line would wait for ffmpeg.
    ffmpeg.closeWriteChannel();
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "onboarding_media_generator: ffmpeg failed on %s\n", qPrintable(beat.name));
        QFile::remove(partial);
        return false;
    }
    // QFile::rename does not replace an existing file, so the old clip has to go first.
    QFile::remove(clip);
    return QFile::rename(partial, clip);
}

// The program's icon: a rounded violet-blue tile with a camera and a red recording dot.
bool writeIcon(const QString& path) {
    const int size = 512;
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, size, size);
    g.setColorAt(0, QColor(0x8B, 0x5C, 0xF6));
    g.setColorAt(1, QColor(0x3B, 0x82, 0xF6));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.23, size * 0.23);
    QRadialGradient shine(size * 0.3, size * 0.2, size * 0.7);
    shine.setColorAt(0, QColor(255, 255, 255, 70));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(shine);
    // The highlight uses the tile's own rounded shape, so it does not spill into the transparent
    // corners.
    p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.23, size * 0.23);
    // The camera is laid out on a grid of 104 units across the icon, so one unit is about 4.9
    // pixels at 512. The body ends at 66 and the lens starts at 68, which leaves a gap of 2.
    const double s = size / 104.0;
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(20 * s, 34 * s, 46 * s, 36 * s), 9 * s, 9 * s);
    QPainterPath lens;
    lens.moveTo(68 * s, 52 * s);
    lens.lineTo(86 * s, 38 * s);
    lens.lineTo(86 * s, 66 * s);
    lens.closeSubpath();
    p.drawPath(lens);
    p.setBrush(QColor(0xEF, 0x44, 0x44));
    p.drawEllipse(QPointF(33 * s, 46 * s), 5.5 * s, 5.5 * s);
    p.end();
    return icon.save(path, "PNG");
}

// Has to name what writeIcon and writeClip leave behind: a name that is never written would make
// each run generate everything again.
QStringList expectedFiles() {
    QStringList files{QStringLiteral("app_icon.png")};
    for (const Beat& b : beats()) {
        files << b.name + ".mp4" << b.name + "-poster.webp";
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    // Painting text needs a platform; no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Taken from the application rather than argv, since Qt removes the options it handles itself.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: onboarding_media_generator <assets/onboarding folder> [--force]\n");
        return 2;
    }
    // The folder is the first argument, so --force has to come after it.
    const QDir folder(args[0]);
    const bool force = args.contains(QStringLiteral("--force"));
    QDir().mkpath(folder.path());
    const QString stamp = folder.filePath(QStringLiteral(".generator-version"));
    QFile stampFile(stamp);
    // Trimmed because the stamp is written with a newline. A stamp that is missing or cannot be
    // read counts as out of date.
    const bool current = stampFile.open(QIODevice::ReadOnly) && stampFile.readAll().trimmed() == generatorVersion;
    stampFile.close();
    const QStringList files = expectedFiles();
    // One missing file is enough to make all of them again; there is no remake of single clips.
    if (!force && current && std::ranges::all_of(files, [&](const QString& f) { return QFileInfo::exists(folder.filePath(f)); })) {
        return 0;
    }
    // The generated files stay out of version control.
    QFile ignore(folder.filePath(QStringLiteral(".gitignore")));
    // An existing .gitignore is left as it is. The pattern * covers this file and the stamp too.
    if (!ignore.exists() && ignore.open(QIODevice::WriteOnly)) ignore.write("*\n");
    ignore.close();

    try {
        runTask(CursorImageCache::load());
    } catch (const std::exception&) {
        // Without the stock images the engine draws its own pointer.
    }
    // Stays null if loading throws; the clips are then still made, with the null catalogue passed
    // on to each look.
    std::shared_ptr<const DeviceFrameCatalog> catalog;
    try {
        catalog = runTask(loadDeviceFrameCatalog());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "onboarding_media_generator: no device frames (%s)\n", error.what());
    }
    if (!writeIcon(folder.filePath(QStringLiteral("app_icon.png")))) {
        std::fprintf(stderr, "onboarding_media_generator: could not write the icon\n");
        return 1;
    }
    for (const Beat& beat : beats()) {
        std::fprintf(stderr, "onboarding_media_generator: %s\n", qPrintable(beat.name));
        bool written = false;
        try {
            written = writeClip(beat, folder, catalog);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "onboarding_media_generator: %s failed: %s\n", qPrintable(beat.name), error.what());
        }
        if (!written) {
            // Covers the ways out of writeClip that leave the partial file behind, such as a
            // failed poster or an exception. Returning here also skips the stamp.
            QFile::remove(folder.filePath(beat.name + ".partial.mp4"));
            return 1;
        }
    }
    // Written last, so a new version is recorded only once the icon and all clips are done.
    // QSaveFile puts the file in place on commit, so a failed write leaves the old stamp
    // untouched.
    QSaveFile out(stamp);
    if (!out.open(QIODevice::WriteOnly)) return 1;
    out.write(generatorVersion);
    out.write("\n");
    return out.commit() ? 0 : 1;
}
