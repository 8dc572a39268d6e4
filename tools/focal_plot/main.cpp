// focal_plot: looks at the zoom camera on a real mouse session.
//
//   focal_plot plot <video>.cursor.json [--out DIR] [--size 1920x1080] [--preset smooth|focused]
//                   [--mode smart|bounded|centered|predictive] [--frames ms,ms,...] [--from ms] [--to ms]
//     Suggests zooms from the session, builds the scene as the export does (a focal track per
//     zoom that follows the cursor) and as a 60 Hz preview does (one scene pass builder),
//     writes plot.png (cursor, drawn cursor, shown view and zoom over time) and one frame
//     per chosen time (by default: every press inside a zoom), and prints what a viewer
//     would notice: presses outside the view, zooms still ramping at their first press,
//     the fastest pan, and how far preview and export disagree.
//
//   focal_plot poll <out.cursor.json>
//     Records the pointer of $DISPLAY at 120 Hz until SIGINT or SIGTERM and writes the
//     sidecar as a capture does: a sample whenever the pointer moved or the button changed.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <map>
#include <thread>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/screen_animation_config.h"
#include "quorvane_engine/models/zoom_look.h"
#include "quorvane_engine/rendering/cursor_glyph_painter.h"
#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/deterministic_focal_track.h"
#include "quorvane_engine/rendering/scene_pass_builder.h"
#include "quorvane_engine/rendering/zoom_transformer.h"
#include "quorvane_engine/services/auto_zoom_detector.h"
#include "quorvane_engine/utils/run_task.h"

using namespace quorvane;

namespace {

// Set by the signal handler and read by the polling loop. The handler does nothing but set it,
// because very little is allowed inside a signal handler; closing the display and writing the file
// wait until the loop has ended.
std::atomic<bool> stopPolling{false};

void onStopSignal(int) { stopPolling = true; }

// Keeps all samples in memory and opens the output file only after the loop has stopped, so
// nothing is on disk while recording. Returns the exit code of the process: 1 when the display or
// the file cannot be opened, otherwise 0.
int poll(const QString& out) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "focal_plot: cannot open the display\n");
        return 1;
    }
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    const Window root = DefaultRootWindow(display);
    // Sample times are microseconds since this point on a steady clock, so a change of the system
    // time during the recording cannot move them backwards.
    const auto start = std::chrono::steady_clock::now();
    std::vector<CursorPosition> samples;
    // Empty until the first successful query, so the starting position is recorded even if the
    // pointer never moves afterwards.
    std::optional<std::tuple<int, int, bool>> last;
    while (!stopPolling) {
        Window rootReturn, child;
        int x, y, wx, wy;
        unsigned int mask;
        // The query fails when the pointer is on another screen than root; such a round adds no
        // sample and leaves last untouched.
        if (XQueryPointer(display, root, &rootReturn, &child, &x, &y, &wx, &wy, &mask)) {
            const bool down = (mask & Button1Mask) != 0;
            const auto now = std::chrono::steady_clock::now();
            if (!last || *last != std::tuple(x, y, down)) {
                const auto t = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
                // The query reports position and buttons but no cursor shape, so every sample is
                // stored as an arrow.
                samples.emplace_back(x, y, t, down, CursorState::arrow);
                last = std::tuple(x, y, down);
            }
        }
        // 8,333 µs is one 120th of a second. The work of a round comes on top, so the real rate is
        // slightly lower, but timestamps are measured rather than counted and stay right.
        std::this_thread::sleep_for(std::chrono::microseconds(8'333));
    }
    XCloseDisplay(display);
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "focal_plot: cannot write %s\n", qPrintable(out));
        return 1;
    }
    file.write(CursorRecording::encodeSidecar(samples));
    std::printf("%zu samples over %.1f s\n", samples.size(),
                samples.empty() ? 0.0 : static_cast<double>(samples.back().timestampMicros()) / 1e6);
    return 0;
}

// The parsed command line of plot. An empty optional means the option was not given: without mode
// the suggested zooms keep their own follow mode, and without from or to the plot is open at that
// end. Empty frames selects the presses inside zooms.
struct Options {
    QString sidecar;
    QString outDir = QStringLiteral(".");
    QSizeF size{1920, 1080};
    ScreenAnimationConfig screen;
    std::optional<FollowMode> mode;
    std::vector<Duration> frames;
    std::optional<Duration> from;
    std::optional<Duration> to;
};

// The view of a frame as the compositor applies it: centre (source px) and zoom.
struct Shown {
    // With no active zoom this is the middle of the source, zoom 1 and the identity matrix, which
    // is what a default QMatrix4x4 holds.
    QPointF centre;
    double zoom = 1.0;
    QMatrix4x4 matrix;
};

// Holds what both views have in common: recording, zoom regions, framing and ramp settings. Both
// go through shown(), so they differ in where their focal points come from: exportView reads a
// focal track, previewView takes what the scene pass worked out.
class Session {
public:
    Session(const Options& o, std::shared_ptr<const CursorRecording> recording, std::vector<ZoomRegion> regions)
        : o_(o), recording_(std::move(recording)), regions_(std::move(regions)),
          framing_(ZoomFraming::identity(o.size)) {
        // Filled from the members, not from the constructor parameters, because recording and
        // regions have been moved from by now.
        in_ = ScenePassInputs{.cursorAnimationConfig = CursorAnimationConfig(CursorAnimationStyle::smooth),
                              .rampDurationScale = o.screen.rampDurationScale(),
                              .recording = recording_,
                              .framing = framing_,
                              .hasCursorData = !recording_->positions().empty(),
                              .screenRampCurve = o.screen.rampCurve(),
                              .sourceSize = o.size,
                              .zoomRegions = regions_};
    }

    const ScenePassInputs& inputs() const { return in_; }
    const std::vector<ZoomRegion>& regions() const { return regions_; }
    const ZoomFraming& framing() const { return framing_; }

    // What the export shows at t: a zoom that follows the cursor reads its focal track.
    Shown exportView(Duration t) {
        // Outside every zoom there is no region to transform by, so the whole source is shown and
        // the focal track is not touched.
        const ZoomRegion* region = ZoomRegion::activeAt(t, regions_);
        if (region == nullptr) {
            return {QPointF(o_.size.width() / 2, o_.size.height() / 2), 1.0, {}};
        }
        ZoomTransformer::Options options{.framing = framing_,
                                         .rampCurve = ZoomTransformer::rampCurveFor(*region, o_.screen.rampCurve()),
                                         .rampDurationScale = o_.screen.rampDurationScale()};
        if (region->followCursor()) {
            // Tracks come from a cache, so asking for many times within one zoom need not build
            // its track each time. Using the cache is also why exportView is not const, and why
            // writeFrame takes a Session it may change while writePlot takes a const one.
            const auto track = tracks_.getOrBuild(FocalTrackInputs{.cursorAnimationConfig = in_.cursorAnimationConfig,
                                                                   .rampDurationScale = in_.rampDurationScale,
                                                                   .recording = recording_,
                                                                   .framing = framing_,
                                                                   .region = *region,
                                                                   .rampCurve = o_.screen.rampCurve(),
                                                                   .tuning = tuning_,
                                                                   .sourceSize = o_.size});
            options.focalPoint = track->focalAt(t);
            options.orientationFocalPoint = track->orientationFocalAt(t);
            options.exitOrientationFocalPoint = track->exitOrientationFocalAt(t);
        }
        return shown(t, *region, options);
    }

    // Turns a region and its focal options into the view at t. This is the single place where
    // centre and zoom are read back from the matrix, so the numbers for export and preview can be
    // compared directly.
    Shown shown(Duration t, const ZoomRegion& region, const ZoomTransformer::Options& options) const {
        Shown s;
        s.matrix = ZoomTransformer().getTransform(t, o_.size, region, options);
        s.zoom = s.matrix(0, 0);
        // The matrix works relative to the middle of the picture: a point p goes to zoom * p +
        // translation. The point that lands in the middle is therefore -translation / zoom. With a
        // width of 1920, zoom 2 and a translation of -400, the centre is 960 + 200 = 1160.
        s.centre = QPointF(o_.size.width() / 2, o_.size.height() / 2) - QPointF(s.matrix(0, 3), s.matrix(1, 3)) / s.zoom;
        return s;
    }

    // Relies on pass having been built for the same t; the region and focal points come from the
    // pass, while the ramp is evaluated at t.
    Shown previewView(Duration t, const ScenePass& pass) const {
        if (!pass.zoom) {
            return {QPointF(o_.size.width() / 2, o_.size.height() / 2), 1.0, {}};
        }
        return shown(t, pass.zoom->region,
                     {.focalPoint = pass.zoom->focalPoint,
                      .exitOrientationFocalPoint = pass.zoom->exitStartFocal,
                      .framing = framing_,
                      .rampCurve = ZoomTransformer::rampCurveFor(pass.zoom->region, o_.screen.rampCurve()),
                      .rampDurationScale = o_.screen.rampDurationScale()});
    }

private:
    // A reference, so the Options must outlive the Session.
    const Options& o_;
    std::shared_ptr<const CursorRecording> recording_;
    std::vector<ZoomRegion> regions_;
    ZoomFraming framing_;
    ScenePassInputs in_;
    std::shared_ptr<const MotionTuning> tuning_ = MotionTuning::defaults();
    DeterministicFocalTrackCache tracks_;
};

// One 60 Hz step of the session. recorded is the sampled pointer and drawn the cursor position of
// the scene pass; either can be empty, and the plot then leaves a gap in that line.
struct Row {
    Duration t;
    std::optional<QPointF> recorded;
    std::optional<QPointF> drawn;
    Shown exported;
    Shown preview;
};

// A desktop to look at: a grid labelled in source pixels and a task bar.
void paintDesktop(QPainter& p, const QSizeF& size) {
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(40, 70, 110));
    sky.setColorAt(1, QColor(90, 130, 160));
    p.fillRect(QRectF(QPointF(0, 0), size), sky);
    p.setPen(QPen(QColor(255, 255, 255, 70), 1));
    QFont font = p.font();
    font.setPixelSize(14);
    p.setFont(font);
    // A line every 120 source pixels, both edges included when the size is a multiple: 1920 gives
    // 17 lines, from 0 to 1920. The labels are painted in source coordinates too, so they grow
    // with the zoom.
    for (int x = 0; x <= size.width(); x += 120) {
        p.drawLine(QPointF(x, 0), QPointF(x, size.height()));
        p.drawText(QPointF(x + 4, 16), QString::number(x));
    }
    for (int y = 0; y <= size.height(); y += 120) {
        p.drawLine(QPointF(0, y), QPointF(size.width(), y));
        p.drawText(QPointF(4, y - 4), QString::number(y));
    }
    p.fillRect(QRectF(0, size.height() - 40, size.width(), 40), QColor(20, 20, 28, 230));
    for (int i = 0; i < 12; ++i) {
        p.fillRect(QRectF(60 + i * 150, size.height() - 32, 120, 24), QColor(70, 80, 100));
    }
}

// Paints the export's view at t, with the cursor position handed in by the caller because the
// Session does not compute one. Everything up to resetTransform is drawn in source pixels and so
// moves and scales with the zoom.
void writeFrame(const Options& o, Session& session, const CursorRecording& recording, Duration t,
                const std::optional<QPointF>& drawn, const QString& path) {
    const Shown view = session.exportView(t);
    QImage image(o.size.toSize(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(o.size.width() / 2, o.size.height() / 2);
    // QTransform products apply from left to right: move the middle of the picture to the origin,
    // apply the zoom there, move it back. Without the two shifts the zoom would work about the top
    // left corner.
    QTransform zoom = QTransform::fromTranslate(-c.x(), -c.y()) * view.matrix.toTransform() *
                      QTransform::fromTranslate(c.x(), c.y());
    p.setTransform(zoom);
    paintDesktop(p, o.size);
    // Presses near t: where they happen.
    for (const auto& s : recording.positions()) {
        // Rings samples with the button down less than 300 ms before or after t: a frame at 5,000
        // ms covers those between 4,700 and 5,300 ms. A drag gives a ring per sample, which traces
        // its path.
        if (s.isClicked() && std::abs(s.timestampMicros() - t.count()) < 300'000) {
            p.setPen(QPen(QColor(255, 60, 60), 3));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(s.x(), s.y()), 14, 14);
        }
    }
    if (drawn) {
        paintCursorGlyph(p, *drawn, CursorStyle::classic, 32.0);
    }
    // The caption is laid out in image pixels, so the zoom must be taken off first or it would be
    // scaled and moved along with the desktop.
    p.resetTransform();
    p.fillRect(QRectF(0, 0, 520, 34), QColor(0, 0, 0, 160));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(20);
    p.setFont(font);
    p.drawText(QPointF(10, 24), QStringLiteral("t %1 ms  zoom %2  view centre (%3, %4)")
                                    .arg(t.count() / 1000)
                                    .arg(view.zoom, 0, 'f', 2)
                                    .arg(view.centre.x(), 0, 'f', 0)
                                    .arg(view.centre.y(), 0, 'f', 0));
    p.end();
    // Saved at half size, so a 1920x1080 source gives a 960x540 picture.
    image.scaled(image.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path);
}

// Time runs left to right; the x panel on top, the y panel below, the zoom at the bottom.
void writePlot(const Options& o, const Session& session, const std::vector<Row>& rows, const CursorRecording& recording,
               const QString& path) {
    const Duration origin = rows.empty() ? Duration(0) : rows.front().t;
    // The added half second leaves room after the last row and keeps the span above zero for a
    // single row, since tx divides by it.
    const double span = rows.empty() ? 1.0 : toSeconds(rows.back().t - origin) + 0.5;
    // 100 pixels per second within limits: 60.5 s gives 6,050 pixels, anything under 16 s is
    // stretched to 1,600, and anything over 160 s is squeezed into 16,000.
    const int width = std::clamp(static_cast<int>(span * 100), 1600, 16000);
    const int panel = 360;
    const int zoomPanel = 120;
    const int left = 60;
    QImage image(width + left + 20, 2 * panel + zoomPanel + 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Regions and presses are not cut to the plotted rows, so times outside the span are clamped
    // to the nearer edge instead of being drawn outside the panels.
    auto tx = [&](Duration t) { return left + std::clamp(toSeconds(t - origin) / span, 0.0, 1.0) * width; };
    const double panelTop[2] = {20, 40 + panel};
    const double extent[2] = {o.size.width(), o.size.height()};
    // Scales source pixels to the panel of the axis. For a height of 1080, y = 540 lands at 400 +
    // 180 = 580, the middle of the lower panel.
    auto ty = [&](int axis, double v) { return panelTop[axis] + v / extent[axis] * panel; };

    // Regions shaded, presses as lines, seconds marked.
    for (const ZoomRegion& r : session.regions()) {
        const QColor shade = r.followCursor() ? QColor(255, 230, 180) : QColor(210, 230, 255);
        for (int axis = 0; axis < 2; ++axis) {
            p.fillRect(QRectF(QPointF(tx(r.startTime()), panelTop[axis]), QPointF(tx(r.endTime()), panelTop[axis] + panel)),
                       shade);
        }
    }
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    for (int s = 0; s <= span; ++s) {
        const double x = tx(origin + seconds(s));
        p.drawLine(QPointF(x, 20), QPointF(x, image.height() - 40));
        p.drawText(QPointF(x + 2, image.height() - 24), QString::number(toSeconds(origin) + s, 'f', 0));
    }
    // Press times are raw microsecond counts; the lambda turns them into Durations for tx. The
    // vector it returns lives until the loop ends.
    for (const Duration press : [&] {
             std::vector<Duration> v;
             for (auto t : recording.eventIndex()->pressTimes()) v.emplace_back(t);
             return v;
         }()) {
        p.setPen(QPen(QColor(220, 0, 0, 120), 1, Qt::DashLine));
        p.drawLine(QPointF(tx(press), 20), QPointF(tx(press), 2 * panel + zoomPanel + 60));
    }
    for (int axis = 0; axis < 2; ++axis) {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(left, panelTop[axis], width, panel));
        p.drawText(QPointF(4, panelTop[axis] + 14), axis == 0 ? "x" : "y");
        // The band the export shows: view centre ± half the view.
        QPainterPath band;
        QPolygonF upper, lower;
        for (const Row& r : rows) {
            // Half of the source extent that fits into the view: 1920 wide at zoom 2 gives 480 on
            // each side of the centre.
            const double half = extent[axis] / r.exported.zoom / 2;
            const double c = axis == 0 ? r.exported.centre.x() : r.exported.centre.y();
            upper << QPointF(tx(r.t), ty(axis, c - half));
            // Prepending stores the lower edge from right to left. Joined after the upper edge,
            // the outline runs out along the top and back along the bottom; with both in the same
            // direction the polygon would cross itself.
            lower.prepend(QPointF(tx(r.t), ty(axis, c + half)));
        }
        band.addPolygon(upper + lower);
        p.fillPath(band, QColor(255, 80, 80, 40));
        // Draws one value over time. A row without a value ends the current stretch, so a gap
        // stays open instead of being bridged by a straight line; the call after the loop draws
        // the last stretch.
        auto trace = [&](auto value, QPen pen) {
            p.setPen(pen);
            QPolygonF line;
            for (const Row& r : rows) {
                if (const std::optional<double> v = value(r)) {
                    line << QPointF(tx(r.t), ty(axis, *v));
                } else if (!line.isEmpty()) {
                    p.drawPolyline(line);
                    line.clear();
                }
            }
            p.drawPolyline(line);
        };
        auto coord = [axis](const QPointF& q) { return axis == 0 ? q.x() : q.y(); };
        trace([&](const Row& r) { return r.recorded ? std::optional(coord(*r.recorded)) : std::nullopt; },
              QPen(QColor(120, 120, 120), 1));
        trace([&](const Row& r) { return r.drawn ? std::optional(coord(*r.drawn)) : std::nullopt; },
              QPen(QColor(30, 90, 220), 2));
        trace([&](const Row& r) { return std::optional(coord(r.exported.centre)); }, QPen(QColor(220, 30, 30), 2));
        trace([&](const Row& r) { return std::optional(coord(r.preview.centre)); },
              QPen(QColor(255, 150, 0), 1, Qt::DashLine));
    }
    const double zoomTop = 60 + 2 * panel;
    p.setPen(QPen(Qt::black, 1));
    p.drawRect(QRectF(left, zoomTop, width, zoomPanel));
    p.drawText(QPointF(4, zoomTop + 14), "zoom");
    QPolygonF zoomLine;
    for (const Row& r : rows) {
        // Zoom 1 lies on the bottom line and 2.5 on the top one. A zoom of 1.75 is half way: 900 -
        // 0.5 * 120 = 840.
        zoomLine << QPointF(tx(r.t), zoomTop + zoomPanel - (r.exported.zoom - 1.0) / 1.5 * zoomPanel);
    }
    p.setPen(QPen(QColor(0, 140, 60), 2));
    p.drawPolyline(zoomLine);
    p.setPen(Qt::black);
    p.drawText(QPointF(left, image.height() - 6),
               "grey: recorded cursor   blue: drawn cursor   red: view centre (export, band = what it shows)   "
               "orange dashed: view centre of a 60 Hz preview   red dashes: presses   green: zoom 1 to 2.5");
    p.end();
    image.save(path);
}

// Runs in a fixed order: load the session, suggest zooms, step through it once at 60 Hz to fill
// the rows and the worst cases, judge the presses, then write the pictures. The rows feed both the
// plot and the cursor in the frames.
int plot(const Options& o) {
    auto recording =
        std::make_shared<const CursorRecording>(runTask(CursorRecording::loadFromFile(o.sidecar)));
    const auto& samples = recording->positions();
    if (samples.empty()) {
        std::fprintf(stderr, "focal_plot: no cursor samples\n");
        return 1;
    }
    // Half a second past the last sample, in microseconds, so the session does not end at the very
    // moment of the last recorded event.
    const Duration length(samples.back().timestampMicros() + 500'000);
    std::vector<ZoomRegion> regions =
        AutoZoomDetector().detect(*recording, ZoomLook(), length, o.size, o.screen.rampDurationScale());
    // Applied after detection and before the Session copies the regions, so a chosen mode changes
    // how the camera follows but not which zooms are suggested, and both views use it.
    if (o.mode) {
        for (ZoomRegion& r : regions) {
            r = r.copyWith({.followMode = *o.mode});
        }
    }
    Session session(o, recording, regions);
    std::printf("%zu samples over %.1f s, %zu presses, %zu suggested zooms\n", samples.size(), toSeconds(length),
                recording->eventIndex()->pressTimes().size(), regions.size());

    // The preview: one builder at 60 Hz; the export: the focal tracks.
    ScenePassBuilder preview;
    std::vector<Row> rows;
    double worstDisagreement = 0;
    Duration worstAt{0};
    double fastestPan = 0;
    Duration fastestAt{0};
    for (std::int64_t k = 0;; ++k) {
        // Each time is computed from k rather than by adding a rounded step, so rounding does not
        // pile up: frame 60 is exactly 1,000,000 µs, where adding 16,667 each time would give
        // 1,000,020.
        const Duration t(std::llround(static_cast<double>(k) * 1e6 / 60.0));
        if (t > length) {
            break;
        }
        const ScenePass pass = preview.build(session.inputs(), t);
        Row row{t};
        if (const auto s = cursorAt(*recording, t)) {
            row.recorded = QPointF(s->x(), s->y());
        }
        if (pass.cursor) {
            row.drawn = pass.cursor->position;
        }
        row.exported = session.exportView(t);
        row.preview = session.previewView(t, pass);
        // Distance between the two view centres in source pixels; a difference in zoom alone does
        // not show here. The strict comparison below keeps the earliest time when the maximum
        // occurs more than once.
        const double d = std::hypot(row.exported.centre.x() - row.preview.centre.x(),
                                    row.exported.centre.y() - row.preview.centre.y());
        if (d > worstDisagreement) {
            worstDisagreement = d;
            worstAt = t;
        }
        // Counts a step only when this frame and the one before are both zoomed in, so the change
        // between the resting centre and a zoom's centre is not taken for a pan. A step of 3
        // across and 4 down counts as 5 pixels.
        if (!rows.empty() && rows.back().exported.zoom > 1.0 && row.exported.zoom > 1.0) {
            const QPointF step = row.exported.centre - rows.back().exported.centre;
            if (std::hypot(step.x(), step.y()) > fastestPan) {
                fastestPan = std::hypot(step.x(), step.y());
                fastestAt = t;
            }
        }
        rows.push_back(std::move(row));
    }

    // Presses inside zooms: in view when they happen, and the zoom settled by then.
    const auto tuning = MotionTuning::defaults();
    int pressesInZooms = 0;
    int outOfView = 0;
    std::vector<Duration> pressFrames;
    for (const std::int64_t press : recording->eventIndex()->pressTimes()) {
        const Duration t(press);
        const ZoomRegion* region = ZoomRegion::activeAt(t, regions);
        if (region == nullptr) {
            continue;
        }
        ++pressesInZooms;
        pressFrames.push_back(t);
        const Shown view = session.exportView(t);
        // The press time comes from this same index, so a click at or before it is expected to
        // exist; the result is used without a check.
        const QPointF at = recording->eventIndex()->lastClickAtOrBefore(press)->position;
        // Asks the framing where the centre would have to be to keep the press in view with the
        // tuning's edge margin. If that is less than half a pixel from the actual centre, nothing
        // had to move and the press counts as in view; a needed shift of 12 pixels counts as out.
        const QPointF needed =
            session.framing().clampFocalKeepCursorInView(view.centre, at, view.zoom, tuning->keepInViewEdgeMargin());
        const bool inView = std::hypot(needed.x() - view.centre.x(), needed.y() - view.centre.y()) < 0.5;
        outOfView += inView ? 0 : 1;
        std::printf("press %7.2f s at (%4.0f, %4.0f): zoom %.2f of %.2f, %s\n", toSeconds(t), at.x(), at.y(),
                    view.zoom, region->zoomLevel(), inView ? "in view" : "OUT OF VIEW");
    }
    int ramping = 0;
    for (const ZoomRegion& r : regions) {
        const auto& presses = recording->eventIndex()->pressTimes();
        // The binary search needs ascending press times and finds the first one at or after the
        // start of the zoom. With a start at 2.0 s and presses at 1.5 and 2.4 s it picks 2.4. A
        // zoom that ends before that press is not counted.
        const auto first = std::lower_bound(presses.begin(), presses.end(), r.startTime().count());
        if (first != presses.end() && Duration(*first) <= r.endTime()) {
            const Shown view = session.exportView(Duration(*first));
            // The small tolerance keeps a rounding difference at full zoom from being counted as a
            // ramp.
            ramping += view.zoom < r.zoomLevel() - 1e-6 ? 1 : 0;
        }
    }
    std::printf("presses inside zooms: %d, out of view: %d; zooms still ramping at their first press: %d of %zu\n",
                pressesInZooms, outOfView, ramping, regions.size());
    std::printf("fastest pan: %.1f px per 60 Hz frame at %.2f s; preview and export differ by at most %.2f px (at %.2f s)\n",
                fastestPan, toSeconds(fastestAt), worstDisagreement, toSeconds(worstAt));

    QDir().mkpath(o.outDir);
    std::vector<Row> shownRows;
    // from and to, both inclusive, trim only the plot. The printed figures and the single frames
    // still cover the whole session.
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(shownRows), [&](const Row& r) {
        return (!o.from || r.t >= *o.from) && (!o.to || r.t <= *o.to);
    });
    writePlot(o, session, shownRows, *recording, o.outDir + "/plot.png");
    const std::vector<Duration>& frames = o.frames.empty() ? pressFrames : o.frames;
    for (const Duration t : frames) {
        // The drawn cursor exists only at the 60 Hz steps, so the nearest row supplies it, at most
        // about 8 ms away within the session. The view itself is computed for exactly t in
        // writeFrame.
        const auto row = std::min_element(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            return std::abs((a.t - t).count()) < std::abs((b.t - t).count());
        });
        writeFrame(o, session, *recording, t, row != rows.end() ? row->drawn : std::nullopt,
                   QStringLiteral("%1/frame_%2.png").arg(o.outDir).arg(t.count() / 1000, 6, 10, QChar('0')));
    }
    std::printf("wrote %s/plot.png and %zu frames\n", qPrintable(o.outDir), frames.size());
    return 0;
}

// Returns 2, so a wrong command line can be told from a failed run, which returns 1.
int usage() {
    std::fprintf(stderr,
                 "usage: focal_plot plot <cursor.json> [--out DIR] [--size WxH] [--preset smooth|focused]\n"
                 "                  [--mode smart|bounded|centered|predictive] [--frames ms,ms,...]\n"
                 "                  [--from ms] [--to ms]   (the plotted span)\n"
                 "       focal_plot poll <out.cursor.json>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Handled before any GUI setup: polling opens its own connection to the display and paints
    // nothing, so a QCoreApplication is enough.
    if (argc >= 3 && QString::fromLocal8Bit(argv[1]) == "poll") {
        QCoreApplication app(argc, argv);
        return poll(QString::fromLocal8Bit(argv[2]));
    }
    // Must come before the QGuiApplication, which picks its platform plugin while it is
    // constructed. The application object is needed for drawing text into images, but no window is
    // opened.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || args[1] != "plot") {
        return usage();
    }
    Options o;
    o.sidecar = args[2];
    // Options are read as pairs of key and value from the third argument on; a final key without a
    // value ends the loop unread, and an unknown key leads to the usage text.
    for (int i = 3; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == "--out") {
            o.outDir = value;
        } else if (key == "--size") {
            const QStringList wh = value.split('x');
            if (wh.size() != 2) return usage();
            o.size = QSizeF(wh[0].toDouble(), wh[1].toDouble());
        } else if (key == "--preset") {
            o.screen = ScreenAnimationConfig(value == "focused" ? ScreenAnimationStyle::focused
                                                                : ScreenAnimationStyle::smooth);
        } else if (key == "--mode") {
            o.mode = followModeNames.fromName(value.toStdString(), FollowMode::smart);
        } else if (key == "--from") {
            o.from = millis(value.toLongLong());
        } else if (key == "--to") {
            o.to = millis(value.toLongLong());
        } else if (key == "--frames") {
            for (const QString& ms : value.split(',')) {
                o.frames.push_back(millis(ms.toLongLong()));
            }
        } else {
            return usage();
        }
    }
    // Turns an exception from loading or plotting into a message and exit code 1; uncaught, it
    // would terminate the process.
    try {
        return plot(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "focal_plot: %s\n", e.what());
        return 1;
    }
}
