#pragma once

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QSizeF>

#include <memory>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/effects/motion_blur_program.h"
#include "quorvane_engine/models/click_spring.h"
#include "quorvane_engine/models/cursor_click_effect.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/cursor_state.h"
#include "quorvane_engine/models/cursor_style.h"
#include "quorvane_engine/rendering/motion_blur_tuning.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

using MotionBlurProgramPtr = std::shared_ptr<const MotionBlurProgram>;

// The preview's alternative cursor painter: the cursor drawn once at the scene pass's position,
// blurred along one trail vector (through the trail program, or stamped fading copies of a
// cached sprite without it), with the click ripple, press pulse, shadow and idle reveal.
class CursorOverlayPainter {
public:
    struct Inputs {
        std::shared_ptr<const CursorRecording> recording;
        Duration t{0};
        QPointF position;
        QSizeF videoSize;
        QSizeF screenSize;
        double cursorSize = 1.0;
        CursorStyle cursorStyle{};
        CursorClickEffect cursorClickEffect = CursorClickEffect::none;
        QPointF filteredVelocity;
        double blurAmount = 0.0;
        CursorState cursorState = CursorState::arrow;
        double cursorShadow = 0.0;
        std::shared_ptr<const ClickSpring> clickSpring;
        MotionBlurTuning blurTuning;
        double pixelRatio = 1.0;
        double reveal = 1.0;
    };

    explicit CursorOverlayPainter(Inputs inputs) : in_(std::move(inputs)) {}

    void paint(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const CursorOverlayPainter& old) const;

    // The trail of the frame in canvas units (zero: no blur), for a canvas of sx, sy canvas
    // units per video unit.
    QPointF trailVectorForBlur(double sx, double sy) const;

    static inline const QString kAssetKey = QStringLiteral("packages/quorvane_engine/shaders/motion_blur.frag");
    static inline const QString kFallbackAssetKey = QStringLiteral("shaders/motion_blur.frag");
    // Loads the trail program once (the fallback key when the first fails); a failure of both
    // reaches the caller.
    static QCoro::Task<MotionBlurProgramPtr> ensureMotionBlurProgramLoaded();
    static MotionBlurProgramPtr motionBlurProgram();
    // Test hooks: forget or replace the loaded program.
    static void setMotionBlurProgramForTesting(MotionBlurProgramPtr program);

    // The process-wide sprite cache: at most this many images, least recently used evicted.
    static constexpr int kSpriteCacheSize = 8;
    static int spriteCacheSizeForTesting();
    static void clearSpriteCacheForTesting();

private:
    void paintVisibleCursor(QPainter& canvas, QSizeF size) const;
    Inputs in_;
};

}  // namespace quorvane
