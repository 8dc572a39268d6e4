/*
 * Translates the favourites between WallpaperRef values and a list of text codes in the
 * preferences. load and save each handle the complete list, so whatever the caller passes to save
 * replaces what was stored.
 */
#include "vantlo/state/wallpaper_favorites_store.h"

#include <QStringList>

namespace vantlo {

WallpaperFavoritesStore::WallpaperFavoritesStore(PrefsFactory prefs) : prefs_(std::move(prefs)) {}

QCoro::Task<std::shared_ptr<WallpaperFavoritesStore>> WallpaperFavoritesStore::resolveDefault() {
    co_return std::make_shared<WallpaperFavoritesStore>(applicationPrefsFactory());
}

std::vector<WallpaperRef> WallpaperFavoritesStore::load() {
    const QStringList codes = prefs_.read().value(QLatin1String(prefsKey)).toStringList();
    std::vector<WallpaperRef> favorites;
    favorites.reserve(static_cast<std::size_t>(codes.size()));
    for (const QString& code : codes) {
        // A code that fails to decode is skipped without an error; once the loaded list is saved
        // again, that code is gone from the preferences too.
        if (std::optional<WallpaperRef> ref = WallpaperRef::decode(code.toStdString())) {
            favorites.push_back(std::move(*ref));
        }
    }
    return favorites;
}

QCoro::Task<void> WallpaperFavoritesStore::save(std::vector<WallpaperRef> favorites) {
    QStringList codes;
    codes.reserve(static_cast<qsizetype>(favorites.size()));
    for (const WallpaperRef& ref : favorites) {
        codes.push_back(QString::fromStdString(ref.encode()));
    }
    prefs_.write().setValue(QLatin1String(prefsKey), codes);
    // A failure here is stored in the returned task, so the caller sees it only by awaiting.
    prefs_.commit();
    co_return;
}

}  // namespace vantlo
