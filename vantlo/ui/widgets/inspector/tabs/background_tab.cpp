/*
 * Builds the inspector page that edits a frame's wallpaper, blur, padding, corners and inset.
 * Edits go through mutateFrame, which writes a new WindowFrame to the project controller; the
 * controller's change notice then runs refresh, which brings the widgets in line with the stored
 * frame. Favourites take a parallel path, from the favourites controller's listener to the same
 * refresh. refresh rebuilds the tile area when its kind, category or list of favourites differs,
 * and otherwise updates the tiles in place. Photo tiles ask WallpaperThumbnails for a decoded
 * image while painting, show a flat colour until it arrives, and repaint on its ready signal.
 */
#include "vantlo/ui/widgets/inspector/tabs/background_tab.h"

#include <algorithm>
#include <cmath>

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "quorvane_engine/rendering/lru_image_cache.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/state/min_padding_3d.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/wallpaper_favorites_controller.h"
#include "vantlo/ui/widgets/inspector/color_picker_field.h"
#include "vantlo/ui/widgets/inspector/inspector_page_parts.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_popover.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;
using quorvane::EdgeInsets;
using quorvane::WindowFrame;
namespace category = quorvane::wallpaper_category;

namespace {

constexpr int kTilesPerRow = 7;
constexpr int kTileGap = 8;
// Used when the tab makes a photo's decoration and as the fallback in paintTile. The width is part
// of the cache key, so differing values would decode the same photo twice.
constexpr int kThumbWidth = 256;
constexpr int kGridMs = 240;
// These defaults serve twice: the sliders' reset callbacks write them, and refreshSliders compares
// the frame with them to tell whether a value was changed.
constexpr double kPaddingDefault = 200;
constexpr double kCornerDefault = 16;
constexpr double kInsetDefault = 20;

// The category chips in lines that wrap at the tab's width, so that every category is in
// sight: a row scrolling sideways cut the outer chips at the tab's edges.
class ChipFlow : public QWidget {
public:
    static constexpr int kGap = 8;

    explicit ChipFlow(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Takes the chip over as a child. Reparenting hides a widget in Qt, so it has to be shown
    // again, and updateGeometry makes the surrounding layout ask for the new height.
    void add(QWidget* chip) {
        chip->setParent(this);
        chip->show();
        chips_.push_back(chip);
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {282, heightForWidth(282)}; }
    // A minimum width of 0 lets the tab get narrower than the hint; the lines then wrap sooner.
    QSize minimumSizeHint() const override { return {0, heightForWidth(282)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    // Measures and moves with one loop, so the height promised to the layout matches where the
    // chips land. With width 282 and three chips of 100 by 28, the first two sit at x 0 and 108;
    // the third would end at 316, so it wraps to y 36 and the result is 64. Without chips the
    // result is 0.
    int place(int width, bool move) const {
        int x = 0;
        int y = 0;
        int line = 0;
        for (QWidget* chip : chips_) {
            // The chip's current size counts, not its size hint, so a chip needs its final size
            // before it is placed.
            const QSize size = chip->size();
            // The test for x > 0 keeps a chip wider than the whole line on its own line instead of
            // leaving an empty line above it.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += line + kGap;
                line = 0;
            }
            if (move) {
                chip->move(x, y);
            }
            x += size.width() + kGap;
            line = std::max(line, size.height());
        }
        return y + line;
    }

    std::vector<QWidget*> chips_;
};

// Rounds to whole pixels, so 12.6 reads "13 px"; zero and negative values read "Off".
QString pxOrOff(double v) { return v > 0 ? QStringLiteral("%1 px").arg(std::lround(v)) : QStringLiteral("Off"); }

// A wand with a spark: the random button's glyph.
void paintWand(QPainter& p, const QRectF& box, const QColor& ink) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double w = box.width();
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(box.left() + w * 0.12, box.bottom() - w * 0.12),
               QPointF(box.left() + w * 0.62, box.top() + w * 0.38));
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // Each curve uses the centre as its control point, which pulls the sides inwards and gives a
    // four-pointed star. In a 16 pixel box the centre is at (12, 4) and the points reach 3.52
    // pixels out. Both axes scale by the width, so the box should be square.
    QPainterPath spark;
    const QPointF c(box.left() + w * 0.75, box.top() + w * 0.25);
    const double r = w * 0.22;
    spark.moveTo(c.x(), c.y() - r);
    spark.quadTo(c, QPointF(c.x() + r, c.y()));
    spark.quadTo(c, QPointF(c.x(), c.y() + r));
    spark.quadTo(c, QPointF(c.x() - r, c.y()));
    spark.quadTo(c, QPointF(c.x(), c.y() - r));
    p.drawPath(spark);
    p.restore();
}

// Runs on a worker thread, so it touches nothing but its arguments and works with QImage rather
// than QPixmap. A failed read gives a null image, which the cache keeps like any other result.
QImage decodeThumbnail(const QString& path, int width) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scaling while reading avoids holding the full picture in memory where the format supports
    // it. A 4000 by 2500 photo at width 256 is read as 256 by 160. Smaller photos keep their size,
    // and the lower bound of 1 stops a very flat photo from rounding to height 0.
    if (size.isValid() && size.width() > width) {
        reader.setScaledSize(QSize(width, std::max(1, int(std::lround(double(size.height()) * width / size.width())))));
    }
    QImage image = reader.read();
    return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

quorvane::LruImageCache<QString>& thumbnailCache() {
    // Four categories of sixteen photos, with room to spare.
    static quorvane::LruImageCache<QString> cache(96);
    return cache;
}

}  // namespace

WallpaperThumbnails& WallpaperThumbnails::instance() {
    // Allocated once and never deleted, so no destructor runs during shutdown and tiles can
    // connect to it at any point.
    static auto* thumbnails = new WallpaperThumbnails();
    return *thumbnails;
}

WallpaperThumbnails::WallpaperThumbnails() : QObject(nullptr) {}

// Has three outcomes: a usable image, a null image when the photo is missing or failed to decode,
// and nullptr while decoding is under way. The pointer refers to the cache's own image, so use it
// at once, as paintTile does, and don't keep it.
const QImage* WallpaperThumbnails::find(const std::string& assetKey, int width) {
    const QString key = QString::fromStdString(assetKey) + QLatin1Char('@') + QString::number(width);
    if (const QImage* hit = thumbnailCache().find(key)) {
        return hit;
    }
    // ready names no photo, so the photo tiles all repaint after each decode. Without this check,
    // each of those repaints would start another decode of a photo still in progress.
    if (std::find(pending_.begin(), pending_.end(), key) != pending_.end()) {
        return nullptr;
    }
    QString path;
    // An exception from the lookup leaves the path empty, which then counts as a missing photo.
    // Letting it escape would throw out of a paint call.
    try {
        path = quorvane::AssetBundle::standard().pathOf(assetKey);
    } catch (...) {
    }
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        // Missing photos are remembered too: the tile shows the photo's colour instead.
        return &thumbnailCache().insert(key, QImage());
    }
    pending_.push_back(key);
    ++decodes_;
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before setFuture, so a decode that ends at once is still noticed. The handler runs
    // on this object's thread, which keeps the cache and pending_ off the worker.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        // The image must be in the cache before ready is emitted, because the repaints it triggers
        // look there.
        thumbnailCache().insert(key, watcher->result());
        std::erase(pending_, key);
        // Deferred because the watcher is still emitting the signal that led here.
        watcher->deleteLater();
        emit ready();
    });
    watcher->setFuture(QtConcurrent::run(decodeThumbnail, path, width));
    return nullptr;
}

WallpaperThumb::WallpaperThumb(WallpaperRef ref, quorvane::WallpaperDecoration decoration, std::function<void()> onTap,
                               std::function<void()> onToggleFavorite, QWidget* parent)
    : SpringHoverButton(nullptr, std::move(onTap), 8, parent),
      ref_(std::move(ref)),
      decoration_(std::move(decoration)),
      onToggleFavorite_(std::move(onToggleFavorite)) {
    setObjectName(QString::fromStdString(ref_.encode()));
    setCursor(Qt::PointingHandCursor);
    // The base is constructed with no painter because paintTile reads ref_ and decoration_, which
    // are initialised after the base.
    setContent([this](QPainter& p, const QRectF& box) { paintTile(p, box); });
    // Solid colours need no decode, so those tiles skip the signal. With the tile as context
    // object, the connection ends when the tile is destroyed.
    if (decoration_.isPhoto()) {
        connect(&WallpaperThumbnails::instance(), &WallpaperThumbnails::ready, this, [this] { update(); });
    }
}

void WallpaperThumb::setState(bool selected, bool favorite) {
    // refreshGrid calls this for each tile on every refresh, even during a slider drag, so
    // unchanged tiles must not repaint.
    if (selected != selected_ || favorite != favorite_) {
        selected_ = selected;
        favorite_ = favorite;
        update();
    }
}

void WallpaperThumb::paintTile(QPainter& p, const QRectF& box) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    p.setClipPath(clip);
    const QImage* photo = nullptr;
    if (decoration_.isPhoto()) {
        // Relies on isPhoto meaning that assetPath is set. This call can start the decode, so
        // photos are loaded when their tile is first painted, not when it is created.
        photo = WallpaperThumbnails::instance().find(*decoration_.assetPath, decoration_.decodeWidth.value_or(kThumbWidth));
    }
    if (photo != nullptr && !photo->isNull()) {
        // Cover: the largest centred part with the tile's aspect.
        const double scale = std::max(box.width() / photo->width(), box.height() / photo->height());
        // For a 256 by 160 photo in a 34 by 34 tile the scale is the larger of 0.133 and 0.2125.
        // The visible part is then 160 by 160, taken from x 48, which trims both sides equally.
        const QSizeF part(box.width() / scale, box.height() / scale);
        const QRectF source((photo->width() - part.width()) / 2, (photo->height() - part.height()) / 2, part.width(),
                            part.height());
        p.drawImage(box, *photo, source);
    } else {
        // Reached for solid colours, and for photos that are still decoding or can't be read. An
        // explicit colour in the decoration wins over the category's representative one.
        const std::uint32_t fill = decoration_.color ? *decoration_.color
                                                     : quorvane::wallpaperRepresentativeColor(ref_.category(), ref_.index());
        p.fillRect(box, QColor::fromRgba(fill));
    }
    // The outline and badge are drawn without the rounded clip, which would otherwise shave their
    // edges.
    p.setClipping(false);
    if (selected_) {
        p.setPen(QPen(colour(kAccent), 2));
        p.setBrush(Qt::NoBrush);
        // A pen 2 wide, centred 1 pixel inside the box, covers exactly the outer 2 pixels. The
        // radius drops from 8 to 7 so that the outline follows the tile's corner.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
    }
    if (favorite_) {
        // The badge grows with the tile within limits: a 34 pixel tile gets 12.24, one below about
        // 28 gets 10, and one above about 44 gets 16.
        const double d = std::clamp(box.width() * 0.36, 10.0, 16.0);
        const QRectF badge(box.right() - 4 - d, box.top() + 4, d, d);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawEllipse(badge);
        paintInspectorIcon(p, InspectorIcon::starFilled, badge.adjusted(d * 0.12, d * 0.12, -d * 0.12, -d * 0.12),
                           QColor(0xFF, 0xD6, 0x0A));
    }
    p.restore();
}

void WallpaperThumb::contextMenuEvent(QContextMenuEvent* event) {
    showFavoriteMenu(event->globalPos());
    // Accepting the event keeps it from going on to the parent widgets.
    event->accept();
}

// Opens the menu without blocking and returns it. The menu deletes itself on closing, so the
// pointer must not be kept beyond that.
QMenu* WallpaperThumb::showFavoriteMenu(QPoint globalPos) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("favoriteMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 36px; padding: 0 16px 0 8px; }"));
    QPixmap icon(16, 16);
    icon.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is copied into the icon.
        QPainter p(&icon);
        paintInspectorIcon(p, favorite_ ? InspectorIcon::starFilled : InspectorIcon::starOutline, QRectF(0, 0, 16, 16),
                           favorite_ ? QColor(0xFF, 0xD6, 0x0A) : QColor(0x9A, 0xA3, 0xB2));
    }
    QAction* action = menu->addAction(QIcon(icon), favorite_ ? QStringLiteral("Remove from Favorites")
                                                             : QStringLiteral("Add to Favorites"));
    // Connected to the tile: a tile gone meanwhile toggles nothing.
    connect(action, &QAction::triggered, this, [this] {
        if (onToggleFavorite_) {
            // Toggling can notify the favourites listener, whose refresh may rebuild the grid and
            // schedule this tile for deletion. The local copy keeps the callable alive until it
            // returns.
            auto toggle = onToggleFavorite_;
            toggle();
        }
    });
    menu->popup(globalPos);
    return menu;
}

WallpaperGrid::WallpaperGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("background.grid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Tiles get their place in resizeEvent, and nothing here asks for a new layout. Add them all
// before the grid goes into its layout, as rebuildGrid does.
void WallpaperGrid::addTile(WallpaperThumb* tile) {
    tile->setParent(this);
    tiles_.push_back(tile);
    tile->show();
}

// Returns nullptr when no tile shows this wallpaper.
WallpaperThumb* WallpaperGrid::tileFor(const WallpaperRef& ref) const {
    const auto it = std::find_if(tiles_.begin(), tiles_.end(), [&](WallpaperThumb* t) { return t->ref() == ref; });
    return it == tiles_.end() ? nullptr : *it;
}

// At width 282 a tile is (282 - 48) / 7 = 33.43 wide. Sixteen tiles make (16 + 6) / 7 = 3 rows, so
// the height is 3 * 33.43 + 16 = 116.29, rounded up to 117 to keep the last row whole.
int WallpaperGrid::heightForWidth(int width) const {
    if (tiles_.empty()) {
        return 0;
    }
    const double tile = (width - (kTilesPerRow - 1) * kTileGap) / double(kTilesPerRow);
    const int rows = (int(tiles_.size()) + kTilesPerRow - 1) / kTilesPerRow;
    return int(std::ceil(rows * tile + (rows - 1) * kTileGap));
}

QSize WallpaperGrid::sizeHint() const { return {282, heightForWidth(282)}; }

void WallpaperGrid::resizeEvent(QResizeEvent*) {
    const double tile = (width() - (kTilesPerRow - 1) * kTileGap) / double(kTilesPerRow);
    for (int i = 0; i < int(tiles_.size()); ++i) {
        const double x = (i % kTilesPerRow) * (tile + kTileGap);
        const double y = (i / kTilesPerRow) * (tile + kTileGap);
        // Whole pixels from rounded edges keep the gaps even.
        const int left = int(std::lround(x));
        const int top = int(std::lround(y));
        // Sizes are differences of rounded edges, so tiles may differ by a pixel while the gaps
        // stay at 8. At width 282 the first tile spans 0 to 33 and the second 41 to 75, giving
        // widths of 33 and 34.
        tiles_[std::size_t(i)]->setGeometry(left, top, int(std::lround(x + tile)) - left,
                                            int(std::lround(y + tile)) - top);
    }
}

// Keeps a pointer to the context's args, not a copy: computeFloor reads the canvas size on later
// refreshes, so args must outlive the tab. Both the controller and the favourites are optional;
// without them the page still builds, but the matching edits do nothing.
BackgroundTab::BackgroundTab(const InspectorPageContext& context, QWidget* parent)
    : QWidget(parent), args_(&context.args), controller_(context.services.controller) {
    setObjectName(QStringLiteral("inspector.tab.background"));
    if (context.services.container && context.services.container->has(wallpaperFavoritesProvider)) {
        favorites_ = context.services.container->read(wallpaperFavoritesProvider);
        // A notice that arrives after the tab is gone finds a null pointer and does nothing.
        QPointer<BackgroundTab> self(this);
        favoritesListener_ = favorites_->addListener([self](const auto&) {
            if (self) {
                self->refresh();
            }
        });
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("background.scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the viewport's width, which the chip lines and the grid need to
    // work out their heights.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll_);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("background.content"));
    content->setAttribute(Qt::WA_TranslucentBackground);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(20, 20, 20, 24);
    column_->setSpacing(12);
    scroll_->setWidget(content);
    // The panel's surface shows through; setWidget turned filling on.
    content->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    // The page's name, as every tab page carries it; the heading the user sees is "Wallpaper".
    auto* name = new QLabel(inspectorTabLabel(InspectorTab::background), content);
    name->setObjectName(QStringLiteral("inspector.pageTitle"));
    // Hidden and in no layout, so the label takes no space.
    name->hide();

    auto* heading = new QLabel(QStringLiteral("Wallpaper"), content);
    heading->setFont(textFont(13, QFont::Medium));
    setTextColour(heading, colour(kSecondaryGrey));
    column_->addWidget(heading);

    std::vector<std::string> categories;
    for (const std::string_view c : quorvane::wallpaperCategoryOrder) {
        categories.emplace_back(c);
    }
    // The chips carry the stored category names and differ from them only in their label. No
    // selection is given here; refresh sets it at the end of the constructor.
    chips_ = new InspectorChipGroup<std::string>(
        categories, [](const std::string& c) { return categoryLabel(c); },
        [](const std::string& c) -> std::optional<InspectorIcon> {
            return c == category::favorite ? std::optional(InspectorIcon::starOutline) : std::nullopt;
        },
        std::nullopt, [this](const std::string& c) { selectCategory(c); }, content);
    chips_->setObjectName(QStringLiteral("background.categories"));
    // The group keeps the selection; its chips are shown in wrapping lines.
    chips_->hide();
    auto* flow = new ChipFlow(content);
    flow->setObjectName(QStringLiteral("background.categoryLines"));
    // add moves each chip out of the hidden group into the flow, which makes it visible while the
    // group still handles its selection.
    for (int i = 0; i < chips_->chipCount(); ++i) {
        flow->add(chips_->chipAt(i));
    }
    column_->addWidget(flow);

    const QString randomText = QStringLiteral("Pick random wallpaper");
    random_ = new SpringHoverButton(
        [randomText](QPainter& p, const QRectF& box) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(colour(kGreyBorder), 1));
            p.setBrush(colour(kNeutralFill));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
            const QFont f = textFont(13, QFont::Medium);
            const double textWidth = QFontMetricsF(f).horizontalAdvance(randomText);
            // Centres glyph, gap and text as one block. With a box 242 wide and text 140 wide the
            // block is 164, so the wand starts at 39 and the text at 63.
            const double x = box.center().x() - (16 + 8 + textWidth) / 2;
            paintWand(p, QRectF(x, box.center().y() - 8, 16, 16), Qt::white);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRectF(x + 24, box.top(), textWidth + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       randomText);
        },
        [this] { pickRandom(); }, 12, content);
    random_->setObjectName(QStringLiteral("background.random"));
    random_->setFixedHeight(40);
    random_->setCursor(Qt::PointingHandCursor);
    random_->setAccessibleName(randomText);
    column_->addWidget(random_);

    gridRegion_ = new QWidget(content);
    gridRegion_->setObjectName(QStringLiteral("background.gridRegion"));
    gridLayout_ = new QVBoxLayout(gridRegion_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    gridLayout_->setSpacing(12);
    column_->addWidget(gridRegion_);
    gridHeight_ = new QVariantAnimation(this);
    gridHeight_->setDuration(kGridMs);
    gridHeight_->setEasingCurve(QEasingCurve::OutCubic);
    // Fixing the height at each step makes the column below slide along with it.
    connect(gridHeight_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { gridRegion_->setFixedHeight(v.toInt()); });
    // Lifts the fixed height again, or the region could not adapt when a later change of width
    // alters the grid's height.
    connect(gridHeight_, &QVariantAnimation::finished, this, [this] {
        gridRegion_->setMinimumHeight(0);
        gridRegion_->setMaximumHeight(QWIDGETSIZE_MAX);
    });

    column_->addWidget(new InspectorSectionDivider(content));
    // This slider and those below take two edit callbacks: one stores the given value, the other
    // puts the default back. Neither touches the slider itself; the new value comes back through
    // refresh.
    blur_ = new InspectorSlider(
        QStringLiteral("Background blur"), 0, 60,
        [this](double v) { mutateFrame([v](const WindowFrame& f) { return f.copyWith({.backgroundBlur = v}); }); },
        [this] { mutateFrame([](const WindowFrame& f) { return f.copyWith({.backgroundBlur = 0.0}); }); }, content);
    blur_->setObjectName(QStringLiteral("background.blur"));
    column_->addWidget(blur_);
    column_->addWidget(new InspectorSectionDivider(content));
    // A place held in the column for the padding slider, which refreshSliders creates and may
    // replace. A new one thus lands between blur and corners again.
    paddingSlot_ = new QVBoxLayout();
    paddingSlot_->setContentsMargins(0, 0, 0, 0);
    column_->addLayout(paddingSlot_);
    corners_ = new InspectorSlider(
        QStringLiteral("Rounded corners"), 0, 60,
        [this](double v) { mutateFrame([v](const WindowFrame& f) { return f.copyWith({.cornerRadius = v}); }); },
        [this] {
            mutateFrame([](const WindowFrame& f) { return f.copyWith({.cornerRadius = kCornerDefault}); });
        },
        content);
    corners_->setObjectName(QStringLiteral("background.corners"));
    column_->addWidget(corners_);
    inset_ = new InspectorSlider(
        QStringLiteral("Inset"), 0, 60,
        [this](double v) { mutateFrame([v](const WindowFrame& f) { return f.copyWith({.inset = v}); }); },
        [this] { mutateFrame([](const WindowFrame& f) { return f.copyWith({.inset = kInsetDefault}); }); }, content);
    inset_->setObjectName(QStringLiteral("background.inset"));
    column_->addWidget(inset_);
    column_->addStretch(1);

    if (controller_) {
        watchProjectWhileAlive(controller_, this, [this] { refresh(); });
    }
    // Must come last: it uses the chips, grid region, animation and sliders made above, and
    // creates the first tiles and the padding slider.
    refresh();
}

BackgroundTab::~BackgroundTab() {
    // Undoes the registration made in the constructor, since the favourites controller can outlive
    // this tab.
    if (favorites_) {
        favorites_->removeListener(favoritesListener_);
    }
}

QString BackgroundTab::categoryLabel(const std::string& c) {
    // The photos are our own and name no system; the stored name stays.
    return c == category::macOS ? QStringLiteral("Desktop") : QString::fromStdString(c);
}

std::vector<WallpaperRef> BackgroundTab::favorites() const {
    return favorites_ ? favorites_->state() : std::vector<WallpaperRef>{};
}

bool BackgroundTab::isFavorite(const WallpaperRef& ref) const { return favorites_ && favorites_->contains(ref); }

void BackgroundTab::toggleFavorite(const WallpaperRef& ref) {
    if (favorites_) {
        favorites_->toggle(ref);
    }
}

// Picks the colour for the picker and the favourite button: the frame's own solid colour first,
// then the representative colour of its wallpaper, and a fixed fallback when it has neither.
// Opening the picker over a photo thus starts from that photo's colour.
std::uint32_t BackgroundTab::solidColorShown() const {
    // One branch makes a new WindowFrame, so the expression yields a temporary; binding it to a
    // const reference keeps it alive to the end of the function.
    const WindowFrame& frame = controller_ ? controller_->state().windowFrame() : WindowFrame();
    if (frame.solidColor()) {
        return *frame.solidColor();
    }
    if (frame.wallpaperCategory()) {
        return quorvane::wallpaperRepresentativeColor(*frame.wallpaperCategory(), frame.wallpaperIndex());
    }
    return kNoCategoryColor;
}

QString BackgroundTab::favoriteColorLabel() const {
    return isFavorite(WallpaperRef::solid(solidColorShown())) ? QStringLiteral("Favorited")
                                                              : QStringLiteral("Add to Favorites");
}

// Expresses the frame's wallpaper as a WallpaperRef, so that it can be compared with favourites,
// which mix colours and photos. A frame without a category has no current wallpaper.
std::optional<WallpaperRef> BackgroundTab::currentWallpaper(const WindowFrame& frame) const {
    if (frame.wallpaperCategory() == std::optional<std::string>(category::solid) && frame.solidColor()) {
        return WallpaperRef::solid(*frame.solidColor());
    }
    if (!frame.wallpaperCategory()) {
        return std::nullopt;
    }
    return WallpaperRef::photo(*frame.wallpaperCategory(), frame.wallpaperIndex());
}

// Gives the smallest padding the slider may offer. It is 0 unless at least one zoom region is
// tilted, in which case the canvas size decides.
double BackgroundTab::computeFloor() const {
    const QSizeF canvas = args_->canvasSize;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // sizes.
    if (!controller_ || !(canvas.width() > 0) || !(canvas.height() > 0)) {
        return 0;
    }
    const auto zooms = controller_->state().zoomRegions();
    const bool tilted = std::any_of(zooms.begin(), zooms.end(), [](const quorvane::ZoomRegion& r) {
        return r.tilt().style() != quorvane::ZoomTiltStyle::flat;
    });
    return tilted ? quorvane::minPadding3DFor(canvas) : 0;
}

// Changes what the tab displays, not the frame. The project is edited only once a tile, a colour
// or the random button is used.
void BackgroundTab::selectCategory(const std::string& c) {
    selectedCategory_ = c;
    refresh();
}

// Follows changes of the frame's category rather than its value. If the frame stays on A while the
// user browses C, the last seen category is still A and C stays open; if an undo then moves the
// frame to B, the tab switches to B. The first call opens the frame's category, or the macOS one
// if it has none.
void BackgroundTab::updateCategory(const WindowFrame& frame) {
    const std::optional<std::string>& frameCategory = frame.wallpaperCategory();
    if (!categoryChosen_) {
        selectedCategory_ = frameCategory.value_or(std::string(category::macOS));
        categoryChosen_ = true;
    }
    // A template or an undo brings the tab to the wallpaper in use, but never away from the
    // favourites or the colour picker.
    if (frameCategory && frameCategory != lastFrameCategory_ && selectedCategory_ != category::favorite &&
        selectedCategory_ != category::solid) {
        selectedCategory_ = *frameCategory;
    }
    lastFrameCategory_ = frameCategory;
}

// The single entry point for bringing the page up to date, run after project changes, favourite
// changes and category choices. It works from one copy of the frame, so the grid and the sliders
// agree.
void BackgroundTab::refresh() {
    const WindowFrame frame = controller_ ? controller_->state().windowFrame() : WindowFrame();
    // Comes before the chips and the grid kind, because it may change selectedCategory_, on which
    // both depend.
    updateCategory(frame);
    chips_->setSelected(selectedCategory_);
    GridKind kind = GridKind::photos;
    if (selectedCategory_ == category::solid) {
        kind = GridKind::solid;
    } else if (selectedCategory_ == category::favorite) {
        kind = favorites().empty() ? GridKind::emptyFavorites : GridKind::favorites;
    }
    // Compares with what the last rebuild recorded. A slider drag or a new selection keeps the
    // existing tiles, and a favourite toggled in a photo category changes just the badges, through
    // refreshGrid.
    if (kind != gridKind_ || (kind == GridKind::photos && gridCategory_ != selectedCategory_) ||
        (kind == GridKind::favorites && gridFavorites_ != favorites())) {
        rebuildGrid(kind);
    }
    refreshGrid(frame);
    refreshSliders(frame);
}

void BackgroundTab::rebuildGrid(GridKind kind) {
    // Read before the old widgets go, as the starting height of the animation. Halfway through an
    // earlier animation it is the height reached so far, so the motion carries on from there.
    const int before = gridRegion_->height();
    while (QLayoutItem* item = gridLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Possibly inside one of its own handlers (a favourite toggled from its menu).
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item, and deleting it leaves its widget alone, which is why
        // the widget is scheduled separately.
        delete item;
    }
    // refreshGrid uses these pointers to tell which widgets exist, so those of the old content
    // have to be cleared before the new content is made.
    grid_ = nullptr;
    picker_ = nullptr;
    favoriteColor_ = nullptr;
    placeholder_ = nullptr;
    gridKind_ = kind;
    gridCategory_ = selectedCategory_;
    gridFavorites_ = favorites();

    switch (kind) {
        case GridKind::solid: {
            picker_ = new ColorPickerField(solidColorShown(), [this](std::uint32_t c) { updateSolidColor(c); },
                                           gridRegion_);
            gridLayout_->addWidget(picker_);
            auto* button = new SpringHoverButton(
                [this](QPainter& p, const QRectF& box) {
                    const bool favorite = isFavorite(WallpaperRef::solid(solidColorShown()));
                    p.setRenderHint(QPainter::Antialiasing);
                    paintInspectorIcon(p, favorite ? InspectorIcon::starFilled : InspectorIcon::starOutline,
                                       QRectF(box.left() + 8, box.center().y() - 8, 16, 16), colour(kAccent));
                    p.setFont(textFont(13, QFont::Medium));
                    p.setPen(colour(kAccent));
                    p.drawText(box.adjusted(8 + 16 + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                               favoriteColorLabel());
                },
                [this] { toggleFavorite(WallpaperRef::solid(solidColorShown())); }, 8, gridRegion_);
            button->setObjectName(QStringLiteral("favorite-current-color"));
            button->setFixedSize(160, 32);
            button->setCursor(Qt::PointingHandCursor);
            favoriteColor_ = button;
            gridLayout_->addWidget(button, 0, Qt::AlignLeft);
            break;
        }
        case GridKind::emptyFavorites:
            placeholder_ = new InspectorPlaceholder(
                InspectorIcon::starOutline, QStringLiteral("No favorites yet"),
                QStringLiteral("Right-click any wallpaper and choose Add to Favorites to save it here."), gridRegion_);
            placeholder_->setObjectName(QStringLiteral("background.noFavorites"));
            gridLayout_->addWidget(placeholder_);
            break;
        case GridKind::favorites: {
            grid_ = new WallpaperGrid(gridRegion_);
            for (const WallpaperRef& ref : gridFavorites_) {
                const bool colourRef = ref.solidColor().has_value();
                const quorvane::WallpaperDecoration decoration =
                    colourRef ? quorvane::WallpaperDecoration{*ref.solidColor(), std::nullopt, std::nullopt}
                              : quorvane::wallpaperDecoration(ref.category(), ref.index(), std::nullopt, kThumbWidth);
                grid_->addTile(new WallpaperThumb(
                    ref, decoration,
                    [this, ref, colourRef] {
                        if (colourRef) {
                            updateSolidColor(*ref.solidColor());
                        } else {
                            updateWallpaper(ref.category(), ref.index());
                        }
                    },
                    [this, ref] { toggleFavorite(ref); }));
            }
            gridLayout_->addWidget(grid_);
            break;
        }
        case GridKind::photos: {
            grid_ = new WallpaperGrid(gridRegion_);
            const std::string c = selectedCategory_;
            // Photo indices run from 0 to 15. pickRandom draws from the same range, so the two
            // have to change together.
            for (int i = 0; i < 16; ++i) {
                const WallpaperRef ref = WallpaperRef::photo(c, i);
                grid_->addTile(new WallpaperThumb(
                    ref, quorvane::wallpaperDecoration(c, i, std::nullopt, kThumbWidth),
                    [this, c, i] { updateWallpaper(c, i); }, [this, ref] { toggleFavorite(ref); }));
            }
            gridLayout_->addWidget(grid_);
            break;
        }
        case GridKind::none:
            break;
    }
    // Comes after the new widgets are in the layout, since the target height is measured from
    // them.
    animateGridHeight(before);
}

void BackgroundTab::animateGridHeight(int from) {
    // Stopping an animation by hand does not emit finished, so the height limits it left behind
    // are lifted here. They would also distort the measuring below.
    gridHeight_->stop();
    gridRegion_->setMinimumHeight(0);
    gridRegion_->setMaximumHeight(QWIDGETSIZE_MAX);
    // With motion off, on a hidden page or with no earlier height, the region simply takes its
    // natural height. This covers the first refresh from the constructor.
    if (!inspectorMotionEnabled() || !isVisible() || from <= 0) {
        return;
    }
    // The grid's height depends on its width, so the plain size hint, which assumes 282, would
    // miss the target at other widths.
    const int to = gridLayout_->hasHeightForWidth() ? gridLayout_->totalHeightForWidth(gridRegion_->width())
                                                    : gridLayout_->sizeHint().height();
    if (to == from) {
        return;
    }
    gridHeight_->setStartValue(from);
    gridHeight_->setEndValue(to);
    // Holds the old height until the animation supplies its first value, so the new content
    // doesn't flash at full size.
    gridRegion_->setFixedHeight(from);
    gridHeight_->start();
}

void BackgroundTab::refreshGrid(const WindowFrame& frame) {
    if (grid_) {
        const std::optional<WallpaperRef> current = currentWallpaper(frame);
        for (WallpaperThumb* tile : grid_->tiles()) {
            bool selected = false;
            // Favourites can be colours, so they are compared as whole refs. Photo tiles match on
            // category and index.
            if (gridKind_ == GridKind::favorites) {
                selected = current && *current == tile->ref();
            } else {
                selected = frame.wallpaperCategory() == std::optional<std::string>(tile->ref().category()) &&
                           frame.wallpaperIndex() == tile->ref().index();
            }
            // Tiles on the favourites page are favourites by definition, so the lookup is skipped
            // there.
            tile->setState(selected, gridKind_ == GridKind::favorites || isFavorite(tile->ref()));
        }
    }
    if (picker_) {
        picker_->setColor(solidColorShown());
    }
    if (favoriteColor_) {
        favoriteColor_->setAccessibleName(favoriteColorLabel());
        favoriteColor_->update();
    }
}

void BackgroundTab::refreshSliders(const WindowFrame& frame) {
    blur_->set(frame.backgroundBlur(), pxOrOff(frame.backgroundBlur()), frame.backgroundBlur() != 0);
    const double floor = computeFloor();
    // The second test creates the slider on the first call, even when the floor equals the stored
    // one.
    if (floor != floor_ || padding_ == nullptr) {
        // The floor is the slider's lower bound; a new floor makes a new slider.
        if (padding_) {
            paddingSlot_->removeWidget(padding_);
            padding_->hide();
            padding_->deleteLater();
        }
        floor_ = floor;
        padding_ = new InspectorSlider(
            QStringLiteral("Padding"), floor, 400,
            [this](double v) { mutateFrame([v](const WindowFrame& f) { return f.copyWith({.padding = EdgeInsets::all(v)}); }); },
            [this] {
                mutateFrame([](const WindowFrame& f) {
                    return f.copyWith({.padding = EdgeInsets::all(kPaddingDefault)});
                });
            },
            scroll_->widget());
        padding_->setObjectName(QStringLiteral("background.padding"));
        paddingSlot_->addWidget(padding_);
    }
    // The slider writes the same padding to all four sides, so the left side stands for all of
    // them. A frame with uneven padding shows its left value here and becomes even with the first
    // edit.
    padding_->set(frame.padding().left, std::nullopt, frame.padding().left != kPaddingDefault);
    corners_->set(frame.cornerRadius(), std::nullopt, frame.cornerRadius() != kCornerDefault);
    inset_->set(frame.inset(), pxOrOff(frame.inset()), frame.inset() != kInsetDefault);
}

// All edits to the frame made in this tab pass through here. The transform runs before the
// function returns, so callers may capture their locals by reference.
void BackgroundTab::mutateFrame(const std::function<WindowFrame(const WindowFrame&)>& transform) {
    if (!controller_) {
        return;
    }
    // The controller's state, not the last build's: several changes may land between builds.
    const WindowFrame current = controller_->state().windowFrame();
    // Any edit turns the frame into a custom one, whatever name it had before.
    const WindowFrame next = transform(current).copyWith({.name = std::string(WindowFrame::customName)});
    // Skips writes that change nothing, such as setting blur 12 on a custom frame that already has
    // 12. On a frame with another name the same edit is still stored, because the name differs.
    if (!(next == current)) {
        controller_->setWindowFrame(next);
    }
}

void BackgroundTab::updateWallpaper(const std::string& c, int index) {
    mutateFrame([&](const WindowFrame& f) {
        // The colour has to be cleared explicitly: solidColorShown prefers a solid colour over the
        // category and would go on reporting the old one.
        return f.copyWith({.wallpaperCategory = c, .wallpaperIndex = index, .clearSolidColor = true});
    });
}

void BackgroundTab::updateSolidColor(std::uint32_t color) {
    mutateFrame([&](const WindowFrame& f) {
        // Leaves the wallpaper index as it was; with the solid category and a colour set,
        // currentWallpaper doesn't look at it.
        return f.copyWith({.solidColor = color, .wallpaperCategory = std::string(category::solid)});
    });
}

void BackgroundTab::pickRandom() {
    QRandomGenerator random = QRandomGenerator::securelySeeded();
    if (selectedCategory_ == category::favorite) {
        const std::vector<WallpaperRef> list = favorites();
        // Without favourites there is nothing to draw from, and the frame stays as it is.
        if (list.empty()) {
            return;
        }
        // The upper bound is exclusive, so five favourites give positions 0 to 4. The draw may hit
        // the wallpaper already in use.
        const WallpaperRef ref = list[random.bounded(quint32(list.size()))];
        if (ref.solidColor()) {
            updateSolidColor(*ref.solidColor());
        } else {
            updateWallpaper(ref.category(), ref.index());
        }
        return;
    }
    updateWallpaper(selectedCategory_, int(random.bounded(16u)));
}

// The page is created without a parent, so the caller has to give it one or delete it.
QWidget* makeBackgroundTabPage(const InspectorPageContext& context) { return new BackgroundTab(context); }

}  // namespace vantlo
