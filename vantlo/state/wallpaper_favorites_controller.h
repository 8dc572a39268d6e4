#pragma once

#include <memory>
#include <vector>

#include "toolkit/state_notifier.h"
#include "vantlo/state/required_provider.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/state/wallpaper_favorites_store.h"
#include "vantlo/state/wallpaper_ref.h"

namespace vantlo {

// The favourite wallpapers of the run; each toggle is published, then saved behind it.
class WallpaperFavoritesController : public toolkit::StateNotifier<std::vector<WallpaperRef>> {
public:
    WallpaperFavoritesController(std::shared_ptr<WallpaperFavoritesStore> store, std::vector<WallpaperRef> loaded,
                                 ErrorSink errors = loggingErrorSink());

    bool contains(const WallpaperRef& ref) const;

    // Present: every equal entry goes. Absent: the reference goes to the front.
    void toggle(const WallpaperRef& ref);

private:
    std::shared_ptr<WallpaperFavoritesStore> store_;
    ErrorSink errors_;
};

inline const toolkit::Provider<WallpaperFavoritesController> wallpaperFavoritesProvider =
    requiredProvider<WallpaperFavoritesController>("wallpaperFavoritesProvider",
                                                   "Override wallpaperFavoritesProvider in main with a loaded store");

}  // namespace vantlo
