/*
 * Draws a row of pins that show where clip slices meet or were trimmed, and turns a click on a pin
 * into a request to restore or merge. The clip list gives markers with edited times, the scale
 * turns the times into x, and a layout step moves crowded pins apart. A rebuild then pairs each
 * marker with its earlier motion by key, so pins can glide, dim and resize from one state to the
 * next. Items, lefts and motions share one index. Painting and hit testing both read the animated
 * position, and clicks leave only through callbacks.
 */
#include "vantlo/ui/widgets/timeline/cut_marker_strip.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "quorvane_engine/timeline/seam_metrics.h"
#include "vantlo/ui/widgets/timeline/frame_ticker.h"

namespace vantlo {

namespace {

// Milliseconds for a pin's sideways glide, a new pin's fade and rise, dimming during a trim drag,
// and growing or shrinking.
constexpr double kGlideMs = 220;
constexpr double kEntranceMs = 260;
constexpr double kDimMs = 180;
constexpr double kSizeMs = 220;

// Runs a copy of the callback, because the receiver may call setParams, which would replace the
// stored function while it is still executing. An empty callback is skipped.
template <typename F, typename... A>
void callBack(const F& f, A&&... args) {
    const F copy = f;
    if (copy) {
        copy(std::forward<A>(args)...);
    }
}

// The key comes from the source time where the slice left of the seam ends, not from its index. A
// seam therefore keeps its key, and its motion, when slices before it are added or removed.
QString seamKey(const quorvane::ClipSlice& s) {
    return QStringLiteral("cut-marker-strip-seam-") + QString::number(s.cutEnd().count());
}

// A teardrop with its point down, or an ellipse when the box is too squat for one.
QPainterPath pinShape(const QRectF& box) {
    QPainterPath path;
    const double w = box.width();
    const double h = box.height();
    if (w <= 0 || h <= 0) {
        return path;
    }
    // The round head has radius r and the tip lies h - r below its centre. The straight sides
    // touch the circle at angle b from straight down, where cos b = r / (h - r). A 34 x 40 box
    // gives r = 17 and b of about 42.3 degrees.
    const double r = w / 2;
    // The tip must lie outside the circle, which means the box is taller than wide. Otherwise no
    // tangent exists and acos would get an argument of 1 or more.
    if (h - r > r) {
        const double b = std::acos(r / (h - r));
        const QPointF c(box.left() + r, box.top() + r);
        const QPointF tip(box.left() + r, box.top() + h);
        const QPointF right(c.x() + r * std::sin(b), c.y() + r * std::cos(b));
        path.moveTo(tip);
        path.lineTo(right);
        // Over the top, counter-clockwise on screen, to the left tangent point.
        const double startDeg = -(90 - b * 180 / M_PI);  // Qt angles: counter-clockwise, y up
        // The arc covers the whole circle except the wedge of 2b facing the tip. With b at 42.3
        // degrees it starts near -47.7 and sweeps about 275. Closing the path then draws the left
        // side back to the tip.
        const double sweep = 360 - 2 * (b * 180 / M_PI);
        path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), startDeg, sweep);
        path.closeSubpath();
    } else {
        path.addEllipse(box);
    }
    return path;
}

}  // namespace

namespace {

// The markers in content order with the edited time each stands at; a scale turns the
// times into ideal x.
struct TimedCutMarkers {
    // Both vectors share one index until the items are placed. Placing may reorder its own copy,
    // so these stay in the order they were built.
    std::vector<CutMarkerItem> items;
    std::vector<Duration> times;
};

// For n slices there are n - 1 seam markers, present even when nothing was trimmed there, because
// such a seam can still be merged. The start and end markers appear only when the outer edge
// really has trimmed content. An empty list gives no markers.
TimedCutMarkers timedCutMarkers(const quorvane::SourceOrderedClipList& clips) {
    TimedCutMarkers out;
    const int n = static_cast<int>(clips.size());
    if (n == 0) {
        return out;
    }
    out.items.reserve(static_cast<std::size_t>(n) + 1);
    out.times.reserve(static_cast<std::size_t>(n) + 1);
    const auto& first = clips.first();
    if (first.trimStart() - first.cutStart() > Duration(0)) {
        out.items.push_back({QStringLiteral("cut-marker-strip-start"), 0, first.trimStart() - first.cutStart(),
                             CutMarkerKind::startEdge, -1});
        out.times.push_back(Duration(0));
    }
    Duration start{0};
    for (int i = 0; i < n; ++i) {
        // After this addition the sum is the edited end of slice i. Lengths of 4, 3 and 2 s put
        // seams at 4 and 7 s, and the final sum of 9 s is where the end marker stands.
        start += sliceEditedLength(clips[static_cast<std::size_t>(i)]);
        if (i + 1 < n) {
            out.items.push_back({seamKey(clips[static_cast<std::size_t>(i)]), 0,
                                 quorvane::trimmedSecondsAtSeam(clips, i), CutMarkerKind::seam, i});
            out.times.push_back(start);
        }
    }
    const auto& last = clips.last();
    if (last.cutEnd() - last.trimEnd() > Duration(0)) {
        out.items.push_back({QStringLiteral("cut-marker-strip-end"), 0, last.cutEnd() - last.trimEnd(),
                             CutMarkerKind::endEdge, -1});
        out.times.push_back(start);
    }
    return out;
}

// Returns a placed copy in x order and leaves the timed items alone, so the same ones can be
// placed again at another scale.
std::vector<CutMarkerItem> placeCutMarkers(const std::vector<CutMarkerItem>& timedItems,
                                           const std::vector<Duration>& times, double pps) {
    std::vector<CutMarkerItem> items = timedItems;
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i].idealX = items[i].kind == CutMarkerKind::startEdge ? 0 : timeToX(times[i], pps);
    }
    const auto byX = [](const CutMarkerItem& a, const CutMarkerItem& b) { return a.idealX < b.idealX; };
    // The layout needs ascending x. The sort is stable, so markers at the same x keep their
    // content order, for example the start marker ahead of a seam at zero.
    if (!std::is_sorted(items.begin(), items.end(), byX)) {
        std::stable_sort(items.begin(), items.end(), byX);
    }
    return items;
}

}  // namespace

std::vector<CutMarkerItem> cutMarkerItems(const quorvane::SourceOrderedClipList& clips, double pps) {
    const TimedCutMarkers timed = timedCutMarkers(clips);
    return placeCutMarkers(timed.items, timed.times, pps);
}

// Adds up the times before scaling once, just as the end marker's time is built, so both land on
// the same x.
double cutMarkerContentEnd(const quorvane::SourceOrderedClipList& clips, double pps) {
    Duration total{0};
    for (const auto& s : clips) {
        total += sliceEditedLength(s);
    }
    return timeToX(total, pps);
}

// Returns the left edge of each marker box, in the order of the items, which must be sorted by
// ideal x. One pass pushes boxes right until none overlap, a second pulls them back inside the
// content, and a third centres each touching run. With 36 px boxes, seams at 100 and 110 and a
// content end of 400, the passes give 82 and 118, and centring moves them to 69 and 105.
std::vector<double> layoutCutMarkers(const std::vector<CutMarkerItem>& items, double contentEnd) {
    constexpr double w = kCutMarkerWidth;
    const std::size_t n = items.size();
    const double E = contentEnd - w;
    std::vector<double> left(n);
    for (std::size_t i = 0; i < n; ++i) {
        double l = items[i].idealX - w / 2;
        if (items[i].kind == CutMarkerKind::startEdge && l < 0) {
            l = 0;
        }
        if (items[i].kind == CutMarkerKind::endEdge && l > E) {
            l = E;
        }
        // Relies on the box before it being final for this pass, so the loop has to run left to
        // right.
        if (i > 0 && l < left[i - 1] + w) {
            l = left[i - 1] + w;
        }
        left[i] = l;
    }
    // Goes right to left, keeping each box within the content end and clear of its right
    // neighbour. The floor at zero wins when space runs out: three 36 px boxes in 90 px end at 0,
    // 18 and 54, so the first two overlap.
    for (std::size_t k = n; k-- > 0;) {
        const double bound = k + 1 == n ? E : left[k + 1] - w;
        if (left[k] > bound) {
            left[k] = bound;
        }
        if (left[k] < 0) {
            left[k] = 0;
        }
    }
    // Runs of touching markers sit centred on their members' mean ideal position.
    const auto touches = [&](std::size_t i) {
        // Half a pixel of tolerance absorbs rounding in the sums. Boxes that overlap by more than
        // that are a squeezed pile and do not count as a run.
        const double gap = left[i] - (left[i - 1] + w);
        return gap > -0.5 && gap < 0.5;
    };
    std::size_t l = 0;
    while (l < n) {
        std::size_t m = l;
        while (m + 1 < n && touches(m + 1)) {
            ++m;
        }
        if (m > l) {
            double mean = 0;
            for (std::size_t i = l; i <= m; ++i) {
                mean += items[i].idealX;
            }
            mean /= static_cast<double>(m - l + 1);
            const double wanted = mean - (left[l] + left[m] + w) / 2;
            // The run may move only as far as its neighbours or the content ends allow. The left
            // neighbour has already been shifted at this point, so its final place is used.
            const double lower = (l == 0 ? 0.0 : left[l - 1] + w) - left[l];
            const double upper = (m + 1 == n ? E : left[m + 1] - w) - left[m];
            // In a crowded strip the lower limit can exceed the upper one, and std::clamp is
            // undefined for such a range, so the run stays where it is.
            if (wanted != 0 && lower <= upper) {
                const double shift = std::clamp(wanted, lower, upper);
                for (std::size_t i = l; i <= m; ++i) {
                    left[i] += shift;
                }
            }
        }
        l = m + 1;
    }
    return left;
}

// Fractions of a millisecond are dropped first, then one decimal is shown: 1460 ms reads "1.5s",
// and 30 ms reads "0.0s".
QString cutMarkerLabel(Duration trimmed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(trimmed).count();
    return QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QStringLiteral("s");
}

QString cutMarkerTooltip(Duration trimmed) {
    // Less than one tick means nothing is trimmed. The same threshold picks the small pin, and on
    // release it picks merging over clearing.
    if (trimmed < Duration(1)) {
        return QStringLiteral("Remove cut");
    }
    return QStringLiteral("Restore ") + cutMarkerLabel(trimmed) + QStringLiteral(" of trimmed content");
}

// Finds the marker that belongs to the edge being dragged. The left edge of slice 2 and the right
// edge of slice 1 both lead to the seam keyed by slice 1. The key may match no present marker,
// since an outer edge without trimmed content has none. No drag, or an index outside the list,
// gives no key.
std::optional<QString> activeCutMarkerKey(const std::optional<TrimDragInfo>& trim,
                                          const quorvane::SourceOrderedClipList& clips) {
    const int n = static_cast<int>(clips.size());
    if (!trim || trim->index < 0 || trim->index >= n) {
        return std::nullopt;
    }
    const int i = trim->index;
    if (trim->side == TrimSide::left) {
        return i == 0 ? QStringLiteral("cut-marker-strip-start") : seamKey(clips[static_cast<std::size_t>(i - 1)]);
    }
    return i == n - 1 ? QStringLiteral("cut-marker-strip-end") : seamKey(clips[static_cast<std::size_t>(i)]);
}

void paintScissorsIcon(QPainter& p, const QRectF& box, QColor ink) {
    const double s = std::min(box.width(), box.height());
    const QPointF o(box.center().x() - s / 2, box.center().y() - s / 2);
    // Coordinates are fractions of the largest centred square, so the drawing scales with the box
    // and keeps its proportions.
    const auto at = [&](double x, double y) { return QPointF(o.x() + x * s, o.y() + y * s); };
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink, std::max(1.0, s * 0.11), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Blades cross above the rings.
    p.drawLine(at(0.36, 0.62), at(0.78, 0.06));
    p.drawLine(at(0.64, 0.62), at(0.22, 0.06));
    p.drawEllipse(at(0.27, 0.79), s * 0.16, s * 0.16);
    p.drawEllipse(at(0.73, 0.79), s * 0.16, s * 0.16);
    p.restore();
}

CutMarkerStrip::CutMarkerStrip(std::shared_ptr<UiClock> clock, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cut-marker-strip"));
    // Without tracking, move events arrive only while a button is held, and the cursor would not
    // change on hover.
    setMouseTracking(true);
    ticker_ = std::make_unique<FrameTicker>(std::move(clock), [this] { return tick(); }, this);
}

CutMarkerStrip::~CutMarkerStrip() = default;

void CutMarkerStrip::setParams(Params params) {
    // Must be compared before the move below overwrites the old state. Callbacks are left out
    // because std::function has no equality; new ones are still stored, just without a rebuild.
    const bool same = params.clips == p_.clips && params.axis == p_.axis && params.trimDragging == p_.trimDragging &&
                      params.activeTrim == p_.activeTrim && params.interactive == p_.interactive;
    p_ = std::move(params);
    if (!same) {
        rebuild();
    }
}

void CutMarkerStrip::setAxis(const TimeAxis& axis) {
    if (axis == p_.axis) {
        return;
    }
    // Marker positions are kept in content coordinates and the origin is added when drawing. A
    // pure scroll therefore needs only a repaint, while a new scale or width needs a new layout.
    const bool scaled = axis.pps != p_.axis.pps || axis.contentWidth != p_.axis.contentWidth;
    p_.axis = axis;
    if (scaled) {
        rebuild();
    } else {
        cache_.invalidateAll(this);
    }
}

// Recomputes markers and layout, then carries over the motion of each marker that existed before.
// One timestamp serves the whole pass, so all motions started here stay in step.
void CutMarkerStrip::rebuild() {
    const double now = ticker_->nowMs();
    // The keys and times hold while the clips do: a change of scale only places them anew.
    if (!timedFor_ || !(*timedFor_ == p_.clips)) {
        auto timed = timedCutMarkers(p_.clips);
        timedItems_ = std::move(timed.items);
        timedTimes_ = std::move(timed.times);
        timedFor_ = p_.clips;
    }
    std::vector<CutMarkerItem> items = placeCutMarkers(timedItems_, timedTimes_, p_.axis.pps);
    lefts_ = layoutCutMarkers(items, cutMarkerContentEnd(p_.clips, p_.axis.pps));
    const auto active = activeCutMarkerKey(p_.activeTrim, p_.clips);
    // During a trim drag the pins jump straight to their places so that they keep up with the edge
    // being dragged. A strip that is not interactive does not glide either.
    const bool glide = !p_.trimDragging && p_.interactive;
    // The old motions: at the same index while the markers are the same ones in the same
    // order, else found by key.
    const bool sameMarkers = items.size() == items_.size() && motion_.size() == items_.size() &&
                             std::equal(items.begin(), items.end(), items_.begin(),
                                        [](const CutMarkerItem& a, const CutMarkerItem& b) { return a.key == b.key; });
    std::unordered_map<QString, std::size_t> before;
    if (!sameMarkers) {
        before.reserve(items_.size());
        for (std::size_t i = 0; i < items_.size() && i < motion_.size(); ++i) {
            before.emplace(items_[i].key, i);
        }
    }
    std::vector<Motion> next;
    next.reserve(items.size());
    bool running = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const CutMarkerItem& item = items[i];
        // When no key is active, the comparison with an empty optional is true for each marker, so
        // a drag without a matching marker dims them all.
        const bool dimmed = p_.trimDragging && item.key != active;
        const double size = item.trimmed < Duration(1) ? 0.0 : 1.0;
        Motion m;
        std::size_t old = motion_.size();
        if (sameMarkers) {
            old = i;
        } else if (auto it = before.find(item.key); it != before.end()) {
            old = it->second;
        }
        if (old < motion_.size()) {
            m = motion_[old];
            if (glide) {
                m.left.retarget(lefts_[i], now, kGlideMs);
            } else {
                // Equal ends and zero duration put the pin at its target at once.
                m.left = Tween{lefts_[i], lefts_[i], now, 0, easeOutCubic};
            }
        } else {
            // A new marker appears at its final x and only fades and rises in; there is no old
            // place to glide from. Its dimming starts from full strength, so one created during a
            // drag still fades down below.
            m.left = Tween{lefts_[i], lefts_[i], now, 0, easeOutCubic};
            m.entrance = Tween{0, 1, now, kEntranceMs, easeOutCubic};
            m.dim = Tween{1, 1, now, 0, easeOutCubic};
            m.size = Tween{size, size, now, 0, easeOutCubic};
        }
        m.left.curve = m.entrance.curve = m.dim.curve = m.size.curve = easeOutCubic;
        m.dim.retarget(dimmed ? 0.2 : 1.0, now, kDimMs);
        m.size.retarget(size, now, kSizeMs);
        running = running || m.left.running(now) || m.entrance.running(now) || m.dim.running(now) ||
                  m.size.running(now);
        next.push_back(m);
    }
    // Replaced only after the loop, which still reads the old motions through the old indices.
    items_ = std::move(items);
    motion_ = std::move(next);
    if (running) {
        ticker_->request();
    }
    cache_.invalidateAll(this);
}

bool CutMarkerStrip::tick() {
    const double now = ticker_->nowMs();
    // Invalidates before checking for running motions, so the frame on which the last one ends is
    // painted too.
    cache_.invalidateAll(this);
    return std::any_of(motion_.begin(), motion_.end(), [now](const Motion& m) {
        return m.left.running(now) || m.entrance.running(now) || m.dim.running(now) || m.size.running(now);
    });
}

void CutMarkerStrip::advanceAnimations() { ticker_->tick(); }

// Gives one marker's state at a given moment. The left field is the layout target, while shownLeft
// is where the pin is now. Drawing passes false for the tooltip to avoid building a string per
// marker and frame.
CutMarkerStrip::Marker CutMarkerStrip::markerNow(std::size_t i, double now, bool withTooltip) const {
    Marker m;
    m.item = items_[i];
    m.left = lefts_[i];
    m.shownLeft = lefts_[i];
    if (withTooltip) {
        m.tooltip = cutMarkerTooltip(m.item.trimmed);
    }
    double size = m.item.trimmed < Duration(1) ? 0 : 1;
    if (i < motion_.size()) {
        const Motion& mo = motion_[i];
        m.shownLeft = mo.left.at(now);
        // Entrance and dimming multiply: halfway in at 0.5 and dimmed to 0.2 gives 0.1. The dimmed
        // flag follows the target instead, so it changes as soon as dimming begins.
        m.opacity = mo.entrance.at(now) * mo.dim.at(now);
        m.dimmed = mo.dim.to < 1;
        size = mo.size.at(now);
    }
    // Runs from 22 x 26 with nothing trimmed to 34 x 40 with trimmed content. paintMarker uses the
    // same formula, so the two must change together.
    m.pin = QSizeF(22 + 12 * size, 26 + 14 * size);
    return m;
}

std::vector<CutMarkerStrip::Marker> CutMarkerStrip::markers() const {
    std::vector<Marker> out;
    const double now = ticker_->nowMs();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        out.push_back(markerNow(i, now));
    }
    return out;
}

// The clickable box is the full marker box, not the pin outline, and it follows the glide. An
// index out of range gives an empty rectangle.
QRectF CutMarkerStrip::markerRect(int i) const {
    if (i < 0 || i >= static_cast<int>(items_.size())) {
        return {};
    }
    const Marker m = markerNow(static_cast<std::size_t>(i), ticker_->nowMs());
    return QRectF(p_.axis.originX + m.shownLeft, 0, kCutMarkerWidth, kCutMarkerStripHeight);
}

int CutMarkerStrip::markerAt(QPointF pos) const {
    // Later markers are painted over earlier ones, so searching from the end finds the one on top.
    for (int i = static_cast<int>(items_.size()) - 1; i >= 0; --i) {
        if (markerRect(i).contains(pos)) {
            return i;
        }
    }
    return -1;
}

void CutMarkerStrip::paintEvent(QPaintEvent* event) {
    cache_.paint(this, event, [this](QPainter& p, const QRect& area) { render(p, area); });
}

namespace {

// One marker in its 36 x 44 box at (0, 0): shadow, pin, label over the scissors.
void paintMarker(QPainter& p, double sizeV, double labelV, Duration trimmed, double rise) {
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF pinSize(22 + 12 * sizeV, 26 + 14 * sizeV);
    // The tip stays 4 px above the strip's bottom whatever the size, so a pin grows upwards from
    // its point. A positive rise pushes it down during the entrance.
    const QRectF pin(kCutMarkerWidth / 2 - pinSize.width() / 2, kCutMarkerStripHeight - 4 - pinSize.height() + rise,
                     pinSize.width(), pinSize.height());
    const QPainterPath shape = pinShape(pin);
    // A soft shadow 2 px down: widening translucent layers stand in for the blur.
    p.setPen(Qt::NoPen);
    // The widest layer goes first; the narrower ones add up over it, so the shadow is darkest near
    // the pin.
    for (int k = 4; k >= 1; --k) {
        p.setPen(QPen(QColor(0, 0, 0, 0x66 / 5), k * 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(0, 0, 0, 0x66 / 5));
        p.drawPath(shape.translated(0, 2));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0xFFE69E5A));
    p.drawPath(shape);
    p.setPen(QPen(Qt::white, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);

    QFont labelFont = p.font();
    labelFont.setPixelSize(9);
    labelFont.setWeight(QFont::Bold);
    const QFontMetricsF fm(labelFont);
    // Limits the content to the round head and keeps it out of the point. A 34 x 40 pin leaves 30
    // x 32 for label and icon.
    const QRectF inner = pin.adjusted(2, 1, -2, -(pin.height() - pin.width() + 1));
    const bool showLabel = labelV > 0 && trimmed > Duration(0);
    const double labelH = showLabel ? (fm.height() + 1) * labelV : 0.0;
    const double iconH = 11;
    const double wantedH = labelH + iconH;
    const QString label = cutMarkerLabel(trimmed);
    const double wantedW = std::max(iconH, showLabel ? fm.horizontalAdvance(label) : 0.0);
    // Shrinks long labels to fit but never enlarges. The wanted size is at least the icon's 11 px
    // each way, so neither division can be by zero.
    const double k = std::min({1.0, inner.width() / wantedW, inner.height() / wantedH});
    p.save();
    p.translate(inner.center());
    p.scale(k, k);
    const double top = -wantedH / 2;
    if (showLabel) {
        p.save();
        p.setClipRect(QRectF(-wantedW / 2 - 4, top, wantedW + 8, labelH));
        p.setOpacity(p.opacity() * labelV);
        p.setFont(labelFont);
        p.setPen(Qt::white);
        // At full size the text sits at the top of its area. While growing, it hangs from the
        // bottom edge up to 3 px lower, and the clip reveals it gradually.
        const double y = top + labelH - fm.height() - 1 + (1 - labelV) * 3;
        p.drawText(QRectF(-wantedW / 2 - 4, y, wantedW + 8, fm.height()), Qt::AlignCenter, label);
        p.restore();
    }
    paintScissorsIcon(p, QRectF(-iconH / 2, top + labelH, iconH, iconH), Qt::white);
    p.restore();
}

// Room around the box for the shadow: its widest stroke reaches 4 px out and is shifted 2 px down,
// so it ends 2 px below a 44 px box.
constexpr int kSpriteMargin = 6;

}  // namespace

void CutMarkerStrip::render(QPainter& p, const QRect& area) {
    const double now = ticker_->nowMs();
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.save();
    double nextLeft = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Marker m = markerNow(i, now, false);
        const double boxLeft = p_.axis.originX + m.shownLeft;
        if (i + 1 < items_.size()) {
            nextLeft = p_.axis.originX + markerNow(i + 1, now, false).shownLeft;
            // A marker right under the next one (a pile pushed against an end of a
            // crowded content) cannot be seen: the pin above covers it.
            if (std::abs(nextLeft - boxLeft) < 0.5 && m.opacity >= 1) {
                continue;
            }
        }
        // Culling includes the sprite margin, so a shadow reaching into the area is still drawn
        // when its box lies outside.
        if (boxLeft > area.right() + kSpriteMargin || boxLeft + kCutMarkerWidth < area.left() - kSpriteMargin ||
            m.opacity <= 0) {
            continue;
        }
        const Motion* mo = i < motion_.size() ? &motion_[i] : nullptr;
        const double rise = mo ? (1 - mo->entrance.at(now)) * 10 : 0;
        const double sizeV = mo ? mo->size.at(now) : 1;
        // Sets the opacity outright instead of multiplying, so nothing carries over from the
        // previous marker.
        p.setOpacity(m.opacity);
        if (sizeV != 0 && sizeV != 1) {
            // Growing or shrinking: drawn as it is now.
            p.save();
            p.translate(boxLeft, 0);
            paintMarker(p, sizeV, sizeV, m.item.trimmed, rise);
            p.restore();
            continue;
        }
        // At rest a marker is one of a few pictures: its label and its size.
        const QString key = cutMarkerLabel(m.item.trimmed) + (sizeV == 1 ? QStringLiteral("|t") : QStringLiteral("|p"));
        // Sprites are rendered for one pixel ratio, so a change of screen scale drops them all.
        // The size limit keeps many different labels from growing the cache without bound.
        if (spriteDpr_ != dpr || sprites_.size() > 256) {
            sprites_.clear();
            spriteDpr_ = dpr;
        }
        auto it = sprites_.find(key);
        if (it == sprites_.end()) {
            const QSize size(static_cast<int>(kCutMarkerWidth) + 2 * kSpriteMargin,
                             kCutMarkerStripHeight + 2 * kSpriteMargin);
            // Allocated in device pixels but painted in logical ones: the 48 x 56 sprite takes 96
            // x 112 pixels at a ratio of 2.
            QImage img(size * dpr, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(dpr);
            img.fill(Qt::transparent);
            QPainter sp(&img);
            sp.translate(kSpriteMargin, kSpriteMargin);
            // Drawn without rise, which is added as an offset when the image is placed, so one
            // sprite serves a marker through its whole entrance.
            paintMarker(sp, sizeV, sizeV, m.item.trimmed, 0);
            sp.end();
            it = sprites_.emplace(key, std::move(img)).first;
        }
        p.drawImage(QPointF(boxLeft - kSpriteMargin, rise - kSpriteMargin), it->second);
    }
    p.restore();
}

void CutMarkerStrip::mousePressEvent(QMouseEvent* event) {
    const int i = event->button() == Qt::LeftButton ? markerAt(event->position()) : -1;
    if (i < 0) {
        pressed_ = -1;
        event->ignore();  // free space: the timeline's own handling
        return;
    }
    pressed_ = i;
    // The key is kept because a rebuild between press and release can give the same index to
    // another marker.
    pressedKey_ = items_[static_cast<std::size_t>(i)].key;
    event->accept();
}

void CutMarkerStrip::mouseMoveEvent(QMouseEvent* event) {
    if (markerAt(event->position()) >= 0) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    if (pressed_ < 0) {
        event->ignore();
    }
}

void CutMarkerStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (pressed_ < 0) {
        event->ignore();
        return;
    }
    const int i = markerAt(event->position());
    pressed_ = -1;
    // A click counts only when the release lands on the marker that was pressed; dragging off it
    // cancels.
    if (i < 0 || items_[static_cast<std::size_t>(i)].key != pressedKey_) {
        return;
    }
    QToolTip::hideText();
    // A copy, because the callback may lead to a rebuild that replaces the items while the seam
    // index is still passed by reference.
    const CutMarkerItem item = items_[static_cast<std::size_t>(i)];
    switch (item.kind) {
    case CutMarkerKind::startEdge:
        callBack(p_.onRestoreHead);
        break;
    case CutMarkerKind::endEdge:
        callBack(p_.onRestoreTail);
        break;
    case CutMarkerKind::seam:
        // A seam with trimmed content asks for its trims to be cleared; one with none asks for the
        // two slices to be merged, matching the tooltip.
        if (item.trimmed >= Duration(1)) {
            callBack(p_.onClearSeamTrims, item.seam);
        } else {
            callBack(p_.onMergeSeam, item.seam);
        }
        break;
    }
}

bool CutMarkerStrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int i = markerAt(help->pos());
        if (i >= 0) {
            // The rectangle is handed to the tooltip so that Qt hides it once the pointer leaves
            // this marker.
            const QRect r = markerRect(i).toAlignedRect();
            QToolTip::showText(mapToGlobal(QPoint(r.center().x(), r.top() - 4)),
                               cutMarkerTooltip(items_[static_cast<std::size_t>(i)].trimmed), this, r);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace vantlo
