/*
 * Checks that shortcuts read in the same words whether they come from a Qt key sequence or from a
 * recorded label made of modifier symbols. Two tables run through shortcutText and
 * keystrokeLabelText, and the expected strings fix one modifier order for both. The last test
 * narrows a timeline bar step by step, from the full words to a marked key and then to the bare
 * key, and ends with the tooltip. The tests share no state.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <cmath>

#include "vantlo/ui/glyphs.h"
#include "vantlo/ui/widgets/timeline/keystroke_timeline_lane.h"

namespace vantlo {
namespace {

// Modifiers are flag bits, so the order they are combined in is lost and the text has to impose
// its own: Ctrl, Alt, Shift, Super, then the key. The third case names Shift first and still
// expects "Ctrl+Alt+Shift+Super+K".
TEST(ShortcutWords, KeySequencesReadInLinuxWords) {
    struct Case {
        QKeySequence keys;
        // Holds UTF-8 because of the arrows, so the comparison must decode it with fromUtf8.
        const char* expected;
    };
    const Case cases[] = {
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "Ctrl+Shift+Z"},
        {QKeySequence(Qt::CTRL | Qt::Key_Z), "Ctrl+Z"},
        {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::ALT | Qt::META | Qt::Key_K), "Ctrl+Alt+Shift+Super+K"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_1), "Ctrl+Shift+1"},
        {QKeySequence(Qt::CTRL | Qt::Key_Comma), "Ctrl+,"},
        {QKeySequence(Qt::CTRL | Qt::Key_E), "Ctrl+E"},
        // Modifiers alone.
        {QKeySequence(Qt::CTRL), "Ctrl"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT), "Ctrl+Shift"},
        // Function keys.
        {QKeySequence(Qt::Key_F5), "F5"},
        {QKeySequence(Qt::ALT | Qt::Key_F4), "Alt+F4"},
        {QKeySequence(Qt::SHIFT | Qt::Key_F12), "Shift+F12"},
        // Arrows keep their arrows.
        {QKeySequence(Qt::CTRL | Qt::Key_Left), "Ctrl+\u2190"},
        {QKeySequence(Qt::CTRL | Qt::Key_Right), "Ctrl+\u2192"},
        {QKeySequence(Qt::Key_Up), "\u2191"},
        // Named keys.
        {QKeySequence(Qt::Key_Space), "Space"},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return), "Ctrl+Shift+Enter"},
        {QKeySequence(Qt::Key_Escape), "Esc"},
        {QKeySequence(Qt::Key_PageDown), "Page Down"},
        // Two combinations.
        {QKeySequence(Qt::CTRL | Qt::Key_K, Qt::CTRL | Qt::Key_S), "Ctrl+K, Ctrl+S"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortcutText(c.keys), QString::fromUtf8(c.expected)) << c.expected;
    }
}

// A label has no separators: leading symbols are modifiers and the rest is the key. In U+2318
// U+2325 U+2303 U+21E7 K the four symbols become Super, Alt, Ctrl and Shift, and are then put in
// the fixed order. Keys of several characters, such as F5 or Space, stay whole, and in the last
// case the plus is itself the key, hence "Ctrl++".
TEST(ShortcutWords, RecordedLabelsReadInTheSameWords) {
    struct Case {
        const char* label;  // as the capture stores it and the video overlay draws it
        const char* expected;
    };
    const Case cases[] = {
        {"\u2303\u21E7Z", "Ctrl+Shift+Z"},
        {"\u2303Z", "Ctrl+Z"},
        {"\u2318\u2325\u2303\u21E7K", "Ctrl+Alt+Shift+Super+K"},  // stored order differs: words in ours
        {"\u2303", "Ctrl"},                                          // modifiers alone
        {"\u2303\u21E7", "Ctrl+Shift"},
        {"F5", "F5"},
        {"\u2325F4", "Alt+F4"},
        {"\u2303\u2190", "Ctrl+\u2190"},
        {"\u2318\u2192", "Super+\u2192"},
        {"\u21E7\u21E5", "Shift+Tab"},
        {"\u2303\u21A9", "Ctrl+Enter"},
        {"\u238B", "Esc"},
        {"\u2303\u232B", "Ctrl+Backspace"},
        {"\u2303\u21DE", "Ctrl+Page Up"},
        {"\u2303Space", "Ctrl+Space"},
        {"\u2303+", "Ctrl++"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keystrokeLabelText(QString::fromUtf8(c.label)), QString::fromUtf8(c.expected)) << c.expected;
    }
}

TEST(ShortcutWords, NarrowKeystrokeBarsShowTheKeyNeverALoneModifier) {
    const QFont font;
    const QString label = QString::fromUtf8("\u2303\u21E7Z");
    // Wide enough: the whole shortcut in words.
    const KeystrokeBarText wide = keystrokeBarText(label, 400, font);
    EXPECT_EQ(wide.shown, QStringLiteral("Ctrl+Shift+Z"));
    EXPECT_FALSE(wide.keyOnly);
    // Narrower: the key after a mark for what is left out.
    const QFontMetricsF bold([&] {
        // Pixel size and weight have to match the bar's own text, or the width worked out below
        // would miss the range in which the marked form is chosen.
        QFont f = font;
        f.setPixelSize(13);
        f.setBold(true);
        return f;
    }());
    // The bar is made just wide enough for the marked form, well short of the full words. Rounding
    // up keeps a fraction of a pixel from making it too narrow.
    const double markedWidth = bold.horizontalAdvance(QString::fromUtf8("\u2026+Z")) + 12;
    const KeystrokeBarText marked = keystrokeBarText(label, std::ceil(markedWidth), font);
    EXPECT_EQ(marked.shown, QString::fromUtf8("\u2026+Z"));
    // The flag stays false while the mark is shown, since the mark already tells that something
    // was left out. It turns true when the key stands without one.
    EXPECT_FALSE(marked.keyOnly);
    // The lane's narrowest bar (22 px): only its key.
    const KeystrokeBarText narrow = keystrokeBarText(label, 22, font);
    EXPECT_EQ(narrow.shown, QStringLiteral("Z"));
    EXPECT_TRUE(narrow.keyOnly);
    // The key is never cut, even if it has several characters and the bar is at its narrowest.
    EXPECT_EQ(keystrokeBarText(QString::fromUtf8("\u2303F12"), 22, font).shown, QStringLiteral("F12"));
    // Nothing left to drop: a lone key or a lone modifier stays as it is.
    EXPECT_EQ(keystrokeBarText(QStringLiteral("F12"), 22, font).shown, QStringLiteral("F12"));
    // With no key to fall back on, the modifier is still turned into its word and shown in full.
    EXPECT_EQ(keystrokeBarText(QString::fromUtf8("\u2303"), 22, font).shown, QStringLiteral("Ctrl"));

    KeystrokeBarLayout bar{quorvane::KeystrokeGroup("\u2303\u21E7Z", 0, 400'000, 3)};
    EXPECT_EQ(barToolTip(bar), QString::fromUtf8("Ctrl+Shift+Z \u00d73"));
    // Disabling changes neither words nor count; the note is added after them.
    bar.enabled = false;
    EXPECT_EQ(barToolTip(bar), QString::fromUtf8("Ctrl+Shift+Z \u00d73 (hidden in the video)"));
}

}  // namespace
}  // namespace vantlo
