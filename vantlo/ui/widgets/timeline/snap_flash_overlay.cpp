/*
 * Paints a blurred vertical bar at the x that a supplied mapping gives for a time. setParams
 * stores both and repaints just the strips that the bar leaves and enters; painting then asks barX
 * again and draws a cached image there. That image depends on the height, the highlight colour and
 * the device pixel ratio but not on x, so moving the bar doesn't rebuild it.
 */
#include "vantlo/ui/widgets/timeline/snap_flash_overlay.h"

#include <cmath>

#include <QPaintEvent>
#include <QPainter>

namespace vantlo {

namespace {
constexpr double kSigma = 6;
constexpr int kHalf = 22;  // three sigma past the bar's 2 px half-width

// A 4 px bar blurred by a Gaussian: the box's convolution, exact along one axis.
double blurredBox(double at, double from, double to) {
    // Scales a distance to erf's argument, so the result is the share of the Gaussian between from
    // and to. At the middle of the 4 px bar it is about 0.26.
    const double k = 1.0 / (kSigma * std::sqrt(2.0));
    return 0.5 * (std::erf((at - from) * k) - std::erf((at - to) * k));
}
}  // namespace

SnapFlashOverlay::SnapFlashOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timeline-snap-flash"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

std::optional<double> SnapFlashOverlay::barX() const {
    if (!time_ || !timeToX_) {
        return std::nullopt;
    }
    const double x = timeToX_(*time_);
    // NaN or infinity counts as no bar: stripAt casts the floored x to int, which is undefined for
    // such values.
    return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

QRect SnapFlashOverlay::stripAt(double x) const {
    // Leaves at least a pixel of room around the sprite for a fractional x: at 100.7 the strip
    // spans 77 to 124 and the sprite 78.7 to 122.7.
    return QRect(static_cast<int>(std::floor(x)) - kHalf - 1, 0, 2 * kHalf + 3, height());
}

void SnapFlashOverlay::setParams(std::optional<quorvane::Duration> time,
                                 std::function<double(quorvane::Duration)> timeToX) {
    // Read before the members change, or the strip to erase would be lost.
    const std::optional<double> before = barX();
    time_ = time;
    timeToX_ = std::move(timeToX);
    const std::optional<double> after = barX();
    if (before == after) {
        return;
    }
    if (before) update(stripAt(*before));
    if (after) update(stripAt(*after));
}

const QImage& SnapFlashOverlay::sprite(double dpr) {
    QColor color = palette().color(QPalette::Highlight);
    const int h = height();
    if (h == spriteHeight_ && color.rgba() == spriteColor_ && dpr == spriteDpr_ && !sprite_.isNull()) {
        return sprite_;
    }
    spriteHeight_ = h;
    spriteColor_ = color.rgba();
    spriteDpr_ = dpr;
    ++spriteBuilds_;
    const QSize px = QSize(2 * kHalf, std::max(h, 1)) * dpr;
    sprite_ = QImage(px, QImage::Format_ARGB32_Premultiplied);
    sprite_.setDevicePixelRatio(dpr);
    std::vector<double> across(static_cast<std::size_t>(px.width()));
    for (int x = 0; x < px.width(); ++x) {
        // The pixel's centre as a logical distance from the bar's middle: at ratio 2, column 0
        // lies at -21.75.
        const double at = (x + 0.5) / dpr - kHalf;
        across[static_cast<std::size_t>(x)] = blurredBox(at, -2, 2);
    }
    for (int y = 0; y < px.height(); ++y) {
        // The blur separates by axis, so one factor per row is enough; it falls to about half at
        // the top and bottom ends.
        const double along = blurredBox((y + 0.5) / dpr, 0, h);
        auto* line = reinterpret_cast<QRgb*>(sprite_.scanLine(y));
        for (int x = 0; x < px.width(); ++x) {
            const double a = 0.6 * across[static_cast<std::size_t>(x)] * along;
            const int alpha = std::clamp(static_cast<int>(std::lround(a * 255)), 0, 255);
            line[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), alpha));
        }
    }
    return sprite_;
}

void SnapFlashOverlay::render(QPainter& p, const QRect& area) {
    const std::optional<double> x = barX();
    if (!x || !stripAt(*x).intersects(area)) {
        return;
    }
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.drawImage(QPointF(*x - kHalf, 0), sprite(dpr));
}

void SnapFlashOverlay::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    render(p, event->rect());
}

}  // namespace vantlo
