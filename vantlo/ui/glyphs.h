#pragma once

#include <QColor>
#include <QKeySequence>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace vantlo {

// The interface's line icons, drawn as paths so that they stay sharp at any size and
// need no icon font.
enum class Glyph { gear, minus, close, checkCircle, errorCircle, warningTriangle, infoCircle, folder, film, palette };

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour);

// A shortcut as the interface names it: the held modifiers in the order Ctrl, Alt, Shift,
// Super, then the key ("Z", "F5", "Enter", "\u2190"); the key is empty for modifiers alone.
struct ShortcutWords {
    QStringList modifiers;
    QString key;
};

// The one place shortcut text is made for menus, settings, tooltips and the timeline:
// "Ctrl+Shift+Z", never the keycap glyphs the video overlay draws. Sequences of several
// key combinations are joined with ", ".
QString shortcutText(const QKeySequence& keys);
QString shortcutText(const ShortcutWords& words);

// A recorded keystroke label ("\u2303\u21E7Z", as the video overlay shows it) in the interface's words.
ShortcutWords keystrokeLabelWords(const QString& label);
QString keystrokeLabelText(const QString& label);

}  // namespace vantlo
