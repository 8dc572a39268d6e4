/*
 * Drives the background tab inside a whole inspector panel and checks both what the tab shows and
 * what reaches the controller's window frame. A rig starts on a frame from frameOn, taps chips,
 * tiles, sliders and buttons, then reads the result from the controller's state or from the tab's
 * widgets. Choosing a chip just changes what is displayed, while a tile, a colour, a slider or a
 * random draw edits the frame. The undo tests fire rig.quiet between the edit and history->undo(),
 * and that order has to stay.
 */
#include <QAction>
#include <QLabel>
#include <QMenu>

#include <gtest/gtest.h>

#include "inspector_look_rig.h"
#include "quorvane_engine/models/tilt3d.h"
#include "vantlo/ui/widgets/inspector/color_picker_field.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/tabs/background_tab.h"

using namespace vantlo;
using namespace vantlo::testing;
using quorvane::EdgeInsets;
using quorvane::WindowFrame;

namespace {

// Sets the three wallpaper fields and leaves the others at their defaults. A photo category may be
// combined with a solid colour on purpose, which gives the left-over colour that a tile tap must
// clear.
WindowFrame frameOn(std::optional<std::string> category, int index = 0,
                    std::optional<std::uint32_t> solid = std::nullopt) {
    WindowFrame::Fields f;
    f.wallpaperCategory = std::move(category);
    f.wallpaperIndex = index;
    f.solidColor = solid;
    return WindowFrame(f);
}

struct TabRig : LookRig {
    using LookRig::LookRig;

    // Looked up on each call because a visit to the tab makes a new object, so a pointer kept
    // across a tab switch would dangle. The cast gives null while another tab is showing.
    BackgroundTab* tab() const { return dynamic_cast<BackgroundTab*>(panel->tabPage()); }
    const WindowFrame& frame() const { return controller->state().windowFrame(); }
    // Relies on the chips standing in the order of wallpaperCategoryOrder, so the position in that
    // list is also the chip index. FAIL() returns from this helper alone, and for that reason it
    // must be void; the calling test carries on.
    void chooseChip(const char* category) {
        int i = 0;
        for (const auto c : quorvane::wallpaperCategoryOrder) {
            if (c == category) {
                tap(tab()->categoryChips()->chipAt(i));
                return;
            }
            ++i;
        }
        FAIL() << category;
    }
    // Returns tile positions in rising order. The result is also empty when the tab has no grid,
    // as with the placeholder, so an empty list alone does not prove that a grid is there.
    std::vector<int> selectedTiles() const {
        std::vector<int> out;
        if (WallpaperGrid* grid = tab()->grid()) {
            for (int i = 0; i < int(grid->tiles().size()); ++i) {
                if (grid->tiles()[std::size_t(i)]->selected()) {
                    out.push_back(i);
                }
            }
        }
        return out;
    }
    // Right-clicks the tile and chooses the menu's one item; returns its text.
    QString toggleFromMenu(WallpaperThumb* tile) {
        QMenu* menu = tile->showFavoriteMenu(tile->mapToGlobal(tile->rect().center()));
        // Read before the trigger, because the toggle reverses what the menu would offer for this
        // wallpaper.
        const QString text = menu->actions().at(0)->text();
        menu->actions().at(0)->trigger();
        menu->close();
        settle();
        return text;
    }
    void savePicture(const char* name) {
        settle();
        grabWindow().save(inspectorOutputDir() + QLatin1Char('/') + QLatin1String(name));
    }
};

TEST(BackgroundTab, OpensOnTheFramesCategoryAndChoosesWallpapers) {
    {
        // No category: "macOS", read "Desktop", nothing selected; Solid shows the fallback grey.
        TabRig rig({.frame = frameOn(std::nullopt)});
        rig.show();
        ASSERT_NE(rig.tab(), nullptr);
        EXPECT_EQ(rig.tab()->selectedCategory(), "macOS");
        const auto* chips = rig.tab()->categoryChips();
        // Index 0 is the Favorite chip, so the first photo category sits at 1. Its key "macOS" and
        // its label "Desktop" differ, and the frame stores the key.
        EXPECT_EQ(chips->selectedIndex(), 1);
        EXPECT_EQ(chips->chipAt(1)->label(), QStringLiteral("Desktop"));
        EXPECT_EQ(chips->chipAt(0)->label(), QStringLiteral("Favorite"));
        EXPECT_TRUE(rig.selectedTiles().empty());
        ASSERT_EQ(rig.tab()->grid()->tiles().size(), 16u);
        EXPECT_EQ(rig.tab()->grid()->tiles()[3]->objectName(), QStringLiteral("photo:macOS:3"));
        rig.chooseChip("Solid");
        ASSERT_NE(rig.tab()->colorPicker(), nullptr);
        EXPECT_EQ(rig.tab()->colorPicker()->color(), BackgroundTab::kNoCategoryColor);
    }
    // On ("Spring", 3): that tile; another chip changes nothing until a tile is tapped, which
    // also clears the left-over solid colour.
    TabRig rig({.frame = frameOn("Spring", 3, 0xFF112233)});
    rig.show();
    EXPECT_EQ(rig.tab()->selectedCategory(), "Spring");
    EXPECT_EQ(rig.selectedTiles(), std::vector<int>{3});
    // Keeps the state object itself. Comparing pointers below is stricter than comparing values,
    // since even an edit that writes equal values into a new state would show.
    const auto before = rig.controller->statePtr();
    rig.chooseChip("Sunset");
    EXPECT_EQ(rig.tab()->selectedCategory(), "Sunset");
    EXPECT_TRUE(rig.selectedTiles().empty());
    EXPECT_EQ(rig.controller->statePtr(), before);
    rig.savePicture("background_photos.png");
    // Tile 7 of the Sunset grid gives category "Sunset" and index 7 in one edit, drops 0xFF112233
    // and renames the frame "Custom".
    tap(rig.tab()->grid()->tiles()[7]);
    EXPECT_EQ(rig.frame().wallpaperCategory(), std::optional<std::string>("Sunset"));
    EXPECT_EQ(rig.frame().wallpaperIndex(), 7);
    EXPECT_EQ(rig.frame().solidColor(), std::nullopt);
    EXPECT_EQ(rig.frame().name(), "Custom");
    EXPECT_EQ(rig.selectedTiles(), std::vector<int>{7});

    // The tab is made anew at every visit; its thumbnails are decoded once per process.
    WallpaperThumbnails& thumbnails = WallpaperThumbnails::instance();
    // The count is taken after the queue has run empty; a decode still under way would raise it
    // later and look like a second decode of the same picture.
    ASSERT_TRUE(waitUntil([&] { return thumbnails.pending() == 0; }));
    const int decodes = thumbnails.decodes();
    rig.panel->pressTab(InspectorTab::cursor);
    rig.panel->pressTab(InspectorTab::background);
    settle();
    EXPECT_EQ(rig.tab()->selectedCategory(), "Sunset");
    // Rendering the grid makes its tiles paint, so a thumbnail missing from the cache would be
    // asked for here, before the two counts are compared.
    rig.tab()->grid()->grab();
    EXPECT_EQ(thumbnails.pending(), 0);
    EXPECT_EQ(thumbnails.decodes(), decodes);
}

TEST(BackgroundTab, AnUndoMovesThePhotoChipsButNotFavoritesOrSolid) {
    // Pairs the chip chosen before the undo with the category the tab must show after it. Abstract
    // is a photo chip and follows the frame back to Spring; the other two stay where the user put
    // them.
    const struct {
        const char* chip;
        std::string after;
    } cases[] = {{"Favorite", "Favorite"}, {"Solid", "Solid"}, {"Abstract", "Spring"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        TabRig rig({.frame = frameOn("Spring", 3)});
        rig.show();
        // The one edit of the case: Spring to Abstract. The chip tapped afterwards adds no step,
        // so a single undo brings the frame back to Spring in all three cases.
        rig.controller->setWindowFrame(rig.frame().copyWith({.wallpaperCategory = std::string("Abstract")}));
        rig.quiet->fire();
        rig.chooseChip(c.chip);
        rig.history->undo();
        EXPECT_EQ(rig.frame().wallpaperCategory(), std::optional<std::string>("Spring"));
        EXPECT_EQ(rig.tab()->selectedCategory(), c.after);
    }
}

TEST(BackgroundTab, RandomPicksAndTheEmptyFavorites) {
    TabRig rig({.frame = frameOn("Spring", 3)});
    rig.show();
    rig.chooseChip("Favorite");
    ASSERT_NE(rig.tab()->placeholder(), nullptr);
    const QStringList texts = [&] {
        QStringList out;
        for (auto* l : rig.tab()->placeholder()->findChildren<QLabel*>()) out << l->text();
        return out;
    }();
    EXPECT_TRUE(texts.contains(QStringLiteral("No favorites yet")));
    rig.savePicture("background_no_favorites.png");
    // Taken after the chip is chosen, so the comparison covers the random button alone: with
    // nothing to draw from, it must leave the very same state object.
    const auto before = rig.controller->statePtr();
    tap(rig.tab()->randomButton());
    EXPECT_EQ(rig.controller->statePtr(), before);

    // Solid: a generated colour of index 0 to 15, no chosen colour; the picker shows it.
    rig.chooseChip("Solid");
    // The draw is random, so the loop repeats it and checks a range instead of one value. With no
    // chosen colour in the frame, the expected picker colour has to be worked out from the drawn
    // index.
    for (int i = 0; i < 5; ++i) {
        tap(rig.tab()->randomButton());
        EXPECT_EQ(rig.frame().wallpaperCategory(), std::optional<std::string>("Solid"));
        EXPECT_GE(rig.frame().wallpaperIndex(), 0);
        EXPECT_LE(rig.frame().wallpaperIndex(), 15);
        EXPECT_EQ(rig.frame().solidColor(), std::nullopt);
        EXPECT_EQ(rig.tab()->colorPicker()->color(),
                  quorvane::wallpaperRepresentativeColor("Solid", rig.frame().wallpaperIndex()));
    }

    // Favourites: a draw among them, applied as a colour or a photo.
    rig.favorites->toggle(WallpaperRef::solid(0xFF34C759));
    rig.favorites->toggle(WallpaperRef::photo("Abstract", 5));
    rig.chooseChip("Favorite");
    for (int i = 0; i < 6; ++i) {
        tap(rig.tab()->randomButton());
        const bool colour = rig.frame().wallpaperCategory() == std::optional<std::string>("Solid") &&
                            rig.frame().solidColor() == std::optional<std::uint32_t>(0xFF34C759);
        // The photo outcome also demands an empty solid colour; without that, a colour left from
        // an earlier draw in this loop would go unnoticed.
        const bool photo = rig.frame().wallpaperCategory() == std::optional<std::string>("Abstract") &&
                           rig.frame().wallpaperIndex() == 5 && !rig.frame().solidColor();
        EXPECT_TRUE(colour || photo);
        EXPECT_EQ(rig.selectedTiles().size(), 1u);
    }
}

TEST(BackgroundTab, SlidersAndThePaddingFloor) {
    // The floor is the lowest padding the slider allows. It rises above 0 just for the tilted zoom
    // with a known canvas, here 65 for dramatic on 1920x1080; a flat zoom or a 0x0 canvas gives 0.
    const struct {
        const char* what;
        std::optional<quorvane::ZoomTiltStyle> tilt;
        QSizeF canvas;
        double floor;
    } cases[] = {
        {"no zoom", std::nullopt, {1920, 1080}, 0},
        {"flat zoom", quorvane::ZoomTiltStyle::flat, {1920, 1080}, 0},
        {"dramatic tilt on 1920x1080", quorvane::ZoomTiltStyle::dramatic, {1920, 1080}, 65},
        {"tilt without a video size", quorvane::ZoomTiltStyle::subtle, {0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LookRigOptions options;
        // An empty tilt adds no zoom at all, which is a different case from a zoom whose tilt is
        // flat.
        if (c.tilt) {
            options.zooms.push_back(zoomAt(0, {.tilt = quorvane::Tilt3D(*c.tilt)}));
        }
        TabRig rig(options);
        // The tab reads the video size of the panel's arguments when it is made.
        rig.videoSize = c.canvas;
        rig.rebuild();
        // Going to another tab and back replaces the background tab, so the new one picks up the
        // size set above.
        rig.panel->pressTab(InspectorTab::cursor);
        rig.panel->pressTab(InspectorTab::background);
        EXPECT_EQ(rig.tab()->paddingFloor(), c.floor);
        EXPECT_EQ(rig.tab()->paddingSlider()->track()->minimum(), c.floor);
        EXPECT_EQ(rig.tab()->paddingSlider()->track()->maximum(), 400);
    }

    TabRig rig({.zooms = {zoomAt(0, {.tilt = quorvane::Tilt3D(quorvane::ZoomTiltStyle::dramatic)})}});
    rig.show();
    BackgroundTab* tab = rig.tab();
    // Each slider writes its field, on a frame renamed "Custom".
    rig.controller->setWindowFrame(rig.frame().copyWith({.name = std::string("Rounded"), .backgroundBlur = 0.0}));
    EXPECT_EQ(tab->blurSlider()->valueText(), QStringLiteral("Off"));
    EXPECT_FALSE(tab->blurSlider()->resetButton()->resetEnabled());
    // The track's travel runs from x = 8 to width - 8 and covers 0 to 60. On a track 316 wide,
    // 12.4 lies at 8 + 300 * 12.4 / 60 = 70. The check allows 0.3 because the mouse moves in
    // pixels.
    mouseDrag(tab->blurSlider()->track(), QPointF(8, 10), QPointF(8 + (tab->blurSlider()->track()->width() - 16) * 12.4 / 60, 10), 3);
    EXPECT_NEAR(rig.frame().backgroundBlur(), 12.4, 0.3);
    EXPECT_EQ(rig.frame().name(), "Custom");
    // Sets the blur exactly, so the rounded text "12 px" does not depend on where the drag landed.
    rig.controller->setWindowFrame(rig.frame().copyWith({.backgroundBlur = 12.4, .inset = 0.0}));
    EXPECT_EQ(tab->blurSlider()->valueText(), QStringLiteral("12 px"));
    EXPECT_TRUE(tab->blurSlider()->resetButton()->resetEnabled());
    EXPECT_EQ(tab->insetSlider()->valueText(), QStringLiteral("Off"));
    // The padding slider carries no value text, which is an empty optional and not an empty
    // string.
    EXPECT_EQ(tab->paddingSlider()->valueText(), std::nullopt);

    // Reset of the padding: 200 on all sides, whatever the floor.
    rig.controller->setWindowFrame(rig.frame().copyWith({.padding = EdgeInsets{90, 10, 20, 30}}));
    EXPECT_TRUE(tab->paddingSlider()->resetButton()->resetEnabled());
    tap(&tab->paddingSlider()->resetButton()->button());
    EXPECT_EQ(rig.frame().padding(), EdgeInsets::all(200));
    EXPECT_FALSE(tab->paddingSlider()->resetButton()->resetEnabled());
    tap(&tab->cornerSlider()->resetButton()->button());
    // The inset was set to 0 above, so the 20 checked below can come from this reset alone.
    tap(&tab->insetSlider()->resetButton()->button());
    EXPECT_EQ(rig.frame().cornerRadius(), 16);
    EXPECT_EQ(rig.frame().inset(), 20);
}

TEST(BackgroundTab, FavoritesFromTheMenuAndThePickersButton) {
    TabRig rig({.frame = frameOn("Spring", 3)});
    rig.show();
    WallpaperThumb* tile = rig.tab()->grid()->tiles()[5];
    EXPECT_EQ(rig.toggleFromMenu(tile), QStringLiteral("Add to Favorites"));
    EXPECT_EQ(rig.favorites->state(), std::vector<WallpaperRef>{WallpaperRef::photo("Spring", 5)});
    // Fetched again instead of reusing the pointer from before the toggle, so the check reads the
    // grid as it now stands.
    tile = rig.tab()->grid()->tiles()[5];
    EXPECT_TRUE(tile->favorite());

    // In the favourites, the menu removes it and the placeholder comes back.
    rig.chooseChip("Favorite");
    ASSERT_NE(rig.tab()->grid(), nullptr);
    ASSERT_EQ(rig.tab()->grid()->tiles().size(), 1u);
    EXPECT_EQ(rig.toggleFromMenu(rig.tab()->grid()->tiles()[0]), QStringLiteral("Remove from Favorites"));
    EXPECT_TRUE(rig.favorites->state().empty());
    EXPECT_NE(rig.tab()->placeholder(), nullptr);

    // The picker's button toggles the shown colour; its label follows.
    rig.chooseChip("Solid");
    // arg() writes the colour in decimal, so the object name looked up is "preset-4285293567".
    tap(rig.tab()->colorPicker()->findChild<QWidget*>(QStringLiteral("preset-%1").arg(0xFF6C63FFu)));
    EXPECT_EQ(rig.frame().solidColor(), std::optional<std::uint32_t>(0xFF6C63FF));
    EXPECT_EQ(rig.frame().wallpaperCategory(), std::optional<std::string>("Solid"));
    // Choosing a colour keeps the photo index, so the 3 from Spring is still there under "Solid".
    EXPECT_EQ(rig.frame().wallpaperIndex(), 3);
    QWidget* button = rig.tab()->favoriteColorButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), QStringLiteral("favorite-current-color"));
    EXPECT_EQ(rig.tab()->favoriteColorLabel(), QStringLiteral("Add to Favorites"));
    // The same button adds and removes: this tap stores the colour as a solid favourite, and the
    // second tap below empties the list again.
    tap(button);
    EXPECT_EQ(rig.favorites->state(), std::vector<WallpaperRef>{WallpaperRef::solid(0xFF6C63FF)});
    EXPECT_EQ(rig.tab()->favoriteColorLabel(), QStringLiteral("Favorited"));
    rig.savePicture("background_solid.png");
    tap(button);
    EXPECT_TRUE(rig.favorites->state().empty());
    EXPECT_EQ(rig.tab()->favoriteColorLabel(), QStringLiteral("Add to Favorites"));
}

TEST(BackgroundTab, AColourDragIsOneUndoStepAndThePickerKeepsItsHue) {
    TabRig rig({.frame = frameOn("Spring", 3, 0xFF112233)});
    rig.show();
    // Fired ahead of the drag so that the undo at the end has the drag alone to take back.
    rig.quiet->fire();
    const WindowFrame original = rig.frame();
    rig.chooseChip("Solid");
    ColorPickerField* picker = rig.tab()->colorPicker();
    QWidget* square = picker->square();
    const double hue = picker->hsv().hue;
    // Goes straight down at 0.8 of the width and ends 40 pixels below the square. Saturation stays
    // 0.8 and brightness stops at 0, which gives opaque black.
    mouseDrag(square, QPointF(square->width() * 0.8, 10), QPointF(square->width() * 0.8, square->height() + 40), 6);
    EXPECT_EQ(rig.frame().solidColor(), std::optional<std::uint32_t>(0xFF000000));
    // The project's black came back to the picker without losing the hue.
    EXPECT_DOUBLE_EQ(picker->hsv().hue, hue);
    // Black in RGB carries no saturation either, so 0.8 can survive only if the picker keeps its
    // own HSV values when the same colour comes back.
    EXPECT_DOUBLE_EQ(picker->hsv().saturation, 0.8);
    rig.quiet->fire();
    // The drag sent six moves, yet one undo must restore the whole starting frame, including its
    // name and its old solid colour.
    rig.history->undo();
    EXPECT_EQ(rig.frame(), original);
}

}  // namespace
