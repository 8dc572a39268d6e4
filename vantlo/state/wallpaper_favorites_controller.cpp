/*
 * Holds the favourites as the notifier's state and changes them by building a whole new list. A
 * toggle publishes that list first and then starts the save unawaited, so a failed write goes to
 * the error sink and the published list stays.
 */
#include "vantlo/state/wallpaper_favorites_controller.h"

#include <algorithm>

namespace vantlo {

WallpaperFavoritesController::WallpaperFavoritesController(std::shared_ptr<WallpaperFavoritesStore> store,
                                                           std::vector<WallpaperRef> loaded, ErrorSink errors)
    : StateNotifier(std::move(loaded)), store_(std::move(store)), errors_(std::move(errors)) {}

bool WallpaperFavoritesController::contains(const WallpaperRef& ref) const {
    return std::find(state().begin(), state().end(), ref) != state().end();
}

void WallpaperFavoritesController::toggle(const WallpaperRef& ref) {
    std::vector<WallpaperRef> next;
    if (contains(ref)) {
        // Erasing from a copy leaves the state untouched until setState, so ref may itself be an
        // element of the current state.
        next = state();
        std::erase(next, ref);
    } else {
        next.reserve(state().size() + 1);
        next.push_back(ref);
        next.insert(next.end(), state().begin(), state().end());
    }
    setState(next);
    startUnawaited(store_->save(std::move(next)), errors_);
}

}  // namespace vantlo
