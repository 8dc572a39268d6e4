/*
 * Checks how recorded key presses become key caps drawn over a video frame: which presses show at
 * a given time, how they fade, pop, stack and size, and whether the font can draw their symbols.
 * Most tests build a recording from time and label pairs, construct an overlay for one moment and
 * canvas, then inspect its items or rectangles. Recording and overlay times are in microseconds,
 * while the fade and pop functions take ages in seconds. The last two tests also write PNG files
 * for a person to look at.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QTextLayout>

#include "quorvane_engine/rendering/caption_font.h"
#include "quorvane_engine/rendering/keystroke_overlay.h"
#include "test_support/test_support.h"

using namespace quorvane;

namespace {

// Forces `enabled` on whatever the caller passes, so a test names just the fields it varies and
// can't use this helper for a disabled overlay.
KeystrokeOverlaySettings settings(KeystrokeOverlaySettings::Fields f = {}) {
    f.enabled = true;
    return KeystrokeOverlaySettings(f);
}

KeystrokeRecording recording(std::vector<std::pair<std::int64_t, std::string>> presses) {
    std::vector<KeystrokeEvent> events;
    for (auto& [t, label] : presses) events.emplace_back(t, label);
    return KeystrokeRecording(std::move(events));
}

// Keeps the order of `items()`, so comparing the result with a list checks the order of the caps
// as well as which ones were chosen.
std::vector<std::string> labels(const KeystrokeOverlay& overlay) {
    std::vector<std::string> result;
    for (const auto& item : overlay.items()) result.push_back(item.keycap.label());
    return result;
}

const QSizeF canvas(1280, 720);

}  // namespace

TEST(KeystrokeOverlay, OpacityAndPopOverTime) {
    struct Case {
        double age;
        double opacity;
    };
    // With a 2 s display time, opacity rises linearly over the first 0.08 s, holds at 1, then
    // falls over the last 0.35 s: at 1.825 s half of that is left, giving 0.5. Ages before the
    // press and past the end must give 0, not an extrapolated value.
    for (const Case c : {Case{-0.01, 0.0}, Case{0.0, 0.0}, Case{0.04, 0.5}, Case{0.08, 1.0}, Case{1.0, 1.0},
                         Case{1.65, 1.0}, Case{1.825, 0.5}, Case{2.0, 0.0}, Case{2.5, 0.0}}) {
        EXPECT_NEAR(KeystrokeOverlay::opacityFor(c.age, 2.0), c.opacity, 1e-9) << c.age;
    }
    // The cap starts at full size, dips to 0.84 at 0.0768 s (0.32 of the 0.24 s pop), overshoots,
    // and settles at exactly 1.
    EXPECT_EQ(KeystrokeOverlay::popScaleFor(0.0), 1.0);
    EXPECT_NEAR(KeystrokeOverlay::popScaleFor(0.0768), 0.84, 1e-9);
    EXPECT_LT(KeystrokeOverlay::popScaleFor(0.03), 1.0);
    EXPECT_EQ(KeystrokeOverlay::popScaleFor(0.24), 1.0);
    // Samples the rebound every 5 ms because the test fixes just a range for the overshoot, not
    // its time or exact height.
    double peak = 0.0;
    for (double a = 0.08; a < 0.24; a += 0.005) peak = std::max(peak, KeystrokeOverlay::popScaleFor(a));
    EXPECT_GT(peak, 1.0);  // springs back past full size
    EXPECT_LT(peak, 1.05);
}

TEST(KeystrokeOverlay, RepeatedShortcutFoldsIntoOneCapWhoseFadeRestarts) {
    const auto rec = recording({{1'000'000, "⌘Z"}, {2'000'000, "⌘Z"}, {3'000'000, "⌘Z"}});
    // This is 40 ms after the third press, halfway through the 0.08 s fade-in. An opacity of 0.5
    // therefore shows that the age counts from the latest press; counted from the first, it would
    // be 2.04 s and the cap would be gone.
    const KeystrokeOverlay overlay(3'040'000, rec, settings(), canvas);
    ASSERT_EQ(overlay.items().size(), 1u);
    EXPECT_EQ(overlay.items()[0].keycap.count(), 3);
    EXPECT_EQ(overlay.items()[0].keycap.countText(), QString::fromUtf8("  ×3"));
    EXPECT_NEAR(overlay.items()[0].opacity, 0.5, 1e-9);
    // 2 s display time: gone at 2 s after the last press, though the run began earlier.
    EXPECT_FALSE(KeystrokeOverlay(4'900'000, rec, settings(), canvas).isEmpty());
    EXPECT_TRUE(KeystrokeOverlay(5'000'000, rec, settings(), canvas).isEmpty());
    // One microsecond before the first press, so a press must not show early.
    EXPECT_TRUE(KeystrokeOverlay(999'999, rec, settings(), canvas).isEmpty());
}

TEST(KeystrokeOverlay, ChoosesTheNewestShownKeys) {
    const auto rec = recording({{100'000, "⌘A"},
                                {200'000, "⌘B"},
                                {300'000, "a"},
                                {400'000, "⌘C"},
                                {500'000, "→"},
                                {600'000, "⌘D"}});
    const std::int64_t t = 1'000'000;
    // Newest comes first and three caps are the limit, so ⌘A drops off. The plain "a" is skipped
    // without using up a place.
    EXPECT_EQ(labels(KeystrokeOverlay(t, rec, settings(), canvas)), (std::vector<std::string>{"⌘D", "⌘C", "⌘B"}));
    EXPECT_EQ(labels(KeystrokeOverlay(t, rec, settings({.singleBox = true}), canvas)),
              (std::vector<std::string>{"⌘D"}));
    // The arrow now qualifies and takes a place, which pushes out ⌘B. The letter "a" stays hidden
    // even with this setting on.
    EXPECT_EQ(labels(KeystrokeOverlay(t, rec, settings({.showSingleKeyShortcuts = true}), canvas)),
              (std::vector<std::string>{"⌘D", "→", "⌘C"}));
    // A key the user hid is left out and the next older one takes its place.
    EXPECT_EQ(labels(KeystrokeOverlay(t, rec, settings({.disabledKeys = {600'000}}), canvas)),
              (std::vector<std::string>{"⌘C", "⌘B", "⌘A"}));
    // Only typing in range: nothing.
    EXPECT_TRUE(KeystrokeOverlay(t, recording({{900'000, "a"}, {950'000, "b"}}), settings(), canvas).isEmpty());
}

TEST(KeystrokeOverlay, StackSitsAtTheBottomNewestOnTop) {
    const auto rec = recording({{100'000, "⌘⇧4"}, {200'000, "⌘C"}});
    struct Case {
        KeystrokePosition position;
        // For `bottomRight` this holds the x of the right edge, 1228.8, and is compared with
        // `right()`; for `bottomLeft` it is 51.2. The centred case never reads it.
        double expectedLeft;  // of the widest cap's edge that the stack aligns to; < 0 for centred
    };
    for (const Case c : {Case{KeystrokePosition::centerBottom, -1}, Case{KeystrokePosition::bottomLeft, 0.04 * 1280},
                         Case{KeystrokePosition::bottomRight, 1280 - 0.04 * 1280}}) {
        const KeystrokeOverlay overlay(1'000'000, rec, settings({.position = c.position}), canvas);
        const auto rects = overlay.itemRects();
        ASSERT_EQ(rects.size(), 2u);
        // The last rectangle is the lowest and rests 6% of the canvas height above the bottom
        // edge: 720 - 43.2 = 676.8. The one before it sits `stackSpacing` higher.
        EXPECT_NEAR(rects[1].bottom(), 720 - 0.06 * 720, 1e-9);
        EXPECT_NEAR(rects[0].bottom(), rects[1].top() - KeystrokeOverlay::stackSpacing, 1e-9);
        for (const QRectF& r : rects) {
            if (c.position == KeystrokePosition::centerBottom) {
                EXPECT_NEAR(r.center().x(), 640, 1e-9);
            } else if (c.position == KeystrokePosition::bottomLeft) {
                EXPECT_NEAR(r.left(), c.expectedLeft, 1e-9);
            } else if (c.position == KeystrokePosition::bottomRight) {
                EXPECT_NEAR(r.right(), c.expectedLeft, 1e-9);
            }
        }
    }
    // Cap size: 58 s high; at least 76 s wide; a wider label grows it.
    const KeystrokeKeycap narrow("C", 1, 1.5);
    EXPECT_DOUBLE_EQ(narrow.size().height(), 58 * 1.5);
    EXPECT_DOUBLE_EQ(narrow.size().width(), 76 * 1.5);
    EXPECT_GT(KeystrokeKeycap("⌘⌥⇧K", 1, 1.0).size().width(), 76.0);
    // The repeat text counts towards the width, so a folded cap is wider than a single one with
    // the same label.
    EXPECT_GT(KeystrokeKeycap("⌘K", 3, 1.0).size().width(), KeystrokeKeycap("⌘K", 1, 1.0).size().width());
}

TEST(KeystrokeOverlay, FontDrawsEveryKeySymbol) {
    // Labels the recorder produces, the repeat sign, and the symbols users expect.
    const QStringList symbols = QString::fromUtf8("⌘ ⌃ ⌥ ⇧ ↩ ⏎ ⌤ ⎋ ⌫ ⌦ ⇥ ⇪ ← → ↑ ↓ ⇞ ⇟ ↖ ↘ × Space F12").split(' ');
    for (const int weight : {700, 600}) {
        for (const QString& symbol : symbols) {
            QTextLayout layout(symbol, overlayTextFont(30.0, weight), overlayTextDevice());
            // A text layout has no glyph runs until a line has been created between `beginLayout`
            // and `endLayout`.
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            int glyphs = 0;
            for (const QGlyphRun& run : layout.glyphRuns()) {
                for (const quint32 index : run.glyphIndexes()) {
                    // Glyph index 0 is the font's missing-glyph box, so a symbol the font can't
                    // draw shows up here as 0.
                    EXPECT_NE(index, 0u) << symbol.toStdString() << " has no glyph at weight " << weight;
                    ++glyphs;
                }
            }
            // Without this count, a layout that yields no glyphs would skip the loops above and
            // pass.
            EXPECT_GT(glyphs, 0) << symbol.toStdString();
        }
    }
    // A sheet of every symbol as a key cap, for a reader to check there are no boxes.
    QImage sheet(960, 300, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(225, 230, 238));
    QPainter p(&sheet);
    double x = 20, y = 20;
    for (const QString& symbol : symbols) {
        const KeystrokeKeycap cap(symbol.toStdString(), 1, 0.9);
        // Wraps before a cap would cross x = 940, keeping a 20 px margin on the 960 px sheet.
        if (x + cap.size().width() > 940) {
            x = 20;
            y += cap.size().height() + 20;
        }
        cap.paint(p, QPointF(x, y));
        x += cap.size().width() + 14;
    }
    p.end();
    // `save` returns false when the file can't be written, so an unusable output directory fails
    // the test.
    EXPECT_TRUE(sheet.save(quorvane::testing::outputDir() + "/keystrokes_symbols.png"));
}

// Pictures for a reader: a shortcut with a repeated key below it, and the single-box mode.
TEST(KeystrokeOverlay, WritesPictures) {
    const auto rec = recording({{500'000, "⌘⇧4"}, {2'000'000, "⌫"}, {2'400'000, "⌫"}, {2'800'000, "⌫"},
                                {3'000'000, "⌘C"}});
    struct Shot {
        const char* name;
        // Inside the struct this name hides the `settings` helper, but the array below is outside
        // that scope and still calls the helper.
        KeystrokeOverlaySettings settings;
    };
    const Shot shots[] = {
        {"keystrokes_stack", settings({.fadeSecs = 3.0, .showSingleKeyShortcuts = true})},
        {"keystrokes_single_box", settings({.position = KeystrokePosition::bottomRight, .labelScale = 1.3,
                                            .fadeSecs = 3.0, .singleBox = true})},
    };
    for (const Shot& shot : shots) {
        QImage img(960, 540, QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(225, 230, 238));
        QPainter p(&img);
        p.fillRect(QRectF(80, 60, 800, 420), QColor(250, 250, 252));
        // At 3.4 s the ⌘⇧4 press is 2.9 s old, so it is still in range because `fadeSecs` is 3.0;
        // with a 2 s display time it would be missing from the stack picture.
        const KeystrokeOverlay overlay(3'400'000, rec, shot.settings, img.size());
        EXPECT_FALSE(overlay.isEmpty());
        overlay.paint(p);
        p.end();
        EXPECT_TRUE(img.save(quorvane::testing::outputDir() + "/" + shot.name + ".png"));
    }
}
