/*
 * Models and paints one clip on a timeline lane as a 46 px high bar whose width, position, fades
 * and trim bands are driven by tweens. The caller supplies the clock as now, in milliseconds, and
 * new data through update, which starts tweens from the values on screen. refreshSwitches then
 * decides from the animated width which decorations may show, and layers turns the state into an
 * ordered list of keyed rectangles that paint draws back to front. paintNarrow is a cheaper path
 * for slim, resting bars and returns false when paint must do the work. A trim drag goes through
 * beginDrag, proposedTrim and endDrag, and the changed slice comes back through update.
 */
#include "vantlo/ui/widgets/timeline/slice_bar.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace vantlo {

namespace {

constexpr double kHeight = 46;
constexpr double kSwitchMs = 150;
constexpr double kLabelMs = 200;
constexpr double kAnimMs = 220;
constexpr uint32_t kSelectedColor = 0xFFEBA968;
constexpr uint32_t kUnselectedColor = 0xFFE69E5A;
constexpr uint32_t kBorderColor = 0xFFC9853F;

// Clamped, so a fraction outside 0 to 1 gives an end value instead of overshooting.
double linear(double t) { return std::clamp(t, 0.0, 1.0); }

// Shifts HSL lightness by delta and keeps hue, saturation and alpha. The result is held between
// floor and 1, so a large negative delta can't sink below the given floor.
QColor withLightness(QColor c, double delta, double floor = 0) {
    float h, s, l, a;
    c.toHsl().getHslF(&h, &s, &l, &a);
    return QColor::fromHslF(h, s, std::clamp(static_cast<float>(l + delta), static_cast<float>(floor), 1.0f), a);
}

// Brushes made once: gradients in object-bounding mode fit any rectangle they fill.
QBrush verticalBrush(std::initializer_list<std::pair<double, QColor>> stops) {
    // The gradient runs from y 0 to 1, so stop positions are fractions of the filled shape's
    // height.
    QLinearGradient g(0, 0, 0, 1);
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    for (const auto& [at, c] : stops) {
        g.setColorAt(at, c);
    }
    return QBrush(g);
}

QBrush bodyBrush(uint32_t argb) {
    const QColor c = QColor::fromRgba(argb);
    return verticalBrush({{0, withLightness(c, 0.05)}, {0.55, c}, {1, withLightness(c, -0.08)}});
}

struct Brushes {
    QBrush selectedBody = bodyBrush(kSelectedColor);
    QBrush unselectedBody = bodyBrush(kUnselectedColor);
    // Derived from the unselected colour so the hidden material keeps its hue: a lightness of
    // about 0.63 less 0.42 gives about 0.21, well above the 0.05 floor.
    QBrush dim = [] {
        const QColor base = withLightness(QColor::fromRgba(kUnselectedColor), -0.42, 0.05);
        return verticalBrush({{0, withLightness(base, 0.04)}, {0.55, base}, {1, withLightness(base, -0.06)}});
    }();
    // The end stops use the same colour with alpha 0, so the line fades out at top and bottom
    // without shifting in hue.
    QBrush divider = [] {
        QColor a = QColor::fromRgba(kSelectedColor);
        QColor t = a;
        t.setAlphaF(0);
        a.setAlphaF(0.55);
        return verticalBrush({{0, t}, {0.5, a}, {1, t}});
    }();
    QBrush waveFill = verticalBrush({{0, QColor(255, 255, 255, 0)}, {0.2, QColor(255, 255, 255, 0)},
                                     {1, QColor(255, 255, 255, int(0.3 * 255))}});
    QBrush tick = verticalBrush({{0, QColor(255, 255, 255, int(0.55 * 255))}, {1, QColor(255, 255, 255, int(0.06 * 255))}});
    QPen border{QColor::fromRgba(kBorderColor), 1};
    QPen hatch{QColor(255, 255, 255, 22), 1};
    QPen waveStroke = [] {
        QPen p(QColor(255, 255, 255, int(0.45 * 255)), 1.25);
        p.setCapStyle(Qt::RoundCap);
        p.setJoinStyle(Qt::RoundJoin);
        return p;
    }();
    // At a point per pixel the round joins of a 1.25 px pen cost more than the whole lane;
    // a cosmetic 1 px line a little brighter looks the same.
    QPen denseWaveStroke = [] {
        QPen p(QColor(255, 255, 255, int(0.55 * 255)), 1);
        p.setCosmetic(true);
        return p;
    }();
};

// Built on the first call and shared by the bars from then on; treat the contents as read-only.
const Brushes& brushes() {
    static const Brushes b;
    return b;
}

// Sizes are in pixels, not points, so the text keeps its proportion to the fixed bar height
// whatever the screen's DPI.
struct Fonts {
    QFont figures;  // duration and speed: bold, equal-width digits
    QFont caption;
    QFont seconds;
    QFont icon;
    Fonts() {
        figures = QFont(QStringLiteral("DejaVu Sans"));
        figures.setPixelSize(12);
        figures.setWeight(QFont::DemiBold);
        caption = QFont(QStringLiteral("DejaVu Sans"));
        caption.setPixelSize(11);
        caption.setWeight(QFont::Medium);
        caption.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
        seconds = QFont(QStringLiteral("DejaVu Sans"));
        seconds.setPixelSize(11);
        seconds.setWeight(QFont::DemiBold);
        icon = QFont(QStringLiteral("DejaVu Sans"));
        icon.setPixelSize(13);
    }
};

// Built on first use, which keeps QFont construction out of static initialisation, when no
// application object exists yet.
const Fonts& fonts() {
    static const Fonts f;
    return f;
}

QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

// Strokes an arrowhead around c. The sign s mirrors the x offsets: pointing left, the tip lies at
// -2 and the arms at +2.5; pointing right, the signs swap.
void drawChevron(QPainter& p, QPointF c, bool pointsLeft, double alpha) {
    QPen pen(QColor(255, 255, 255, int(alpha * 230)), 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double s = pointsLeft ? 1 : -1;
    const QPointF pts[3] = {c + QPointF(2.5 * s, -4.5), c + QPointF(-2 * s, 0), c + QPointF(2.5 * s, 4.5)};
    p.drawPolyline(pts, 3);
}

// The chevron stroked once per direction and pixel ratio: stroking two round-joined
// polylines per bar was most of a crowded lane's cost.
void drawChevronSprite(QPainter& p, QPointF c, bool pointsLeft, double dpr) {
    // Half extents of the picture. The stroke reaches 4.5 + 0.8 px up and down from the centre, so
    // 7 leaves room for the round caps.
    constexpr double kHalfW = 6, kHalfH = 7;
    struct Sprite {
        double dpr = 0;
        QImage image;
    };
    // One slot per direction, shared by the bars without a lock, so painting has to stay on one
    // thread. A new pixel ratio replaces the slot's picture.
    static Sprite sprites[2];
    Sprite& s = sprites[pointsLeft ? 0 : 1];
    if (s.dpr != dpr || s.image.isNull()) {
        s.dpr = dpr;
        s.image = QImage(QSize(int(2 * kHalfW * dpr), int(2 * kHalfH * dpr)), QImage::Format_ARGB32_Premultiplied);
        s.image.setDevicePixelRatio(dpr);
        s.image.fill(Qt::transparent);
        QPainter sp(&s.image);
        sp.setRenderHint(QPainter::Antialiasing, true);
        drawChevron(sp, QPointF(kHalfW, kHalfH), pointsLeft, 1);
    }
    // The picture is placed by its top-left corner, while c is the chevron's centre.
    QPointF at = c - QPointF(kHalfW, kHalfH);
    const QTransform& t = p.transform();
    if (t.type() <= QTransform::TxTranslate) {
        // On whole device pixels, where the painter copies instead of resampling.
        const QPointF device = t.map(at) * dpr;
        // Rounded in device pixels and mapped back: a mapped x of 10.3 at ratio 2 is 20.6, rounds
        // to 21 and becomes 10.5 before the translation is undone.
        at = t.inverted().map(QPointF(std::round(device.x()), std::round(device.y())) / dpr);
    }
    p.drawImage(at, s.image);
}

// The dial sits 0.6 px below c to leave room for the short bar above it, which keeps the whole
// icon roughly centred on c.
void drawTimerIcon(QPainter& p, QPointF c) {
    QPen pen(QColor(255, 255, 255, int(0.65 * 255)), 1.2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c + QPointF(0, 0.6), 4.6, 4.6);
    p.drawLine(c + QPointF(0, 0.6), c + QPointF(0, -2.2));
    p.drawLine(c + QPointF(-1.6, -5.4), c + QPointF(1.6, -5.4));
}

}  // namespace

std::string toString(TrimSide side) { return side == TrimSide::left ? "TrimSide.left" : "TrimSide.right"; }

// One decimal below ten seconds, whole seconds from ten up. The branch looks at the unrounded
// value, so 9.96 gives "10.0s" while 10.4 gives "10s".
QString sliceDurationText(Duration editedLength) {
    const double s = quorvane::toSeconds(editedLength);
    if (s >= 10) {
        return QString::number(std::llround(s)) + QLatin1Char('s');
    }
    return oneDecimal(s) + QLatin1Char('s');
}

// Whole speeds drop the decimal: 2 gives "2x" and 1.5 gives "1.5x". The speed goes through
// effectiveSpeed first, as in the width and tick arithmetic, so the text matches what is drawn.
QString sliceSpeedText(double speed) {
    speed = effectiveSpeed(speed);
    if (speed == std::floor(speed)) {
        return QString::number(static_cast<long long>(speed)) + QLatin1Char('x');
    }
    return oneDecimal(speed) + QLatin1Char('x');
}

QString hiddenSecondsText(Duration hidden) { return oneDecimal(quorvane::toSeconds(hidden)) + QLatin1Char('s'); }

// Width that hidden source material would take on the timeline. Three hidden seconds at an
// effective speed of 2 and 50 px per second give 75 px. A length under one tick, negatives
// included, or a scale that isn't positive gives 0; writing the test as !(pps > 0) also catches
// NaN.
double ghostPixels(Duration hidden, double speed, double pps) {
    if (hidden < Duration(1) || !(pps > 0)) {
        return 0;
    }
    return wholeMillisSeconds(hidden) / effectiveSpeed(speed) * pps;
}

// Above 4x a slice counts as silent whatever its tracks; exactly 4x does not. A track that doesn't
// exist counts as muted, so a recording with neither track is silent too.
bool sliceAudioSilent(const quorvane::ClipSlice& slice, bool hasMic, bool hasSystem) {
    if (effectiveSpeed(slice.playbackSpeed()) > 4.0) {
        return true;
    }
    return (!hasMic || slice.micMuted()) && (!hasSystem || slice.systemMuted());
}

double sliceWaveformOpacity(const quorvane::ClipSlice& slice, bool hasMic, bool hasSystem, std::size_t samples,
                            double bodyWidth) {
    // A line needs two samples, and a body under 16 px has no room for one. A silent slice still
    // gets a faint outline at 0.12 instead of nothing.
    if (samples < 2 || bodyWidth < 16) {
        return 0;
    }
    return sliceAudioSilent(slice, hasMic, hasSystem) ? 0.12 : 1.0;
}

// Rounds up to the next 1, 2, 5 or 10 times a power of ten. For 45 the power is 10 and the ratio
// 4.5, so the result is 50. Zero, negative, NaN and infinite input gives 1, which keeps log10 away
// from values it can't handle.
double niceStep(double x) {
    if (!(x > 0) || !std::isfinite(x)) {
        return 1;
    }
    const double b = std::pow(10.0, std::floor(std::log10(x)));
    const double n = x / b;
    if (n <= 1) return b;
    if (n <= 2) return 2 * b;
    if (n <= 5) return 5 * b;
    return 10 * b;
}

// Returns tick positions in the bar's own pixels. origin is the bar's place on the timeline in
// pixels, and speed squeezes the ticks so that they mark source time rather than edited time.
std::vector<double> sliceTickXs(double width, double pps, double origin, double speed) {
    std::vector<double> xs;
    if (!(width > 0) || !(pps > 0) || !std::isfinite(width) || !std::isfinite(pps)) {
        return xs;
    }
    // Picks a round number of seconds spanning at least 90 px, never under one second, and splits
    // it in five. At 50 px per second, 90 / 50 = 1.8 becomes 2, so at normal speed ticks are 0.4 s
    // or 20 px apart.
    const double major = std::max(niceStep(90 / pps), 1.0);
    const double unit = major / 5 / effectiveSpeed(speed);
    double spacing = unit * pps;
    // High speeds crowd the ticks, so the spacing is multiplied until it reaches 6 px. In the
    // example above, speed 8 gives 2.5 px, and the factor 5 brings it to 12.5 px. If no candidate
    // is enough, 50 stands.
    if (spacing < 6) {
        double m = 50;
        for (double candidate : {5.0, 10.0, 25.0, 50.0}) {
            if (candidate * unit * pps >= 6) {
                m = candidate;
                break;
            }
        }
        spacing = m * unit * pps;
    }
    // The loop below advances by spacing, so a zero step would never end.
    if (!(spacing > 0) || !std::isfinite(spacing)) {
        return xs;
    }
    // Starts at the first grid line at or after the origin, counted from the timeline's zero, so
    // bars of equal speed share one grid. With origin 130 and spacing 20 the line at 140 gives x =
    // 10. Ticks within 6 px of either end are left out.
    for (double x = std::ceil(origin / spacing) * spacing - origin; x < width - 6; x += spacing) {
        if (x > 6) {
            xs.push_back(x);
        }
    }
    return xs;
}

// The tweens start with zero length at their resting values, so a new bar appears in place without
// growing or sliding in.
SliceBar::SliceBar(const Inputs& inputs, double now) : in_(inputs) {
    const double w = targetWidth();
    width_ = Tween{w, w, now, 0, easeOutCubic};
    x_ = Tween{targetX(), targetX(), now, 0, easeOutCubic};
    expand_ = Tween{0, 0, now, 0, linear};
    opacity_ = Tween{1, 1, now, 0, easeOutCubic};
    hoverPill_ = Tween{0, 0, now, 0, linear};
    // The thresholds 80 and 140 recur in refreshSwitches, layers and paint; change them together,
    // or a label will jump between states when its tween ends.
    const double label = w >= 80 ? 1 : 0;
    labelShown_ = Tween{label, label, now, 0, easeOutCubic};
    const double caption = w >= 140 ? 1 : 0;
    captionShown_ = Tween{caption, caption, now, 0, easeOutCubic};
    waveOpacity_ = Tween{0, 0, now, 0, easeOutCubic};
    scissorsLeft_ = scissorsRight_ = secondsLeft_ = secondsRight_ = Tween{0, 0, now, 0, easeOutCubic};
    if (in_.selected) {
        glowStart_ = now;
    }
}

double SliceBar::targetWidth() const { return timeToX(sliceEditedLength(in_.slice), in_.pps); }
double SliceBar::targetX() const { return timeToX(in_.editedStart, in_.pps); }
double SliceBar::renderWidth(double now) const { return width_.at(now); }
double SliceBar::renderX(double now) const { return x_.at(now); }

// Takes new data and decides for width and position whether to animate or jump. The old selection
// and scale must be read before in_ is overwritten, because both decisions below compare against
// them.
void SliceBar::update(const Inputs& inputs, double now) {
    const bool wasSelected = in_.selected;
    // The first real layout places bars without animating them from nothing.
    const bool hadScale = in_.pps > 0;
    in_ = inputs;
    // Widths follow the pointer and the scale without lag while any drag or pinch runs.
    const bool animate = !dragging_ && in_.laneIdle && in_.interactive && hadScale;
    // Width: a tween for visible changes, a jump while dragging or pinching; a tween
    // already heading for the same width runs on.
    const double w = targetWidth();
    if (!animate) {
        width_ = Tween{w, w, now, 0, easeOutCubic};
    } else if (std::abs(w - width_.to) >= 0.5 || (!width_.running(now) && std::abs(w - width_.at(now)) >= 0.5)) {
        // Starts from the width on screen, so a change in mid-animation bends the motion instead
        // of jumping. Changes under half a pixel don't start a tween.
        width_ = Tween{width_.at(now), w, now, kAnimMs, easeOutCubic};
    } else if (!width_.running(now)) {
        // At rest and within half a pixel, the width snaps to the exact target: from 100, a target
        // of 100.3 is taken at once, while 120 runs the tween.
        width_ = Tween{w, w, now, 0, easeOutCubic};
    }
    const double x = targetX();
    // An unchanged target leaves a running move alone, so repeated updates don't restart it.
    if (x != x_.to) {
        if (in_.laneIdle && in_.interactive && hadScale) {
            x_ = Tween{x_.at(now), x, now, kAnimMs, easeOutCubic};
        } else {
            x_ = Tween{x, x, now, 0, easeOutCubic};
        }
    }
    // Set only when the selection changes, so updates to a bar that stays selected don't restart
    // the pulse.
    if (in_.selected && !wasSelected && !glowStart_) {
        glowStart_ = now;
    }
    if (!in_.selected && wasSelected) {
        glowStart_.reset();
    }
}

// Triangle wave from 0 to 1 over two seconds and back over the next two. After 3000 ms the phase
// is 1.5, which gives 0.5. A clock earlier than the start counts as zero elapsed time.
double SliceBar::glow(double now) const {
    if (!glowStart_) {
        return 0;
    }
    const double phase = std::fmod(std::max(now - *glowStart_, 0.0) / 2000.0, 2.0);
    return phase <= 1 ? phase : 2 - phase;
}

void SliceBar::setOpacityTarget(double target, double now) { opacity_.retarget(target, now, kAnimMs); }

void SliceBar::setHovering(bool hovering, double now) {
    hovering_ = hovering;
    hoverPill_.retarget(hovering ? 1 : 0, now, kSwitchMs);
}

// Current width of the hidden-material band left of the bar, capped at 200 px. Only the side
// dragged last has one. dragSide_ outlives endDrag, which lets the band shrink away with the
// expansion instead of vanishing on release.
double SliceBar::dimLeft(double now) const {
    if (dragSide_ != TrimSide::left) {
        return 0;
    }
    return std::min(expandT(now) * ghostPixels(hiddenLeft(), in_.slice.playbackSpeed(), in_.pps), 200.0);
}

double SliceBar::dimRight(double now) const {
    if (dragSide_ != TrimSide::right) {
        return 0;
    }
    return std::min(expandT(now) * ghostPixels(hiddenRight(), in_.slice.playbackSpeed(), in_.pps), 200.0);
}

// Stores the trim and pointer position at the start, so that proposedTrim measures the whole
// distance from there and rounding errors don't add up from move to move.
void SliceBar::beginDrag(TrimSide side, double globalX, double now) {
    dragStartTrim_ = side == TrimSide::left ? in_.slice.trimStart() : in_.slice.trimEnd();
    dragStartX_ = globalX;
    dragging_ = true;
    dragSide_ = side;
    expand_.retarget(1, now, kAnimMs);
    // Drags follow the pointer: stop any width animation where it is.
    width_ = Tween{targetWidth(), targetWidth(), now, 0, easeOutCubic};
}

// Converts pointer travel into source time and adds it to the trim saved by beginDrag. At 50 px
// per second and speed 2, moving 100 px right adds 4 s. No limits are applied here, so the result
// may lie outside the recording. Without a drag start or a usable scale, or when the conversion
// fails, the starting trim comes back unchanged.
Duration SliceBar::proposedTrim(double globalX) const {
    const Duration start = dragStartTrim_.value_or(Duration(0));
    if (!dragStartX_ || !(in_.pps > 0)) {
        return start;
    }
    const double secondsPerPixel = effectiveSpeed(in_.slice.playbackSpeed()) / in_.pps;
    const auto delta = durationFromMicros((globalX - *dragStartX_) * secondsPerPixel * 1'000'000.0);
    return start + delta.value_or(Duration(0));
}

// Leaves the side and the starting values in place, since the closing band still needs the side.
void SliceBar::endDrag(double now) {
    dragging_ = false;
    expand_.retarget(0, now, kAnimMs);
}

// An expansion at rest above zero means no endDrag has begun closing it. A live drag held past the
// opening animation looks the same, so call this only when no drag is under way. Clearing
// dragging_ lets widths animate again.
bool SliceBar::recoverFromStuckDrag(double now) {
    const double e = expand_.at(now);
    if (e > 0 && !expand_.running(now)) {
        expand_ = Tween{0, 0, now, 0, linear};
        dragging_ = false;
        return true;
    }
    return false;
}

// Points each fade at the state the current sizes call for, and returns true if a target changed.
// It works from the animated width, not the final one, so a bar growing from 60 to 200 px starts
// its label on passing 80. It therefore needs calling while the width moves, not just after
// update.
bool SliceBar::refreshSwitches(double now, bool hasMic, bool hasSystem, std::size_t samples) {
    const double targets[] = {labelShown_.to,    captionShown_.to,  scissorsLeft_.to, scissorsRight_.to,
                              secondsLeft_.to,   secondsRight_.to,  waveOpacity_.to};
    const double w = renderWidth(now);
    labelShown_.retarget(w >= 80 ? 1 : 0, now, kLabelMs);
    captionShown_.retarget(w >= 140 ? 1 : 0, now, kLabelMs);
    const double c = dimLeft(now), d = dimRight(now);
    scissorsLeft_.retarget(dimScissorsFit(c) ? 1 : 0, now, kSwitchMs);
    scissorsRight_.retarget(dimScissorsFit(d) ? 1 : 0, now, kSwitchMs);
    secondsLeft_.retarget(dimSecondsFit(c, hiddenLeft()) ? 1 : 0, now, kSwitchMs);
    secondsRight_.retarget(dimSecondsFit(d, hiddenRight()) ? 1 : 0, now, kSwitchMs);
    waveOpacity_.retarget(sliceWaveformOpacity(in_.slice, hasMic, hasSystem, samples, bodyWidth(now)), now, kLabelMs);
    const double after[] = {labelShown_.to,  captionShown_.to, scissorsLeft_.to, scissorsRight_.to,
                            secondsLeft_.to, secondsRight_.to, waveOpacity_.to};
    return !std::equal(std::begin(targets), std::end(targets), std::begin(after));
}

// Leaves out the selection glow, which runs for as long as the bar is selected; a false result
// doesn't mean that a selected bar's ring has stopped changing.
bool SliceBar::animating(double now) const {
    return expand_.running(now) || width_.running(now) || x_.running(now) || opacity_.running(now) ||
           hoverPill_.running(now) || labelShown_.running(now) || captionShown_.running(now) ||
           waveOpacity_.running(now) || scissorsLeft_.running(now) || scissorsRight_.running(now) ||
           secondsLeft_.running(now) || secondsRight_.running(now);
}

// Area the bar may paint, relative to its top-left corner. The fixed 4 px cover the selection
// ring, which sits 3 px out with a 1.5 px pen. At width 200 with no bands, grow is 5, so the area
// starts at -9, -9 and measures 218 by 64.
QRectF SliceBar::paintBounds(double now) const {
    const double w = renderWidth(now);
    const double grow = 0.02 * std::max(w, kHeight) + 1;
    return QRectF(-dimLeft(now) - 4 - grow, -4 - grow, w + dimLeft(now) + dimRight(now) + 8 + 2 * grow, kHeight + 8 + 2 * grow);
}

// The order of the list is the painting order, and paint picks its drawing code by key, so a
// renamed key must change in both places. Rectangles are relative to the bar's top-left corner.
std::vector<SliceLayer> SliceBar::layers(double now, bool hasMic, bool hasSystem, std::size_t samples) const {
    std::vector<SliceLayer> out;
    const double t = expandT(now);
    const double rw = renderWidth(now);
    const double body = bodyWidth(now);
    const double c = dimLeft(now), d = dimRight(now);
    if (c > 1) {
        // The band runs 8 px under the body, which is drawn later, so no gap shows behind the
        // body's rounded corners.
        out.push_back({QStringLiteral("slice-bar-dim-left"), QRectF(-c, 0, c + 8, kHeight), t});
    }
    if (d > 1) {
        out.push_back({QStringLiteral("slice-bar-dim-right"), QRectF(rw - 8, 0, d + 8, kHeight), t});
    }
    if (c > 1) {
        out.push_back({QStringLiteral("slice-bar-dim-scissors-left"), QRectF(-c, 0, c, kHeight), t});
    }
    if (d > 1) {
        out.push_back({QStringLiteral("slice-bar-dim-scissors-right"), QRectF(rw, 0, d, kHeight), t});
    }
    out.push_back({QStringLiteral("slice-bar-body"), QRectF(0, 0, body, kHeight), 1});
    const double waveTarget = sliceWaveformOpacity(in_.slice, hasMic, hasSystem, samples, body);
    // Once a tween is at rest the value comes straight from the sizes, not from the tween, so a
    // bar on which refreshSwitches hasn't run yet still shows the right state. The label and
    // caption below do the same.
    const double waveNow = waveOpacity_.running(now) ? waveOpacity_.at(now) : waveTarget;
    if (waveNow > 0) {
        out.push_back({QStringLiteral("slice-bar-waveform"), QRectF(0, 0, body, kHeight), waveNow});
    }
    if (c > 1) {
        out.push_back({QStringLiteral("slice-bar-trim-divider-left"), QRectF(-1, 4, 2, kHeight - 8), t});
    }
    if (d > 1) {
        out.push_back({QStringLiteral("slice-bar-trim-divider-right"), QRectF(rw - 1, 4, 2, kHeight - 8), t});
    }
    if (rw >= 48) {
        out.push_back({QStringLiteral("slice-bar-ticks"), QRectF(0, 0, rw, kHeight), 1});
    }
    const double labelOpacity = labelShown_.running(now) ? labelShown_.at(now) : (rw >= 80 ? 1.0 : 0.0);
    if (labelOpacity > 0) {
        out.push_back({QStringLiteral("slice-bar-label"), QRectF(0, 0, body, kHeight), labelOpacity});
        const double captionOpacity = captionShown_.running(now) ? captionShown_.at(now) : (rw >= 140 ? 1.0 : 0.0);
        if (captionOpacity > 0) {
            // Multiplied by the label's opacity so the caption can't outlast the label it belongs
            // to.
            out.push_back({QStringLiteral("slice-bar-caption"), QRectF(0, 0, body, kHeight), captionOpacity * labelOpacity});
        }
    }
    // Fades against the band: with the expansion at 0.25 the chevron shows at 0.75. Both sides
    // fade, including the one not being dragged.
    if (in_.slice.isLeftTrimmed() && t < 1) {
        out.push_back({QStringLiteral("slice-bar-left-chevron"), QRectF(0, 16, 14, 14), 1 - t});
    }
    if (in_.slice.isRightTrimmed() && t < 1) {
        out.push_back({QStringLiteral("slice-bar-right-chevron"), QRectF(rw - 2 - 14, 16, 14, 14), 1 - t});
    }
    const double pill = hoverPill_.at(now);
    // Pills appear only on untrimmed ends, since a trimmed end has its chevron in that place.
    if (rw >= 32 && pill > 0) {
        if (!in_.slice.isLeftTrimmed()) {
            out.push_back({QStringLiteral("slice-bar-hover-pill-left"), QRectF(6 + 2.5, 14, 3, 18), pill});
        }
        if (!in_.slice.isRightTrimmed()) {
            out.push_back({QStringLiteral("slice-bar-hover-pill-right"), QRectF(rw - 6 - 8 + 2.5, 14, 3, 18), pill});
        }
    }
    // Encloses the bands as well as the body, 3 px out on each side. The opacity swings between
    // 0.65 and 0.95 with the glow.
    if (in_.selected) {
        out.push_back({QStringLiteral("slice-bar-selection-ring"), QRectF(-c - 3, -3, body + c + d + 6, 52),
                       0.65 + 0.3 * glow(now)});
    }
    // paint has no branch for these two keys; the entries give the 16 px strips at the ends of the
    // bar. On bars under 32 px they overlap.
    out.push_back({QStringLiteral("slice-bar-left-handle"), QRectF(0, 0, 16, kHeight), 1});
    out.push_back({QStringLiteral("slice-bar-right-handle"), QRectF(rw - 16, 0, 16, kHeight), 1});
    return out;
}

// Draws a slim bar at x, y from cached pictures. It returns false before touching the painter if
// the bar is selected, expanding or in mid-fade, or if the transform does more than translate; the
// caller then needs paint. Unlike paint, it takes the position as arguments instead of expecting a
// translated painter.
bool SliceBar::paintNarrow(QPainter& p, double x, double y, double now, double dpr) const {
    // Below this width a bar shows no waveform, ticks or label, and no hover pills.
    constexpr double kNarrow = 18;
    const double rw = renderWidth(now);
    if (!(rw < kNarrow) || in_.selected || expand_.at(now) != 0 || waveOpacity_.running(now) ||
        labelShown_.running(now)) {
        return false;
    }
    const QTransform& t = p.transform();
    if (t.type() > QTransform::TxTranslate) {
        return false;
    }
    // Bodies are pictures per eighth of a device pixel of width and of x phase: the look of
    // the rounded rectangle drawn there, without stroking one per bar.
    const double deviceX = (x + t.dx()) * dpr;
    const double deviceY = (y + t.dy()) * dpr;
    // The pictures carry a phase for x only, so the top edge must fall on a whole device pixel.
    if (std::abs(deviceY - std::round(deviceY)) > 1e-6) {
        return false;
    }
    double whole = std::floor(deviceX);
    // Splits the position into a whole pixel and eighths: 10.3 gives 10 and 2. A position of 10.97
    // rounds to 8 eighths, which carries over into pixel 11 with phase 0.
    int phase = static_cast<int>(std::lround((deviceX - whole) * 8));
    if (phase == 8) {
        whole += 1;
        phase = 0;
    }
    const double body = bodyWidth(now);
    // A sliver of a body still shows as a faint line.
    const int eighths = body > 1 ? std::max(9, static_cast<int>(std::lround(body * 8))) : 0;
    const double base = p.opacity();
    p.setOpacity(base * opacity(now));
    if (eighths > 0) {
        struct Sprites {
            double dpr = 0;
            std::unordered_map<int, QImage> images;
        };
        static Sprites sprites;
        // Pictures fit one pixel ratio only, so a change drops them all. The size limit keeps the
        // map from growing without bound.
        if (sprites.dpr != dpr || sprites.images.size() > 1024) {
            sprites.images.clear();
            sprites.dpr = dpr;
        }
        // Phase is 0 to 7, so each pair has its own key: 26 eighths at phase 2 is 210. A missing
        // entry is inserted as a null image and drawn just below.
        QImage& image = sprites.images[eighths * 8 + phase];
        if (image.isNull()) {
            const double w = eighths / 8.0;
            const double offset = phase / 8.0 / dpr;
            // One spare column holds the antialiased right edge. At ratio 2, offset 0.125 and
            // width 3.25 span 6.75 device pixels, giving 8 columns.
            image = QImage(QSize(static_cast<int>(std::ceil((offset + w) * dpr)) + 1, static_cast<int>(std::ceil(kHeight * dpr))),
                           QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::transparent);
            QPainter sp(&image);
            sp.setRenderHint(QPainter::Antialiasing, true);
            sp.translate(offset, 0);
            sp.setBrush(brushes().unselectedBody);
            sp.setPen(brushes().border);
            const QRectF br = QRectF(0, 0, w, kHeight).adjusted(0.5, 0.5, -0.5, -0.5);
            sp.drawRoundedRect(br, std::min(8.0, br.width() / 2), 8);
        }
        // Dividing by the ratio and taking off the translation puts the corner exactly on device
        // pixel whole; the fraction is already inside the picture.
        p.drawImage(QPointF(whole / dpr - t.dx(), std::round(deviceY) / dpr - t.dy()), image);
    }
    if (in_.slice.isLeftTrimmed()) {
        // The same centres as the chevron rectangles in layers, so a bar passing between the two
        // paths doesn't shift its chevrons.
        drawChevronSprite(p, QPointF(x + 7, y + 23), true, dpr);
    }
    if (in_.slice.isRightTrimmed()) {
        drawChevronSprite(p, QPointF(x + rw - 9, y + 23), false, dpr);
    }
    p.setOpacity(base);
    return true;
}

// Expects the painter's origin at the bar's top-left corner. A null wave is allowed and gives zero
// samples. visible limits how much of the waveform is built.
void SliceBar::paint(QPainter& p, double now, bool hasMic, bool hasSystem, const TimelineWaveform* wave, double dpr,
                     const QRectF& visible) {
    const Brushes& b = brushes();
    const Fonts& f = fonts();
    const auto range = wave ? wave->range(in_.slice.trimStart(), in_.slice.trimEnd()) : std::pair<std::size_t, std::size_t>{0, 0};
    const std::size_t samples = range.second - range.first;
    const double rw = renderWidth(now);
    const double body = bodyWidth(now);
    const double base = p.opacity();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const SliceLayer& layer : layers(now, hasMic, hasSystem, samples)) {
        const QString& key = layer.key;
        const QRectF r = layer.rect;
        // setOpacity replaces the value rather than multiplying it, so the caller's opacity has to
        // be worked in for each layer.
        p.setOpacity(base * layer.opacity);
        if (key == QLatin1String("slice-bar-dim-left") || key == QLatin1String("slice-bar-dim-right")) {
            const bool left = key.endsWith(QLatin1String("left"));
            QPainterPath band;
            band.addRoundedRect(r, 8, 8);
            p.setPen(Qt::NoPen);
            p.setBrush(b.dim);
            p.drawPath(band);
            // Hatching marks the material as hidden.
            p.save();
            p.setClipPath(band);
            p.setPen(b.hatch);
            const double visibleLeft = left ? r.left() : r.left() + 8;
            // Lines lean right by the full height, so the first starts that far left of the edge.
            // They sit on multiples of 7 from the bar's origin, less the height, which keeps the
            // pattern still while the band widens.
            for (double x = std::floor(visibleLeft / 7) * 7 - kHeight; x < r.right(); x += 7) {
                p.drawLine(QPointF(x, kHeight), QPointF(x + kHeight, 0));
            }
            p.restore();
        } else if (key.startsWith(QLatin1String("slice-bar-dim-scissors"))) {
            const bool left = key.endsWith(QLatin1String("left"));
            const double shown = (left ? scissorsLeft_ : scissorsRight_).at(now);
            if (shown <= 0 || r.width() <= 1) {
                continue;
            }
            const double secondsV = (left ? secondsLeft_ : secondsRight_).at(now);
            const QString text = hiddenSecondsText(left ? hiddenLeft() : hiddenRight());
            const QFontMetricsF fm(f.seconds);
            // The seconds text widens with its fade, so the scissors slide aside gradually instead
            // of jumping.
            const double textW = secondsV > 0 ? fm.horizontalAdvance(text) * secondsV + 4 : 0;
            const double contentW = 14 + textW;
            // Shrinks the content to leave 3 px free on each side: 40 px of content in a 30 px
            // band is scaled by 0.6. It is never enlarged.
            const double fit = std::min(1.0, (r.width() - 6) / contentW);
            p.save();
            p.setClipRect(r);
            p.setOpacity(base * layer.opacity * shown);
            // The order matters: move to the band's centre, scale there, then step back half the
            // content width, so that scaling keeps it centred. The extra y offset makes the icon
            // rise up to 5.6 px as it appears.
            p.translate(r.center().x(), r.center().y() + (1 - shown) * 0.4 * 14);
            p.scale(fit, fit);
            p.translate(-contentW / 2, 0);
            p.setPen(QColor(255, 255, 255, int(0.7 * 255)));
            p.setFont(f.icon);
            p.drawText(QRectF(0, -9, 14, 18), Qt::AlignCenter, QString(QChar(0x2702)));
            if (secondsV > 0) {
                p.setFont(f.seconds);
                p.setOpacity(base * layer.opacity * shown * secondsV);
                p.setClipRect(QRectF(14, -9, textW, 18), Qt::IntersectClip);
                p.drawText(QRectF(18, -9 + (1 - secondsV) * 4, fm.horizontalAdvance(text) + 1, 18),
                           Qt::AlignVCenter | Qt::AlignLeft, text);
            }
            p.restore();
        } else if (key == QLatin1String("slice-bar-body")) {
            p.setBrush(in_.selected ? b.selectedBody : b.unselectedBody);
            p.setPen(in_.selected ? QPen(Qt::NoPen) : b.border);
            // The border is stroked centred on its path, so the half-pixel inset keeps it inside
            // the bar. A selected body has no border and fills the whole rectangle.
            const QRectF br = in_.selected ? r : r.adjusted(0.5, 0.5, -0.5, -0.5);
            if (br.width() > 0) {
                p.drawRoundedRect(br, std::min(8.0, br.width() / 2), 8);
            }
        } else if (key == QLatin1String("slice-bar-waveform")) {
            // The layer can outlive its samples while the opacity tween fades out, so this check
            // is needed even though layers has already tested the count.
            if (!wave || samples < 2) {
                continue;
            }
            const WaveformShape& shape = waveCache_.shape(*wave, range.first, range.second, body, kHeight, dpr,
                                                               visible.left(), visible.right());
            p.save();
            QPainterPath clip;
            clip.addRoundedRect(r, std::min(8.0, r.width() / 2), 8);
            p.setClipPath(clip, Qt::IntersectClip);
            p.setPen(Qt::NoPen);
            p.setBrush(b.waveFill);
            // Dense outlines fill without antialiasing: the stroke on top hides the edge,
            // and the coverage rasteriser was most of the lane's cost.
            p.setRenderHint(QPainter::Antialiasing, !shape.dense);
            if (shape.dense) {
                const QTransform& t = p.transform();
                QPoint at;
                // The ready-made fill is placed in device pixels, so it serves only under a plain
                // translation; otherwise the columns are drawn as rectangles. The samples and
                // range reach the cache through the shape call above, which has to come first.
                const QImage* fill = t.type() <= QTransform::TxTranslate
                                         ? &waveCache_.denseFill(dpr, t.map(QPointF(0, 0)) * dpr, &at)
                                         : nullptr;
                if (fill && !fill->isNull()) {
                    p.drawImage(t.inverted().map(QPointF(at) / dpr), *fill);
                } else {
                    p.drawRects(shape.columns);
                }
            } else {
                p.drawPath(shape.area);
            }
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setBrush(Qt::NoBrush);
            p.setPen(shape.dense ? b.denseWaveStroke : b.waveStroke);
            p.drawPath(shape.curve);
            p.restore();
        } else if (key.startsWith(QLatin1String("slice-bar-trim-divider"))) {
            p.setPen(Qt::NoPen);
            // A dark strip 1 px wider on each side sets the light line off from the body.
            p.setBrush(QColor(0, 0, 0, 40));
            p.drawRoundedRect(r.adjusted(-1, 0, 1, 1), 1.5, 1.5);
            p.setBrush(b.divider);
            p.drawRoundedRect(r, 1, 1);
        } else if (key == QLatin1String("slice-bar-ticks")) {
            QPen pen(b.tick, 2);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            // The origin is the bar's settled place, not its animated one, so the ticks travel
            // with the bar while it slides.
            for (double x : sliceTickXs(rw, in_.pps, timeToX(in_.editedStart, in_.pps), in_.slice.playbackSpeed())) {
                p.drawLine(QPointF(x + 0.5, 4), QPointF(x + 0.5, kHeight - 4));
            }
        } else if (key == QLatin1String("slice-bar-label")) {
            const QString duration = sliceDurationText(sliceEditedLength(in_.slice));
            const QString speed = sliceSpeedText(in_.slice.playbackSpeed());
            const QFontMetricsF fm(f.figures);
            const double dw = fm.horizontalAdvance(duration), sw = fm.horizontalAdvance(speed);
            // Duration, 6 px gap, 11 px icon, 6 px gap, speed; the 23 px offset further down is
            // the sum of the middle three.
            const double rowW = dw + 6 + 11 + 6 + sw;
            const double caption = captionShown_.running(now) ? captionShown_.at(now) : (rw >= 140 ? 1.0 : 0.0);
            const double rowH = 16, captionH = 13;
            // The row makes way as the caption fades in: without it the row starts at y 15, with
            // it in full the block starts at 8.5 and the row at 21.5.
            const double totalH = rowH + caption * captionH;
            const double top = (kHeight - totalH) / 2 + (1 - layer.opacity) * 0.35 * rowH;
            p.save();
            p.setClipRect(r);
            const double left = r.center().x() - rowW / 2;
            const double rowTop = top + caption * captionH;
            p.setFont(f.figures);
            p.setPen(Qt::white);
            p.drawText(QRectF(left, rowTop, dw + 1, rowH), Qt::AlignVCenter | Qt::AlignLeft, duration);
            drawTimerIcon(p, QPointF(left + dw + 6 + 5.5, rowTop + rowH / 2));
            // Set again because drawTimerIcon leaves its own translucent pen on the painter.
            p.setPen(Qt::white);
            p.setFont(f.figures);
            p.drawText(QRectF(left + dw + 23, rowTop, sw + 1, rowH), Qt::AlignVCenter | Qt::AlignLeft, speed);
            // The caption is drawn here, inside the label's layer, so its own entry from layers
            // matches no branch.
            if (caption > 0) {
                p.setOpacity(base * layer.opacity * caption);
                p.setFont(f.caption);
                p.setPen(QColor(0x3A, 0x1F, 0x06, int(0.85 * 255)));  // dark ink reads on the orange
                p.drawText(QRectF(r.left(), top - (1 - caption) * captionH / 2, r.width(), captionH), Qt::AlignCenter,
                           QStringLiteral("Clip"));
            }
            p.restore();
        } else if (key == QLatin1String("slice-bar-left-chevron")) {
            drawChevronSprite(p, r.center(), true, dpr);
        } else if (key == QLatin1String("slice-bar-right-chevron")) {
            drawChevronSprite(p, r.center(), false, dpr);
        } else if (key.startsWith(QLatin1String("slice-bar-hover-pill"))) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, int(0.75 * 255)));
            p.drawRoundedRect(r, 1.5, 1.5);
        } else if (key == QLatin1String("slice-bar-selection-ring")) {
            QColor ring = QColor::fromRgba(kSelectedColor);
            ring.setAlphaF(static_cast<float>(std::clamp(layer.opacity, 0.0, 1.0)));
            // The layer's opacity is already in the ring's alpha, so the painter goes back to the
            // caller's value; otherwise it would count twice.
            p.setOpacity(base);
            p.setPen(QPen(ring, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, 11, 11);
        }
    }
    p.setOpacity(base);
}

}  // namespace vantlo
