/*
 * Measures a key label and its repeat count once in the constructor, fixes the box size from them,
 * and later paints shadow, box and text from those stored widths. Painting shapes the text again
 * with the same fonts, so both passes must use the same label, count and scale to stay centred.
 * All lengths are multiples of the label scale.
 */
#include "quorvane_engine/rendering/keystroke_overlay_keycap.h"

#include <algorithm>
#include <cmath>

#include <QPainterPath>
#include <QTextLayout>

#include "quorvane_engine/effects/gaussian_blur.h"
#include "quorvane_engine/rendering/caption_font.h"

namespace quorvane {

namespace {

QFont labelFont(double s) {
    QFont font = overlayTextFont(30.0 * s, 700);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    return font;
}

QFont countFont(double s) { return overlayTextFont(18.0 * s, 600); }

// One line of text shaped with the overlay font (and its fallback for key symbols).
struct TextRun {
    QTextLayout layout;
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;

    // Shapes against the shared text device instead of the painter's, so the measured width does
    // not vary with the painting target.
    TextRun(const QString& text, const QFont& font) : layout(text, font, overlayTextDevice()) {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(1e7);  // one unwrapped line, left aligned
            line.setPosition(QPointF(0, 0));
            width = line.naturalTextWidth();
            ascent = line.ascent();
            descent = line.descent();
        }
        layout.endLayout();
    }

    void draw(QPainter& p, QPointF baselineLeft) const {
        if (layout.lineCount() == 0) return;
        // A text line is drawn from its top, so the ascent is taken off to put its baseline at the
        // given point.
        layout.lineAt(0).draw(&p, baselineLeft - QPointF(0, ascent));
    }
};

}  // namespace

KeystrokeKeycap::KeystrokeKeycap(std::string label, int count, double labelScale)
    : label_(std::move(label)), count_(count), labelScale_(labelScale) {
    const double s = labelScale_;
    labelWidth_ = TextRun(QString::fromStdString(label_), labelFont(s)).width;
    const QString extra = countText();
    countWidth_ = extra.isEmpty() ? 0.0 : TextRun(extra, countFont(s)).width;
    const double textWidth = labelWidth_ + countWidth_;
    // At scale 1 a label of 100 and a count of 30 give a width of 166, while a label of 10 alone
    // gets the minimum of 76; the height is 58 either way.
    size_ = QSizeF(std::max(76.0 * s, textWidth + 36.0 * s), 30.0 * s + 28.0 * s);
}

QString KeystrokeKeycap::countText() const {
    // The two leading spaces are the gap after the label and are measured as part of the count's
    // width.
    return count_ > 1 ? QStringLiteral("  \u00D7") + QString::number(count_) : QString();
}

void KeystrokeKeycap::paint(QPainter& p, QPointF topLeft) const {
    const double s = labelScale_;
    const QRectF box(topLeft, size_);
    const double radius = 18.0 * s;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Drop shadow: the box's shape, offset and blurred.
    const double sigma = 0.57735 * 12.0 * s + 0.5;
    // Room for the blur to fade out, plus two pixels, so that the shadow is not cut off at the
    // image edge.
    const double margin = gaussianBlurRadius(sigma) + 2.0;
    const QRectF area = box.translated(0, 4.0 * s).adjusted(-margin, -margin, margin, margin);
    QImage shadow(static_cast<int>(std::ceil(area.width())), static_cast<int>(std::ceil(area.height())),
                  QImage::Format_ARGB32_Premultiplied);
    // An image that cannot be created costs only the shadow; the box and text are still painted.
    if (!shadow.isNull()) {
        shadow.fill(Qt::transparent);
        QPainter sp(&shadow);
        sp.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(box.translated(0, 4.0 * s).translated(-area.topLeft()), radius, radius);
        sp.fillPath(path, QColor::fromRgba(shadowColor));
        // Ends painting on the image before the blur reads it.
        sp.end();
        p.drawImage(area.topLeft(), gaussianBlur(shadow, sigma));
    }

    QPainterPath path;
    // Half of the border's 2 * s pen lies outside its path, so insetting by s puts the outer edge
    // of the border on the box.
    path.addRoundedRect(box.adjusted(s, s, -s, -s), radius, radius);
    p.fillPath(path, QColor::fromRgba(fillColor));
    p.setPen(QPen(QColor::fromRgba(borderColor), 2.0 * s));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);

    // Both runs share the label's baseline; the label's line box is exactly its font size.
    const TextRun label(QString::fromStdString(label_), labelFont(s));
    const double lineBox = 30.0 * s;
    const double glyphs = label.ascent + label.descent;
    // Scales the ascent to a line box of 30 * s. At scale 1, an ascent of 27 and a descent of 9
    // give 27 * 30 / 36 = 22.5, placing the baseline 36.5 below the top. Without glyph metrics it
    // falls at the bottom of the line box.
    const double baseline = box.top() + 14.0 * s + (glyphs > 0 ? label.ascent * lineBox / glyphs : lineBox);
    // Centres label and count as one run, which also holds when the minimum width leaves spare
    // room.
    const double textLeft = box.left() + (box.width() - labelWidth_ - countWidth_) / 2.0;
    p.setPen(QColor::fromRgba(textColor));
    label.draw(p, QPointF(textLeft, baseline));
    if (countWidth_ > 0.0) {
        p.setPen(QColor(255, 255, 255, 153));
        TextRun(countText(), countFont(s)).draw(p, QPointF(textLeft + labelWidth_, baseline));
    }
    p.restore();
}

}  // namespace quorvane
