/*
 * Draws the cursor with motion blur by averaging copies of it from several moments of an exposure
 * that ends at the current time. buildFrame turns the inputs into stamps, a ripple and the area
 * they may cover; paint then draws that frame directly, or through a scaled, blurred and faded
 * layer while the cursor is partly revealed. Sprites live in two caches that all painters share.
 * The glyph cache belongs to the render thread, while shadows may be made ahead through prepare,
 * which finds its key by the same route as the drawing does.
 */
#include "quorvane_engine/rendering/accumulation_cursor_painter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/rendering/click_effect_painter.h"
#include "quorvane_engine/rendering/cursor_glyph_painter.h"
#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/lru_image_cache.h"
#include "quorvane_engine/rendering/render_thread.h"
#include "quorvane_engine/timeline/edited_time.h"

namespace quorvane {

namespace {

using SpriteKey = AccumulationCursorPainter::SpriteKey;

// A rasterised glyph or shadow and the part of it that holds any pixels (plus one pixel for
// the filter's reach): stamps only touch that part, a small share of the sprite's box.
struct Sprite {
    QImage image;
    QRect content;
};

LruImageCache<SpriteKey, Sprite>& glyphSprites() {
    // The glyph cache is meant for one thread, so the check comes before anything touches it.
    assertRenderThread();
    static LruImageCache<SpriteKey, Sprite> cache(AccumulationCursorPainter::kSpriteCacheCapacity);
    return cache;
}

// Shared with the preview's worker, which makes a shadow before the first frame needs it.
SharedLruImageCache<SpriteKey, Sprite>& shadowSprites() {
    static SharedLruImageCache<SpriteKey, Sprite> cache(AccumulationCursorPainter::kSpriteCacheCapacity);
    return cache;
}

// Reads each pixel as a QRgb, so the image has to be in a 32-bit ARGB format such as the one
// makeSprite uses.
QRect contentOf(const QImage& image) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int first = -1;
        int last = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) == 0) continue;
            if (first < 0) first = x;
            last = x;
        }
        // Uniting a null rectangle with a row gives just that row, so the box needs no special
        // start value.
        if (first >= 0) box |= QRect(first, y, last - first + 1, 1);
    }
    // Pixels in columns 10 to 20 give a box from 9 to 21. The added border is cut off where it
    // would leave the image.
    return box.adjusted(-1, -1, 1, 1).intersected(image.rect());
}

// The glyph (or its shadow) rasterised with the hot spot at the centre of a box of b units.
Sprite makeSprite(const SpriteKey& key, double box, bool shadow) {
    QImage image(key.rasterSize, key.rasterSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is scanned and moved away.
        QPainter p(&image);
        p.scale(key.pixelRatio, key.pixelRatio);
        const QPointF centre(box / 2.0, box / 2.0);
        if (shadow) {
            paintCursorShadow(p, centre, key.state, key.style, key.glyphSize, key.shadow);
        } else {
            // The press pulse is not part of the key. drawStamps applies it as a scale when it
            // places a stamp, so one sprite serves every stage of a press.
            paintCursorGlyphWithPulse(p, std::nullopt, centre, key.state, key.style, key.glyphSize);
        }
    }
    const QRect content = contentOf(image);
    return Sprite{std::move(image), content};
}

// The box is not in the key because it follows from the glyph size. The reference points into the
// cache, so use it before the next lookup, which may insert and push entries out.
const Sprite& glyphSprite(const SpriteKey& key, double box) {
    auto& cache = glyphSprites();
    if (const Sprite* hit = cache.find(key)) return *hit;
    return cache.insert(key, makeSprite(key, box, false));
}

// Glyph size, sprite box and raster size for a painter's inputs, into a frame; false when the
// glyph has no size.
template <typename Frame>
bool scaleInto(Frame& f, const AccumulationCursorPainter::Inputs& in) {
    // A video size without area would give infinite scales; one source pixel is then one unit.
    f.sx = in.videoSize.width() > 0 ? in.videoRect.width() / in.videoSize.width() : 1.0;
    f.sy = in.videoSize.height() > 0 ? in.videoRect.height() / in.videoSize.height() : 1.0;
    // The mean of both scales keeps the glyph undistorted in a stretched video. At scales of 0.5,
    // cursor size 1 gives a glyph of 16 units and a box of 64, which at pixel ratio 2 is
    // rasterised at 128 pixels.
    f.glyphSize = in.cursorSize * 32.0 * (f.sx + f.sy) / 2.0;
    // The negated test also stops a NaN; an infinite size would make the raster size meaningless.
    if (!(f.glyphSize > 0) || !std::isfinite(f.glyphSize)) return false;
    f.box = std::ceil(4.0 * f.glyphSize);
    f.pixelRatio = in.pixelRatio > 0 ? in.pixelRatio : 1.0;
    f.rasterSize = int(std::ceil(f.box * f.pixelRatio));
    return true;
}

// Functions cannot be compared by what they compute, so identity stands in: a newly made function
// counts as a change even when it gives the same results.
bool sameFunction(const auto& a, const auto& b) { return a.get() == b.get(); }

// Qt's own comparisons of points, sizes and rectangles are fuzzy; a repaint test must not be.
bool same(QPointF a, QPointF b) { return a.x() == b.x() && a.y() == b.y(); }
bool same(QSizeF a, QSizeF b) { return a.width() == b.width() && a.height() == b.height(); }
bool same(const QRectF& a, const QRectF& b) { return same(a.topLeft(), b.topLeft()) && same(a.size(), b.size()); }
// Two empty values are the same; an empty one and a set one are not.
bool same(const std::optional<QPointF>& a, const std::optional<QPointF>& b) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

}  // namespace

// What one paint needs, worked out once by buildFrame and only read after that. shadowLook fills a
// throwaway one just for its scale fields.
struct AccumulationCursorPainter::Frame {
    double sx = 1.0;
    double sy = 1.0;
    double glyphSize = 0.0;
    double box = 0.0;
    double pixelRatio = 1.0;
    int rasterSize = 0;
    std::int64_t exposure = 0;
    std::optional<std::int64_t> lower;  // L: bounds of the run (or slice) at t
    std::optional<std::int64_t> upper;  // M
    // In sampling order: from the current time back through the exposure.
    std::vector<Stamp> stamps;
    std::vector<std::int64_t> changeTimes;
    std::optional<QPointF> ripplePoint;
    // Microseconds since the press, measured on the cursor's delayed clock.
    std::int64_t rippleAge = 0;
    QRectF bounds;  // everything the frame may draw, canvas units
};

// The version is noted now because the recording is shared and may change later under the same
// pointer. It is read from in_, as inputs has already been moved from, so in_ has to be declared
// before recordingVersion_.
AccumulationCursorPainter::AccumulationCursorPainter(Inputs inputs)
    : in_(std::move(inputs)), recordingVersion_(in_.recording ? in_.recording->version() : 0) {}

std::optional<AccumulationCursorPainter::Frame> AccumulationCursorPainter::buildFrame() const {
    if (!in_.recording || in_.recording->positions().empty() || in_.sampleCount <= 0) return std::nullopt;
    const CursorRecording& recording = *in_.recording;
    Frame f;
    if (!scaleInto(f, in_)) return std::nullopt;

    const bool haveClips = !in_.clips.empty();
    const std::int64_t t = in_.t.count();
    // A clip list takes precedence; the single slice is consulted only when that list is empty.
    const std::optional<ClipSlice> baseSlice =
        haveClips ? clipSliceContaining(in_.clips, in_.t) : in_.clipSlice;

    f.exposure = roundHalfAwayFromZero(in_.exposureMs * 1000.0);
    // An exposure of 16 ms with 9 samples gives steps of 2000 microseconds, so the samples lie 0
    // to 16 ms back. A single sample sits at the current time and gives no blur.
    const std::int64_t step = in_.sampleCount > 1 ? f.exposure / (in_.sampleCount - 1) : 0;
    const std::int64_t delay = in_.cursorDelay.count();

    for (int i = 0; i < in_.sampleCount; ++i) {
        const std::int64_t w = step * i;
        std::int64_t s;
        if (haveClips) {
            // Steps are wall time. Going back through the clips lets the blur follow the edited
            // timeline across cuts and speed changes.
            s = sourceTimeBeforeWallDuration(in_.clips, in_.t, Duration(w)).count();
        } else {
            const double speed = baseSlice ? baseSlice->playbackSpeed() : 1.0;
            // At double speed, 4 ms of wall time covers 8 ms of the source.
            s = t - roundHalfAwayFromZero(double(w) * speed);
        }
        // Moments before the start of the source are dropped. The average later divides by the
        // stamps that remain, so the cursor does not turn faint near the start.
        if (s < 0) continue;

        std::optional<Duration> lower;
        std::optional<Duration> upper;
        if (haveClips) {
            // The bounds are looked up for this sample's own time, not for t, because the exposure
            // may reach back into another clip. A run of joined clips is preferred to the single
            // slice, so a mere split does not act as a limit.
            const auto run = contiguousClipRunBounds(in_.clips, Duration(s));
            const auto slice = clipSliceContaining(in_.clips, Duration(s));
            if (run) {
                lower = run->first;
                upper = run->second;
            } else if (slice) {
                lower = slice->trimStart();
                upper = slice->trimEnd();
            }
        } else if (baseSlice) {
            lower = baseSlice->trimStart();
            upper = baseSlice->trimEnd();
        }
        // The delay must not pull in movement that was trimmed away. With a trim start of 1.00 s
        // and a delay of 50 ms, a sample at 1.02 s would query 0.97 s and is held at 1.00 s.
        std::int64_t q = s - delay;
        if (lower && q < lower->count()) q = lower->count();
        if (upper && q > upper->count()) q = upper->count();

        std::optional<QPointF> springPoint;
        // The current moment uses the position passed in, so the newest stamp sits exactly where
        // the caller placed the cursor.
        if (s == t) {
            springPoint = in_.position;
        } else if (in_.positionAt) {
            springPoint = (*in_.positionAt)(s);
        }
        std::optional<CursorPosition> sample;
        // When a spring point is known the sample supplies only the cursor state, so path
        // smoothing would be wasted work. Without one its position is used, and it is smoothed
        // unless sigma is below one microsecond.
        if (springPoint || in_.pathSmoothingSigma < Duration(1)) {
            sample = cursorAtFiltered(recording, Duration(q), in_.cursorPostProcess, in_.cursorLoopEnd);
        } else {
            sample = smoothedCursorAt(recording, Duration(q), in_.cursorPostProcess, in_.pathSmoothingSigma,
                                      in_.cursorLoopEnd, lower, upper);
        }
        if (!sample) continue;
        const QPointF screenPos = springPoint ? *springPoint : QPointF(sample->x(), sample->y());
        f.stamps.push_back(Stamp{q, sample->state(), screenPos, s, {}});
    }
    if (f.stamps.empty()) return std::nullopt;

    const auto toCanvas = [&](QPointF p) {
        return QPointF(p.x() * f.sx + in_.videoRect.left(), p.y() * f.sy + in_.videoRect.top());
    };
    // The correction needs the camera at both moments, and a positive current zoom because it
    // divides by it.
    const bool correctCamera = in_.sceneFocal && in_.sceneZoom > 0 && in_.sceneFocalAt && in_.sceneZoomAt;
    for (Stamp& stamp : f.stamps) {
        QPointF video = stamp.screenPos;
        if (correctCamera) {
            // Places the point so that the current camera shows it where the camera of that moment
            // did. A point 100 from the focal point at zoom 1 is put 50 from the current focal
            // point at zoom 2, and scaling by 2 brings it back to 100.
            video = *in_.sceneFocal + (stamp.screenPos - (*in_.sceneFocalAt)(stamp.visualMicros)) *
                                          ((*in_.sceneZoomAt)(stamp.visualMicros) / in_.sceneZoom);
        }
        stamp.canvasPoint = toCanvas(video);
    }

    // These bounds belong to t itself. They limit which presses, releases and state changes count
    // for the whole frame.
    const auto runAtT = haveClips ? contiguousClipRunBounds(in_.clips, in_.t) : std::nullopt;
    if (runAtT) {
        f.lower = runAtT->first.count();
        f.upper = runAtT->second.count();
    } else if (baseSlice) {
        f.lower = baseSlice->trimStart().count();
        f.upper = baseSlice->trimEnd().count();
    }

    if (in_.typeChangeBlurSigmaPx > 0 && f.exposure > 0) {
        // drawStamps blurs a stamp that lies within one exposure of a state change, so the search
        // reaches that far beyond both end stamps.
        std::int64_t from = f.stamps.back().queryMicros - f.exposure;
        std::int64_t to = f.stamps.front().queryMicros + f.exposure;
        if (f.lower) from = std::max(from, *f.lower);
        if (f.upper) to = std::min(to, *f.upper);
        const auto& samples = recording.positions();
        for (std::size_t i = 1; i < samples.size(); ++i) {
            const std::int64_t time = samples[i].timestampMicros();
            if (time < from || time > to || samples[i].state() == samples[i - 1].state()) continue;
            if (in_.cursorPostProcess.optimizeChanges()) {
                // The post-processing may hide a recorded change. If the filtered state is the
                // same one microsecond before and after, nothing visible changes and no blur is
                // wanted.
                const auto before =
                    cursorAtFiltered(recording, Duration(time - 1), in_.cursorPostProcess, in_.cursorLoopEnd);
                const auto after =
                    cursorAtFiltered(recording, Duration(time + 1), in_.cursorPostProcess, in_.cursorLoopEnd);
                if (before && after && before->state() == after->state()) continue;
            }
            f.changeTimes.push_back(time);
        }
    }

    if (in_.cursorClickEffect != CursorClickEffect::none) {
        const std::int64_t d = t - delay;
        const auto press = mostRecentClickEvent(recording, d);
        // A press from before the current run was cut away with its footage, so it shows no
        // ripple.
        if (press && (!f.lower || press->timestampMicros >= *f.lower)) {
            std::optional<QPointF> point;
            // positionAt takes undelayed time while presses are on the delayed clock, so the delay
            // is added back.
            if (in_.positionAt) point = (*in_.positionAt)(delay + press->timestampMicros);
            f.ripplePoint = toCanvas(point ? *point : press->position);
            f.rippleAge = d - press->timestampMicros;
        }
    }

    // What the frame can cover: the stamp boxes (a spring may overshoot a little), the shadow
    // box and the ripple's ring.
    const double half = f.box * 0.6 + 2.0;
    // Half a side is 0.6 of the box rather than 0.5, which leaves room for a stamp scaled up to
    // 1.2. The shadow needs no rectangle of its own, because the mean of the stamp points lies
    // among them.
    for (const Stamp& stamp : f.stamps) {
        f.bounds |= QRectF(stamp.canvasPoint - QPointF(half, half), QSizeF(2 * half, 2 * half));
    }
    if (f.ripplePoint) {
        if (const auto ring = rippleAt(f.rippleAge, f.glyphSize)) {
            const double r = ring->radius + ring->strokeWidth + 1.0;
            f.bounds |= QRectF(*f.ripplePoint - QPointF(r, r), QSizeF(2 * r, 2 * r));
        }
    }
    if (f.bounds.isValid()) {
        // The type-change blur spreads pixels outwards, so its radius is added on every side.
        const double margin = gaussianBlurRadius(in_.typeChangeBlurSigmaPx) + 1.0;
        f.bounds.adjust(-margin, -margin, margin, margin);
    }
    return f;
}

void AccumulationCursorPainter::paint(QPainter& canvas, QSizeF size) const {
    const double r = std::clamp(in_.reveal, 0.0, 1.0);
    // Also returns for a NaN reveal, which the clamp passes through.
    if (!(r > 0)) return;
    const std::optional<Frame> frame = buildFrame();
    if (!frame) return;
    // Close to full reveal the layer and its blur would make no visible difference, so they are
    // skipped.
    if (r >= 0.999) {
        drawFrame(canvas, *frame);
        return;
    }

    // The cursor grows and shrinks around its own position. The centre of the video rectangle
    // serves when the video has no area to divide by.
    QPointF anchor = in_.videoRect.center();
    if (in_.videoSize.width() > 0 && in_.videoSize.height() > 0) {
        anchor = QPointF(in_.position.x() * in_.videoRect.width() / in_.videoSize.width() + in_.videoRect.left(),
                         in_.position.y() * in_.videoRect.height() / in_.videoSize.height() + in_.videoRect.top());
    }
    const double scale = cursorIdleScaleForReveal(r);
    const double sigma = 12.0 * (1.0 - r);
    // The layer spans the whole canvas in principle; only the part the cursor can reach is
    // rasterised, which is what keeps the blur cheap.
    QTransform about;
    // The last call acts on a point first: the anchor moves to the origin, the scale applies, then
    // the anchor moves back.
    about.translate(anchor.x(), anchor.y());
    about.scale(scale, scale);
    about.translate(-anchor.x(), -anchor.y());
    QRectF area = about.mapRect(frame->bounds);
    // Added after the mapping because the blur acts on the already scaled picture. At reveal 0.5
    // its sigma is 6 canvas units.
    const double margin = gaussianBlurRadius(sigma) + 1.0;
    area.adjust(-margin, -margin, margin, margin);
    if (size.width() > 0 && size.height() > 0) area &= QRectF(QPointF(0, 0), size);
    if (area.isEmpty()) return;

    const double rs = painterRasterScale(canvas);
    const int w = std::max(1, int(std::ceil(area.width() * rs)));
    const int h = std::max(1, int(std::ceil(area.height() * rs)));
    QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // This painter must end before the layer is blurred and replaced, hence the inner scope.
        QPainter p(&layer);
        p.scale(rs, rs);
        p.translate(-area.topLeft());
        // The true argument combines the idle scale with the raster scale and shift set above;
        // without it they would be replaced.
        p.setTransform(about, true);
        drawFrame(p, *frame);
    }
    layer = gaussianBlur(layer, sigma * rs);
    canvas.save();
    // Multiplied, so an opacity already set on the canvas is kept.
    canvas.setOpacity(canvas.opacity() * r);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The layer's size was rounded up to whole pixels, so the target uses w / rs and h / rs. The
    // unrounded area would squeeze the picture slightly.
    canvas.drawImage(QRectF(area.topLeft(), QSizeF(w / rs, h / rs)), layer);
    canvas.restore();
}

// Paints from back to front: ripple, shadow, then the averaged cursor. The frame must hold at
// least one stamp, which buildFrame ensures, since the shadow's mean divides by their number.
void AccumulationCursorPainter::drawFrame(QPainter& canvas, const Frame& f) const {
    if (f.ripplePoint) {
        paintCursorRipple(canvas, in_.cursorClickEffect, f.rippleAge, *f.ripplePoint, f.glyphSize);
    }
    if (const std::optional<ShadowLook> look = shadowLook()) {
        QPointF mean;
        for (const Stamp& stamp : f.stamps) mean += stamp.canvasPoint;
        mean /= double(f.stamps.size());
        // A painter set to skip unprepared shadows only looks up those of vector-only glyphs and
        // draws without one until it is ready. Shadows of other glyphs are made here, because
        // prepareShadow declines them.
        const std::optional<Sprite> sprite =
            skipsUnpreparedShadow_ && cursorGlyphIsVectorOnly(look->key.style, look->key.state)
                ? shadowSprites().find(look->key)
                : shadowSprites().get(look->key, [&] { return makeSprite(look->key, look->box, true); });
        if (sprite) {
            canvas.save();
            canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
            canvas.drawImage(QRectF(mean.x() - f.box / 2.0, mean.y() - f.box / 2.0, f.box, f.box), sprite->image);
            canvas.restore();
        }
    }
    drawStamps(canvas, f);
}

// The stamps are summed in exact integers in device pixels and divided by N once, so that N
// equal stamps give back the sprite itself; 8-bit additive drawing at 1/N would lose up to a
// tenth of the cursor's opacity to rounding.
void AccumulationCursorPainter::drawStamps(QPainter& canvas, const Frame& f) const {
    const double rs = painterRasterScale(canvas);
    const CursorEventIndex& events = *in_.recording->eventIndex();

    struct Placed {
        QRectF rect;    // canvas units covered by the sprite's content
        QRect source;   // that content, sprite pixels
        double sigma;
        CursorState state;
    };
    std::vector<Placed> placed;
    placed.reserve(f.stamps.size());
    QRectF all;
    for (const Stamp& stamp : f.stamps) {
        double sigma = 0.0;
        if (!f.changeTimes.empty() && f.exposure > 0) {
            // Starts just beyond the exposure, so a stamp with no change nearby fails the test
            // below.
            std::int64_t nearest = f.exposure + 1;
            for (std::int64_t change : f.changeTimes) nearest = std::min(nearest, std::abs(stamp.queryMicros - change));
            if (nearest <= f.exposure) {
                // The blur is full at the change and falls to zero one exposure away. With an
                // exposure of 16 ms and a change 4 ms off, x is 0.75 and sigma is 0.5625 of its
                // maximum.
                const double x = 1.0 - double(nearest) / double(f.exposure);
                sigma = in_.typeChangeBlurSigmaPx * x * x;
            }
        }
        std::optional<std::int64_t> pressAge;
        std::optional<std::int64_t> releaseAge;
        // Presses and releases from before the run are ignored, as for the ripple, so a trimmed
        // click does not pulse the cursor.
        if (const auto press = events.lastClickAtOrBefore(stamp.queryMicros);
            press && (!f.lower || press->timestampMicros >= *f.lower)) {
            pressAge = stamp.queryMicros - press->timestampMicros;
        }
        if (const auto release = events.lastReleaseAtOrBefore(stamp.queryMicros);
            release && (!f.lower || *release >= *f.lower)) {
            releaseAge = stamp.queryMicros - *release;
        }
        const double k = pressPulseMultiplier(pressAge, releaseAge, in_.clickSpring);
        const double side = k * f.box;
        // The pulse shrinks or grows the box around its centre, where the hot spot lies, so the
        // pointed-at position stays put.
        const QPointF topLeft = stamp.canvasPoint - QPointF(f.box / 2.0, f.box / 2.0) +
                                QPointF((f.box - side) / 2.0, (f.box - side) / 2.0);
        const SpriteKey key{f.glyphSize, f.pixelRatio, in_.cursorStyle, stamp.state, 0.0, f.rasterSize};
        const QRect content = glyphSprite(key, f.box).content;
        if (content.isEmpty()) continue;
        // A box of 64 units rasterised at 128 pixels gives 0.5 without a pulse.
        const double unit = side / f.rasterSize;  // canvas units per sprite pixel
        const QRectF rect(topLeft + QPointF(content.left(), content.top()) * unit,
                          QSizeF(content.width(), content.height()) * unit);
        // A sigma this small would cost a blur pass for nothing visible.
        placed.push_back({rect, content, sigma > 0.01 ? sigma : 0.0, stamp.state});
        const double m = placed.back().sigma > 0 ? gaussianBlurRadius(placed.back().sigma) + 1.0 : 1.0;
        all |= placed.back().rect.adjusted(-m, -m, m, m);
    }
    if (all.isEmpty()) return;

    // Rounded outwards to whole device pixels so that no covered pixel is lost.
    const int x0 = int(std::floor(all.left() * rs));
    const int y0 = int(std::floor(all.top() * rs));
    const int w = int(std::ceil(all.right() * rs)) - x0;
    const int h = int(std::ceil(all.bottom() * rs)) - y0;
    // The product is taken in 64 bits so that it cannot overflow. An area above the limit is not
    // drawn; at 16 bytes a pixel its sums would need more than 1 GiB.
    if (w <= 0 || h <= 0 || std::int64_t(w) * h > 64LL * 1024 * 1024) return;
    // Four sums a pixel, in the order alpha, red, green, blue. At 255 a stamp, 32 bits hold over
    // 16 million stamps.
    std::vector<std::uint32_t> sum(std::size_t(w) * h * 4, 0);

    QImage stampImage;
    const Placed* previous = nullptr;
    QRect previousBox;
    for (const Placed& stamp : placed) {
        const SpriteKey key{f.glyphSize, f.pixelRatio, in_.cursorStyle, stamp.state, 0.0, f.rasterSize};
        const int margin = stamp.sigma > 0 ? gaussianBlurRadius(stamp.sigma * rs) + 1 : 1;
        QRect box(int(std::floor(stamp.rect.left() * rs)) - margin, int(std::floor(stamp.rect.top() * rs)) - margin,
                  0, 0);
        // setRight and setBottom take the last pixel inside the box, hence the minus one.
        box.setRight(int(std::ceil(stamp.rect.right() * rs)) + margin - 1);
        box.setBottom(int(std::ceil(stamp.rect.bottom() * rs)) + margin - 1);
        // A resting cursor gives many equal stamps: each is rasterised once.
        const bool same = previous && previous->rect == stamp.rect && previous->sigma == stamp.sigma &&
                          previous->state == stamp.state;
        // Only the stamp just before is compared, which is enough because equal stamps from a
        // resting cursor follow one another.
        if (!same) {
            const QImage& sprite = glyphSprite(key, f.box).image;
            stampImage = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
            stampImage.fill(Qt::transparent);
            {
                QPainter p(&stampImage);
                p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                p.translate(-box.left(), -box.top());
                p.scale(rs, rs);
                p.drawImage(stamp.rect, sprite, stamp.source);
            }
            if (stamp.sigma > 0) stampImage = gaussianBlur(stampImage, stamp.sigma * rs);
            previousBox = box;
        }
        previous = &stamp;
        // Uses the box the image was made for, since a reused image may belong to an earlier
        // stamp. The clip keeps margins that stick out of the layer from writing outside the sums.
        const QRect target = previousBox.intersected(QRect(x0, y0, w, h));
        for (int y = target.top(); y <= target.bottom(); ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(stampImage.constScanLine(y - previousBox.top()));
            std::uint32_t* dst = sum.data() + (std::size_t(y - y0) * w + (target.left() - x0)) * 4;
            for (int x = target.left(); x <= target.right(); ++x, dst += 4) {
                const QRgb px = src[x - previousBox.left()];
                // Premultiplied channels can be added directly; straight colours would first need
                // weighting by their alpha.
                dst[0] += qAlpha(px);
                dst[1] += qRed(px);
                dst[2] += qGreen(px);
                dst[3] += qBlue(px);
            }
        }
    }

    // Counts all stamps of the frame, so one that was skipped above still weighs in as
    // transparent.
    const std::uint32_t n = std::uint32_t(f.stamps.size());
    QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(layer.scanLine(y));
        const std::uint32_t* s = sum.data() + std::size_t(y) * w * 4;
        for (int x = 0; x < w; ++x, s += 4) {
            // Adding n / 2 rounds to nearest. Nine stamps of 200 give (1800 + 4) / 9 = 200 again,
            // and four of 255 among nine give 113.
            const auto avg = [n](std::uint32_t v) { return int(std::min<std::uint32_t>(255, (v + n / 2) / n)); };
            const int a = avg(s[0]);
            // In a premultiplied image no colour may exceed the alpha.
            row[x] = qRgba(std::min(avg(s[1]), a), std::min(avg(s[2]), a), std::min(avg(s[3]), a), a);
        }
    }
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.drawImage(QRectF(x0 / rs, y0 / rs, w / rs, h / rs), layer);
    canvas.restore();
}

bool AccumulationCursorPainter::shouldRepaint(const AccumulationCursorPainter& old) const {
    const Inputs& a = in_;
    const Inputs& b = old.in_;
    // The pointer alone is not enough: a recording changed in place keeps its address but gets a
    // new version. An input added later that affects the picture needs its own test in this list.
    return a.recording != b.recording || recordingVersion_ != old.recordingVersion_ || a.t != b.t ||
           !same(a.videoSize, b.videoSize) || !same(a.position, b.position) || !sameFunction(a.positionAt, b.positionAt) ||
           a.pathSmoothingSigma != b.pathSmoothingSigma || a.cursorDelay != b.cursorDelay ||
           a.cursorLoopEnd != b.cursorLoopEnd || a.clipSlice != b.clipSlice || !(a.clips == b.clips) ||
           a.exposureMs != b.exposureMs || a.sampleCount != b.sampleCount || a.cursorSize != b.cursorSize ||
           a.cursorStyle != b.cursorStyle || a.cursorState != b.cursorState || a.pixelRatio != b.pixelRatio ||
           !same(a.sceneFocal, b.sceneFocal) || a.sceneZoom != b.sceneZoom ||
           !sameFunction(a.sceneFocalAt, b.sceneFocalAt) || !sameFunction(a.sceneZoomAt, b.sceneZoomAt) ||
           !same(a.videoRect, b.videoRect) || a.typeChangeBlurSigmaPx != b.typeChangeBlurSigmaPx ||
           !(a.cursorPostProcess == b.cursorPostProcess) || a.cursorClickEffect != b.cursorClickEffect ||
           !(a.clickSpring == b.clickSpring) || a.cursorShadow != b.cursorShadow || a.reveal != b.reveal;
}

// Goes through scaleInto just as buildFrame does, so a shadow made ahead has the very key that
// drawing looks up. It uses the current cursor state, not those of the stamps, because a frame has
// a single shadow.
std::optional<AccumulationCursorPainter::ShadowLook> AccumulationCursorPainter::shadowLook() const {
    if (!(in_.cursorShadow > 0)) return std::nullopt;
    Frame scale;
    if (!scaleInto(scale, in_)) return std::nullopt;
    return ShadowLook{SpriteKey{scale.glyphSize, scale.pixelRatio, in_.cursorStyle, in_.cursorState, in_.cursorShadow,
                                scale.rasterSize},
                      scale.box};
}

// May run on the worker, so it stays with the shared cache and keeps away from the glyph cache,
// which demands the render thread.
void AccumulationCursorPainter::prepareShadow(const ShadowLook& look) {
    if (!cursorGlyphIsVectorOnly(look.key.style, look.key.state)) return;
    shadowSprites().get(look.key, [&] { return makeSprite(look.key, look.box, true); });
}

// Glyphs that prepareShadow declines count as prepared, or a caller waiting for them would never
// go on.
bool AccumulationCursorPainter::shadowPrepared(const ShadowLook& look) {
    return !cursorGlyphIsVectorOnly(look.key.style, look.key.state) || shadowSprites().find(look.key).has_value();
}

void AccumulationCursorPainter::prepare() const {
    if (const std::optional<ShadowLook> look = shadowLook()) prepareShadow(*look);
}

bool AccumulationCursorPainter::prepared() const {
    const std::optional<ShadowLook> look = shadowLook();
    // No shadow to draw means nothing to wait for.
    return !look || shadowPrepared(*look);
}

std::vector<SpriteKey> AccumulationCursorPainter::glyphSpriteKeys() { return glyphSprites().keys(); }
std::vector<SpriteKey> AccumulationCursorPainter::shadowSpriteKeys() { return shadowSprites().keys(); }

// Touches the glyph cache, so it has to run on the render thread.
void AccumulationCursorPainter::clearSpriteCachesForTesting() {
    glyphSprites().clear();
    shadowSprites().clear();
}

}  // namespace quorvane
