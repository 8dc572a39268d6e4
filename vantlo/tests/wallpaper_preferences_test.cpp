/*
 * Checks how wallpaper references are turned into text codes and back, and how the favourites list
 * and the snapping switch are kept in preferences. Codes read by the store become WallpaperRef
 * values, the controller toggles them in its list and saves the result, and a new store reads the
 * file again. Decoding is strict, but an old spelling it accepts is written back in one canonical
 * form.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "store_test_support.h"
#include "test_support/test_support.h"
#include "vantlo/state/snap_preference_store.h"
#include "vantlo/state/wallpaper_favorites_controller.h"
#include "vantlo/state/wallpaper_favorites_store.h"
#include "vantlo/state/wallpaper_ref.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::testing::runTask;

namespace {

TEST(WallpaperRef, Codes) {
    struct Case {
        const char* code;
        std::optional<WallpaperRef> decoded;
        // Left empty for rejected codes, where it is not looked at.
        const char* encoded;  // what the decoded reference writes back
    };
    // A colour needs exactly six hex digits, and "-FFFFF" shows that a sign does not count as one
    // although the length is right. Alpha is filled in as FF and the digits are written in upper
    // case, so "00ff7f" becomes 0xFF00FF7F and then "00FF7F". A photo needs a non-empty name and a
    // whole number, which may be negative. Prefixes are case-sensitive, and the name "Radial" is
    // read as "Abstract".
    const Case cases[] = {
        {"color:00ff7f", WallpaperRef::solid(0xFF00FF7F), "color:00FF7F"},
        {"color:FFF", std::nullopt, ""},
        {"color:00FF7F00", std::nullopt, ""},
        {"color:GGGGGG", std::nullopt, ""},
        {"color:-FFFFF", std::nullopt, ""},
        {"photo:macOS:2", WallpaperRef::photo("macOS", 2), "photo:macOS:2"},
        {"photo:macOS:-1", WallpaperRef::photo("macOS", -1), "photo:macOS:-1"},
        {"photo:Radial:5", WallpaperRef::photo("Abstract", 5), "photo:Abstract:5"},
        {"photo::2", std::nullopt, ""},
        {"photo:macOS", std::nullopt, ""},
        {"photo:macOS:2:1", std::nullopt, ""},
        {"photo:macOS:two", std::nullopt, ""},
        {"photo:macOS:", std::nullopt, ""},
        {"Photo:macOS:2", std::nullopt, ""},
        {"COLOR:00FF7F", std::nullopt, ""},
        {"macOS", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const auto decoded = WallpaperRef::decode(c.code);
        EXPECT_EQ(decoded, c.decoded);
        if (decoded) {
            EXPECT_EQ(decoded->encode(), c.encoded);
            // The canonical code has to lead back to the same reference, or a saved favourite
            // would change on the next load.
            EXPECT_EQ(WallpaperRef::decode(decoded->encode()), decoded);
        }
    }
    EXPECT_EQ(WallpaperRef::decode("photo:Radial:5"), WallpaperRef::decode("photo:Abstract:5"));
}

TEST(WallpaperRef, ColourAlphaIsDroppedAndSolidDiffersFromASolidNamedPhoto) {
    const WallpaperRef translucent = WallpaperRef::solid(0x4012AB34);
    // The alpha 0x40 is not written, so decoding gives 0xFF: 0x4012AB34 comes back as 0xFF12AB34.
    EXPECT_EQ(translucent.encode(), "color:12AB34");
    EXPECT_EQ(WallpaperRef::decode(translucent.encode())->solidColor(), 0xFF12AB34u);
    EXPECT_EQ(WallpaperRef::solid(0xFF102030), WallpaperRef::solid(0xFF102030));
    // Equal references must hash alike to work as keys in unordered containers.
    EXPECT_EQ(std::hash<WallpaperRef>{}(WallpaperRef::solid(0xFF102030)),
              std::hash<WallpaperRef>{}(WallpaperRef::solid(0xFF102030)));
    EXPECT_NE(WallpaperRef::solid(0xFF000000), WallpaperRef::photo("Solid", 0));
    EXPECT_EQ(WallpaperRef::photo("macOS", 2).toString(), "WallpaperRef(photo:macOS:2)");
}

class WallpaperFavoritesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString prefsPath = dir.filePath("prefs.ini");
};

TEST_F(WallpaperFavoritesTest, LoadDropsBadCodesKeepsRepeatsAndStoresCanonicalNames) {
    {
        // Closed with its scope, so the values are in the file before the store loads them.
        QSettings prefs(prefsPath, QSettings::IniFormat);
        prefs.setValue(WallpaperFavoritesStore::prefsKey,
                       QStringList{"photo:Radial:3", "bogus", "color:00ff7f", "photo:Radial:3"});
    }
    auto store = std::make_shared<WallpaperFavoritesStore>(iniPrefs(prefsPath));
    const std::vector<WallpaperRef> loaded = store->load();
    const std::vector<WallpaperRef> expected{WallpaperRef::photo("Abstract", 3), WallpaperRef::solid(0xFF00FF7F),
                                             WallpaperRef::photo("Abstract", 3)};
    EXPECT_EQ(loaded, expected);

    // Stored twice: one toggle removes both; the next adds one at the front.
    WallpaperFavoritesController controller(store, loaded);
    controller.toggle(WallpaperRef::photo("Abstract", 3));
    EXPECT_EQ(controller.state(), std::vector{WallpaperRef::solid(0xFF00FF7F)});
    controller.toggle(WallpaperRef::photo("Abstract", 3));
    EXPECT_EQ(controller.state(), (std::vector{WallpaperRef::photo("Abstract", 3), WallpaperRef::solid(0xFF00FF7F)}));
    // Read with no event processing after the toggles, so toggle must have saved by the time it
    // returns.
    QSettings prefs(prefsPath, QSettings::IniFormat);
    EXPECT_EQ(prefs.value(WallpaperFavoritesStore::prefsKey).toStringList(),
              (QStringList{"photo:Abstract:3", "color:00FF7F"}));

    // A list of one and an empty list survive the preferences file too.
    controller.toggle(WallpaperRef::solid(0xFF00FF7F));
    // An INI file holds a list of one as a plain string, so load has to turn it back into a list.
    EXPECT_EQ(WallpaperFavoritesStore(iniPrefs(prefsPath)).load(), std::vector{WallpaperRef::photo("Abstract", 3)});
    controller.toggle(WallpaperRef::photo("Abstract", 3));
    EXPECT_TRUE(WallpaperFavoritesStore(iniPrefs(prefsPath)).load().empty());
}

TEST_F(WallpaperFavoritesTest, AFailedSaveGoesToTheErrorSinkAndTheListStays) {
    auto store = std::make_shared<WallpaperFavoritesStore>(unwritablePrefs(dir));
    int failures = 0;
    // toggle does not throw when saving fails; the exception goes to this callback, and the
    // changed list is not rolled back.
    WallpaperFavoritesController controller(store, {}, [&](std::exception_ptr) { ++failures; });
    controller.toggle(WallpaperRef::photo("macOS", 1));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(controller.state().size(), 1u);
    // The store itself does throw, so it is the controller that diverts the error.
    EXPECT_THROW(runTask(store->save({})), PreferencesWriteException);
}

TEST_F(WallpaperFavoritesTest, SnappingIsOnUnlessStoredOff) {
    // Nothing has been written yet, so this is the default for an absent key.
    EXPECT_TRUE(SnapPreferenceStore(iniPrefs(prefsPath)).load());
    {
        QSettings prefs(prefsPath, QSettings::IniFormat);
        prefs.setValue(SnapPreferenceStore::prefsKey, false);
    }
    SnapPreferenceStore store(iniPrefs(prefsPath));
    const SnapPreferenceController controller(store.load());
    EXPECT_FALSE(controller.state());
}

}  // namespace
