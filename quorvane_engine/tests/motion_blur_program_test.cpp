#include <gtest/gtest.h>

#include <QPainter>

#include "quorvane_engine/effects/motion_blur_program.h"

using namespace quorvane;

namespace {

QImage sprite() {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(0);
    QPainter(&image).fillRect(18, 18, 4, 4, Qt::black);
    return image;
}

QImage quad() {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    return image;
}

}  // namespace

TEST(MotionBlurProgram, WithoutLengthDrawsTheSprite) {
    QImage out = quad();
    MotionBlurProgram().render(sprite(), {20, 20, 1, 0, 0, 40, 40}, out);
    EXPECT_EQ(out, sprite());
}

TEST(MotionBlurProgram, TrailsBehindTheMotionAndStaysInsideTheQuad) {
    QImage out = quad();
    // Moving right by 5 quad units = 10 sprite pixels: the copies lie to the left.
    MotionBlurProgram().render(sprite(), {20, 20, 1, 0, 5, 40, 40}, out);
    EXPECT_GT(qAlpha(out.pixel(19, 20)), 0);
    EXPECT_GT(qAlpha(out.pixel(12, 20)), 0);
    EXPECT_GT(qAlpha(out.pixel(19, 20)), qAlpha(out.pixel(10, 20)));  // fading towards the far end
    EXPECT_EQ(qAlpha(out.pixel(25, 20)), 0);                           // nothing ahead of the cursor
    EXPECT_EQ(qAlpha(out.pixel(15, 10)), 0);
    // Content past the sprite's edge reads as empty, never as a repeated edge.
    QImage edge(10, 10, QImage::Format_ARGB32_Premultiplied);
    edge.fill(Qt::black);
    QImage smeared(10, 10, QImage::Format_ARGB32_Premultiplied);
    MotionBlurProgram().render(edge, {10, 10, 1, 0, 8, 10, 10}, smeared);
    EXPECT_LT(qAlpha(smeared.pixel(9, 5)), 128);
}
