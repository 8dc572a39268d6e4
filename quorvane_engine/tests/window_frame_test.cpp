/*
 * Tests the window frame as a value: its JSON form, what reading accepts or refuses, copying with
 * changes, and its debug text. The default frame is the common starting point, and the reading
 * tests alter one key or a few of its JSON. Reading is strict about types but lets some keys be
 * missing, and these cases fix which.
 */
#include "quorvane_engine/models/window_frame.h"

#include <gtest/gtest.h>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/json_util.h"

namespace quorvane {
namespace {

// Returns a new document each time, so a case can erase or change keys without affecting the next.
Json defaultJson() { return WindowFrame().toJson(); }

TEST(WindowFrame, DefaultFrameJson) {
    // Compares the whole text, so key order and number form count too: lengths are written as
    // reals (200.0), the index and colours as integers. The shadow colour 2566914048 is
    // 0x99000000, black with alpha 0x99.
    EXPECT_EQ(WindowFrame().toJson().dump(),
              R"({"name":"Rounded","padding":{"left":200.0,"top":200.0,"right":200.0,"bottom":200.0},)"
              R"("cornerRadius":16.0,"shadowBlur":80.0,"shadowOffset":{"dx":0.0,"dy":28.0},"shadowColor":2566914048,)"
              R"("backgroundColor":null,"borderWidth":0.0,"borderColor":null,"solidColor":null,)"
              R"("wallpaperCategory":"macOS","wallpaperIndex":0,"backgroundBlur":0.0,"inset":20.0,)"
              R"("deviceFrameId":null,"deviceFrameColor":null,"deviceFrameAdjustSize":true})");
    EXPECT_EQ(WindowFrame::fromJson(defaultJson()), WindowFrame::defaults());
}

TEST(WindowFrame, RoundTripOfAFullFrame) {
    // Each value differs from the default frame's, so a field that reading set back to its default
    // would break the equality. Colours such as 0xFFFFFFFF exceed a signed 32-bit integer and must
    // stay unsigned on the way.
    const WindowFrame frame({.name = "Modern",
                             .padding = {10, 20.5, 30, 40},
                             .cornerRadius = 8,
                             .shadowBlur = 0,
                             .shadowOffset = {1.5, -2},
                             .shadowColor = 0x40112233,
                             .backgroundColor = 0xFFFFFFFF,
                             .borderWidth = 1,
                             .borderColor = 0x80000000,
                             .solidColor = 0xFF123456,
                             .wallpaperCategory = "Solid",
                             .wallpaperIndex = 7,
                             .backgroundBlur = 12.5,
                             .inset = 0,
                             .deviceFrameId = "iphone-15-pro",
                             .deviceFrameColor = "black",
                             .deviceFrameAdjustSize = false});
    const auto back = WindowFrame::fromJson(frame.toJson());
    EXPECT_EQ(back, frame);
    EXPECT_EQ(std::hash<WindowFrame>{}(back), std::hash<WindowFrame>{}(frame));
    EXPECT_NE(frame, WindowFrame());
}

TEST(WindowFrame, ReadingOptionalAndFailingKeys) {
    struct Case {
        const char* key;
        Json value;  // null: remove the key
        bool ok;
    };
    // A key that may be missing must still have the right type when present: inset can be left
    // out, but "wide" is refused. wallpaperCategory is more lenient, and a number there is no
    // error.
    const Case cases[] = {
        {"borderWidth", nullptr, false},
        {"name", nullptr, false},
        {"padding", Json::parse(R"({"left":1,"top":2,"right":3})"), false},
        {"shadowOffset", "0,28", false},
        {"shadowColor", 1.5, false},
        {"backgroundColor", "white", false},
        {"deviceFrameId", 3, false},
        {"deviceFrameAdjustSize", "yes", false},
        {"inset", "wide", false},
        {"wallpaperIndex", "2", false},
        {"inset", nullptr, true},
        {"backgroundBlur", nullptr, true},
        {"wallpaperIndex", nullptr, true},
        {"deviceFrameAdjustSize", nullptr, true},
        {"wallpaperCategory", 5, true},
    };
    for (const auto& c : cases) {
        // Adds the key and value to a failure message, since all cases share the same two checks.
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        Json j = defaultJson();
        if (c.value.is_null()) {
            j.erase(c.key);
        } else {
            j[c.key] = c.value;
        }
        if (!c.ok) {
            EXPECT_THROW(WindowFrame::fromJson(j), FormatException);
        } else {
            EXPECT_NO_THROW(WindowFrame::fromJson(j));
        }
    }

    Json j = defaultJson();
    j.erase("inset");
    j.erase("deviceFrameAdjustSize");
    // Reading maps the category name "Radial" to "Abstract".
    j["wallpaperCategory"] = "Radial";
    // A fractional index is cut to 3, not rounded to 4, whereas a fractional colour is refused
    // above.
    j["wallpaperIndex"] = 3.9;
    j["backgroundColor"] = 4294967295u;
    const auto frame = WindowFrame::fromJson(j);
    // A missing inset reads as 0, not as the 20 of a default frame. The two differ, so the
    // fallback used in reading must not be replaced by the constructor's default.
    EXPECT_EQ(frame.inset(), 0);
    EXPECT_TRUE(frame.deviceFrameAdjustSize());
    EXPECT_EQ(frame.wallpaperCategory(), std::optional<std::string>("Abstract"));
    EXPECT_EQ(frame.wallpaperIndex(), 3);
    EXPECT_EQ(frame.backgroundColor(), std::optional<std::uint32_t>(0xFFFFFFFF));

    // A category of the wrong type counts as none, while the rest of the frame is still read.
    j["wallpaperCategory"] = 5;
    EXPECT_EQ(WindowFrame::fromJson(j).wallpaperCategory(), std::nullopt);
}

TEST(WindowFrame, CopyWithAndClearFlags) {
    const WindowFrame base({.solidColor = 0xFF00FF00, .deviceFrameId = "ipad", .deviceFrameColor = "silver"});
    // A clear flag wins over a value given in the same call, and clearDeviceFrame empties both the
    // id and the colour. Flags are needed because a field left out means "keep", so it can't also
    // mean "set to none".
    const auto cleared = base.copyWith({.solidColor = 0xFF0000FF, .deviceFrameId = "iphone", .clearSolidColor = true,
                                        .clearDeviceFrame = true});
    EXPECT_EQ(cleared.solidColor(), std::nullopt);
    EXPECT_EQ(cleared.deviceFrameId(), std::nullopt);
    EXPECT_EQ(cleared.deviceFrameColor(), std::nullopt);

    // The designated initializers must follow the order in which the fields are declared, or the
    // call won't compile.
    const auto edited = base.copyWith({.name = WindowFrame::customName, .padding = EdgeInsets::all(50),
                                       .wallpaperCategory = "Spring", .wallpaperIndex = 4});
    EXPECT_EQ(edited.name(), "Custom");
    EXPECT_EQ(edited.padding(), EdgeInsets::all(50));
    EXPECT_EQ(edited.wallpaperCategory(), std::optional<std::string>("Spring"));
    // Fields not named in the call keep the base's values; an empty call gives an equal frame.
    EXPECT_EQ(edited.solidColor(), base.solidColor());
    EXPECT_EQ(edited.shadowColor(), base.shadowColor());
    EXPECT_EQ(base.copyWith({}), base);
}

TEST(WindowFrame, DebugTextNamesTheFirstNineFields) {
    // Whole numbers appear without decimals and the colour as eight hex digits, unlike in the
    // JSON. Later fields, such as the inset, don't appear.
    EXPECT_EQ(WindowFrame().toString(),
              "WindowFrame(name: Rounded, padding: (200, 200, 200, 200), cornerRadius: 16, shadowBlur: 80, "
              "shadowOffset: (0, 28), shadowColor: 0x99000000, backgroundColor: null, borderWidth: 0, "
              "borderColor: null)");
}

}  // namespace
}  // namespace quorvane
