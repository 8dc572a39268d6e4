/*
 * Builds a plain panel page whose heading, text and object name follow its kind, with a button
 * that closes its route; the settings kind adds a row of palette chips. Releasing the mouse on a
 * chip finds the nearest ThemeScope above it and hands it that chip's palette, and the scope then
 * blends the colours and repaints the widgets below it. No choice is stored here: a chip compares
 * its palette with the scope's target each time it paints. Colours are looked up while painting,
 * so the page follows a running blend without connections of its own.
 */
#include "vantlo/ui/stand_in_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QAbstractButton>
#include <QVBoxLayout>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/theme_scope.h"

namespace vantlo {

namespace {

// The search starts at the widget itself and climbs through its parents, so the innermost scope
// wins. It gives null when there is none, which callers must check.
ThemeScope* themeScopeOf(QWidget* w) {
    for (; w != nullptr; w = w->parentWidget()) {
        if (auto* scope = qobject_cast<ThemeScope*>(w)) {
            return scope;
        }
    }
    return nullptr;
}

// A palette swatch with its name; the chosen one is outlined in its accent.
class PaletteChip : public QWidget {
public:
    PaletteChip(PaletteId id, QWidget* parent) : QWidget(parent), id_(id) {
        setFixedSize(176, 92);
        setCursor(Qt::PointingHandCursor);
        // The name is painted by hand, so assistive tools would find no text on the chip without
        // this.
        setAccessibleName(QString::fromStdString(paletteDisplayName(id)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& chip = AppPalette::of(id_);
        const ThemeScope* scope = themeScopeOf(this);
        // The scope's target is compared, not its blended palette, which during the animation need
        // not equal any chip. The outline therefore moves at once to the new choice; without a
        // scope no chip is outlined.
        const bool chosen = scope != nullptr && scope->targetPalette() == chip;
        // Two palettes are in use: the chip's own fills it, while the page's current one colours
        // the outline.
        const AppPalette& page = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the thicker pen: 2 pixels centred on the edge reach 1 pixel
        // outward, just to the widget's border.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(qcolor(chosen ? page.accent() : page.dividerSubtle()), chosen ? 2 : 1));
        p.setBrush(qcolor(chip.surfaceCard()));
        p.drawRoundedRect(box, 12, 12);
        const uint32_t swatches[] = {chip.appBackground(), chip.surfaceElevated(), chip.accent(), chip.textPrimary()};
        for (int i = 0; i < 4; ++i) {
            p.setPen(QPen(qcolor(chip.dividerStrong()), 1));
            p.setBrush(qcolor(swatches[i]));
            // The circles start at x = 14, 40, 66 and 92, so the last ends at 112 of the chip's
            // 176 pixels.
            p.drawEllipse(QRectF(14 + i * 26, 16, 20, 20));
        }
        QFont f = font();
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        p.setPen(qcolor(chip.textPrimary()));
        p.drawText(QRectF(14, 50, box.width() - 28, 24), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(paletteDisplayName(id_)));
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        if (ThemeScope* scope = themeScopeOf(this)) {
            scope->setAppPalette(AppPalette::of(id_));
        }
    }

private:
    PaletteId id_;
};

// A primary button in the palette's accent.
class AccentButton : public QAbstractButton {
public:
    AccentButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(14);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        // The width is measured once, from the text given here, with 20 pixels spare on either
        // side; a later setText() would not resize the button.
        setFixedSize(QFontMetrics(f).horizontalAdvance(text) + 40, 38);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette& palette = AppPaletteContext::palette(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // QAbstractButton repaints when its down state changes, so reading isDown() here is enough
        // to show a press.
        p.setBrush(qcolor(palette.accent(), isDown() ? 0.8 : 1.0));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The colour is given as a palette role, not a fixed value, so the label follows each QPalette
// that ThemeScope sets. The scope stores its secondary text colour under PlaceholderText, which is
// why that role serves for subtitles.
QLabel* textLabel(const QString& text, int px, QFont::Weight weight, QWidget* parent, bool secondary) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPixelSize(px);
    f.setWeight(weight);
    label->setFont(f);
    label->setWordWrap(true);
    label->setForegroundRole(secondary ? QPalette::PlaceholderText : QPalette::WindowText);
    return label;
}

}  // namespace

StandInPage::StandInPage(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    const bool settings = kind == Kind::settings;
    setObjectName(settings ? QStringLiteral("settingsPage") : QStringLiteral("recentsPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 28, 40, 40);
    column->setSpacing(16);
    column->addWidget(new DesktopDialogHeading(settings ? QStringLiteral("Settings") : QStringLiteral("Recent recordings"), this));
    column->addWidget(textLabel(
        settings ? QStringLiteral("Permissions, the save folder, privacy choices, the countdown and updates will "
                                  "be set here. Today this page chooses the colour palette.")
                 : QStringLiteral("Your recordings will be listed here with their thumbnails, ready to open in the "
                                  "editor. Recording itself arrives in a later version."),
        14, QFont::Normal, this, true));
    if (settings) {
        column->addSpacing(8);
        column->addWidget(textLabel(QStringLiteral("Palette"), 15, QFont::DemiBold, this, false));
        auto* chips = new QHBoxLayout();
        chips->setSpacing(12);
        for (PaletteId id : {PaletteId::midnight, PaletteId::carbon, PaletteId::obsidian}) {
            chips->addWidget(new PaletteChip(id, this));
        }
        // The stretch takes the spare width, keeping the fixed-size chips together at the left.
        chips->addStretch(1);
        column->addLayout(chips);
    }
    // This takes the spare height and so pushes the back button's row to the bottom.
    column->addStretch(1);
    auto* back = new AccentButton(QStringLiteral("Back to the bar"), this);
    back->setObjectName(QStringLiteral("backButton"));
    connect(back, &QAbstractButton::clicked, this, [this] { popRouteOf(this); });
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(back);
    column->addLayout(row);
}

void StandInPage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), qcolor(AppPaletteContext::palette(this).appBackground()));
}

}  // namespace vantlo
