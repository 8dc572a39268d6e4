/*
 * Paints the active caption: paint picks the segment, derives the font size and width limit from
 * the canvas, gets a layout through the cache and draws it over an optional box. CaptionLayout
 * does its costly work once, in the constructor, where it breaks lines, measures the block and
 * blurs the shadow; draw only replays the result. The cache is one list shared by every caller and
 * tied to the render thread by an assertion.
 */
#include "quorvane_engine/rendering/caption_renderer.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <utility>

#include <QLocale>
#include <QPainterPath>
#include <QTextOption>

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/rendering/caption_font.h"
#include "quorvane_engine/rendering/render_thread.h"

namespace quorvane {

namespace {

constexpr double lineHeightFactor = 1.2;
constexpr int captionWeight = 600;
constexpr std::uint32_t boxColor = 0xC0000000;
constexpr double outlineOffset = 1.5;
constexpr std::uint32_t glowColor = 0xCC000000;
// A blur radius of 2 as a Gaussian sigma.
constexpr double glowSigma = 0.57735 * 2.0 + 0.5;

// The shortest text that reads back as the same double, so different sizes never share a cache
// key.
QString shortestNumber(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

using CacheEntry = std::pair<std::string, std::shared_ptr<const CaptionLayout>>;

// Ordered by use: the front is the next entry to evict, the back the latest one used.
std::list<CacheEntry>& layoutCache() {
    assertRenderThread();
    static std::list<CacheEntry> cache;
    return cache;
}

}  // namespace

const CaptionSegment* activeCaptionAt(const std::vector<CaptionSegment>& segments, std::int64_t timeMicros) {
    for (const CaptionSegment& s : segments) {
        if (s.startMicros() <= timeMicros && timeMicros < s.endMicros()) return &s;
    }
    return nullptr;
}

// QTextLayout lays out a single paragraph, so hard breaks must be line separators rather than
// newlines. text_ has to be declared before layout_, which is built from it.
CaptionLayout::CaptionLayout(const QString& text, std::uint32_t textColor, bool outline, double fontSize,
                             double maxWidth)
    : text_(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator)),
      layout_(text_, overlayTextFont(fontSize, captionWeight), overlayTextDevice()),
      textColor_(textColor),
      outline_(outline),
      fontSize_(fontSize) {
    const double limit = std::max(1.0, maxWidth);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout_.setTextOption(option);

    // The unwrapped width: the widest hard line laid out without a limit.
    double natural = 0.0;
    {
        QTextLayout probe(text_, layout_.font(), overlayTextDevice());
        QTextOption noWrap;
        noWrap.setWrapMode(QTextOption::NoWrap);
        probe.setTextOption(noWrap);
        probe.beginLayout();
        for (QTextLine line = probe.createLine(); line.isValid(); line = probe.createLine()) {
            // A column count that text does not reach in practice keeps each hard line whole, so
            // its natural width can be read.
            line.setNumColumns(INT_MAX / 2);
            natural = std::max(natural, line.naturalTextWidth());
        }
        probe.endLayout();
    }
    // Shrinking to the text lets the box hug a short caption: with a limit of 800, a natural width
    // of 300 gives 300 and one of 1000 wraps at 800.
    width_ = std::min(natural, limit);

    const double lineHeight = lineHeightFactor * fontSize;
    layout_.beginLayout();
    int index = 0;
    // Text beyond the last permitted line is dropped, with no ellipsis.
    while (index < maxLines) {
        QTextLine line = layout_.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width_);
        // The glyphs sit in the middle of the taller line box.
        const double glyphs = line.ascent() + line.descent();
        // At font size 20 the second line's box starts at 24, and glyphs 23 high begin half a
        // pixel below that.
        line.setPosition(QPointF(0.0, index * lineHeight + (lineHeight - glyphs) / 2.0));
        ++index;
    }
    layout_.endLayout();
    height_ = index * lineHeight;

    if (outline_ && index > 0) {
        // The blur spreads past the glyphs, so the image gets this margin on each side and
        // glowOffset_ takes it back when drawing.
        const double margin = gaussianBlurRadius(glowSigma) + 2.0;
        glowOffset_ = QPointF(-margin, -margin);
        glow_ = QImage(static_cast<int>(std::ceil(width_ + 2 * margin)), static_cast<int>(std::ceil(height_ + 2 * margin)),
                       QImage::Format_ARGB32_Premultiplied);
        glow_.fill(Qt::transparent);
        QPainter p(&glow_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor::fromRgba(glowColor));
        for (int i = 0; i < index; ++i) layout_.lineAt(i).draw(&p, QPointF(margin, margin));
        // Painting has to end before the image under the painter is replaced by its blurred copy.
        p.end();
        glow_ = gaussianBlur(glow_, glowSigma);
    }
}

QStringList CaptionLayout::lines() const {
    QStringList result;
    const int shown = std::min(layout_.lineCount(), maxLines);
    for (int i = 0; i < shown; ++i) {
        const QTextLine line = layout_.lineAt(i);
        // The line's indices refer to text_, and trimming removes the separator or space at a
        // break.
        result << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    return result;
}

void CaptionLayout::draw(QPainter& painter, QPointF origin) const {
    const int shown = std::min(layout_.lineCount(), maxLines);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    auto drawLines = [&](QPointF at, std::uint32_t colour) {
        painter.setPen(QColor::fromRgba(colour));
        for (int i = 0; i < shown; ++i) layout_.lineAt(i).draw(&painter, at);
    };
    // The order stacks the layers: two solid copies shifted diagonally, the blurred shadow over
    // them, and the coloured text on top.
    if (outline_) {
        drawLines(origin + QPointF(outlineOffset, outlineOffset), 0xFF000000);
        drawLines(origin + QPointF(-outlineOffset, -outlineOffset), 0xFF000000);
        if (!glow_.isNull()) painter.drawImage(origin + glowOffset_, glow_);
    }
    drawLines(origin, textColor_);
    painter.restore();
}

std::string CaptionRenderer::cacheKey(const CaptionStyle& style, const std::string& text, double fontSize,
                                      double maxWidth) {
    // Of the background only the outline flag matters here, since the box is drawn by paint and is
    // no part of a layout.
    return text + "|" + std::to_string(style.textColor()) + "|" +
           (style.background() == CaptionBackground::outline ? "true" : "false") + "|" +
           shortestNumber(fontSize).toStdString() + "|" + shortestNumber(maxWidth).toStdString();
}

std::shared_ptr<const CaptionLayout> CaptionRenderer::layoutFor(const CaptionStyle& style, const std::string& text,
                                                                double fontSize, double maxWidth) {
    auto& cache = layoutCache();
    const std::string key = cacheKey(style, text, fontSize, maxWidth);
    const auto hit = std::find_if(cache.begin(), cache.end(), [&](const CacheEntry& e) { return e.first == key; });
    if (hit != cache.end()) {
        cache.splice(cache.end(), cache, hit);
        return cache.back().second;
    }
    auto layout = std::make_shared<const CaptionLayout>(QString::fromStdString(text), style.textColor(),
                                                        style.background() == CaptionBackground::outline, fontSize,
                                                        maxWidth);
    // Evicting before the insert keeps the list within its capacity. A caller still holding the
    // evicted layout keeps it alive through its shared pointer.
    if (cache.size() >= cacheCapacity) cache.pop_front();
    cache.emplace_back(key, layout);
    return layout;
}

std::vector<std::string> CaptionRenderer::cachedKeysForTesting() {
    std::vector<std::string> keys;
    for (const auto& e : layoutCache()) keys.push_back(e.first);
    return keys;
}

void CaptionRenderer::clearCacheForTesting() { layoutCache().clear(); }

void CaptionRenderer::paint(QPainter& canvas, QSizeF canvasSize, std::int64_t timeMicros,
                            const std::vector<CaptionSegment>& segments, const CaptionStyle& style) {
    if (!style.enabled()) return;
    const CaptionSegment* active = activeCaptionAt(segments, timeMicros);
    if (active == nullptr || active->text().empty()) return;

    const double W = canvasSize.width();
    const double H = canvasSize.height();
    const double F = 0.045 * H * style.fontScale();
    // Written as a negation so that NaN is turned away as well.
    if (!(F > 0.0) || !std::isfinite(F)) return;
    const double V = 0.3 * F;
    // At 1920 × 1080 and font scale 1, F is 48.6 and the text may be 1583.4 wide; the side padding
    // adds F back, which makes 1632, or 85 % of the canvas.
    const auto layout = layoutFor(style, active->text(), F, 0.85 * W - F);
    const double w = layout->width();
    const double h = layout->height();
    // Away from the top, the padded block height is subtracted from the lower margin, so extra
    // lines grow upwards.
    const double top = style.position() == CaptionPosition::top ? 0.06 * H : H - 0.06 * H - (h + 2.0 * V);
    const double left = (W - (w + F)) / 2.0;

    if (style.background() == CaptionBackground::box) {
        canvas.save();
        canvas.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(left, top, w + F, h + 2.0 * V), 0.25 * F, 0.25 * F);
        canvas.fillPath(box, QColor::fromRgba(boxColor));
        canvas.restore();
    }
    // The padding applies with or without a box, so changing the background does not move the
    // text.
    layout->draw(canvas, QPointF(left + 0.5 * F, top + V));
}

}  // namespace quorvane
