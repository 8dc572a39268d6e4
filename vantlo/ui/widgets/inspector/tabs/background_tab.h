#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "quorvane_engine/models/window_frame.h"
#include "quorvane_engine/models/wallpaper_catalogue.h"
#include "vantlo/state/wallpaper_ref.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/widgets/inspector/color_picker_field.h"
#include "vantlo/ui/widgets/inspector/inspector_pages.h"

class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

namespace quorvane {
class EditorProjectController;
}

namespace vantlo {

class ColorPickerField;
class InspectorSlider;
class WallpaperFavoritesController;
template <typename T>
class InspectorChipGroup;

// The photo thumbnails of the wallpaper tiles: decoded once per process in the background
// and kept, so that a tab made anew at every visit does not decode them again.
class WallpaperThumbnails : public QObject {
    Q_OBJECT
public:
    static WallpaperThumbnails& instance();

    // The decoded thumbnail, a null image when the photo could not be read, or nullptr
    // while it is not decoded yet (which starts it).
    const QImage* find(const std::string& assetKey, int width);
    int pending() const { return int(pending_.size()); }
    int decodes() const { return decodes_; }

Q_SIGNALS:
    void ready();

private:
    WallpaperThumbnails();
    std::vector<QString> pending_;
    int decodes_ = 0;
};

// One wallpaper tile: the wallpaper with a border while selected and a star while a
// favourite. A right click offers adding or removing the favourite.
class WallpaperThumb : public SpringHoverButton {
    Q_OBJECT
public:
    WallpaperThumb(WallpaperRef ref, quorvane::WallpaperDecoration decoration, std::function<void()> onTap,
                   std::function<void()> onToggleFavorite, QWidget* parent = nullptr);

    const WallpaperRef& ref() const { return ref_; }
    void setState(bool selected, bool favorite);
    bool selected() const { return selected_; }
    bool favorite() const { return favorite_; }
    // Opens the pop-up menu at a global point; returns it (it deletes itself when closed).
    QMenu* showFavoriteMenu(QPoint globalPos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void paintTile(QPainter& p, const QRectF& box) const;

    WallpaperRef ref_;
    quorvane::WallpaperDecoration decoration_;
    std::function<void()> onToggleFavorite_;
    bool selected_ = false;
    bool favorite_ = false;
};

// Tiles seven to a row, 8 px apart, square, at the grid's full height.
class WallpaperGrid : public QWidget {
    Q_OBJECT
public:
    explicit WallpaperGrid(QWidget* parent = nullptr);
    void addTile(WallpaperThumb* tile);
    const std::vector<WallpaperThumb*>& tiles() const { return tiles_; }
    WallpaperThumb* tileFor(const WallpaperRef& ref) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<WallpaperThumb*> tiles_;
};

// The first format tab: wallpaper (photo category, solid colour or favourite), blur,
// padding with its 3D floor, corners and inset. Every change is one setWindowFrame of a
// copy named "Custom".
class BackgroundTab : public QWidget {
    Q_OBJECT
public:
    static constexpr std::uint32_t kNoCategoryColor = 0xFF5B6470;

    explicit BackgroundTab(const InspectorPageContext& context, QWidget* parent = nullptr);
    ~BackgroundTab() override;

    // The chip's label of a stored category: "macOS" reads "Desktop".
    static QString categoryLabel(const std::string& category);

    const std::string& selectedCategory() const { return selectedCategory_; }
    void selectCategory(const std::string& category);
    void pickRandom();

    // What the tab shows (tests, pictures and the benchmark).
    InspectorChipGroup<std::string>* categoryChips() const { return chips_; }
    SpringHoverButton* randomButton() const { return random_; }
    WallpaperGrid* grid() const { return grid_; }
    ColorPickerField* colorPicker() const { return picker_; }
    QWidget* favoriteColorButton() const { return favoriteColor_; }
    QString favoriteColorLabel() const;
    QWidget* placeholder() const { return placeholder_; }
    InspectorSlider* blurSlider() const { return blur_; }
    InspectorSlider* paddingSlider() const { return padding_; }
    InspectorSlider* cornerSlider() const { return corners_; }
    InspectorSlider* insetSlider() const { return inset_; }
    double paddingFloor() const { return floor_; }
    std::uint32_t solidColorShown() const;

private:
    enum class GridKind { none, solid, emptyFavorites, favorites, photos };

    void refresh();
    void updateCategory(const quorvane::WindowFrame& frame);
    void rebuildGrid(GridKind kind);
    void refreshGrid(const quorvane::WindowFrame& frame);
    void refreshSliders(const quorvane::WindowFrame& frame);
    void animateGridHeight(int from);
    std::vector<WallpaperRef> favorites() const;
    bool isFavorite(const WallpaperRef& ref) const;
    void toggleFavorite(const WallpaperRef& ref);
    std::optional<WallpaperRef> currentWallpaper(const quorvane::WindowFrame& frame) const;
    double computeFloor() const;

    void mutateFrame(const std::function<quorvane::WindowFrame(const quorvane::WindowFrame&)>& transform);
    void updateWallpaper(const std::string& category, int index);
    void updateSolidColor(std::uint32_t color);

    const InspectorPanelArgs* args_;
    std::shared_ptr<quorvane::EditorProjectController> controller_;
    std::shared_ptr<WallpaperFavoritesController> favorites_;
    std::uint64_t favoritesListener_ = 0;

    std::string selectedCategory_;
    bool categoryChosen_ = false;
    std::optional<std::string> lastFrameCategory_;

    QScrollArea* scroll_;
    QVBoxLayout* column_;
    InspectorChipGroup<std::string>* chips_;
    SpringHoverButton* random_;
    QWidget* gridRegion_;
    QVBoxLayout* gridLayout_;
    QVariantAnimation* gridHeight_;
    GridKind gridKind_ = GridKind::none;
    std::string gridCategory_;
    QPointer<WallpaperGrid> grid_;
    QPointer<ColorPickerField> picker_;
    QPointer<QWidget> favoriteColor_;
    QPointer<QWidget> placeholder_;
    std::vector<WallpaperRef> gridFavorites_;

    InspectorSlider* blur_;
    QVBoxLayout* paddingSlot_;
    InspectorSlider* padding_ = nullptr;
    InspectorSlider* corners_;
    InspectorSlider* inset_;
    double floor_ = -1;
};

}  // namespace vantlo
