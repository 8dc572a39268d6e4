/*
 * Checks how a recording's pixel size leads to a form factor, an orientation, a list of fitting
 * device frames and finally the image to draw. The tests share one constant catalog of four
 * entries, and its order matters: matches come back in catalog order and the automatic choice
 * takes the first perfect match. Two entries have colours and two have none, so a frame can match
 * a recording and still offer nothing to draw.
 */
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

// Reduces the returned pointers to ids, so that comparing vectors checks the order of the matches
// as well as their presence.
std::vector<std::string> ids(const std::vector<const DeviceFrameEntry*>& entries) {
    std::vector<std::string> out;
    for (const auto* e : entries) {
        out.push_back(e->id);
    }
    return out;
}

// Works on its own copy of the entry. Black is pushed before white, which makes black the fallback
// colour, and each asset name spells out colour and orientation so that a wrong pick shows in the
// failure text.
DeviceFrameEntry withColours(DeviceFrameEntry e) {
    for (const char* id : {"black", "white"}) {
        DeviceFrameColorVariant c;
        c.id = id;
        c.portrait.asset = std::string(id) + "-portrait.png";
        c.landscape.asset = std::string(id) + "-landscape.png";
        e.colors.push_back(c);
    }
    return e;
}

// phone-a and phone-b share one screen size to make a perfect match ambiguous. phone-a must stay
// first and without colours, because the automatic-frame test depends on both.
const DeviceFrameCatalog catalog({
    entry("phone-a", "phone", 1170, 2532),  // no colours
    withColours(entry("tablet", "tablet", 1640, 2360)),
    entry("phone-b", "handset", 1170, 2532),  // any kind but "tablet" is a phone
    withColours(entry("phone-c", "phone", 1080, 2340)),
});

}  // namespace

TEST(DeviceFrameMatcher, FormFactorAndCompatibility) {
    struct Case {
        QSizeF size;
        std::optional<RecordingFormFactor> formFactor;
        bool portrait;
    };
    // The expected values follow long side over short side: 1600 x 1000 gives 1.6 and is still a
    // tablet, 1601 x 1000 gives 1.601 and is a phone. A square counts as portrait. A size with a
    // side of zero or less has no form factor, yet its orientation is still answered.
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
    // A flexible match needs only the same form factor, so phone-c is listed although its screen
    // is 1080 x 2340. A size without a form factor rules nothing out and returns the whole
    // catalog.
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
    // 1920 x 1080 has the shape of a phone but equals no screen in the catalog; automatic
    // selection wants a perfect match and does not fall back to a flexible one.
    EXPECT_EQ(autoSelectDeviceFrame(catalog, {1920, 1080}), nullptr);
    EXPECT_EQ(autoSelectDeviceFrame(DeviceFrameCatalog(), {1170, 2532}), nullptr);
}

TEST(DeviceFrameMatcher, AutomaticFrameAndTheAssetToDraw) {
    const WindowFrame plain;
    // A perfect match with colours is put on with its first colour.
    const WindowFrame tablet = windowFrameWithAutoDeviceFrame(catalog, plain, {2360, 1640});
    EXPECT_EQ(tablet.deviceFrameId(), "tablet");
    EXPECT_EQ(tablet.deviceFrameColor(), "black");
    // A frame that names a device keeps it, even when another perfect match exists.
    EXPECT_EQ(windowFrameWithAutoDeviceFrame(catalog, tablet, {1080, 2340}), tablet);
    // The first perfect match has no colours: nothing is chosen.
    EXPECT_EQ(windowFrameWithAutoDeviceFrame(catalog, plain, {1170, 2532}), plain);
    EXPECT_EQ(windowFrameWithAutoDeviceFrame(catalog, plain, {1920, 1080}), plain);

    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> colour;
        QSizeF size;
        const char* asset;  // nullptr: the plain canvas
    };
    // The recording's orientation picks the portrait or landscape image, and a square takes the
    // portrait one. The frame must also be a flexible match: 1170 x 2532 has a ratio of about
    // 2.16, a phone, so the tablet is refused.
    const Case cases[] = {
        {"tablet", "white", {1640, 2360}, "white-portrait.png"},
        {"tablet", "white", {2360, 1640}, "white-landscape.png"},
        {"tablet", "gold", {2360, 1640}, "black-landscape.png"},  // unknown colour: the first
        {"tablet", std::nullopt, {1000, 1000}, "black-portrait.png"},
        {"tablet", "white", {1170, 2532}, nullptr},  // a phone recording in a tablet
        {"phone-a", std::nullopt, {1170, 2532}, nullptr},  // no colours
        {"gone", std::nullopt, {1170, 2532}, nullptr},
        {std::nullopt, std::nullopt, {1170, 2532}, nullptr},
        {"phone-c", "white", {0, 0}, "white-portrait.png"},  // no size fits anything
    };
    for (const auto& c : cases) {
        WindowFrame::Changes changes;
        changes.deviceFrameId = c.id;
        changes.deviceFrameColor = c.colour;
        const auto* asset = deviceFrameAssetFor(catalog, plain.copyWith(changes), c.size);
        if (c.asset == nullptr) {
            EXPECT_EQ(asset, nullptr) << c.id.value_or("-");
        } else {
            // Fatal on purpose, since the next check dereferences the pointer.
            ASSERT_NE(asset, nullptr) << c.id.value_or("-");
            EXPECT_EQ(asset->asset, c.asset);
        }
    }
}
