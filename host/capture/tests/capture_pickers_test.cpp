#include <gtest/gtest.h>

#include <QByteArray>

#include "host/capture/capture_pickers.h"

using host::CapturePickers;
using host::RegionOverlay;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

std::int64_t number(const EncodableValue& map, const char* key) {
    return static_cast<std::int64_t>(map.map()->find(EncodableValue(key))->numberValue());
}

}  // namespace

TEST(CapturePickersTest, RegionIsOnTheMonitorUnderThePressClippedAndInXPixels) {
    const std::vector<std::pair<QString, QRect>> monitors = {{"DP-1", QRect(0, 0, 800, 600)},
                                                             {"HDMI-1", QRect(800, 0, 640, 480)}};
    // On the second monitor, from its corner, doubled for a ratio of 2.
    const EncodableValue a = RegionOverlay::regionFor(QRect(900, 50, 100, 40), QPoint(900, 50), 2.0, monitors);
    ASSERT_NE(a.map(), nullptr);
    EXPECT_EQ(*a.map()->find(EncodableValue("displayId"))->string(), "HDMI-1");
    EXPECT_EQ(number(a, "x"), 200);
    EXPECT_EQ(number(a, "y"), 100);
    EXPECT_EQ(number(a, "width"), 200);
    EXPECT_EQ(number(a, "height"), 80);
    // A drag across the edge is clipped to the monitor the press was on.
    const EncodableValue b = RegionOverlay::regionFor(QRect(700, 10, 300, 100), QPoint(700, 10), 1.0, monitors);
    ASSERT_NE(b.map(), nullptr);
    EXPECT_EQ(*b.map()->find(EncodableValue("displayId"))->string(), "DP-1");
    EXPECT_EQ(number(b, "width"), 100);
    // Smaller than 16 x 16: nothing.
    EXPECT_TRUE(RegionOverlay::regionFor(QRect(10, 10, 15, 200), QPoint(10, 10), 1.0, monitors).isNull());
    EXPECT_TRUE(RegionOverlay::regionFor(QRect(10, 10, 200, 15), QPoint(10, 10), 1.0, monitors).isNull());
}

TEST(CapturePickersTest, PeakOfSixteenBitChunks) {
    const auto chunk = [](std::initializer_list<std::int16_t> samples) {
        QByteArray bytes;
        for (std::int16_t s : samples) {
            bytes.append(static_cast<char>(s & 0xFF));
            bytes.append(static_cast<char>((s >> 8) & 0xFF));
        }
        return bytes;
    };
    EXPECT_DOUBLE_EQ(CapturePickers::peakOf(chunk({0, 0, 0})), 0.0);
    EXPECT_NEAR(CapturePickers::peakOf(chunk({100, -16384, 200})), 0.5, 1e-3);
    EXPECT_DOUBLE_EQ(CapturePickers::peakOf(chunk({-32768})), 1.0);
    EXPECT_DOUBLE_EQ(CapturePickers::peakOf(QByteArray()), 0.0);
}
