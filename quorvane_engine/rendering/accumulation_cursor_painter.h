#pragma once

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quorvane_engine/models/click_spring.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/cursor_click_effect.h"
#include "quorvane_engine/models/cursor_post_process.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/cursor_state.h"
#include "quorvane_engine/models/cursor_style.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// Draws a frame's cursor as the sum of many sub-frame samples over the shutter: the cached
// glyph sprite is stamped once per sample at 1/N opacity, additively, so a resting cursor stays
// sharp and a moving one leaves a trail. Also draws the click ripple, the shadow and the press
// pulse, corrects each stamp for the zoom camera's movement during the shutter, and fades the
// cursor in and out when it hides while idle. Paints in canvas units before the zoom
// transform; the export and the preview paint the same painter. UI thread only.
class AccumulationCursorPainter {
public:
    using PositionAtFn = std::function<std::optional<QPointF>(std::int64_t)>;
    using FocalAtFn = std::function<QPointF(std::int64_t)>;
    using ZoomAtFn = std::function<double(std::int64_t)>;

    // Functions are shared so that a newer painter can tell whether it got the same one.
    struct Inputs {
        std::shared_ptr<const CursorRecording> recording;
        Duration t{0};
        QSizeF videoSize;     // source pixels, the space of cursor samples
        QRectF videoRect;     // where the video lies on the canvas
        QPointF position;     // the drawn cursor at t, source pixels
        CursorState cursorState = CursorState::arrow;
        std::shared_ptr<const PositionAtFn> positionAt;
        Duration pathSmoothingSigma{0};
        Duration cursorDelay{0};
        std::optional<Duration> cursorLoopEnd;
        SourceOrderedClipList clips;
        std::optional<ClipSlice> clipSlice;  // used only when clips is empty
        double exposureMs = 0.0;
        int sampleCount = 32;
        double cursorSize = 1.0;  // 32 canvas units per unit
        CursorStyle cursorStyle = CursorStyle::classic;
        double pixelRatio = 1.0;
        std::optional<QPointF> sceneFocal;
        double sceneZoom = 1.0;
        std::shared_ptr<const FocalAtFn> sceneFocalAt;
        std::shared_ptr<const ZoomAtFn> sceneZoomAt;
        double typeChangeBlurSigmaPx = 0.0;
        CursorPostProcess cursorPostProcess;
        CursorClickEffect cursorClickEffect = CursorClickEffect::none;
        ClickSpring clickSpring;
        double cursorShadow = 0.0;
        double reveal = 1.0;
    };

    // What a rasterised glyph or shadow sprite is cached under.
    struct SpriteKey {
        double glyphSize;
        double pixelRatio;
        CursorStyle style;
        CursorState state;
        double shadow;  // 0 for the plain glyph's cache
        int rasterSize;
        bool operator==(const SpriteKey&) const = default;
    };

    // Sprite caches hold this many images each.
    static constexpr std::size_t kSpriteCacheCapacity = 6;

    explicit AccumulationCursorPainter(Inputs inputs);

    const Inputs& inputs() const { return in_; }

    void paint(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const AccumulationCursorPainter& old) const;

    // The shadow's sprite is made once per look and kept (process-wide, for a few looks). Its
    // blur takes milliseconds, so the preview has it made on a worker before it paints.
    struct ShadowLook {
        SpriteKey key;
        double box = 0.0;  // canvas units the sprite spans
        bool operator==(const ShadowLook&) const = default;
    };
    // None without a shadow.
    std::optional<ShadowLook> shadowLook() const;
    // Makes the sprite unless it is kept; any thread. Shapes drawn from the stock cursor
    // images (which only the UI thread reads) are left to paint().
    static void prepareShadow(const ShadowLook& look);
    // Whether paint() finds the sprite made (true for the shapes paint() makes itself).
    static bool shadowPrepared(const ShadowLook& look);
    void prepare() const;
    bool prepared() const;
    // When set, paint() leaves out a shadow that is not made yet instead of making it on the
    // painting thread (the preview until its worker is done; the export never sets it).
    void setSkipsUnpreparedShadow(bool skip) { skipsUnpreparedShadow_ = skip; }

    // Keys of the process-wide caches, oldest first.
    static std::vector<SpriteKey> glyphSpriteKeys();
    static std::vector<SpriteKey> shadowSpriteKeys();
    static void clearSpriteCachesForTesting();

private:
    struct Stamp {
        std::int64_t queryMicros;
        CursorState state;
        QPointF screenPos;
        std::int64_t visualMicros;
        QPointF canvasPoint;  // after camera correction
    };
    struct Frame;

    std::optional<Frame> buildFrame() const;
    void drawFrame(QPainter& canvas, const Frame& frame) const;
    void drawStamps(QPainter& canvas, const Frame& frame) const;

    Inputs in_;
    std::uint64_t recordingVersion_;
    bool skipsUnpreparedShadow_ = false;
};

}  // namespace quorvane
