/*
 * Pins down how camera settings and camera regions treat values that are out of range, missing or
 * of the wrong type, and how both go to JSON and back. Settings are lenient in places: roundness
 * and border width are clamped and some bad values give a default, while others throw
 * FormatException. A region needs all five keys in its JSON, yet clamps its placement when it is
 * built or copied. The lookup of the active region is checked with overlapping entries, where list
 * order decides.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/models/camera_region.h"
#include "quorvane_engine/models/camera_settings.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

TEST(CameraSettings, ReadClampsAndFallsBack) {
    EXPECT_EQ(CameraSettings::fromJson(Json::object()), CameraSettings());
    const CameraSettings s = CameraSettings::fromJson(Json{{"enabled", nullptr},
                                                           {"shape", "hexagon"},
                                                           {"roundness", 3},
                                                           {"borderWidth", 100},
                                                           {"borderColor", 4278190080.7},
                                                           {"opacity", "half"}});
    // Null does not fail the read, though a string in the same field does in the next test.
    EXPECT_TRUE(s.enabled());
    EXPECT_EQ(s.shape(), CameraShape::circle);
    EXPECT_EQ(s.roundness(), 1.0);
    EXPECT_EQ(s.borderWidth(), 64.0);
    // The fraction is dropped: 4278190080.7 becomes 4278190080, which is 0xFF000000 and would not
    // fit a signed 32-bit integer.
    EXPECT_EQ(s.borderColor(), 0xFF000000u);
    EXPECT_EQ(s.opacity(), 1.0);
    EXPECT_EQ(CameraSettings::fromJson(Json{{"roundness", -1}, {"shape", 3}}).roundness(), 0.0);
    EXPECT_EQ(CameraSettings::fromJson(Json{{"shape", "vertical"}}).shape(), CameraShape::vertical);
}

TEST(CameraSettings, WrongTypesFailTheWholeRead) {
    // A number is not taken for a bool, and a colour in words throws, whereas the opacity "half"
    // above only falls back to 1.0.
    const Json cases[] = {
        {{"enabled", "yes"}},
        {{"mirror", 1}},
        {{"shadow", "no"}},
        {{"borderColor", "white"}},
    };
    for (const auto& j : cases) {
        EXPECT_THROW(CameraSettings::fromJson(j), FormatException) << j.dump();
    }
}

TEST(CameraSettings, CopyStoresAsGivenAndRoundTrips) {
    const CameraSettings s = CameraSettings().copyWith({.enabled = false,
                                                        .shape = CameraShape::original,
                                                        .roundness = 0.25,
                                                        .borderWidth = 4.5,
                                                        .borderColor = 0x80FF0000u,
                                                        .opacity = 0.75});
    // The text must match exactly, so key order counts. The colour is written as an unsigned
    // decimal: 0x80FF0000 is 2164195328.
    EXPECT_EQ(s.toJson().dump(),
              R"({"enabled":false,"shape":"original","roundness":0.25,"mirror":true,"borderWidth":4.5,)"
              R"("borderColor":2164195328,"shadow":true,"opacity":0.75})");
    EXPECT_EQ(CameraSettings::fromJson(s.toJson()), s);
    EXPECT_EQ(std::hash<CameraSettings>{}(CameraSettings::fromJson(s.toJson())), std::hash<CameraSettings>{}(s));
    // Copying does not clamp, unlike reading a roundness of 3 from JSON, which gives 1.0.
    EXPECT_EQ(CameraSettings().copyWith({.opacity = 3.0}).opacity(), 3.0);
    EXPECT_NE(s, s.copyWith({.mirror = false}));
}

TEST(CameraShape, PixelAspect) {
    // Zero and NaN give no usable ratio, so the result is 1.0.
    EXPECT_EQ(pixelAspect(CameraShape::original, 0.0), 1.0);
    EXPECT_EQ(pixelAspect(CameraShape::original, std::nan("")), 1.0);
    EXPECT_EQ(pixelAspect(CameraShape::original, 4.0 / 3.0), 4.0 / 3.0);
    EXPECT_EQ(pixelAspect(CameraShape::horizontal, 2.0), 16.0 / 9.0);
    EXPECT_EQ(pixelAspect(CameraShape::vertical, 2.0), 9.0 / 16.0);
    EXPECT_EQ(pixelAspect(CameraShape::circle, 2.0), 1.0);
    EXPECT_EQ(toString(CameraShape::square), "CameraShape.square");
}

TEST(CameraRegion, ClampsKeepsIdAndIgnoresIdInEquality) {
    const CameraRegion r(seconds(1), seconds(2), 1.4, -0.2, 0.01);
    EXPECT_EQ(r.centerX(), 1.0);
    EXPECT_EQ(r.centerY(), 0.0);
    EXPECT_EQ(r.size(), 0.02);
    EXPECT_EQ(r.endTime(), seconds(3));
    const CameraRegion other(seconds(1), seconds(2), 1.0, 0.0, 0.02);
    // Regions built alike still get different ids, so equality and hash must both leave the id
    // out.
    EXPECT_NE(r.id(), other.id());
    EXPECT_EQ(r, other);
    EXPECT_EQ(std::hash<CameraRegion>{}(r), std::hash<CameraRegion>{}(other));
    const CameraRegion moved = r.copyWith({.centerX = 0.3, .size = 5.0});
    EXPECT_EQ(moved.id(), r.id());
    EXPECT_EQ(moved.centerX(), 0.3);
    EXPECT_EQ(moved.size(), 1.0);
    EXPECT_EQ(CameraRegion(Duration(0), Duration(1), 0.5, 0.5, 0.2, 77).id(), 77);
}

TEST(CameraRegion, HalfOpenAndFirstWins) {
    const std::vector<CameraRegion> regions{CameraRegion(Duration(0), seconds(1), 0.1, 0.1, 0.2),
                                            CameraRegion(seconds(1), seconds(1), 0.9, 0.9, 0.2),
                                            CameraRegion(millis(500), seconds(3), 0.5, 0.5, 0.2)};
    // At 1 s the first region has just ended and both others are active; the second wins by list
    // position although the third began at 0.5 s. The result points into the vector and is valid
    // no longer than its elements.
    EXPECT_EQ(CameraRegion::activeAt(Duration(0), regions), &regions[0]);
    EXPECT_EQ(CameraRegion::activeAt(seconds(1), regions), &regions[1]);
    EXPECT_EQ(CameraRegion::activeAt(seconds(2), regions), &regions[2]);
    EXPECT_EQ(CameraRegion::activeAt(millis(3500), regions), nullptr);
}

TEST(CameraRegion, JsonRoundTripAndRequiredKeys) {
    const CameraRegion r(millis(250), millis(1750), 0.8, 0.75, 0.25);
    EXPECT_EQ(r.toJson().dump(),
              R"({"startTimeMicros":250000,"durationMicros":1750000,"centerX":0.8,"centerY":0.75,"size":0.25})");
    const CameraRegion back = CameraRegion::fromJson(r.toJson());
    EXPECT_EQ(back, r);
    EXPECT_NE(back.id(), r.id());
    // Truncation goes towards zero: -7.9 gives -7, not -8, and a negative start is accepted.
    EXPECT_EQ(CameraRegion::fromJson(Json{{"startTimeMicros", -7.9}, {"durationMicros", 10.5}, {"centerX", 0},
                                          {"centerY", 1}, {"size", 0.5}})
                  .startTime(),
              Duration(-7));
    for (const char* key : {"startTimeMicros", "durationMicros", "centerX", "centerY", "size"}) {
        Json missing = r.toJson();
        missing.erase(key);
        EXPECT_THROW(CameraRegion::fromJson(missing), FormatException) << key;
        Json wrong = r.toJson();
        wrong[key] = "1";
        EXPECT_THROW(CameraRegion::fromJson(wrong), FormatException) << key;
    }
}
