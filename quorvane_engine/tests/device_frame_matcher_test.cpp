#include <gtest/gtest.h>

#include "quorvane_engine/rendering/device_frame_matcher.h"

using namespace quorvane;

namespace {

DeviceFrameEntry entry(const char* id, const char* kind, int w, int h) {
    DeviceFrameEntry e;
    e.id = id;
    e.kind = kind;
    e.screenWidth = w;
    e.screenHeight = h;
    return e;
}

std::vector<std::string> ids(const std::vector<const DeviceFrameEntry*>& entries) {
    std::vector<std::string> out;
    for (const auto* e : entries) {
        out.push_back(e->id);
    }
    return out;
}

const DeviceFrameCatalog catalog({
    entry("phone-a", "phone", 1170, 2532),
    entry("tablet", "tablet", 1640, 2360),
    entry("phone-b", "handset", 1170, 2532),  // any kind but "tablet" is a phone
    entry("phone-c", "phone", 1080, 2340),
});

}  // namespace

TEST(DeviceFrameMatcher, FormFactorAndCompatibility) {
    struct Case {
        QSizeF size;
        std::optional<RecordingFormFactor> formFactor;
        bool portrait;
    };
    const Case cases[] = {
        {{1024, 768}, RecordingFormFactor::tablet, false},   // 4:3
        {{1170, 2532}, RecordingFormFactor::phone, true},    // 19.5:9
        {{1600, 1000}, RecordingFormFactor::tablet, false},  // exactly 1.6
        {{1601, 1000}, RecordingFormFactor::phone, false},
        {{500, 500}, RecordingFormFactor::tablet, true},
        {{0, 1080}, std::nullopt, true},
        {{1920, -1}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recordingFormFactor(c.size), c.formFactor) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(recordingIsPortrait(c.size), c.portrait) << c.size.width() << "x" << c.size.height();
    }
    EXPECT_EQ(ids(flexibleMatches(catalog, {1170, 2532})), (std::vector<std::string>{"phone-a", "phone-b", "phone-c"}));
    EXPECT_EQ(ids(flexibleMatches(catalog, {2360, 1640})), (std::vector<std::string>{"tablet"}));
    EXPECT_EQ(ids(flexibleMatches(catalog, {0, 0})).size(), 4u);
}

TEST(DeviceFrameMatcher, PerfectMatchesInEitherOrientation) {
    struct Case {
        QSizeF size;
        std::vector<std::string> matches;
    };
    const Case cases[] = {
        {{1170, 2532}, {"phone-a", "phone-b"}},
        {{2532, 1170}, {"phone-a", "phone-b"}},      // the same device held sideways
        {{1170.4, 2531.6}, {"phone-a", "phone-b"}},  // rounds onto the screen
        {{1171, 2532}, {}},                          // a whole pixel off
        {{2360, 1640}, {"tablet"}},
        {{1640, 2360}, {"tablet"}},
        {{2340, 1080}, {"phone-c"}},
        {{0, 0}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(perfectMatches(catalog, c.size)), c.matches) << c.size.width() << "x" << c.size.height();
    }
    ASSERT_NE(autoSelectDeviceFrame(catalog, {2532, 1170}), nullptr);
    EXPECT_EQ(autoSelectDeviceFrame(catalog, {2532, 1170})->id, "phone-a");
    EXPECT_EQ(autoSelectDeviceFrame(catalog, {1920, 1080}), nullptr);
    EXPECT_EQ(autoSelectDeviceFrame(DeviceFrameCatalog(), {1170, 2532}), nullptr);
}
