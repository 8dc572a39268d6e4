/*
 * Draws the interface's icons with QPainter and turns shortcuts into words. Icon shapes are built
 * from fractions of the box width, so one set of numbers serves every size. Shortcut text has two
 * inputs that meet in ShortcutWords: a QKeySequence passes through keyWord, a recorded label
 * through glyphKeyWord, and both use modifierWords, so the modifiers come out in the same order
 * either way. shortcutText then joins the words. The painting and the text halves share no state.
 */
#include "vantlo/ui/glyphs.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>

namespace vantlo {

namespace {

// Walks 32 points round the centre, four per tooth and 11.25 degrees apart, starting at -11.25.
// Points 1 and 2 of each four lie on the outer radius and 0 and 3 on the inner one, so the first
// tooth's top runs from 0 to 11.25 degrees. Both radii come from the width alone.
QPainterPath gearPath(const QRectF& b) {
    const QPointF c = b.center();
    const double outer = b.width() * 0.46;
    const double inner = b.width() * 0.34;
    QPainterPath path;
    constexpr int teeth = 8;
    for (int i = 0; i < teeth * 4; ++i) {
        const double a = (i / double(teeth * 4)) * 2 * std::numbers::pi - std::numbers::pi / (teeth * 2);
        const double r = (i % 4 == 1 || i % 4 == 2) ? outer : inner;
        const QPointF p(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0) {
            path.moveTo(p);
        } else {
            path.lineTo(p);
        }
    }
    path.closeSubpath();
    const double hole = b.width() * 0.14;
    path.addEllipse(c, hole, hole);
    // The odd-even rule leaves the inner circle empty because it lies inside two outlines. A
    // winding fill would count both and could paint the hole over.
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

}  // namespace

// Offsets in both directions are fractions of the width, so the proportions hold for a square box.
// Pen, brush and render hint are changed freely below; the save here and the restore at the end
// keep that from the caller, so no case may return early.
void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = box.width();
    // The floor keeps small icons legible: at 10 pixels wide 0.9 becomes 1.25, while at 24 the
    // stroke is 2.16.
    const double stroke = std::max(1.25, w * 0.09);
    QPen pen(colour, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QPointF c = box.center();
    const QRectF inner = box.adjusted(w * 0.1, w * 0.1, -w * 0.1, -w * 0.1);
    switch (glyph) {
        case Glyph::gear:
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawPath(gearPath(box.adjusted(w * 0.04, w * 0.04, -w * 0.04, -w * 0.04)));
            break;
        case Glyph::minus:
            painter.setPen(pen);
            painter.drawLine(QPointF(box.left() + w * 0.22, c.y()), QPointF(box.right() - w * 0.22, c.y()));
            break;
        case Glyph::close: {
            painter.setPen(pen);
            const double d = w * 0.26;
            painter.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
            painter.drawLine(c + QPointF(d, -d), c + QPointF(-d, d));
            break;
        }
        case Glyph::checkCircle:
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(inner);
            // The mark is black whatever colour is passed, so it needs a fill it can be seen
            // against.
            pen.setColor(Qt::black);
            painter.setPen(pen);
            painter.drawPolyline(QPolygonF{c + QPointF(-w * 0.17, 0), c + QPointF(-w * 0.04, w * 0.13),
                                           c + QPointF(w * 0.19, -w * 0.12)});
            break;
        case Glyph::errorCircle:
        case Glyph::infoCircle: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            painter.drawEllipse(inner);
            pen.setColor(Qt::black);
            painter.setPen(pen);
            // The sign flips one drawing into two, with y growing downwards. For the error, -1
            // puts the bar from 0.02w below the centre to 0.18w above it and the dot 0.17w below,
            // an exclamation mark. For the info glyph, +1 puts the dot on top, an "i".
            const double sign = glyph == Glyph::errorCircle ? -1 : 1;
            painter.drawLine(c + QPointF(0, sign * -w * 0.02), c + QPointF(0, sign * w * 0.18));
            // With a round-capped pen a point is painted as a dot as wide as the stroke.
            painter.drawPoint(c + QPointF(0, sign * -w * 0.17));
            break;
        }
        case Glyph::warningTriangle: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            QPainterPath tri;
            tri.moveTo(c.x(), inner.top());
            tri.lineTo(inner.right(), inner.bottom() - w * 0.04);
            tri.lineTo(inner.left(), inner.bottom() - w * 0.04);
            tri.closeSubpath();
            painter.drawPath(tri);
            pen.setColor(Qt::black);
            painter.setPen(pen);
            painter.drawLine(c + QPointF(0, -w * 0.12), c + QPointF(0, w * 0.1));
            // The mark sits low because the triangle is widest there. In a square box the base is
            // 0.36w below the centre, so the dot at 0.25w stays inside.
            painter.drawPoint(c + QPointF(0, w * 0.25));
            break;
        }
        case Glyph::folder: {
            painter.setPen(pen);
            // drawPath also fills with the current brush, and the caller may have left one set;
            // clearing it keeps this an outline.
            painter.setBrush(Qt::NoBrush);
            QPainterPath p;
            // The tab's top edge is 0.1w higher than the rest, and the slanted step between 0.3w
            // and 0.38w joins the two.
            p.moveTo(inner.left(), inner.top() + w * 0.12);
            p.lineTo(inner.left() + w * 0.3, inner.top() + w * 0.12);
            p.lineTo(inner.left() + w * 0.38, inner.top() + w * 0.22);
            p.lineTo(inner.right(), inner.top() + w * 0.22);
            p.lineTo(inner.right(), inner.bottom() - w * 0.08);
            p.lineTo(inner.left(), inner.bottom() - w * 0.08);
            p.closeSubpath();
            painter.drawPath(p);
            break;
        }
        case Glyph::film: {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            // Trimming top and bottom makes the frame wider than tall: 0.8w by 0.6w in a square
            // box.
            painter.drawRoundedRect(inner.adjusted(0, w * 0.1, 0, -w * 0.1), w * 0.08, w * 0.08);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            QPainterPath play;
            // The triangle reaches 0.16w to the right but only 0.1w to the left, which puts its
            // centre of mass close to the middle of the frame.
            play.moveTo(c + QPointF(-w * 0.1, -w * 0.14));
            play.lineTo(c + QPointF(w * 0.16, 0));
            play.lineTo(c + QPointF(-w * 0.1, w * 0.14));
            play.closeSubpath();
            painter.drawPath(play);
            break;
        }
        case Glyph::palette: {
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(inner);
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            const double r = w * 0.07;
            painter.drawEllipse(c + QPointF(-w * 0.16, -w * 0.08), r, r);
            painter.drawEllipse(c + QPointF(w * 0.02, -w * 0.2), r, r);
            painter.drawEllipse(c + QPointF(w * 0.18, -w * 0.04), r, r);
            break;
        }
    }
    painter.restore();
}

namespace {

const QString kCtrl = QStringLiteral("Ctrl");
const QString kAlt = QStringLiteral("Alt");
const QString kShift = QStringLiteral("Shift");
const QString kSuper = QStringLiteral("Super");

// The order of the tests fixes the order of the words, so callers need not sort anything.
QStringList modifierWords(bool ctrl, bool alt, bool shift, bool super) {
    QStringList out;
    if (ctrl) out << kCtrl;
    if (alt) out << kAlt;
    if (shift) out << kShift;
    if (super) out << kSuper;
    return out;
}

// Gives an empty string for 0, which shortcutText takes as "no key". Return and the keypad's Enter
// share a word. Backtab is what Qt reports for Tab with Shift held, so that shortcut reads
// "Shift+Tab".
QString keyWord(int key) {
    switch (key) {
        case 0:
            return {};
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return QStringLiteral("Enter");
        case Qt::Key_Escape:
            return QStringLiteral("Esc");
        case Qt::Key_Backspace:
            return QStringLiteral("Backspace");
        case Qt::Key_Delete:
            return QStringLiteral("Delete");
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return QStringLiteral("Tab");
        case Qt::Key_Space:
            return QStringLiteral("Space");
        case Qt::Key_Left:
            return QStringLiteral("\u2190");
        case Qt::Key_Right:
            return QStringLiteral("\u2192");
        case Qt::Key_Up:
            return QStringLiteral("\u2191");
        case Qt::Key_Down:
            return QStringLiteral("\u2193");
        case Qt::Key_PageUp:
            return QStringLiteral("Page Up");
        case Qt::Key_PageDown:
            return QStringLiteral("Page Down");
        case Qt::Key_Home:
            return QStringLiteral("Home");
        case Qt::Key_End:
            return QStringLiteral("End");
        default:
            break;
    }
    // Qt numbers the function keys consecutively, so the distance from F1 gives the label: F5 is 4
    // away, plus 1.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    }
    // In this range Qt's key codes equal the ASCII codes, so the code can be used as the
    // character. Space was handled above.
    if (key >= 0x20 && key <= 0x7e) {
        return QString(QChar(key)).toUpper();
    }
    // Anything else by Qt's own name for it, without modifiers.
    return QKeySequence(key).toString(QKeySequence::NativeText);
}

// The keycap glyphs of recorded keys, and their words.
QString glyphKeyWord(const QString& key) {
    static const std::pair<char16_t, const char*> names[] = {
        {u'\u21A9', "Enter"},     {u'\u2324', "Enter"},    {u'\u238B', "Esc"},  {u'\u232B', "Backspace"},
        {u'\u2326', "Delete"},    {u'\u21E5', "Tab"},      {u'\u21DE', "Page Up"}, {u'\u21DF', "Page Down"},
        {u'\u2196', "Home"},      {u'\u2198', "End"},
    };
    // The table holds single characters, so longer keys such as "F5" skip it. A letter or an arrow
    // finds no match and is returned unchanged; the arrows are already what keyWord gives.
    if (key.size() == 1) {
        for (const auto& [glyph, word] : names) {
            if (key.at(0) == QChar(glyph)) {
                return QString::fromLatin1(word);
            }
        }
    }
    return key;
}

}  // namespace

// Without a key only the modifiers are joined, as in "Ctrl+Shift", with no trailing plus. If both
// are empty the result is empty.
QString shortcutText(const ShortcutWords& words) {
    QStringList parts = words.modifiers;
    if (!words.key.isEmpty()) {
        parts << words.key;
    }
    return parts.join(QLatin1Char('+'));
}

// Converts each combination by itself, so a two-step sequence reads "Ctrl+K, Ctrl+C". An empty
// sequence gives an empty string.
QString shortcutText(const QKeySequence& keys) {
    QStringList combinations;
    for (int i = 0; i < keys.count(); ++i) {
        const QKeyCombination c = keys[static_cast<uint>(i)];
        const Qt::KeyboardModifiers m = c.keyboardModifiers();
        ShortcutWords words{modifierWords(m & Qt::ControlModifier, m & Qt::AltModifier, m & Qt::ShiftModifier,
                                          m & Qt::MetaModifier),
                            keyWord(c.key() == Qt::Key_unknown ? 0 : int(c.key()))};
        combinations << shortcutText(words);
    }
    return combinations.join(QStringLiteral(", "));
}

ShortcutWords keystrokeLabelWords(const QString& label) {
    bool ctrl = false, alt = false, shift = false, super = false;
    qsizetype i = 0;
    for (; i < label.size(); ++i) {
        const QChar c = label.at(i);
        if (c == QChar(u'\u2303')) {
            ctrl = true;
        } else if (c == QChar(u'\u2325')) {
            alt = true;
        } else if (c == QChar(u'\u21E7')) {
            shift = true;
        } else if (c == QChar(u'\u2318')) {
            super = true;
        } else {
            break;
        }
    }
    // With modifiers alone i equals the label's size, so mid gives an empty string and the key
    // stays empty.
    return {modifierWords(ctrl, alt, shift, super), glyphKeyWord(label.mid(i))};
}

QString keystrokeLabelText(const QString& label) { return shortcutText(keystrokeLabelWords(label)); }

}  // namespace vantlo
