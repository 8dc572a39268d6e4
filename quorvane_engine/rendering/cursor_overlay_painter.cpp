/*
 * Draws one frame's cursor from a fixed set of inputs. paint() either draws straight onto the
 * canvas or, while the cursor is partly revealed, through an offscreen layer; both routes end in
 * paintVisibleCursor(). That method gets a motion vector from trailVectorForBlur(), then draws a
 * plain glyph, one quad from the trail program, or weighted copies of a cached sprite. The program
 * and the sprites live in statics shared by the painters and guarded by assertRenderThread().
 * Until a program is held, blurred frames use the stamped copies.
 */
#include "quorvane_engine/rendering/cursor_overlay_painter.h"

#include <algorithm>
#include <cmath>

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/effects/motion_blur_assets.h"
#include "quorvane_engine/rendering/click_effect_painter.h"
#include "quorvane_engine/rendering/cursor_glyph_painter.h"
#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/lru_image_cache.h"
#include "quorvane_engine/rendering/motion_blur_tuning.h"
#include "quorvane_engine/rendering/render_thread.h"

namespace quorvane {

namespace {

// Returns the slot itself, so callers can read or replace the program; it is null until one is
// stored.
MotionBlurProgramPtr& heldProgram() {
    assertRenderThread();
    static MotionBlurProgramPtr program;
    return program;
}

// The doubles are compared exactly, so even a tiny change in glyph size or pixel ratio makes a new
// sprite.
struct SpriteKey {
    double glyphSize;
    double pixelRatio;
    CursorStyle style;
    CursorState state;
    int rasterSize;
    bool operator==(const SpriteKey&) const = default;
};

// Plain glyph sprites by look and raster size, least recently used first.
class OverlaySpriteCache {
public:
    // n is in device pixels, while centre and glyph are in logical units, scaled by pixelRatio.
    // The result refers to the cache's own image, so don't keep it across a later get() or
    // clear().
    const QImage& get(int n, QPointF centre, CursorState state, CursorStyle style, double pixelRatio, double glyph) {
        const SpriteKey key{glyph, pixelRatio, style, state, n};
        if (const QImage* hit = sprites_.find(key)) return *hit;
        QImage image(n, n, QImage::Format_ARGB32_Premultiplied);
        image.fill(0);
        {
            // The inner block ends the painter before the image is moved into the cache.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(pixelRatio, pixelRatio);
            paintCursorGlyph(p, centre, style, glyph, state);
        }
        return sprites_.insert(key, std::move(image));
    }
    int size() const { return int(sprites_.size()); }
    void clear() { sprites_.clear(); }

private:
    LruImageCache<SpriteKey> sprites_{CursorOverlayPainter::kSpriteCacheSize};
};

OverlaySpriteCache& spriteCache() {
    assertRenderThread();
    static OverlaySpriteCache cache;
    return cache;
}

double len(QPointF p) { return std::hypot(p.x(), p.y()); }

}  // namespace

QCoro::Task<MotionBlurProgramPtr> CursorOverlayPainter::ensureMotionBlurProgramLoaded() {
    // Returned as copies: co_return moves from what it is given.
    if (MotionBlurProgramPtr held = heldProgram()) co_return held;
    // The key only decides whether loading succeeds; the program built is the same for either.
    for (const QString& key : {kAssetKey, kFallbackAssetKey})
        if (isBuiltInFragmentProgram(key, QStringLiteral("motion_blur.frag"))) {
            MotionBlurProgramPtr loaded = std::make_shared<const MotionBlurProgram>();
            heldProgram() = loaded;
            co_return loaded;
        }
    // Thrown inside a coroutine, this surfaces when the task is awaited. The slot stays empty, so
    // a later call tries again.
    throw FragmentProgramLoadException(kFallbackAssetKey);
}

MotionBlurProgramPtr CursorOverlayPainter::motionBlurProgram() { return heldProgram(); }
void CursorOverlayPainter::setMotionBlurProgramForTesting(MotionBlurProgramPtr program) { heldProgram() = std::move(program); }
int CursorOverlayPainter::spriteCacheSizeForTesting() { return spriteCache().size(); }
void CursorOverlayPainter::clearSpriteCacheForTesting() { spriteCache().clear(); }

// Takes the displacement over the exposure window ending at t, pointing from the older position to
// the newer, then shortens it by recent speed, a soft speed gate and a maximum length.
QPointF CursorOverlayPainter::trailVectorForBlur(double sx, double sy) const {
    const QPointF zero(0, 0);
    const MotionBlurTuning& tune = in_.blurTuning;
    if (!(in_.blurAmount > 0) || !in_.recording) return zero;
    const double exposureS = tune.maxExposureMs() / 1000.0;
    if (!(exposureS > 0)) return zero;
    const std::int64_t t = in_.t.count();
    const std::int64_t e = roundHalfAwayFromZero(exposureS * 1'000'000);
    if (t - e < 0) return zero;
    const auto& samples = in_.recording->positions();
    if (samples.size() < 2) return zero;

    const std::int64_t gap = roundHalfAwayFromZero(tune.maxSampleGapMs() * 1000);
    const std::int64_t idle = roundHalfAwayFromZero(tune.postIdleThresholdMs() * 1000);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const CursorPosition& p = samples[i - 1];
        const CursorPosition& n = samples[i];
        // Keeps just the sample pairs that overlap the window. With t = 1,000,000 and e = 20,000,
        // the later sample must come after 980,000 and the earlier one before 1,000,000.
        if (!(n.timestampMicros() > t - e && p.timestampMicros() < t)) continue;
        if (n.timestampMicros() - p.timestampMicros() > gap) return zero;
        const double jump = std::hypot(n.x() - p.x(), n.y() - p.y());
        // A big jump straight after a pause gives no trail. The jump is measured in recorded
        // units, before sx and sy are applied, and i >= 2 is needed to read the sample before the
        // pair.
        if (jump > tune.largePairDispPx() && i >= 2 && p.timestampMicros() - samples[i - 2].timestampMicros() >= idle)
            return zero;
    }
    // Both ends come from the recorded track, not from in_.position, so any smoothing of the drawn
    // position doesn't change the trail.
    const auto a = cursorAt(*in_.recording, Duration(t));
    const auto b = cursorAt(*in_.recording, Duration(t - e));
    if (!a || !b) return zero;
    const auto scaled = [&](const CursorPosition& from, const CursorPosition& to) {
        return QPointF((from.x() - to.x()) * sx, (from.y() - to.y()) * sy);
    };
    const QPointF d = scaled(*a, *b);
    const double u = len(d);
    if (u < 1) return zero;

    // Caps the length at what the recent speed would cover in one exposure, so a slowing cursor
    // gets a shorter trail. With u = 30, a 0.02 s exposure and 1000 units per second, w becomes
    // 20.
    double w = u;
    const std::int64_t v = roundHalfAwayFromZero(tune.velocityLookbackMs() * 1000);
    if (t - v >= 0)
        if (const auto vp = cursorAt(*in_.recording, Duration(t - v)); vp && v > 0)
            w = std::min(u, len(scaled(*a, *vp)) / (double(v) / 1e6) * exposureS);

    double gate = 1.0;
    const std::int64_t q = roundHalfAwayFromZero(tune.gateLookbackMs() * 1000);
    if (q >= 1 && t - q >= 0)
        if (const auto g = cursorAt(*in_.recording, Duration(t - q))) {
            const double z = len(scaled(*a, *g)) / (double(q) / 1e6);
            const double lo = tune.vTriggerLowPxPerSec(), hi = tune.vTriggerHighPxPerSec();
            const double span = std::abs(hi - lo);
            // Below a span of 1 the ramp becomes a hard step at hi, which avoids dividing by
            // almost nothing. Otherwise, with lo = 200, hi = 600 and z = 300, f is 0.25 and the
            // smoothstep gate about 0.16.
            const double f = span >= 1 ? std::clamp((z - lo) / span, 0.0, 1.0) : (z >= hi ? 1.0 : 0.0);
            gate = f * f * (3 - 2 * f);
        }
    if (!(gate > 0)) return zero;
    w *= gate;
    if (w < 1) return zero;
    // Keeps the direction of d and changes its length: d = (30, 40) has u = 50, so w = 20 gives
    // (12, 16) if the maximum allows it. The early return for u < 1 keeps the division well
    // defined.
    return d * (std::min(w, tune.maxTrailPx()) / u);
}

void CursorOverlayPainter::paint(QPainter& canvas, QSizeF size) const {
    const double r = std::clamp(in_.reveal, 0.0, 1.0);
    if (!(r > 0)) return;
    // Almost full reveal skips the layer, its blur and the extra image copy.
    if (r >= 0.999) {
        paintVisibleCursor(canvas, size);
        return;
    }
    // At r = 0.5 the cursor is drawn at 1.14 times its size, and the blur below has a sigma of 6
    // logical units.
    const double s = cursorIdleScaleForReveal(r);
    QPointF anchor(0, 0);
    if (in_.videoSize.width() > 0 && in_.videoSize.height() > 0) {
        const QPointF v = screenToVideoSpace(in_.position, in_.screenSize, in_.videoSize);
        anchor = QPointF(v.x() * size.width() / in_.videoSize.width(), v.y() * size.height() / in_.videoSize.height());
    }
    // The layer: the cursor drawn scaled about its anchor, then blurred and faded as a whole.
    const double ratio = in_.pixelRatio > 0 ? in_.pixelRatio : 1.0;
    // The layer is sized in device pixels, rounded up so that a fractional edge is still covered.
    QImage layer(QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    layer.fill(0);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(ratio, ratio);
        // Moving the anchor to the origin, scaling and moving back keeps the cursor's position
        // fixed while the drawing grows around it.
        p.translate(anchor);
        p.scale(s, s);
        p.translate(-anchor);
        paintVisibleCursor(p, size);
    }
    // The blur works on the layer's device pixels, hence the factor ratio.
    const double sigma = 12.0 * (1.0 - r) * ratio;
    canvas.save();
    // Fading the finished layer, not each part, keeps overlapping ripple, shadow and glyph from
    // showing through one another. The canvas's existing opacity is multiplied, not replaced.
    canvas.setOpacity(canvas.opacity() * r);
    canvas.drawImage(QRectF(QPointF(0, 0), size), gaussianBlur(layer, sigma));
    canvas.restore();
}

void CursorOverlayPainter::paintVisibleCursor(QPainter& canvas, QSizeF size) const {
    if (!in_.recording || !(in_.videoSize.width() > 0) || !(in_.videoSize.height() > 0)) return;
    const double sx = size.width() / in_.videoSize.width(), sy = size.height() / in_.videoSize.height();
    const auto toCanvas = [&](QPointF p) {
        const QPointF v = screenToVideoSpace(p, in_.screenSize, in_.videoSize);
        return QPointF(v.x() * sx, v.y() * sy);
    };
    const QPointF c = toCanvas(in_.position);
    // Averages the two axis scales so the glyph isn't stretched: cursorSize 1 with sx = sy = 0.5
    // gives 16 canvas units.
    const double g = in_.cursorSize * 32.0 * (sx + sy) / 2.0;
    const std::int64_t t = in_.t.count();
    const auto press = mostRecentClickEvent(*in_.recording, t);
    std::optional<std::int64_t> age;
    QPointF rippleCentre;
    if (press) {
        // Age stays empty rather than negative if the press lies after t.
        if (t - press->timestampMicros >= 0) age = t - press->timestampMicros;
        rippleCentre = toCanvas(press->position);
    }
    const auto releaseAge = microsSinceRelease(*in_.recording, t);
    const ClickSpring spring = in_.clickSpring ? *in_.clickSpring : ClickSpring(350.0, 1.0, 1.0);
    const double k = pressPulseMultiplier(age, releaseAge, spring);
    const QPointF trail = trailVectorForBlur(sx, sy);

    // The unblurred route hands the press age and spring to the glyph painter, which is why k
    // isn't used here.
    const auto plain = [&] {
        if (press) paintCursorRipple(canvas, in_.cursorClickEffect, age, rippleCentre, g);
        paintCursorGlyphWithPulse(canvas, age, c, in_.cursorState, in_.cursorStyle, g,
                                  {.shadowIntensity = in_.cursorShadow, .releaseAge = releaseAge, .clickSpring = spring});
    };
    if (!(in_.blurAmount > 0) || len(trail) < 1) return plain();
    const MotionBlurSamples samples = computeMotionBlurSamples(trail);
    if (samples.count <= 1) return plain();
    // Must come after the plain() returns, since plain() draws its own ripple, and before the
    // shadow and glyph, which lie on top of it.
    if (press) paintCursorRipple(canvas, in_.cursorClickEffect, age, rippleCentre, g);

    const double ratio = in_.pixelRatio > 0 ? in_.pixelRatio : 1.0;
    const double trailLength = len(samples.step) * (samples.count - 1);
    // Leaves room for the trail on both sides of the centred glyph, whatever its direction. With g
    // = 32 and a trail of 10.5, b is 149; rounding up also lets nearby trail lengths share a
    // cached sprite.
    const double b = std::ceil(4 * g + 2 * trailLength);
    const int n = int(std::ceil(b * ratio));
    const QImage& sprite = spriteCache().get(n, QPointF(b / 2, b / 2), in_.cursorState, in_.cursorStyle, ratio, g);
    if (in_.cursorShadow > 0) paintCursorShadow(canvas, c, in_.cursorState, in_.cursorStyle, g * k, in_.cursorShadow);
    // The cached sprite has no press pulse, so the pulse is applied by resizing its square about
    // the centre. With b = 150 and k = 0.9, o is 135 and inset 7.5, so the square starts 67.5
    // before q on each axis.
    const double o = k * b;
    const double inset = (b - o) / 2;
    const auto square = [&](QPointF q) { return QRectF(q - QPointF(b / 2, b / 2) + QPointF(inset, inset), QSizeF(o, o)); };

    if (const MotionBlurProgramPtr program = heldProgram()) {
        const double a = len(trail);
        const QPointF dir = a > 0 ? trail / a : QPointF(1, 0);
        // The trail length is multiplied by k to match the quad, whose side is already k * b.
        const MotionBlurProgram::Uniforms u{float(o), float(o), float(dir.x()), float(dir.y()),
                                            float(trailLength * k), float(n), float(n)};
        QImage quad(QSize(int(std::ceil(o * ratio)), int(std::ceil(o * ratio))), QImage::Format_ARGB32_Premultiplied);
        program->render(sprite, u, quad);
        canvas.save();
        const QRectF target = square(c);
        canvas.translate(target.topLeft());
        canvas.drawImage(QRectF(0, 0, o, o), quad);
        canvas.restore();
        return;
    }
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    const double base = canvas.opacity();
    // With four samples the offsets are 3, 2, 1 and 0 steps, so the last copy lands exactly on c,
    // above the others.
    for (int i = 0; i < samples.count; ++i) {
        canvas.setOpacity(base * samples.weights[std::size_t(i)]);
        canvas.drawImage(square(c + samples.step * double(samples.count - 1 - i)), sprite);
    }
    canvas.restore();
}

bool CursorOverlayPainter::shouldRepaint(const CursorOverlayPainter& old) const {
    const Inputs& a = in_;
    const Inputs& b = old.in_;
    // Springs are compared by their parameters, so separate objects with equal values don't force
    // a repaint. The null tests must come first, as they guard the dereferences.
    const bool springDiffers = a.clickSpring != b.clickSpring &&
        (!a.clickSpring || !b.clickSpring || a.clickSpring->stiffness() != b.clickSpring->stiffness() ||
         a.clickSpring->damping() != b.clickSpring->damping() || a.clickSpring->mass() != b.clickSpring->mass());
    // The recording is compared by pointer, so a different object repaints even with equal
    // samples. A field added to Inputs needs a test here, or a change in it alone won't cause a
    // repaint.
    return a.t != b.t || a.position != b.position || a.recording != b.recording || a.videoSize != b.videoSize ||
           a.screenSize != b.screenSize || a.cursorSize != b.cursorSize || a.cursorStyle != b.cursorStyle ||
           a.cursorClickEffect != b.cursorClickEffect || a.filteredVelocity != b.filteredVelocity ||
           a.blurAmount != b.blurAmount || a.cursorState != b.cursorState || a.cursorShadow != b.cursorShadow ||
           springDiffers || !(a.blurTuning == b.blurTuning) || a.pixelRatio != b.pixelRatio || a.reveal != b.reveal;
}

}  // namespace quorvane
