#pragma once

#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "vantlo/state/preferences_handle.h"
#include "vantlo/state/wallpaper_ref.h"

namespace vantlo {

// The favourite wallpapers as codes under "quorvane.wallpaper_favorites", most recently
// added first.
class WallpaperFavoritesStore {
public:
    static constexpr const char* prefsKey = "quorvane.wallpaper_favorites";

    explicit WallpaperFavoritesStore(PrefsFactory prefs);

    static QCoro::Task<std::shared_ptr<WallpaperFavoritesStore>> resolveDefault();

    // Codes that no longer decode are dropped; order and repeats are kept.
    std::vector<WallpaperRef> load();
    // Fails with PreferencesWriteException when the preferences could not be written.
    QCoro::Task<void> save(std::vector<WallpaperRef> favorites);

private:
    PreferencesHandle prefs_;
};

}  // namespace vantlo
