/*
 * Turns the key presses around one moment into a short list of caps with opacity and scale, all
 * computed in the constructor. Presses are read from a window reaching back past the display time,
 * filtered by the settings, merged into groups and then walked from the newest back. Layout and
 * painting only read that list, so an overlay shows a single frame and a new one is built for the
 * next.
 */
#include "quorvane_engine/rendering/keystroke_overlay.h"

#include <algorithm>

#include "quorvane_engine/models/cubic.h"
#include "quorvane_engine/models/keystroke_group.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

KeystrokeOverlay::KeystrokeOverlay(std::int64_t timeMicros, const KeystrokeRecording& recording,
                                   const KeystrokeOverlaySettings& settings, QSizeF canvasSize)
    : canvasSize_(canvasSize), position_(settings.position()) {
    const double D = settings.fadeSecs();
    const std::int64_t displayMicros = roundHalfAwayFromZero(D * 1'000'000.0);
    // With a display time of 2 s the read starts 8 s before the frame; groups that ended too long
    // ago are dropped further down.
    const std::vector<KeystrokeEvent> recent =
        recording.eventsInRange(timeMicros - displayMicros - lookBackMicros, timeMicros);

    std::vector<KeystrokeEvent> shown;
    for (const KeystrokeEvent& e : recent) {
        const KeystrokeKind kind = e.kind();
        const bool wanted = kind == KeystrokeKind::shortcut ||
                            (kind == KeystrokeKind::singleKey && settings.showSingleKeyShortcuts());
        // Filtering comes before grouping, so a press that is switched off never adds to a group's
        // count.
        if (wanted && settings.isKeyEnabled(e.timestampMicros())) shown.push_back(e);
    }
    if (shown.empty()) return;

    const std::vector<KeystrokeGroup> groups = coalesceKeystrokes(shown);
    const std::size_t limit = settings.singleBox() ? 1 : 3;
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        const double age = static_cast<double>(timeMicros - it->endMicros()) / 1'000'000.0;
        // Leaving the loop here relies on the groups being in time order: once one has expired,
        // the older ones have too.
        if (age * 1'000'000.0 > static_cast<double>(displayMicros)) break;
        const double opacity = opacityFor(age, D);
        // A group with age 0 has opacity 0 and is passed over without using up one of the limited
        // places.
        if (opacity <= 0.0) continue;
        items_.push_back(Item{KeystrokeKeycap(it->label(), it->count(), settings.labelScale()), opacity,
                              popScaleFor(age)});
        if (items_.size() >= limit) break;
    }
}

std::optional<KeystrokeOverlay> KeystrokeOverlay::forFrame(std::int64_t timeMicros,
                                                           const KeystrokeRecording& recording,
                                                           const KeystrokeOverlaySettings& settings,
                                                           QSizeF canvasSize) {
    if (!settings.enabled() || recording.events().empty()) return std::nullopt;
    return KeystrokeOverlay(timeMicros, recording, settings, canvasSize);
}

double KeystrokeOverlay::opacityFor(double a, double D) {
    if (a < 0.0) return 0.0;
    if (a < 0.08) return a / 0.08;
    // With D = 2 the cap is full from 0.08 s to 1.65 s, and at 1.825 s it is down to 0.5.
    if (a < D - 0.35) return 1.0;
    if (a < D) return std::clamp(1.0 - (a - (D - 0.35)) / 0.35, 0.0, 1.0);
    return 0.0;
}

double KeystrokeOverlay::popScaleFor(double a) {
    const double p = a / 0.24;
    if (p <= 0.0 || p >= 1.0) return 1.0;
    // The shrink ends at p = 0.32, about 77 ms after the press; both branches give 0.84 there, so
    // the motion has no jump.
    if (p < 0.32) return 1.0 - 0.16 * curves::easeOut.transform(p / 0.32);
    return 0.84 + 0.16 * curves::easeOutBack.transform((p - 0.32) / 0.68);
}

std::vector<QRectF> KeystrokeOverlay::itemRects() const {
    const double W = canvasSize_.width();
    const double H = canvasSize_.height();
    std::vector<QRectF> rects(items_.size());
    double bottom = H - 0.06 * H;
    // The oldest sits at the bottom of the stack; each cap has its spacing above it.
    for (std::size_t i = items_.size(); i-- > 0;) {
        const QSizeF size = items_[i].keycap.size();
        double left = (W - size.width()) / 2.0;
        if (position_ == KeystrokePosition::bottomLeft) left = 0.04 * W;
        if (position_ == KeystrokePosition::bottomRight) left = W - 0.04 * W - size.width();
        rects[i] = QRectF(QPointF(left, bottom - size.height()), size);
        // On a canvas 1080 high the first bottom edge is 1015.2; a cap 58 high moves the next one
        // up to 949.2.
        bottom -= size.height() + stackSpacing;
    }
    return rects;
}

void KeystrokeOverlay::paint(QPainter& painter) const {
    const std::vector<QRectF> rects = itemRects();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        painter.save();
        // Multiplies with the painter's opacity, so a fade already set by the caller still
        // applies.
        painter.setOpacity(painter.opacity() * item.opacity);
        const QPointF centre = rects[i].center();
        // Moving the centre to the origin and back makes the cap scale in place rather than drift
        // from the canvas corner.
        painter.translate(centre);
        painter.scale(item.scale, item.scale);
        painter.translate(-centre);
        item.keycap.paint(painter, rects[i].topLeft());
        painter.restore();
    }
}

bool KeystrokeOverlay::shouldRepaint(const KeystrokeOverlay& old) const {
    // Items compare by opacity and scale as well as by cap, so a running fade or pop counts as a
    // change.
    return canvasSize_ != old.canvasSize_ || position_ != old.position_ || items_ != old.items_;
}

}  // namespace quorvane
