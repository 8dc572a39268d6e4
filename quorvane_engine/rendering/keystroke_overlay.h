#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QPainter>
#include <QSizeF>

#include "quorvane_engine/models/keystroke_overlay_settings.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "quorvane_engine/rendering/keystroke_overlay_keycap.h"

namespace quorvane {

// The key caps of the shortcuts pressed in the last seconds, stacked at the bottom of the
// canvas (newest on top), each fading in and out with a small pop when pressed. Built for
// each frame the preview paints and each frame the export composes, through forFrame.
class KeystrokeOverlay {
public:
    struct Item {
        KeystrokeKeycap keycap;
        double opacity;
        double scale;  // about the cap's centre

        bool operator==(const Item& other) const = default;
    };

    KeystrokeOverlay(std::int64_t timeMicros, const KeystrokeRecording& recording,
                     const KeystrokeOverlaySettings& settings, QSizeF canvasSize);

    // The layer of the frame at source time `timeMicros` on a canvas of `canvasSize`: none
    // when the settings turn the overlay off or there are no presses at all. The one rule
    // of the preview and the export.
    static std::optional<KeystrokeOverlay> forFrame(std::int64_t timeMicros, const KeystrokeRecording& recording,
                                                    const KeystrokeOverlaySettings& settings, QSizeF canvasSize);

    const std::vector<Item>& items() const { return items_; }
    bool isEmpty() const { return items_.empty(); }

    // Where each item's box sits (unscaled), in item order.
    std::vector<QRectF> itemRects() const;

    void paint(QPainter& painter) const;

    // True when this overlay draws anything differently from `old`.
    bool shouldRepaint(const KeystrokeOverlay& old) const;

    // Fade in over 80 ms, full until the last 350 ms of the display time, then fade out.
    static double opacityFor(double ageSecs, double displaySecs);
    // The press pop: a quick shrink to 0.84 and a spring back past 1 over 240 ms.
    static double popScaleFor(double ageSecs);

    static constexpr double stackSpacing = 8.0;
    // Events this much older than the display time are still read, so a run of presses
    // that started before the window keeps its count.
    static constexpr std::int64_t lookBackMicros = 6'000'000;

private:
    QSizeF canvasSize_;
    KeystrokePosition position_;
    std::vector<Item> items_;
};

}  // namespace quorvane
