#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QSizeF>
#include <QTextLayout>

#include "quorvane_engine/models/caption_segment.h"
#include "quorvane_engine/models/caption_style.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// The first segment in list order whose half-open span holds the time; null when none.
const CaptionSegment* activeCaptionAt(const std::vector<CaptionSegment>& segments, std::int64_t timeMicros);

// A caption's text laid out for drawing: at most three centred lines.
class CaptionLayout {
public:
    static constexpr int maxLines = 3;

    CaptionLayout(const QString& text, std::uint32_t textColor, bool outline, double fontSize, double maxWidth);
    CaptionLayout(const CaptionLayout&) = delete;
    CaptionLayout& operator=(const CaptionLayout&) = delete;

    // The unwrapped one-line width, but at most the maximum width.
    double width() const { return width_; }
    // The height of the shown lines (1.2 x the font size each).
    double height() const { return height_; }
    int lineCount() const { return layout_.lineCount(); }
    // The shown lines' texts, for inspection.
    QStringList lines() const;

    // Draws the block with its top-left corner at `origin`.
    void draw(QPainter& painter, QPointF origin) const;

private:
    QString text_;
    QTextLayout layout_;
    std::uint32_t textColor_;
    bool outline_;
    double fontSize_;
    double width_ = 0.0;
    double height_ = 0.0;
    QImage glow_;  // the blurred outline shadow, made once
    QPointF glowOffset_;
};

// Paints the caption active at a time onto the output canvas: the same code runs for the
// preview and for export, so both look alike.
class CaptionRenderer {
public:
    static constexpr std::size_t cacheCapacity = 4;

    static void paint(QPainter& canvas, QSizeF canvasSize, std::int64_t timeMicros,
                      const std::vector<CaptionSegment>& segments, const CaptionStyle& style);

    // The layout of a text through the process-wide cache (least recently used of four).
    static std::shared_ptr<const CaptionLayout> layoutFor(const CaptionStyle& style, const std::string& text,
                                                          double fontSize, double maxWidth);

    static std::string cacheKey(const CaptionStyle& style, const std::string& text, double fontSize, double maxWidth);
    // The cached keys, oldest first.
    static std::vector<std::string> cachedKeysForTesting();
    static void clearCacheForTesting();
};

}  // namespace quorvane
