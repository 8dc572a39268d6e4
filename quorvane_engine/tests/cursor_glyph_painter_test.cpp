#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainterPath>

#include <cmath>
#include <stdexcept>

#include "quorvane_engine/rendering/cursor_glyph_painter.h"
#include "quorvane_engine/rendering/cursor_image_cache.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/tests/cursor_paint_test_util.h"
#include "vantlo_platform_interface/vantlo_platform.h"

using namespace quorvane;
using namespace quorvane::testing;

namespace {

constexpr CursorStyle kStyles[] = {CursorStyle::classic, CursorStyle::modernDark, CursorStyle::dot, CursorStyle::bold,
                                   CursorStyle::outlined};
constexpr CursorState kStates[] = {CursorState::arrow,      CursorState::iBeam,      CursorState::pointingHand,
                                   CursorState::crosshair,  CursorState::resizeNS,   CursorState::resizeEW,
                                   CursorState::resizeNESW, CursorState::resizeNWSE, CursorState::notAllowed,
                                   CursorState::openHand,   CursorState::closedHand};

QImage glyph(CursorStyle style, CursorState state, double size, QPointF hotSpot = {100, 100}) {
    return paintedCanvas(200, 200, [&](QPainter& p) { paintCursorGlyph(p, hotSpot, style, size, state); });
}

std::vector<std::uint8_t> pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

class FakePlatform : public vantlo::VantloPlatform {
public:
    explicit FakePlatform(std::map<std::string, vantlo::StockCursorImage> images) : images_(std::move(images)) {}
    QCoro::Task<std::map<std::string, vantlo::StockCursorImage>> getStockCursorImages() override {
        ++calls;
        co_return images_;
    }
    int calls = 0;

private:
    std::map<std::string, vantlo::StockCursorImage> images_;
};

class StockImages : public ::testing::Test {
protected:
    void SetUp() override { CursorImageCache::resetForTesting(); }
    void TearDown() override {
        vantlo::VantloPlatform::setInstance(nullptr);
        CursorImageCache::resetForTesting();
    }
};

// A 48×48 pixel red square reported as 24 points with the hot spot at (4, 4).
vantlo::StockCursorImage redSquare() {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0));
    return vantlo::StockCursorImage(pngOf(image), 4, 4, 24, 24);
}

}  // namespace

TEST(CursorGlyph, EveryStyleAndShapeAtTwoSizes) {
    // One sheet per size: a row per style, a column per shape; hot spots marked in red.
    for (const double size : {24.0, 48.0}) {
        const int cell = int(size * 3.2);
        QImage sheet = transparentCanvas(cell * 11, cell * 5);
        QPainter p(&sheet);
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 11; ++col) {
                const QPointF hot(col * cell + cell * 0.45, row * cell + cell * 0.45);
                paintCursorGlyph(p, hot, kStyles[row], size, kStates[col]);
                p.fillRect(QRectF(hot.x() - 0.5, hot.y() - 0.5, 1, 1), Qt::red);
            }
        }
        p.end();
        saveOnBackdrop(sheet, QString("cursor_glyphs_%1.png").arg(int(size)));
        EXPECT_GT(maxAlpha(sheet), 0);
    }
}

TEST(CursorGlyph, DotReplacesEveryShape) {
    const QImage dot = glyph(CursorStyle::dot, CursorState::arrow, 32);
    EXPECT_EQ(maxDifference(dot, glyph(CursorStyle::dot, CursorState::iBeam, 32)), 0);
    EXPECT_EQ(maxDifference(dot, glyph(CursorStyle::dot, CursorState::notAllowed, 32)), 0);
    // A circle of radius 16 about the hot spot (plus half the 1.33 unit outline).
    const QRect box = opaqueBox(dot, 40);
    EXPECT_NEAR(box.center().x(), 100, 1);
    EXPECT_NEAR(box.width(), 33, 2);
}

TEST(CursorGlyph, ClassicArrowTipOnHotSpotAndOutlineAroundIt) {
    const QImage image = glyph(CursorStyle::classic, CursorState::arrow, 32);
    const QRect black = blackBox(image);
    // The black arrow starts at the hot spot and extends right and down.
    EXPECT_NEAR(black.left(), 100, 1);
    EXPECT_NEAR(black.top(), 100, 2);
    EXPECT_NEAR(black.bottom() - 100, (17.0 - 2.814) * 32 / 14.186, 2);
    // The white outline reaches about 2.2 units left of and 5.4 above the hot spot (a little
    // less where its sharp corner is rounded).
    const QRect all = opaqueBox(image, 64);
    EXPECT_NEAR(100 - all.left(), 2.2, 1.0);
    EXPECT_NEAR(100 - all.top(), 5.4, 1.6);
}

TEST(CursorGlyph, StyleLooks) {
    struct Case {
        CursorStyle style;
        bool blackBody;  // black arrow (classic) or white arrow
        bool blackEdge;  // a black stroke around the white arrow
    } cases[] = {
        {CursorStyle::classic, true, false},
        {CursorStyle::modernDark, false, true},
        {CursorStyle::bold, false, false},
        {CursorStyle::outlined, false, true},
    };
    for (const auto& c : cases) {
        const QImage image = glyph(c.style, CursorState::arrow, 48);
        // A point well inside the arrow's body, and one just outside its left edge.
        const QRgb inside = image.pixel(100 + 8, 100 + 24);
        EXPECT_EQ(qRed(inside) < 60, c.blackBody) << cursorStyleNames.nameString(c.style);
        if (!c.blackBody) {
            const bool hasBlack = !blackBox(image).isEmpty();
            EXPECT_EQ(hasBlack, c.blackEdge) << cursorStyleNames.nameString(c.style);
        }
    }
}

TEST(CursorGlyph, BuiltInShapeSizes) {
    // The black body spans the polygon: design length × size / design size.
    struct Case {
        CursorState state;
        double width;
        double height;
    } cases[] = {
        {CursorState::resizeEW, 14.0 * 32 / 6, 6.0 * 32 / 6},
        {CursorState::resizeNS, 6.0 * 32 / 14, 32},
        {CursorState::iBeam, 6.0 * 32 / 14, 32},
        {CursorState::crosshair, 32, 32},
    };
    // (Sharp arrow tips blend with their white border: a pixel or so is lost at each end.)
    const auto darkBox = [](const QImage& image) {
        return boxWhere(image, [](QRgb px) { return qAlpha(px) >= 128 && qRed(px) < 128; });
    };
    for (const auto& c : cases) {
        const QRect black = darkBox(glyph(CursorStyle::classic, c.state, 32));
        EXPECT_NEAR(black.width(), c.width, 2.5) << cursorStateNames.nameString(c.state);
        EXPECT_NEAR(black.height(), c.height, 2.5) << cursorStateNames.nameString(c.state);
    }
    // The crosshair's anchor (6, 6.5) sits on the hot spot: its bar is centred there.
    const QRect cross = blackBox(glyph(CursorStyle::classic, CursorState::crosshair, 32));
    EXPECT_NEAR(cross.left(), 100 - 6.0 * 32 / 13, 1.5);
    EXPECT_NEAR(cross.top(), 100 - 6.5 * 32 / 13, 1.5);
}

TEST(CursorGlyph, NotAllowedRingKeepsWhiteBorder) {
    const QImage image = glyph(CursorStyle::modernDark, CursorState::notAllowed, 40);
    // Ring of radius 20: black at its centre line, white just outside the black band.
    const QRgb ring = image.pixel(100 + 20, 100);
    EXPECT_LT(qRed(ring), 60);
    EXPECT_GT(qAlpha(ring), 200);
    const QRgb border = image.pixel(100 + 20 + 5, 100);
    EXPECT_GT(qRed(border), 200);
    EXPECT_GT(qAlpha(border), 200);
}

TEST(CursorGlyph, RoundedCornersLimitedByShortEdges) {
    // A 10 × 1 rectangle with radius 2: every corner touches a 1-unit edge, so r = 0.5.
    const QPainterPath path = roundedPolygonPath({{0, 0}, {10, 0}, {10, 1}, {0, 1}}, 2.0);
    ASSERT_GE(path.elementCount(), 3);
    // Entry to the first corner (0, 0) along the edge from (0, 1): (0, 0.5).
    EXPECT_DOUBLE_EQ(path.elementAt(0).x, 0.0);
    EXPECT_DOUBLE_EQ(path.elementAt(0).y, 0.5);
    const QRectF bounds = path.boundingRect();
    EXPECT_NEAR(bounds.width(), 10.0, 1e-9);
    // Long edges keep the full radius: a 10 × 10 square's first entry is 2 units up the edge.
    const QPainterPath square = roundedPolygonPath({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 2.0);
    EXPECT_DOUBLE_EQ(square.elementAt(0).y, 2.0);
    EXPECT_TRUE(roundedPolygonPath({{0, 0}, {1, 1}}, 1.0).isEmpty());
}

TEST(CursorGlyph, ArrowIsNotAStateGlyph) {
    QImage image = transparentCanvas(10, 10);
    QPainter p(&image);
    EXPECT_THROW(paintStateGlyph(p, {5, 5}, CursorState::arrow, 8), std::logic_error);
}

TEST_F(StockImages, WithoutPlatformTheCacheStaysEmpty) {
    runTask(CursorImageCache::load());
    for (CursorState state : kStates) EXPECT_FALSE(CursorImageCache::imageFor(state));
}

TEST_F(StockImages, StockImageDrawnAtSizeWithItsHotSpotOnTheHotSpot) {
    auto platform = std::make_shared<FakePlatform>(std::map<std::string, vantlo::StockCursorImage>{
        {"iBeam", redSquare()}});
    vantlo::VantloPlatform::setInstance(platform);
    runTask(CursorImageCache::load());
    runTask(CursorImageCache::load());
    EXPECT_EQ(platform->calls, 1);

    const QImage image = glyph(CursorStyle::classic, CursorState::iBeam, 32);
    const QRect red = boxWhere(image, [](QRgb px) { return qAlpha(px) > 128 && qRed(px) > 200 && qGreen(px) < 60; });
    // 24 points drawn 32 tall; hot spot (4, 4) × 32 / 24 lies on (100, 100).
    const double left = 100 - 4.0 * 32 / 24;
    EXPECT_NEAR(red.left(), left, 1);
    EXPECT_NEAR(red.top(), left, 1);
    EXPECT_NEAR(red.width(), 32, 1.5);
    EXPECT_NEAR(red.height(), 32, 1.5);
    // Shapes without a stock image keep their built-in glyph.
    EXPECT_FALSE(blackBox(glyph(CursorStyle::classic, CursorState::resizeNS, 32)).isEmpty());
}

TEST_F(StockImages, UnknownNamesAndBadImagesSkippedArrowKeptButNeverDrawn) {
    const QImage vectorArrow = glyph(CursorStyle::bold, CursorState::arrow, 32);
    auto platform = std::make_shared<FakePlatform>(std::map<std::string, vantlo::StockCursorImage>{
        {"arrow", redSquare()},
        {"spinner", redSquare()},
        {"pointingHand", vantlo::StockCursorImage({1, 2, 3}, 0, 0, 24, 24)},
        {"openHand", redSquare()},
    });
    vantlo::VantloPlatform::setInstance(platform);
    runTask(CursorImageCache::load());
    EXPECT_TRUE(CursorImageCache::imageFor(CursorState::arrow));
    EXPECT_TRUE(CursorImageCache::imageFor(CursorState::openHand));
    EXPECT_FALSE(CursorImageCache::imageFor(CursorState::pointingHand));
    EXPECT_EQ(maxDifference(vectorArrow, glyph(CursorStyle::bold, CursorState::arrow, 32)), 0);
}

TEST_F(StockImages, FailingPlatformLeavesBuiltInGlyphs) {
    // The base class answers with an error, as a plug-in without the feature does.
    vantlo::VantloPlatform::setInstance(std::make_shared<vantlo::VantloPlatform>());
    std::vector<LogEvent> seen;
    AppLogger::setListenerForTesting([&](const LogEvent& e) { seen.push_back(e); });
    runTask(CursorImageCache::load());
    AppLogger::setListenerForTesting({});
    // Said in the log rather than swallowed.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].error.isEmpty());
    EXPECT_FALSE(CursorImageCache::imageFor(CursorState::iBeam));
    EXPECT_FALSE(blackBox(glyph(CursorStyle::classic, CursorState::iBeam, 32)).isEmpty());
}
