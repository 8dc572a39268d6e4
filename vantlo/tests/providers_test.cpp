/*
 * Checks that the listed store and controller providers have no usable default: reading one from
 * an empty container throws, and the exception text tells the developer which provider to override
 * and where. missingMessage turns such a read into a plain string, so each expectation is a text
 * comparison. The last part takes the opposite path, overriding one provider and reading the same
 * object back.
 */
#include <gtest/gtest.h>

#include "toolkit/provider_container.h"
#include "vantlo/state/app_palette_controller.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/state/onboarding_store.h"
#include "vantlo/state/snap_preference_store.h"
#include "vantlo/state/tips_controller.h"
#include "vantlo/state/wallpaper_favorites_controller.h"

using namespace vantlo;

namespace {

template <typename T>
std::string missingMessage(const toolkit::Provider<T>& provider) {
    // A new container for each call, so an override made elsewhere can't satisfy the read.
    const toolkit::ProviderContainer container;
    try {
        // Only the exception for a missing override is caught; another type escapes and fails the
        // test.
        container.read(provider);
    } catch (const toolkit::ProviderNotOverriddenException& e) {
        return e.what();
    }
    // Reached when the read succeeded. The text equals none of the expected messages, so the
    // comparison fails and shows the cause.
    return "(no failure)";
}

TEST(ShellStoreProviders, ReadingBeforeInjectionFailsWithEachProvidersText) {
    EXPECT_EQ(missingMessage(globalPreferencesStoreProvider), "Override globalPreferencesStoreProvider in main()");
    EXPECT_EQ(missingMessage(globalPreferencesControllerProvider),
              "Override globalPreferencesControllerProvider in main()");
    EXPECT_EQ(missingMessage(appPaletteControllerProvider),
              "Override appPaletteControllerProvider in main with a loaded store");
    EXPECT_EQ(missingMessage(snapPreferenceProvider), "Override snapPreferenceProvider in main with a loaded store");
    EXPECT_EQ(missingMessage(wallpaperFavoritesProvider),
              "Override wallpaperFavoritesProvider in main with a loaded store");
    EXPECT_EQ(missingMessage(lookTemplateStoreProvider), "Override lookTemplateStoreProvider in main()");
    EXPECT_EQ(missingMessage(lookTemplateControllerProvider), "Override lookTemplateControllerProvider in main()");
    EXPECT_EQ(missingMessage(onboardingStoreProvider),
              "Override onboardingStoreProvider in main() with a real instance");
    EXPECT_EQ(missingMessage(tipsStoreProvider), "Override tipsStoreProvider in main() with a real instance");
    EXPECT_EQ(missingMessage(tipsControllerProvider),
              "Override tipsControllerProvider in main() with a loaded instance");

    toolkit::ProviderContainer container;
    auto snap = std::make_shared<SnapPreferenceController>(false);
    container.override(snapPreferenceProvider, snap);
    // Shared pointers compare by address, so this proves the container hands back the injected
    // object and not an equal one.
    EXPECT_EQ(container.read(snapPreferenceProvider), snap);
}

}  // namespace
