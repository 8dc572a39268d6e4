/*
 * Checks how captions are chosen, laid out, cached and drawn, by painting into offscreen images
 * and reading the pixels back. Text width depends on the installed fonts, so the placement test
 * asks CaptionRenderer::layoutFor for the measured block and works out the expected box from that.
 * The layout cache is shared by the tests in the process, so the ones that inspect its keys clear
 * it first. A caption must be enabled, hold the given time and have text before paint marks a
 * pixel.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "quorvane_engine/rendering/caption_renderer.h"
#include "test_support/test_support.h"

using namespace quorvane;

namespace {

// Captions are switched on here because a default CaptionStyle is disabled and paint would draw
// nothing. The text colour keeps its default, which shows up as 4294967295 (0xFFFFFFFF) in the
// cache keys below.
CaptionStyle style(CaptionBackground background, CaptionPosition position = CaptionPosition::bottom,
                   double fontScale = 1.0) {
    return CaptionStyle(CaptionStyle::Options{
        .enabled = true, .position = position, .fontScale = fontScale, .background = background});
}

QImage canvas(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without this fill paintedBounds would count garbage
    // as drawing.
    img.fill(Qt::transparent);
    return img;
}

// Bounds of the pixels that are not fully transparent.
QRect paintedBounds(const QImage& img) {
    // A default QRect is null, and uniting it with another rectangle gives that other one. An
    // image with nothing painted therefore returns a null rectangle, which callers can test with
    // isNull.
    QRect r;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(img.pixel(x, y)) != 0) r |= QRect(x, y, 1, 1);
        }
    }
    return r;
}

const std::string longText =
    "This caption keeps going well past the width of the frame so that it has to wrap onto a second line, "
    "then a third line, and then a fourth line that the renderer must never show on screen at all";

}  // namespace

TEST(CaptionRenderer, ActiveSegmentIsTheFirstHoldingTheTime) {
    const std::vector<CaptionSegment> segments{CaptionSegment("a", 0, 1000, "A"), CaptionSegment("b", 500, 2000, "B"),
                                               CaptionSegment("c", 2000, 3000, "C")};
    struct Case {
        std::int64_t t;
        const char* id;
    };
    // Ranges include their start and exclude their end. At 700 both "a" and "b" hold the time and
    // the earlier entry wins; at 1000 "a" has ended, so "b" takes over; at 3000 the last one has
    // ended too.
    for (const Case c : {Case{0, "a"}, Case{700, "a"}, Case{1000, "b"}, Case{1999, "b"}, Case{2000, "c"},
                         Case{3000, nullptr}, Case{-1, nullptr}}) {
        const CaptionSegment* s = activeCaptionAt(segments, c.t);
        if (c.id == nullptr) {
            EXPECT_EQ(s, nullptr) << c.t;
        } else {
            ASSERT_NE(s, nullptr) << c.t;
            EXPECT_EQ(s->id(), c.id) << c.t;
        }
    }
}

TEST(CaptionRenderer, NothingDrawnWhenDisabledInactiveOrEmpty) {
    const std::vector<CaptionSegment> segments{CaptionSegment("a", 0, 1000, "Hello"),
                                               CaptionSegment("b", 1000, 2000, "")};
    struct Case {
        CaptionStyle style;
        std::int64_t t;
    };
    const CaptionStyle off = style(CaptionBackground::box).copyWith({.enabled = false});
    // One case for each reason to draw nothing: 10 lies in "Hello" but the style is off, 1500 lies
    // in the segment whose text is empty, and 2500 is past the last end.
    for (const Case& c : {Case{off, 10}, Case{style(CaptionBackground::box), 1500},
                          Case{style(CaptionBackground::box), 2500}}) {
        QImage img = canvas(320, 180);
        QPainter p(&img);
        CaptionRenderer::paint(p, img.size(), c.t, segments, c.style);
        // The painter has to finish before the image's pixels are read.
        p.end();
        EXPECT_TRUE(paintedBounds(img).isNull()) << c.t;
    }
}

TEST(CaptionRenderer, LayoutSizeWrapsAtMostThreeLines) {
    CaptionRenderer::clearCacheForTesting();
    const double W = 1920, H = 1080;
    // The font size is 4.5% of the frame height times the font scale: 0.045 * 1080 * 2 = 97.2.
    const double F = 0.045 * H * 2.0;
    EXPECT_DOUBLE_EQ(F, 97.2);
    const std::vector<CaptionSegment> segments{CaptionSegment("a", 0, 1000, "Hi")};
    QImage img = canvas(static_cast<int>(W), static_cast<int>(H));
    QPainter p(&img);
    CaptionRenderer::paint(p, img.size(), 0, segments, style(CaptionBackground::box, CaptionPosition::bottom, 2.0));
    p.end();
    ASSERT_EQ(CaptionRenderer::cachedKeysForTesting().size(), 1u);
    // The key joins text, colour, outline flag, font size and wrap width. The width is 85% of the
    // frame less one font size, which leaves room for the side padding: 1632 - 97.2 = 1534.8.
    EXPECT_EQ(CaptionRenderer::cachedKeysForTesting()[0], "Hi|4294967295|false|97.2|1534.8");

    // 1088 - 32.4 = 1055.6 pixels at font size 32.4, far too narrow for longText on one line.
    const double maxWidth = 0.85 * 1280 - 0.045 * 720;
    const auto wrapped = CaptionRenderer::layoutFor(style(CaptionBackground::box), longText, 0.045 * 720, maxWidth);
    EXPECT_EQ(wrapped->lineCount(), 3);
    EXPECT_EQ(wrapped->lines().size(), 3);
    // Joining with spaces finds the closing words even if a line break falls between them, so the
    // overflow must be dropped, not squeezed into the third line.
    EXPECT_FALSE(wrapped->lines().join(" ").contains("never show"));
    // A wrapped layout reports the full wrap width, while a single line, as below, reports only
    // the width of its text. Height is 1.2 font sizes a line, here 3 * 1.2 * 32.4 = 116.64.
    EXPECT_DOUBLE_EQ(wrapped->width(), maxWidth);
    EXPECT_DOUBLE_EQ(wrapped->height(), 3 * 1.2 * 0.045 * 720);

    const auto oneLine = CaptionRenderer::layoutFor(style(CaptionBackground::box), "Short", 30.0, maxWidth);
    EXPECT_EQ(oneLine->lineCount(), 1);
    EXPECT_LT(oneLine->width(), maxWidth);
    EXPECT_GT(oneLine->width(), 30.0);
    EXPECT_DOUBLE_EQ(oneLine->height(), 36.0);
}

TEST(CaptionRenderer, LayoutCacheIsLeastRecentlyUsedOfFour) {
    CaptionRenderer::clearCacheForTesting();
    const CaptionStyle s = style(CaptionBackground::box);
    const auto first = CaptionRenderer::layoutFor(s, "one", 20, 500);
    CaptionRenderer::layoutFor(s, "two", 20, 500);
    // Alternating between two captions keeps both, without new layouts.
    for (int i = 0; i < 3; ++i) {
        // Comparing the returned handles shows that the very same layout comes back, not an equal
        // one built again.
        EXPECT_EQ(CaptionRenderer::layoutFor(s, "one", 20, 500), first);
        CaptionRenderer::layoutFor(s, "two", 20, 500);
    }
    EXPECT_EQ(CaptionRenderer::cachedKeysForTesting().size(), 2u);
    // Colour, outline, size and width are part of the key.
    CaptionRenderer::layoutFor(s.copyWith({.textColor = 0xFFFF0000}), "one", 20, 500);
    CaptionRenderer::layoutFor(s.copyWith({.background = CaptionBackground::outline}), "one", 20, 500);
    EXPECT_EQ(CaptionRenderer::cachedKeysForTesting().size(), 4u);
    // Only outline changes the layout key; box and none both store false. This call is thus a hit
    // on the plain "one" entry and makes it the most recently used.
    CaptionRenderer::layoutFor(s.copyWith({.background = CaptionBackground::none}), "one", 20, 500);  // same key
    EXPECT_EQ(CaptionRenderer::cachedKeysForTesting().size(), 4u);
    // Before this call the order, oldest first, is "two", red, outlined, plain "one". A fifth key
    // evicts the front, and the new width 501 joins at the back, which is the order
    // cachedKeysForTesting returns.
    CaptionRenderer::layoutFor(s, "one", 20, 501);  // fifth: drops "two", the least recently used
    const auto keys = CaptionRenderer::cachedKeysForTesting();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0], "one|4294901760|false|20|500");
    EXPECT_EQ(keys[1], "one|4294967295|true|20|500");
    EXPECT_EQ(keys[2], "one|4294967295|false|20|500");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "two|4294967295|false|20|500"), 0);
    EXPECT_EQ(keys.back(), "one|4294967295|false|20|501");
}

TEST(CaptionRenderer, BackgroundStylesAndPlacement) {
    const std::vector<CaptionSegment> segments{CaptionSegment("a", 0, 1000, "Hello world")};
    const int W = 640, H = 360;
    auto render = [&](const CaptionStyle& s) {
        QImage img = canvas(W, H);
        QPainter p(&img);
        CaptionRenderer::paint(p, img.size(), 0, segments, s);
        p.end();
        return img;
    };
    // F is 16.2 here. The box adds 0.6 * F to the text height and F to its width, half on each
    // side, and is centred horizontally.
    const double F = 0.045 * H;
    const auto layout = CaptionRenderer::layoutFor(style(CaptionBackground::box), "Hello world", F, 0.85 * W - F);
    const double blockH = layout->height() + 0.6 * F;
    const double left = (W - (layout->width() + F)) / 2.0;

    const QImage box = render(style(CaptionBackground::box));
    const QRect boxBounds = paintedBounds(box);
    EXPECT_NEAR(boxBounds.left(), left, 1.0);
    // QRect::bottom is the last row inside, so one is added to get the edge. That edge sits 6% of
    // the height above the frame's bottom: 360 - 21.6 = 338.4.
    EXPECT_NEAR(boxBounds.bottom() + 1, H - 0.06 * H, 1.0);
    EXPECT_NEAR(boxBounds.height(), blockH, 1.5);
    // Inside the box's padding: the box colour, 0xC0000000.
    EXPECT_EQ(box.pixel(static_cast<int>(left + 0.25 * F), boxBounds.center().y()), 0xC0000000u);

    const QImage top = render(style(CaptionBackground::box, CaptionPosition::top));
    EXPECT_NEAR(paintedBounds(top).top(), 0.06 * H, 1.0);

    // No box: the same padding spot stays clear; the text alone is drawn, white.
    const QImage none = render(style(CaptionBackground::none));
    EXPECT_EQ(qAlpha(none.pixel(static_cast<int>(left + 0.25 * F), boxBounds.center().y())), 0);
    const QRect textBounds = paintedBounds(none);
    EXPECT_GT(textBounds.left(), boxBounds.left());
    bool sawDark = false;
    for (int y = textBounds.top(); y <= textBounds.bottom(); ++y) {
        for (int x = textBounds.left(); x <= textBounds.right(); ++x) {
            const QRgb c = none.pixel(x, y);
            // Only fully opaque pixels count, so the half-transparent edges of smoothed glyphs are
            // ignored.
            if (qAlpha(c) == 255 && qRed(c) < 64) sawDark = true;
        }
    }
    EXPECT_FALSE(sawDark);

    // Outline: dark shadows around the text, reaching beyond it, and still no box.
    const QImage outline = render(style(CaptionBackground::outline));
    const QRect outlineBounds = paintedBounds(outline);
    EXPECT_LT(outlineBounds.left(), textBounds.left());
    EXPECT_GT(outlineBounds.right(), textBounds.right());
    EXPECT_EQ(qAlpha(outline.pixel(static_cast<int>(left + 0.25 * F), boxBounds.center().y())), 0);
    int dark = 0;
    for (int y = outlineBounds.top(); y <= outlineBounds.bottom(); ++y) {
        for (int x = outlineBounds.left(); x <= outlineBounds.right(); ++x) {
            const QRgb c = outline.pixel(x, y);
            // Shadows may be partly transparent, so the alpha limit is lower than in the check
            // without an outline. A minimum count keeps a few stray pixels from passing.
            if (qAlpha(c) > 128 && qRed(c) < 64) ++dark;
        }
    }
    EXPECT_GT(dark, 20);
}

// Pictures for a reader: a two-line caption in each background style over a busy frame.
TEST(CaptionRenderer, WritesPicturesOfEveryStyle) {
    const std::vector<CaptionSegment> segments{
        CaptionSegment("a", 0, 1000, "Open the export panel and pick a preset, then press Export to render the video")};
    for (const CaptionBackground background :
         {CaptionBackground::box, CaptionBackground::outline, CaptionBackground::none}) {
        QImage img = canvas(960, 540);
        QPainter p(&img);
        QLinearGradient g(0, 0, 960, 540);
        g.setColorAt(0, QColor(230, 235, 240));
        g.setColorAt(0.5, QColor(120, 160, 200));
        g.setColorAt(1, QColor(40, 50, 70));
        p.fillRect(img.rect(), g);
        const auto s = style(background, CaptionPosition::bottom, 1.3);
        CaptionRenderer::paint(p, img.size(), 500, segments, s);
        // The second caption goes through the same painter in another colour and position, so each
        // picture shows both placements at once.
        CaptionRenderer::paint(p, img.size(), 500, {CaptionSegment("t", 0, 1000, "Top caption")},
                               s.copyWith({.position = CaptionPosition::top, .textColor = 0xFFFFD54F}));
        p.end();
        // These values must match what paint derives from the frame: font size 31.59 and wrap
        // width 816 - 31.59 = 784.41.
        const auto layout = CaptionRenderer::layoutFor(s, segments[0].text(), 0.045 * 540 * 1.3, 0.85 * 960 - 0.045 * 540 * 1.3);
        EXPECT_EQ(layout->lineCount(), 2);
        const QString name = QString::fromStdString(captionBackgroundNames.nameString(background));
        EXPECT_TRUE(img.save(quorvane::testing::outputDir() + "/caption_" + name + ".png"));
    }
}
