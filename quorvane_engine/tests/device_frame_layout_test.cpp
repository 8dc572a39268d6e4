#include <gtest/gtest.h>

#include "quorvane_engine/rendering/device_frame_layout.h"

using namespace quorvane;

namespace {

DeviceFrameOrientationAsset tallAsset(double cornerRadius = 0.05) {
    DeviceFrameOrientationAsset a;
    a.asset = "p.png";
    a.bezelWidth = 1000;
    a.bezelHeight = 2000;
    a.screenRect = {0.1, 0.05, 0.9, 0.95};
    a.screenCornerRadius = cornerRadius;
    return a;
}

void expectRect(const QRectF& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x(), x, 1e-9);
    EXPECT_NEAR(r.y(), y, 1e-9);
    EXPECT_NEAR(r.width(), w, 1e-9);
    EXPECT_NEAR(r.height(), h, 1e-9);
}

}  // namespace

TEST(DeviceFrameLayout, FixedBezelCropsTheVideoToCoverTheScreen) {
    // Screen 800 x 1800 at (100, 100); a wider video is cropped at its sides.
    const auto layout = resolveDeviceFrameLayout(false, OutputAspect::auto_, tallAsset(), EdgeInsets{}, {900, 1800});
    EXPECT_EQ(layout.canvasSize, QSizeF(1000, 2000));
    expectRect(layout.deviceRect, 0, 0, 1000, 2000);
    // Grown by 0.6 % of 800 (4.8) per side: 809.6 x 1809.6, covered by scale 1809.6 / 1800.
    const double scale = 1809.6 / 1800;
    expectRect(layout.videoRect, 500 - 450 * scale, 1000 - 900 * scale, 900 * scale, 1800 * scale);
    EXPECT_NEAR(layout.videoCornerRadius, 0.05 * 1000 * 0.65, 1e-9);
}

TEST(DeviceFrameLayout, AdjustedBezelGivesTheScreenTheVideosAspect) {
    const auto layout = resolveDeviceFrameLayout(true, OutputAspect::auto_, tallAsset(), EdgeInsets{}, {800, 1600});
    // The screen, 0.9 of the stretched height, is exactly 1600 tall.
    EXPECT_NEAR(layout.canvasSize.width(), 1000, 1e-9);
    EXPECT_NEAR(layout.canvasSize.height(), 2000.0 * 1600 / 1800, 1e-9);
    // Grown by 4.8 per side and covered by scale 809.6 / 800: 1.2 % taller, cropped by
    // 4.8 at top and bottom only.
    const double screenTop = 0.05 * layout.canvasSize.height();
    expectRect(layout.videoRect, 95.2, screenTop + 800 - 809.6, 809.6, 1619.2);
}

TEST(DeviceFrameLayout, CanvasFollowsAspectAndPaddingAndRadiusIsClamped) {
    const auto layout = resolveDeviceFrameLayout(false, OutputAspect::square1x1, tallAsset(10.0),
                                                 EdgeInsets::all(50), {800, 1800});
    EXPECT_EQ(layout.canvasSize, QSizeF(2100, 2100));
    expectRect(layout.deviceRect, 550, 50, 1000, 2000);
    EXPECT_NEAR(layout.videoCornerRadius, layout.videoRect.width() / 2, 1e-9);

    // A video without area fills the screen opening itself.
    const auto empty = resolveDeviceFrameLayout(false, OutputAspect::auto_, tallAsset(), EdgeInsets{}, {0, 0});
    expectRect(empty.videoRect, 100, 100, 800, 1800);
}
