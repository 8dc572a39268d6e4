/*
 * Lays out, animates and paints bars for recorded keystrokes, and reports a click on one. Events
 * become time spans, spans become pixel layouts at the current scale, and retarget() turns layouts
 * into motions that painting and hit testing read through barSpan(). Spans outlive a zoom, and
 * label fits and bar pictures are cached across paints. After retarget(), bars_, motion_ and
 * motionKeys_ match index by index; across layouts a bar is known by its group's start time, which
 * hover and press also store.
 */
#include "vantlo/ui/widgets/timeline/keystroke_timeline_lane.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "quorvane_engine/timeline/edited_time.h"
#include "vantlo/ui/glyphs.h"
#include "vantlo/ui/widgets/timeline/frame_ticker.h"

namespace vantlo {

namespace {

constexpr double kBarTop = 7;
constexpr double kBarHeight = 26;
// The least width of a bar in pixels. It wins over the space available, so crowded bars may
// overlap.
constexpr double kMinBar = 22;
constexpr double kMotionMs = 150;

template <typename F, typename... A>
void callBack(const F& f, A&&... args) {
    // Calling a copy keeps the function alive if the call itself replaces the member that f refers
    // to, as setParams() does with p_.
    const F copy = f;
    if (copy) {
        copy(std::forward<A>(args)...);
    }
}

QFont barLabelFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(13);
    f.setBold(true);
    return f;
}

// The kept source ranges, sorted and merged: a press is shown when one of them holds it.
std::vector<std::pair<Duration, Duration>> keptRanges(const quorvane::SourceOrderedClipList& clips) {
    std::vector<std::pair<Duration, Duration>> ranges;
    ranges.reserve(clips.size());
    for (const auto& s : clips) {
        ranges.emplace_back(s.trimStart(), s.trimEnd());
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<Duration, Duration>> merged;
    for (const auto& r : ranges) {
        // Ranges that overlap or touch are joined: 0-5, 3-8 and 8-9 become 0-9. The max keeps the
        // longer end when one range lies inside another, as 2-4 does in 0-10.
        if (!merged.empty() && r.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

bool visibleInEdit(const std::vector<std::pair<Duration, Duration>>& kept, bool noClips, Duration t) {
    if (noClips) {
        return true;
    }
    // Finds the first range starting after t, so only the one before it can hold t; this relies on
    // kept being sorted and merged. With 0-5 and 8-9, t = 6 lands on 8-9, and the range before it
    // ends at 5, so the press is hidden. Both ends of a range count as inside.
    auto it = std::upper_bound(kept.begin(), kept.end(), t, [](Duration v, const auto& r) { return v < r.first; });
    return it != kept.begin() && t <= std::prev(it)->second;
}

}  // namespace

// Filters the events, groups them and maps each group's start and end to edited time. The result
// depends on neither scale nor scroll, so the lane can keep it through a zoom.
std::vector<KeystrokeBarSpan> keystrokeBarSpans(const quorvane::KeystrokeRecording& keystrokes,
                                                const quorvane::KeystrokeOverlaySettings& overlay,
                                                const quorvane::SourceOrderedClipList& clips) {
    std::vector<quorvane::KeystrokeEvent> shown;
    const auto kept = keptRanges(clips);
    for (const auto& e : keystrokes.events()) {
        const auto kind = e.kind();
        const bool kindShown = kind == quorvane::KeystrokeKind::shortcut ||
                               (kind == quorvane::KeystrokeKind::singleKey && overlay.showSingleKeyShortcuts());
        if (kindShown && visibleInEdit(kept, clips.empty(), Duration(e.timestampMicros()))) {
            shown.push_back(e);
        }
    }
    // Grouping comes after the filter, so hidden presses neither join a group nor raise its count.
    const auto groups = quorvane::coalesceKeystrokes(shown);
    const auto fade = durationFromMicros(overlay.fadeSecs() * 1e6).value_or(Duration(0));
    const auto& disabled = overlay.disabledKeys();
    std::vector<KeystrokeBarSpan> spans;
    spans.reserve(groups.size());
    for (const auto& g : groups) {
        Duration start(g.startMicros());
        // The fade is added in source time, before the mapping, so the clips act on the lengthened
        // end as well. Without clips, source time is used as it is.
        Duration end = Duration(g.endMicros()) + fade;
        if (!clips.empty()) {
            start = quorvane::sourceToEdited(clips, start);
            end = quorvane::sourceToEdited(clips, end);
        }
        // A group counts as disabled only if its exact start time is in the list.
        const bool enabled = std::find(disabled.begin(), disabled.end(), g.startMicros()) == disabled.end();
        spans.push_back({g, start, end, enabled});
    }
    return spans;
}

// Works in two passes, because a bar's fitted width needs the left edge of the next bar. fullWidth
// ignores neighbours and is used under the pointer; fittedWidth is used otherwise. Positions leave
// out the axis origin, so scrolling does not change them.
std::vector<KeystrokeBarLayout> placeKeystrokeBars(const std::vector<KeystrokeBarSpan>& spans, double pps,
                                                   double contentWidth) {
    std::vector<KeystrokeBarLayout> bars;
    bars.reserve(spans.size());
    for (const auto& s : spans) {
        KeystrokeBarLayout b{s.group};
        b.left = clampRange(timeToX(s.start, pps), 0, contentWidth);
        // The minimum is applied after the clamp, so a bar that starts at the content's end still
        // gets 22 px and reaches past it.
        b.right = std::max(b.left + kMinBar, clampRange(timeToX(s.end, pps), 0, contentWidth));
        b.enabled = s.enabled;
        b.fullWidth = std::max(b.right - b.left, kMinBar);
        bars.push_back(std::move(b));
    }
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const double next = i + 1 < bars.size() ? bars[i + 1].left : contentWidth;
        auto& b = bars[i];
        // Ends the bar 2 px before the next one. For a bar from 100 to 180 with the next at 150
        // this gives 48; with the next at 110 only 8 would be left, so the minimum of 22 applies.
        b.fittedWidth = std::max(std::min(b.right, std::max(b.left, next - 2)) - b.left, kMinBar);
    }
    return bars;
}

std::vector<KeystrokeBarLayout> keystrokeBarLayouts(const quorvane::KeystrokeRecording& keystrokes,
                                                    const quorvane::KeystrokeOverlaySettings& overlay,
                                                    const quorvane::SourceOrderedClipList& clips, double pps,
                                                    double contentWidth) {
    return placeKeystrokeBars(keystrokeBarSpans(keystrokes, overlay, clips), pps, contentWidth);
}

KeystrokeTimelineLane::KeystrokeTimelineLane(std::shared_ptr<UiClock> clock, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("keystroke-lane"));
    setMouseTracking(true);
    // The ticker has both an owner and a QObject parent. That is sound because members are
    // destroyed before the QWidget base, and the ticker then removes itself from the parent's
    // children.
    ticker_ = std::make_unique<FrameTicker>(std::move(clock), [this] { return tick(); }, this);
}

// Defined here, where FrameTicker is a complete type, as deleting it through the unique_ptr
// requires.
KeystrokeTimelineLane::~KeystrokeTimelineLane() = default;

void KeystrokeTimelineLane::setParams(Params params) {
    const auto events = params.keystrokes.eventsSnapshot();
    // The comparisons must come before p_ is overwritten. Only pps and contentWidth count as
    // layout; a changed origin alone needs just a repaint.
    const bool same = events == events_ && params.overlay == p_.overlay && params.clips == p_.clips &&
                      params.axis.pps == p_.axis.pps && params.axis.contentWidth == p_.axis.contentWidth;
    const bool moved = !(params.axis == p_.axis);
    // Leaves the axis out, so a zoom lays out the bars again from the stored spans without
    // filtering and grouping the events anew.
    const bool sameSpans = spansValid_ && events == events_ && params.overlay == p_.overlay && params.clips == p_.clips;
    p_ = std::move(params);
    events_ = events;
    spansValid_ = spansValid_ && sameSpans;
    if (!same) {
        relayoutBars();
    } else if (moved) {
        cache_.invalidateAll(this);
    }
}

void KeystrokeTimelineLane::setAxis(const TimeAxis& axis) {
    if (axis == p_.axis) {
        return;
    }
    const bool scaled = axis.pps != p_.axis.pps || axis.contentWidth != p_.axis.contentWidth;
    p_.axis = axis;
    if (scaled) {
        relayoutBars();
    } else {
        cache_.invalidateAll(this);
    }
}

void KeystrokeTimelineLane::relayoutBars() {
    if (!spansValid_) {
        spans_ = keystrokeBarSpans(p_.keystrokes, p_.overlay, p_.clips);
        spansValid_ = true;
    }
    bars_ = placeKeystrokeBars(spans_, p_.axis.pps, p_.axis.contentWidth);
    // Done before retarget(), which picks widths by hovered_. It is set directly because
    // setHovered() would run retarget() a second time.
    if (hovered_ && std::none_of(bars_.begin(), bars_.end(),
                                 [&](const auto& b) { return b.group.startMicros() == *hovered_; })) {
        hovered_.reset();
    }
    retarget(true);
}

// Aims each bar's motion at its current layout. Bars known from before glide there from their old
// motion, while new ones, or all when animate is false, appear in place. Call it whenever bars_ or
// hovered_ has changed, since it also restores the index match between bars_ and motion_.
void KeystrokeTimelineLane::retarget(bool animate) {
    const double now = ticker_->nowMs();
    // The old motions by group; bars_ may already be the new layout, so the keys were kept.
    // A change of scale keeps the bars and their order: the old motion is at the same index.
    const bool sameBars = animate && motionKeys_.size() == bars_.size() && motion_.size() == bars_.size() &&
                          std::equal(bars_.begin(), bars_.end(), motionKeys_.begin(),
                                     [](const KeystrokeBarLayout& b, std::int64_t k) { return b.group.startMicros() == k; });
    std::unordered_map<std::int64_t, std::size_t> before;
    if (animate && !sameBars) {
        before.reserve(motionKeys_.size());
        for (std::size_t i = 0; i < motionKeys_.size(); ++i) {
            before.emplace(motionKeys_[i], i);
        }
    }
    std::vector<Motion> next;
    next.reserve(bars_.size());
    // The old keys can go now, as the index map or sameBars already holds what is needed from
    // them; motion_ must stay until the loop has read it.
    motionKeys_.clear();
    motionKeys_.reserve(bars_.size());
    bool running = false;
    for (const auto& b : bars_) {
        const std::int64_t key = b.group.startMicros();
        const double width = hovered_ == key ? b.fullWidth : b.fittedWidth;
        Motion m;
        // The size of motion_ is past the last index and so stands for no earlier motion.
        std::size_t old = motion_.size();
        if (sameBars) {
            // next grows by one per bar, so its size is the index of the bar in hand.
            old = next.size();
        } else if (auto it = before.find(key); it != before.end()) {
            old = it->second;
        }
        if (old < motion_.size()) {
            m = motion_[old];
            m.left.retarget(b.left, now, kMotionMs);
            m.width.retarget(width, now, kMotionMs);
        } else {
            // Equal ends and a duration of 0 make a motion that is already at rest.
            m.left = Tween{b.left, b.left, now, 0, easeOutCubic};
            m.width = Tween{width, width, now, 0, easeOutCubic};
        }
        m.left.curve = m.width.curve = easeOutCubic;
        running = running || m.left.running(now) || m.width.running(now);
        next.push_back(m);
        motionKeys_.push_back(key);
    }
    motion_ = std::move(next);
    // The latest end over all motions. render() compares the clock with it to choose between the
    // animated and the settled path.
    motionEndMs_ = 0;
    for (const Motion& m : motion_) {
        motionEndMs_ = std::max({motionEndMs_, m.left.startMs + m.left.durationMs, m.width.startMs + m.width.durationMs});
    }
    placedValid_ = false;
    if (running) {
        ticker_->request();
    }
    cache_.invalidateAll(this);
}

bool KeystrokeTimelineLane::tick() {
    const double now = ticker_->nowMs();
    // Repaints before asking whether anything still runs, so the frame on which the motions end is
    // drawn at their final place.
    cache_.invalidateAll(this);
    return std::any_of(motion_.begin(), motion_.end(),
                       [now](const Motion& m) { return m.left.running(now) || m.width.running(now); });
}

// Measures a label once, so textFor() can choose a text for any bar width without font metrics.
// The shortened form exists only for a label with both modifiers and a key.
KeystrokeLabelFit measureKeystrokeLabel(const QString& label, const QFont& base) {
    const QFontMetricsF fm(barLabelFont(base));
    const ShortcutWords words = keystrokeLabelWords(label);
    KeystrokeLabelFit fit;
    fit.full = shortcutText(words);
    fit.fullWidth = fm.horizontalAdvance(fit.full);
    fit.key = words.key;
    if (!words.key.isEmpty() && !words.modifiers.isEmpty()) {
        fit.marked = QStringLiteral("\u2026+") + words.key;
        fit.markedWidth = fm.horizontalAdvance(fit.marked);
    }
    return fit;
}

KeystrokeBarText KeystrokeLabelFit::textFor(double width) const {
    // The 12 px are the 6 px insets that paintBar() leaves on each side. At width 60 there is room
    // for 48: a full text of 70 is passed over and a marked one of 30 is taken. A label with no
    // marked form keeps its full text even if too wide, and paintBar() clips it.
    if (fullWidth <= width - 12 || marked.isEmpty()) {
        return {full, false};
    }
    // The key with a mark for the modifiers left out, else the key alone.
    if (markedWidth <= width - 12) {
        return {marked, false};
    }
    return {key, true};
}

KeystrokeBarText keystrokeBarText(const QString& label, double width, const QFont& base) {
    return measureKeystrokeLabel(label, base).textFor(width);
}

QString barToolTip(const KeystrokeBarLayout& bar) {
    QString text = keystrokeLabelText(QString::fromStdString(bar.group.label()));
    if (bar.group.count() > 1) {
        text += QStringLiteral(" \u00d7") + QString::number(bar.group.count());
    }
    if (!bar.enabled) {
        text += QStringLiteral(" (hidden in the video)");
    }
    return text;
}

void KeystrokeTimelineLane::advanceAnimations() { ticker_->tick(); }

// Gives left and width as they are at this moment, animated if the bar has a motion. The index is
// not checked here, so callers must pass a valid one.
std::pair<double, double> KeystrokeTimelineLane::barSpan(int i) const {
    const auto& b = bars_[static_cast<std::size_t>(i)];
    if (static_cast<std::size_t>(i) < motion_.size()) {
        const Motion& m = motion_[static_cast<std::size_t>(i)];
        const double now = ticker_->nowMs();
        return {m.left.at(now), m.width.at(now)};
    }
    return {b.left, hovered_ == b.group.startMicros() ? b.fullWidth : b.fittedWidth};
}

QRectF KeystrokeTimelineLane::barRect(int i) const {
    // An index out of range gives an empty rectangle, which contains no point.
    if (i < 0 || i >= static_cast<int>(bars_.size())) {
        return {};
    }
    const auto [left, width] = barSpan(i);
    return QRectF(p_.axis.originX + left, kBarTop, width, kBarHeight);
}

// Puts the hovered bar last so that its widened box and shadow cover its neighbours.
std::vector<int> KeystrokeTimelineLane::paintOrder() const {
    std::vector<int> order;
    int top = -1;
    for (int i = 0; i < static_cast<int>(bars_.size()); ++i) {
        if (hovered_ == bars_[static_cast<std::size_t>(i)].group.startMicros()) {
            top = i;
        } else {
            order.push_back(i);
        }
    }
    if (top >= 0) {
        order.push_back(top);
    }
    return order;
}

int KeystrokeTimelineLane::barAt(QPointF pos) const {
    const auto order = paintOrder();
    // Walks the paint order backwards, so where bars overlap, the one drawn on top is the one hit.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (barRect(*it).contains(pos)) {
            return *it;
        }
    }
    return -1;
}

void KeystrokeTimelineLane::setHovered(std::optional<std::int64_t> key) {
    // Mouse moves call this constantly; without the early return, each move within one bar would
    // retarget and repaint the lane.
    if (key == hovered_) {
        return;
    }
    hovered_ = key;
    retarget(true);
}

void KeystrokeTimelineLane::paintEvent(QPaintEvent* event) {
    cache_.paint(this, event, [this](QPainter& p, const QRect& area) { render(p, area); });
}

namespace {

constexpr int kSpriteMargin = 8;

// One bar in a box of width w at (0, 0), 26 px high.
void paintBar(QPainter& p, double w, const KeystrokeBarText& text, int count, bool enabled, bool hovered) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, w, kBarHeight);
    // Half the 1.5 px pen on each side keeps the border inside r.
    const QRectF box = r.adjusted(0.75, 0.75, -0.75, -0.75);
    if (hovered) {
        // Shadow 0x80000000, 2 px down, blurred 8: a few widening layers.
        p.setPen(Qt::NoPen);
        // The layers overlap, so the shadow is darkest near the box. The widest reaches 4 px out
        // and 2 px further down, which stays within kSpriteMargin.
        for (int k = 4; k >= 1; --k) {
            p.setBrush(QColor(0, 0, 0, 0x80 / 6));
            p.drawRoundedRect(box.translated(0, 2).adjusted(-k, -k, k, k), 8 + k, 8 + k);
        }
    }
    QLinearGradient bg(box.left(), 0, box.right(), 0);
    bg.setColorAt(0, QColor::fromRgba(enabled ? 0xF02A2A48 : 0xE61A1A24));
    bg.setColorAt(1, QColor::fromRgba(enabled ? 0x332A2A48 : 0x221A1A24));
    const QColor border =
        !enabled ? QColor::fromRgba(0x33FFFFFF) : QColor::fromRgba(hovered ? 0xFF7FB0FF : 0xFF4F8FF5);
    p.setPen(QPen(border, 1.5));
    p.setBrush(bg);
    p.drawRoundedRect(box, 8, 8);

    const QFont labelFont = barLabelFont(p.font());
    QFont countFont = p.font();
    countFont.setPixelSize(9);
    countFont.setWeight(QFont::DemiBold);
    const QFontMetricsF fl(labelFont);
    QColor ink = Qt::white;
    if (!enabled) {
        ink.setAlphaF(0.6);
    }
    QColor countInk = ink;
    countInk.setAlphaF(ink.alphaF() * 0.6);
    // Centres the text by its metrics: with an ascent of 12 and a descent of 4, the baseline lies
    // 4 px below the middle of the bar.
    const double baseline = r.center().y() + (fl.ascent() - fl.descent()) / 2;
    p.setFont(labelFont);
    p.setPen(ink);
    if (text.keyOnly) {
        // Too narrow for the whole shortcut: the key itself, centred, never a lone modifier.
        p.setClipRect(r.adjusted(2, 0, -2, 0));
        // The lower limit of 2 keeps the start of a key wider than the bar in view, cutting its
        // end instead. This path returns before the count is drawn.
        p.drawText(QPointF(std::max(2.0, (w - fl.horizontalAdvance(text.shown)) / 2), baseline), text.shown);
        return;
    }
    // The count is not part of the width that textFor() checks, so in a tight bar this clip may
    // cut it off.
    p.setClipRect(r.adjusted(6, 0, -6, 0));
    p.drawText(QPointF(6, baseline), text.shown);
    if (count > 1) {
        p.setFont(countFont);
        p.setPen(countInk);
        p.drawText(QPointF(6 + fl.horizontalAdvance(text.shown), baseline), QStringLiteral("  ×") + QString::number(count));
    }
}

}  // namespace

// Finds or builds the bar's picture, hands out a pointer to it if sprite is set, and draws it if p
// is active. With an inactive painter it only prepares the picture.
void KeystrokeTimelineLane::drawBar(QPainter& p, const QRectF& r, const KeystrokeBarLayout& b, double dpr,
                                    const QImage** sprite) {
    const bool hovered = hovered_ == b.group.startMicros();
    // Bars of one look and width are one picture: a crowded lane draws a few.
    const double w = std::round(r.width() * 4) / 4;
    auto fit = fits_.find(b.group.label());
    if (fit == fits_.end()) {
        fit = fits_.emplace(b.group.label(), measureKeystrokeLabel(QString::fromStdString(b.group.label()), font())).first;
    }
    const KeystrokeBarText text = fit->second.textFor(w);
    // The width enters the key in quarter pixels: 48.13 is rounded to 48.25 and stored as 193. The
    // pixel ratio and font are not in the key, so render() empties the cache when either changes.
    const SpriteKey key{text.shown, text.keyOnly, b.group.count(), static_cast<int>(w * 4), b.enabled, hovered};
    auto it = sprites_.find(key);
    // Only the hovered bar's shadow reaches past its box: the others need no margin, and
    // in a crowded lane the margins' transparent pixels were most of the blending.
    const int margin = hovered ? kSpriteMargin : 0;
    if (it == sprites_.end()) {
        // Rounded up so a fractional width is not cut. A hovered bar 48.25 wide gets 65 by 42
        // logical pixels, which is 130 by 84 real ones at a ratio of 2.
        const QSize size(static_cast<int>(std::ceil(w)) + 2 * margin, static_cast<int>(kBarHeight) + 2 * margin);
        QImage img(size * dpr, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        QPainter sp(&img);
        sp.translate(margin, margin);
        sp.setFont(font());
        paintBar(sp, w, text, b.group.count(), b.enabled, hovered);
        sp.end();
        it = sprites_.emplace(key, std::move(img)).first;
    }
    if (sprite) {
        *sprite = &it->second;
    }
    if (p.isActive()) {
        // On whole device pixels: a fractional spot takes the painter's slow resampling path.
        const QPointF at(std::round((r.left() - margin) * dpr) / dpr, std::round((r.top() - margin) * dpr) / dpr);
        p.drawImage(at, it->second);
    }
}

// Records the settled place of each bar in paint order. Call it only once the motions have ended,
// because barSpan() is read a single time and the result is reused for later paints.
void KeystrokeTimelineLane::placeBars(double dpr) {
    placed_.clear();
    placed_.reserve(bars_.size());
    for (int i : paintOrder()) {
        const auto [left, width] = barSpan(i);
        const int margin = hovered_ == bars_[static_cast<std::size_t>(i)].group.startMicros() ? kSpriteMargin : 0;
        placed_.push_back({i, left, width, margin, nullptr});
    }
    placedDpr_ = dpr;
    placedValid_ = true;
}

// Has two paths: once the motions have ended it reuses placed_ with its picture pointers, and
// while they run it works out each bar afresh.
void KeystrokeTimelineLane::render(QPainter& p, const QRect& area) {
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Placed bars point into sprites_, so clearing it must also invalidate them. The size is
    // checked only here, before the loops, so no picture is dropped while this paint uses it.
    if (spriteDpr_ != dpr || sprites_.size() > 1024) {
        sprites_.clear();
        spriteDpr_ = dpr;
        placedValid_ = false;
    }
    if (fitsFont_ != font() || fits_.size() > 4096) {
        fits_.clear();
        fitsFont_ = font();
        sprites_.clear();
        placedValid_ = false;
    }
    // Widened by the margin so the shadow of a bar just outside the area is still drawn.
    const double lo = area.left() - kSpriteMargin;
    const double hi = area.right() + kSpriteMargin;
    if (ticker_->nowMs() >= motionEndMs_) {
        if (!placedValid_ || placedDpr_ != dpr) {
            placeBars(dpr);
        }
        const double origin = p_.axis.originX;
        const double top = std::round((kBarTop - kSpriteMargin) * dpr) / dpr;
        const double restTop = std::round(kBarTop * dpr) / dpr;
        // Never opened on a device, so drawBar() sees it inactive and builds the picture without
        // drawing.
        QPainter none;
        for (PlacedBar& b : placed_) {
            const QRectF r(origin + b.left, kBarTop, b.width, kBarHeight);
            if (r.right() < lo || r.left() > hi) {
                continue;
            }
            if (!b.sprite) {
                // Its picture once it is first seen: a long lane at a large scale has many.
                drawBar(none, r, bars_[static_cast<std::size_t>(b.index)], dpr, &b.sprite);
            }
            // Snaps to whole device pixels: at a ratio of 2, an x of 10.3 becomes 10.5. The two
            // possible y values are the same for all bars and are worked out before the loop.
            const QPointF at(std::round((r.left() - b.margin) * dpr) / dpr, b.margin ? top : restTop);
            p.drawImage(at, *b.sprite);
        }
        return;
    }
    for (int i : paintOrder()) {
        const QRectF r = barRect(i);
        if (r.right() < lo || r.left() > hi) {
            continue;
        }
        drawBar(p, r, bars_[static_cast<std::size_t>(i)], dpr, nullptr);
    }
}

void KeystrokeTimelineLane::mousePressEvent(QMouseEvent* event) {
    const int i = event->button() == Qt::LeftButton ? barAt(event->position()) : -1;
    if (i < 0) {
        pressed_.reset();
        // Ignoring a press that hits no bar lets the parent have it.
        event->ignore();
        return;
    }
    // Stored as the group's start time rather than an index, which a new layout before the release
    // could shift.
    pressed_ = bars_[static_cast<std::size_t>(i)].group.startMicros();
    event->accept();
}

void KeystrokeTimelineLane::mouseMoveEvent(QMouseEvent* event) {
    const int i = barAt(event->position());
    setHovered(i >= 0 ? std::optional(bars_[static_cast<std::size_t>(i)].group.startMicros()) : std::nullopt);
    if (i >= 0) {
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
    // Without a pressed bar the move goes on to the parent; during a press the lane keeps it.
    if (!pressed_) {
        event->ignore();
    }
}

void KeystrokeTimelineLane::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) {
        event->ignore();
        return;
    }
    const auto key = *pressed_;
    pressed_.reset();
    const int i = barAt(event->position());
    // A click counts only if the release lands on the group that was pressed, so dragging off a
    // bar cancels it.
    if (i >= 0 && bars_[static_cast<std::size_t>(i)].group.startMicros() == key) {
        // Copied because the callback may lead to a new layout, which replaces bars_ and would
        // leave a reference dangling.
        const quorvane::KeystrokeGroup group = bars_[static_cast<std::size_t>(i)].group;
        callBack(p_.onToggleGroup, group);
    }
}

bool KeystrokeTimelineLane::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int i = barAt(help->pos());
        if (i < 0) {
            // Moving to an empty spot takes down the tip of the bar left behind.
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        // Given the bar's rectangle, Qt hides the tip once the pointer leaves that bar.
        QToolTip::showText(help->globalPos(), barToolTip(bars_[static_cast<std::size_t>(i)]), this,
                           barRect(i).toAlignedRect());
        return true;
    }
    return QWidget::event(event);
}

void KeystrokeTimelineLane::leaveEvent(QEvent* event) {
    // Lets the widened bar shrink back to its fitted width.
    setHovered(std::nullopt);
    QWidget::leaveEvent(event);
}

}  // namespace vantlo
