/*
 * Loads the saved preferences at start-up and puts the finished stores and controllers into the
 * provider container. Each step builds a store from the support folder or the preferences factory,
 * waits for its data, hands that data to a controller and then overrides the matching provider.
 * The container is held by reference across the waits. A failed load leaves the function before
 * the overrides that follow it.
 */
#include "vantlo/state/shell_stores.h"

#include "vantlo/state/app_palette_controller.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/state/snap_preference_store.h"
#include "vantlo/state/tips_controller.h"
#include "vantlo/state/wallpaper_favorites_controller.h"

namespace vantlo {

QCoro::Task<void> loadPreferenceStores(toolkit::ProviderContainer& container, QString supportFolder,
                                       PrefsFactory prefs, ErrorSink errors) {
    auto preferencesStore = std::make_shared<GlobalPreferencesStore>(supportFolder + QLatin1Char('/') +
                                                                     QLatin1String(GlobalPreferencesStore::fileName));
    auto loadingPreferences = preferencesStore->load();
    GlobalPreferences preferences = co_await loadingPreferences;

    auto paletteStore = std::make_shared<AppPaletteStore>(supportFolder + QLatin1Char('/') +
                                                          QLatin1String(AppPaletteStore::fileName));
    auto loadingPalette = paletteStore->load();
    const std::optional<PaletteId> palette = co_await loadingPalette;

    // The store is a temporary: its controller takes just the loaded value, so nothing needs the
    // store afterwards.
    const bool snapping = SnapPreferenceStore(prefs).load();
    auto favoritesStore = std::make_shared<WallpaperFavoritesStore>(prefs);
    std::vector<WallpaperRef> favorites = favoritesStore->load();

    // The overrides start once everything above has loaded, so a load that throws leaves the
    // container without any of them, not with half.
    container.override(globalPreferencesStoreProvider, preferencesStore);
    container.override(globalPreferencesControllerProvider,
                       std::make_shared<GlobalPreferencesController>(preferencesStore, std::move(preferences)));
    // The error sink is not moved here, because the favourites controller below needs it too.
    container.override(appPaletteControllerProvider,
                       std::make_shared<AppPaletteController>(paletteStore, palette.value_or(PaletteId::midnight), errors));
    container.override(snapPreferenceProvider, std::make_shared<SnapPreferenceController>(snapping));
    container.override(wallpaperFavoritesProvider,
                       std::make_shared<WallpaperFavoritesController>(favoritesStore, std::move(favorites), errors));
}

QCoro::Task<void> loadLookTemplates(toolkit::ProviderContainer& container, QString supportFolder, ErrorSink errors) {
    auto store = std::make_shared<LookTemplateStore>(std::move(supportFolder));
    auto loading = store->load();
    LookTemplateData data = co_await loading;
    // The provider and the controller share this one store object, so both work on the same
    // instance.
    container.override(lookTemplateStoreProvider, store);
    container.override(lookTemplateControllerProvider,
                       std::make_shared<LookTemplateController>(store, std::move(data), std::move(errors)));
}

QCoro::Task<OnboardingLaunch> loadOnboardingAndTips(toolkit::ProviderContainer& container, PrefsFactory prefs) {
    auto onboarding = std::make_shared<OnboardingStore>(prefs);
    // The store is passed by reference; the local shared pointer keeps it alive while this
    // coroutine is suspended.
    auto loadingProgress = loadOnboardingLaunch(*onboarding);
    const OnboardingLaunch launch = co_await loadingProgress;
    container.override(onboardingStoreProvider, onboarding);

    auto tipsStore = std::make_shared<TipsStore>(prefs);
    auto tips = std::make_shared<TipsController>(tipsStore);
    // Unlike the other controllers, this one is created first and loads itself, so it is injected
    // only after the wait. If that load throws, the onboarding store is already in the container,
    // but neither tips provider is overridden.
    auto loadingTips = tips->load();
    co_await loadingTips;
    container.override(tipsStoreProvider, tipsStore);
    container.override(tipsControllerProvider, tips);
    co_return launch;
}

}  // namespace vantlo
