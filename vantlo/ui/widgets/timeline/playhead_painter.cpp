/*
 * Draws the playhead and the hover marker as a see-through layer over the timeline. Both positions
 * are fractions of the content width, turned into widget x through the axis. Setters repaint only
 * the narrow strips the two figures cover, before and after a change, and a ticker drives the fade
 * when the layer is hidden or shown. The playhead comes from an image built once for each look,
 * height and pixel ratio, so moving it costs one image draw; the hover marker is drawn directly
 * because its height varies.
 */
#include "vantlo/ui/widgets/timeline/playhead_painter.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>

#include "vantlo/state/ui_clock.h"
#include "vantlo/ui/widgets/timeline/frame_ticker.h"

namespace vantlo {

namespace {
constexpr double kSpriteHalf = 22;  // knob, halo and glow fit in 44 px
constexpr double kKnobY = 6.5;
constexpr double kKnobR = 6.5;
const QColor kLightBlue = QColor::fromRgba(0xFF8FD3FF);
const QColor kViolet = QColor::fromRgba(0xFF8B7CF6);
const QColor kDeepViolet = QColor::fromRgba(0xFF5B3FD6);
}  // namespace

PlayheadPainter::PlayheadPainter(std::shared_ptr<UiClock> clock, QWidget* parent) : QWidget(parent) {
    ticker_ = std::make_unique<FrameTicker>(std::move(clock), [this] { return tick(); }, this);
    setObjectName(QStringLiteral("timeline-playhead"));
    // The layer covers the lanes, so mouse events have to pass through to what lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    const double now = ticker_->nowMs();
    opacity_ = Tween{1, 1, now, 0, easeOutCubic};
}

PlayheadPainter::~PlayheadPainter() = default;

// Lowers the hover ring near the playhead so that it does not sit on the knob. A smoothstep blends
// the height: from 24 px away it is 6.5, at 12 px u is 0.5 and it is 12.75, and right on the
// playhead it is 19.
double PlayheadPainter::hoverKnobY(double hx, double px) {
    const double d = std::min(std::abs(hx - px), 24.0);
    const double u = 1 - d / 24;
    return u * u * (3 - 2 * u) * 12.5 + 6.5;
}

double PlayheadPainter::layerOpacity() const { return opacity_.at(ticker_->nowMs()); }

QRect PlayheadPainter::playheadStrip() const {
    const double px = axis_.originX + progress_ * axis_.contentWidth;
    // Rounding down and taking 47 px for a 44 px sprite leaves at least a pixel spare on both
    // sides when px is fractional. A tighter strip could leave traces of the old playhead behind.
    return QRect(static_cast<int>(std::floor(px - kSpriteHalf)) - 1, 0, static_cast<int>(2 * kSpriteHalf) + 3, height());
}

QRect PlayheadPainter::hoverStrip() const {
    if (!hover_) {
        return {};
    }
    const double hx = axis_.originX + *hover_ * axis_.contentWidth;
    // The ring reaches 6.6 px from its centre with its pen, which the 19 px strip covers at
    // fractional positions too.
    return QRect(static_cast<int>(std::floor(hx - 8)) - 1, 0, 19, height());
}

void PlayheadPainter::setAxis(const TimeAxis& axis) {
    if (axis == axis_) {
        return;
    }
    axis_ = axis;
    update();
}

void PlayheadPainter::setProgress(double progress) {
    // A value that is not finite counts as 0, and the rest is held between 0 and 1.
    progress = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    if (progress == progress_) {
        return;
    }
    // The strips depend on progress_, so the old one must be taken before the assignment; it
    // erases the playhead there, and the second update draws it at its new place.
    const QRect before = playheadStrip();
    const QRect hoverBefore = hoverStrip();
    progress_ = progress;
    update(before);
    update(playheadStrip());
    // The hover ring slides with its distance to the playhead.
    if (hover_) {
        update(hoverBefore);
    }
}

void PlayheadPainter::setHoverProgress(std::optional<double> hover) {
    // NaN is unequal even to itself, so without this step it would pass the comparison below and
    // repaint on every call.
    if (hover && !std::isfinite(*hover)) {
        hover.reset();
    }
    if (hover == hover_) {
        return;
    }
    update(hoverStrip());
    hover_ = hover;
    update(hoverStrip());
}

void PlayheadPainter::setFlash(bool flash) {
    if (flash == flash_) {
        return;
    }
    flash_ = flash;
    // The position is unchanged, so one strip is enough; the next paint picks the other sprite.
    update(playheadStrip());
}

void PlayheadPainter::setHidden(bool hidden) {
    // The fade lasts 180 ms and works on the opacity alone; the widget itself stays shown.
    opacity_.retarget(hidden ? 0 : 1, ticker_->nowMs(), 180);
    ticker_->request();
}

void PlayheadPainter::advanceAnimations() { ticker_->tick(); }

bool PlayheadPainter::tick() {
    update(playheadStrip());
    update(hoverStrip());
    return opacity_.running(ticker_->nowMs());
}

// Returns the picture for the current flash state, building it when its slot is empty. A change of
// height or pixel ratio empties both slots, since the line spans the full height.
const QImage& PlayheadPainter::sprite(double dpr) {
    const int h = height();
    if (h != spriteHeight_ || dpr != spriteDpr_) {
        sprites_[0] = sprites_[1] = QImage();
        spriteHeight_ = h;
        spriteDpr_ = dpr;
    }
    QImage& sprite_ = sprites_[flash_ ? 1 : 0];
    if (!sprite_.isNull()) {
        return sprite_;
    }
    ++spriteBuilds_;
    const int w = static_cast<int>(2 * kSpriteHalf);
    // At least one row is asked for, because a widget of height 0 would otherwise give a null
    // image, which counts as not built.
    sprite_ = QImage(QSize(w, std::max(h, 1)) * dpr, QImage::Format_ARGB32_Premultiplied);
    sprite_.setDevicePixelRatio(dpr);
    sprite_.fill(Qt::transparent);
    QPainter p(&sprite_);
    p.setRenderHint(QPainter::Antialiasing);
    const double cx = kSpriteHalf;
    const QColor accent = QColor::fromRgba(flashColor);
    // One gradient serves the line and its glow: alphaScale thins all its stops alike, so the glow
    // fades towards the bottom together with the line.
    auto lineBrush = [&](double alphaScale) {
        QLinearGradient g(0, 12, 0, h);
        auto with = [&](QColor c, double a) {
            c.setAlphaF(static_cast<float>(a * alphaScale));
            return c;
        };
        if (flash_) {
            g.setColorAt(0, with(accent, 1));
            g.setColorAt(0.7, with(accent, 0.8));
            g.setColorAt(1, with(accent, 0));
        } else {
            g.setColorAt(0, with(kLightBlue, 1));
            g.setColorAt(0.35, with(kViolet, 0.95));
            g.setColorAt(0.75, with(kDeepViolet, 0.7));
            g.setColorAt(1, with(kDeepViolet, 0));
        }
        return QBrush(g);
    };
    // Soft glow around the line: the line grown and faded out in steps.
    p.setPen(Qt::NoPen);
    // The shapes are 9, 7 and 5 px wide and lie on top of each other, so the faint fills add up
    // towards the line.
    for (double grow : {3.0, 2.0, 1.0}) {
        p.setBrush(lineBrush(0.12));
        p.drawRoundedRect(QRectF(cx - 1 - grow - 0.5, 12 - grow, 2 + 2 * grow + 1, h - 12 + grow), 1 + grow, 1 + grow);
    }
    p.setBrush(lineBrush(1));
    p.drawRect(QRectF(cx - 1, 12, 2, h - 12));
    // Knob: halo, shadow, body, rim, highlight.
    const QPointF c(cx, kKnobY);
    QRadialGradient halo(c, kKnobR + 6);
    QColor haloColor = kLightBlue;
    haloColor.setAlphaF(0.35f);
    // The fade starts at half of the 12.5 px radius, 6.25 px, just under the rim of the 6.5 px
    // knob, so no gap shows between knob and halo.
    halo.setColorAt(0.5, haloColor);
    haloColor.setAlphaF(0);
    halo.setColorAt(1, haloColor);
    p.setBrush(halo);
    p.drawEllipse(c, kKnobR + 6, kKnobR + 6);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawEllipse(c + QPointF(0, 1.2), kKnobR + 0.6, kKnobR + 0.6);
    if (flash_) {
        p.setBrush(accent);
    } else {
        QLinearGradient body(cx, kKnobY - kKnobR, cx, kKnobY + kKnobR);
        body.setColorAt(0, kLightBlue);
        body.setColorAt(0.55, kViolet);
        body.setColorAt(1, kDeepViolet);
        p.setBrush(body);
    }
    p.drawEllipse(c, kKnobR, kKnobR);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 120), 0.8));
    p.drawEllipse(c, kKnobR - 0.4, kKnobR - 0.4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 110));
    p.drawEllipse(c + QPointF(-1.8, -2.2), 2.2, 1.4);
    return sprite_;
}

void PlayheadPainter::render(QPainter& p, const QRect& area) {
    const double opacity = layerOpacity();
    if (opacity <= 0 || axis_.contentWidth <= 0) {
        return;
    }
    p.save();
    p.setOpacity(opacity);
    p.setRenderHint(QPainter::Antialiasing);
    const double px = axis_.originX + progress_ * axis_.contentWidth;
    // The marker is drawn before the playhead, which therefore lies on top where the two meet.
    if (hover_ && hoverStrip().intersects(area)) {
        const double hx = axis_.originX + *hover_ * axis_.contentWidth;
        const double ky = hoverKnobY(hx, px);
        p.setPen(QPen(QColor(255, 255, 255, int(0.6 * 255)), 1));
        // The line begins at the ring's lower edge, which leaves the ring hollow.
        p.drawLine(QPointF(hx, ky + 6), QPointF(hx, height()));
        p.setPen(QPen(Qt::white, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(hx, ky), 6, 6);
    }
    if (playheadStrip().intersects(area)) {
        // The pixel ratio is that of the device painted on, so the sprite is also sharp when
        // render() draws into something other than this widget.
        const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        p.drawImage(QPointF(px - kSpriteHalf, 0), sprite(dpr));
    }
    p.restore();
}

void PlayheadPainter::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // The event's rectangle may be larger than its region; the clip keeps the drawing to what was
    // really exposed.
    p.setClipRegion(event->region());
    render(p, event->rect());
}

}  // namespace vantlo
