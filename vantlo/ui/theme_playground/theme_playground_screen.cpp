/*
 * Shows a scrolling page with one tile per palette, a miniature editor and a grid of colour
 * tokens. A tap on a tile goes through select() to the controller, whose listener then repaints
 * the tiles; the tiles ask the page for the selection at every paint and keep none themselves. The
 * preview and the grid read the palette in force around them, so they show a theme change only as
 * it reaches AppPaletteContext. The controller may be null: the page then still draws, with
 * midnight as the selection and taps without effect.
 */
#include "vantlo/ui/theme_playground/theme_playground_screen.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "vantlo/state/app_palette_controller.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/settings/settings_controls.h"

namespace vantlo {

namespace {

// The order must match the array in tokenOf(), since the grid pairs name and colour by index: 6 is
// the accent in both.
const char* const kTokenNames[] = {"appBackground", "surfaceLow",   "surfaceElevated", "surfaceCard", "dividerSubtle",
                                   "dividerStrong", "accent",       "accentMuted",     "textPrimary", "textSecondary"};

// The index is not checked and must lie in 0..9.
uint32_t tokenOf(const AppPalette& p, int index) {
    const uint32_t all[] = {p.appBackground(), p.surfaceLow(),    p.surfaceElevated(), p.surfaceCard(),
                            p.dividerSubtle(), p.dividerStrong(), p.accent(),          p.accentMuted(),
                            p.textPrimary(),   p.textSecondary()};
    return all[index];
}

QFont pixelFont(const QFont& base, int px, QFont::Weight weight) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// One palette in miniature: painted in its own colours, outlined in the current ones.
class SwatchTile : public QWidget {
public:
    // The tile calls selected at every paint without testing it, so it must hold a callable; onTap
    // may be empty. Callbacks that capture the page are fine as long as the tile is its descendant
    // and is destroyed with it.
    SwatchTile(PaletteId id, std::function<bool()> selected, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), id_(id), selected_(std::move(selected)), onTap_(std::move(onTap)) {
        setFixedHeight(140);
        setMinimumWidth(120);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QString::fromStdString(paletteDisplayName(id)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& tile = AppPalette::of(id_);
        const AppPalette& current = AppPaletteContext::palette(this);
        const bool chosen = selected_();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double line = chosen ? 2 : 1;
        // Insetting by half the pen width keeps the whole stroke inside the widget: 1 pixel for
        // the chosen outline, 0.5 for the thin one.
        const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
        p.setPen(QPen(qcolor(chosen ? current.accent() : current.dividerSubtle()), line));
        p.setBrush(qcolor(tile.appBackground()));
        p.drawRoundedRect(box, 12, 12);
        const QRectF in = QRectF(rect()).adjusted(10, 10, -10, -10);
        double y = in.top();
        p.setPen(Qt::NoPen);
        auto bar = [&](double h, uint32_t colour, double x, double w) {
            p.setBrush(qcolor(colour));
            // The radius is a third of the height, at most 4; the heights used below (14, 28 and
            // 16) all reach that cap.
            p.drawRoundedRect(QRectF(x, y, w, h), std::min(4.0, h / 3), std::min(4.0, h / 3));
        };
        // From here y runs down the tile: the bars start at 10 and 32, the divider at 68 and the
        // last pair at 77, ending at 93 of 140. The name is placed from the bottom edge instead,
        // so its font height does not shift the bars.
        bar(14, tile.surfaceElevated(), in.left(), in.width());
        y += 14 + 8;
        bar(28, tile.surfaceCard(), in.left(), in.width());
        y += 28 + 8;
        p.fillRect(QRectF(in.left(), y, in.width(), 1), qcolor(tile.dividerSubtle()));
        y += 1 + 8;
        bar(16, tile.accent(), in.left(), 30);
        // The offset of 38 is the accent bar's 30 pixels plus a gap of 8.
        bar(16, tile.surfaceLow(), in.left() + 38, in.width() - 38);
        const QFont name = pixelFont(font(), 13, QFont::DemiBold);
        p.setFont(name);
        p.setPen(qcolor(tile.textPrimary()));
        p.drawText(QRectF(in.left(), in.bottom() - QFontMetricsF(name).height(), in.width(), QFontMetricsF(name).height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(paletteDisplayName(id_)));
        if (chosen) {
            // The badge keeps 6 pixels from the top and right edges; in a tile 200 wide it spans x
            // = 176 to 194. It is drawn last because it overlaps the top bar.
            const QRectF badge(width() - 6 - 18, 6, 18, 18);
            p.setPen(Qt::NoPen);
            p.setBrush(qcolor(current.accent()));
            p.drawEllipse(badge);
            paintPageIcon(p, PageIcon::check, badge.adjusted(3, 3, -3, -3), Qt::white);
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Qt sends the release to the widget that took the press, even when the pointer has left
        // it. The position check thus lets the user drag off the tile to cancel.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    }

private:
    PaletteId id_;
    std::function<bool()> selected_;
    std::function<void()> onTap_;
};

// The editor in miniature, in the current palette.
class MiniatureEditorPreview : public QWidget {
public:
    explicit MiniatureEditorPreview(QWidget* parent) : QWidget(parent) { setFixedHeight(320); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& pal = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath clip;
        // The strips below are square-cornered fills; this clip gives them the panel's rounded
        // corners.
        clip.addRoundedRect(all, 10, 10);
        p.save();
        p.setClipPath(clip);
        p.fillRect(rect(), qcolor(pal.appBackground()));
        const double w = width();
        const double h = height();
        p.fillRect(QRectF(0, 0, w, 36), qcolor(pal.surfaceElevated()));
        p.setFont(pixelFont(font(), 13, QFont::DemiBold));
        p.setPen(qcolor(pal.textPrimary()));
        p.drawText(QRectF(14, 0, w - 28, 36), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Editor"));
        p.fillRect(QRectF(0, 36, w, 1), qcolor(pal.dividerSubtle()));
        const double midTop = 37;
        // The bottom mirrors the top, a 1 pixel divider and a 36 pixel strip: at the fixed height
        // of 320 the middle runs from 37 to 283 and the strip from 284 to 320.
        const double midBottom = h - 37;
        // Rounding puts the divider on a whole pixel so that it stays crisp. With w = 800 the
        // canvas is 560 wide, the divider fills 560 to 561 and the side panel gets the other 239.
        const double split = std::round(w * 0.7);
        p.fillRect(QRectF(0, midTop, split, midBottom - midTop), qcolor(pal.surfaceLow()));
        const QPointF centre(split / 2, (midTop + midBottom) / 2);
        p.fillRect(QRectF(centre.x() - 40, centre.y() - 25, 80, 50), qcolor(pal.accent()));
        p.fillRect(QRectF(split, midTop, 1, midBottom - midTop), qcolor(pal.dividerSubtle()));
        const QRectF side(split + 1, midTop, w - split - 1, midBottom - midTop);
        p.fillRect(side, qcolor(pal.surfaceElevated()));
        p.setPen(qcolor(pal.textPrimary()));
        p.drawText(QRectF(side.left() + 12, side.top() + 10, side.width() - 24, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Inspector"));
        const QRectF card(side.left() + 12, side.top() + 38, side.width() - 24, 96);
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(pal.surfaceCard()));
        p.drawRoundedRect(card, 8, 8);
        p.setFont(pixelFont(font(), 11, QFont::Normal));
        p.setPen(qcolor(pal.textSecondary()));
        p.drawText(QRectF(card.left() + 10, card.top() + 8, card.width() - 20, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Slider"));
        // The pen still holds the label's text colour and would outline the slider track if it
        // were not cleared.
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(pal.dividerSubtle()));
        p.drawRoundedRect(QRectF(card.left() + 10, card.top() + 34, card.width() - 20, 4), 2, 2);
        const QFont chipFont = pixelFont(font(), 11, QFont::Medium);
        // The width is the measured text plus 8 pixels on each side; the radius of 11 below is
        // half the height of 22, which gives round ends.
        const double chipW = QFontMetricsF(chipFont).horizontalAdvance(QStringLiteral("chip")) + 16;
        const QRectF chip(card.left() + 10, card.top() + 54, chipW, 22);
        p.setBrush(qcolor(pal.accentMuted()));
        p.drawRoundedRect(chip, 11, 11);
        p.setFont(chipFont);
        p.setPen(qcolor(pal.accent()));
        p.drawText(chip, Qt::AlignCenter, QStringLiteral("chip"));
        p.fillRect(QRectF(0, midBottom, w, 1), qcolor(pal.dividerSubtle()));
        p.fillRect(QRectF(0, midBottom + 1, w, 36), qcolor(pal.surfaceElevated()));
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(pal.accent()));
        p.drawRoundedRect(QRectF(14, midBottom + 1 + 9, 80, 18), 4, 4);
        // The clip must go before the border is drawn, as it follows the same path and would cut
        // off the outer half of the stroke.
        p.restore();
        p.setPen(QPen(qcolor(pal.dividerSubtle()), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(all, 10, 10);
    }
};

// The ten tokens of the current palette, five to a row, cells 1.4 times as wide as tall.
class TokenGrid : public QWidget {
public:
    static constexpr int kColumns = 5;
    static constexpr int kGap = 12;

    explicit TokenGrid(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    bool hasHeightForWidth() const override { return true; }
    // Two rows and one gap, rounded up so that the second row is not cut. For w = 600 a cell is
    // (600 - 48) / 5 = 110.4 wide and about 78.86 high, which gives 169.7 and so 170.
    int heightForWidth(int w) const override {
        const double cellW = (w - kGap * (kColumns - 1)) / double(kColumns);
        return int(std::ceil(2 * cellW / 1.4 + kGap));
    }
    QSize sizeHint() const override { return {600, heightForWidth(600)}; }
    // The text is read from the palette in force at the call, so during a blend it gives the
    // colours of that moment.
    QString cellText(int index) const { return hexOfColour(tokenOf(AppPaletteContext::palette(this), index)); }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& pal = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // This cell arithmetic must stay in step with heightForWidth(), or the rows no longer fill
        // the height the layout reserved.
        const double cellW = (width() - kGap * (kColumns - 1)) / double(kColumns);
        const double cellH = cellW / 1.4;
        const QFont nameFont = pixelFont(font(), 11, QFont::Medium);
        QFont hexFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        hexFont.setPixelSize(11);
        for (int i = 0; i < 10; ++i) {
            // Cells fill row by row: index 7 lands in column 2 of the second row, at x = 2 * 122.4
            // = 244.8 when the grid is 600 wide.
            const QRectF cell((i % kColumns) * (cellW + kGap), (i / kColumns) * (cellH + kGap), cellW, cellH);
            p.setPen(QPen(qcolor(pal.dividerSubtle()), 1));
            p.setBrush(qcolor(pal.surfaceCard()));
            p.drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            const QRectF in = cell.adjusted(8, 8, -8, -8);
            p.setBrush(qcolor(tokenOf(pal, i)));
            // The 31 pixel square with its 1 pixel outline covers 32 pixels, the amount y skips
            // below before a gap of 6.
            p.drawRect(QRectF(in.left() + 0.5, in.top() + 0.5, 31, 31));
            double y = in.top() + 32 + 6;
            p.setFont(nameFont);
            p.setPen(qcolor(pal.textSecondary()));
            const double nameH = QFontMetricsF(nameFont).height();
            // Long names are shortened with an ellipsis, as cells shrink with the page.
            p.drawText(QRectF(in.left(), y, in.width(), nameH), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(nameFont).elidedText(QLatin1String(kTokenNames[i]), Qt::ElideRight, int(in.width())));
            y += nameH;
            p.setFont(hexFont);
            p.setPen(qcolor(pal.textPrimary()));
            p.drawText(QRectF(in.left(), y, in.width(), QFontMetricsF(hexFont).height()),
                       Qt::AlignLeft | Qt::AlignVCenter, cellText(i));
        }
    }
};

QLabel* sectionTitle(const QString& text) { return themedLabel(text, 16, QFont::DemiBold, false); }

}  // namespace

QString hexOfColour(uint32_t argb) {
    // Padding to eight digits keeps leading zeros, so 0x0A1B2C3D becomes #0A1B2C3D and the alpha
    // pair is always present.
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

ThemePlaygroundScreen::ThemePlaygroundScreen(std::shared_ptr<AppPaletteController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("themePlaygroundPage"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(new PageTitleBar(QStringLiteral("Theme playground"), this, this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The body takes the viewport's width, which gives the token grid a width to compute its
    // height from; with the horizontal bar off, only vertical scrolling remains.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    styleQuietScrollBar(scroll);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    column->addWidget(sectionTitle(QStringLiteral("Palette")));
    column->addSpacing(12);
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    const PaletteId ids[] = {PaletteId::midnight, PaletteId::carbon, PaletteId::obsidian};
    for (int i = 0; i < 3; ++i) {
        const PaletteId id = ids[i];
        auto* tile = new SwatchTile(id, [this, id] { return selected() == id; }, [this, id] { select(id); }, body);
        tile->setObjectName(QStringLiteral("paletteTile"));
        // tile() relies on this order of ids, so both must change together.
        tiles_[i] = tile;
        tiles->addWidget(tile, 1);
    }
    column->addLayout(tiles);
    column->addSpacing(32);
    column->addWidget(sectionTitle(QStringLiteral("Preview")));
    column->addSpacing(12);
    column->addWidget(new MiniatureEditorPreview(body));
    column->addSpacing(32);
    column->addWidget(sectionTitle(QStringLiteral("Tokens")));
    column->addSpacing(12);
    // TokenGrid is local to this file, so the member is a plain QWidget pointer and tokenText()
    // casts it back.
    tokens_ = new TokenGrid(body);
    column->addWidget(tokens_);
    column->addStretch(1);
    scroll->setWidget(body);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() turns on the body's background filling, so this has to come after
    // it. With all three fills off, the colour painted by the page's paintEvent() shows through.
    body->setAutoFillBackground(false);
    page->addWidget(scroll, 1);
    if (controller_) {
        // The listener captures this page by raw pointer, so its id is kept for the destructor to
        // remove it.
        listener_ = controller_->addListener([this](const auto&) {
            for (QWidget* tile : tiles_) tile->update();
        });
    }
}

ThemePlaygroundScreen::~ThemePlaygroundScreen() {
    // The controller is shared and can outlive the page; a listener left behind would then reach
    // destroyed tiles.
    if (controller_) controller_->removeListener(listener_);
}

PaletteId ThemePlaygroundScreen::selected() const {
    return controller_ ? controller_->state() : PaletteId::midnight;
}

QWidget* ThemePlaygroundScreen::tile(PaletteId id) const {
    switch (id) {
        case PaletteId::midnight:
            return tiles_[0];
        case PaletteId::carbon:
            return tiles_[1];
        case PaletteId::obsidian:
            return tiles_[2];
    }
    return tiles_[0];
}

QString ThemePlaygroundScreen::tokenText(int index) const { return static_cast<TokenGrid*>(tokens_)->cellText(index); }

void ThemePlaygroundScreen::select(PaletteId id) {
    // The tiles are not touched here; their repaint comes back through the controller's listener.
    if (controller_) controller_->select(id);
}

void ThemePlaygroundScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), qcolor(AppPaletteContext::palette(this).appBackground()));
}

}  // namespace vantlo
