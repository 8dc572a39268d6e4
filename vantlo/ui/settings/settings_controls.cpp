/*
 * Paints a small set of widgets by hand with QPainter and handles their hover, press and animation
 * state. Each paint handler looks the palette up again for its own widget, so no colour is stored
 * between paints. State changes follow one path: a setter or event handler stores the new value
 * and calls update(), and the next paint event reads it. The rows, the segments and the back
 * button share one icon painter that scales with the box it gets. Sizes are fixed pixel numbers
 * that size hints, hit tests and painting must agree on, so a change to one usually needs a change
 * to the others.
 */
#include "vantlo/ui/settings/settings_controls.h"

#include <QBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/glyphs.h"

namespace vantlo {

namespace {

// Works on a copy, so family and other traits of the base font are kept. The pixel size replaces
// any point size the base had.
QFont pixelFont(const QFont& base, int px, QFont::Weight weight) {
    QFont f = base;
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

}  // namespace

// All shapes are fractions of the box width, placed from the box's centre or edges; the height is
// never used as a scale, so the box should be square. The painter's state is saved and restored
// around the drawing, so the caller's pen, brush and hints survive the call.
void paintPageIcon(QPainter& p, PageIcon icon, const QRectF& box, const QColor& colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = box.width();
    // The stroke is a twelfth of the box but never thinner than 1.4: a 16 pixel box would give
    // 1.33 and gets 1.4, a 22 pixel box gets about 1.83.
    p.setPen(QPen(colour, std::max(1.4, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    switch (icon) {
        case PageIcon::back:
            p.drawPolyline(QPolygonF({c + QPointF(s * 0.12, -s * 0.25), c + QPointF(-s * 0.13, 0),
                                      c + QPointF(s * 0.12, s * 0.25)}));
            break;
        case PageIcon::chevron:
            p.drawPolyline(QPolygonF({c + QPointF(-s * 0.1, -s * 0.22), c + QPointF(s * 0.12, 0),
                                      c + QPointF(-s * 0.1, s * 0.22)}));
            break;
        case PageIcon::palette:
            paintGlyph(p, Glyph::palette, box, colour);
            break;
        case PageIcon::feedback: {
            QPainterPath bubble;
            // The larger bottom inset leaves room for the tail. In a 20 pixel box the bubble spans
            // 3.6 to 14 vertically and the tail reaches down to 17.2.
            const QRectF b = box.adjusted(s * 0.14, s * 0.18, -s * 0.14, -s * 0.3);
            bubble.addRoundedRect(b, s * 0.12, s * 0.12);
            p.drawPath(bubble);
            p.drawPolyline(QPolygonF({QPointF(b.left() + s * 0.2, b.bottom()), QPointF(b.left() + s * 0.16, b.bottom() + s * 0.16),
                                      QPointF(b.left() + s * 0.34, b.bottom())}));
            p.drawLine(QPointF(b.left() + s * 0.14, b.top() + b.height() * 0.4), QPointF(b.right() - s * 0.14, b.top() + b.height() * 0.4));
            p.drawLine(QPointF(b.left() + s * 0.14, b.top() + b.height() * 0.7), QPointF(b.right() - s * 0.3, b.top() + b.height() * 0.7));
            break;
        }
        case PageIcon::update: {
            const QRectF ring = box.adjusted(s * 0.2, s * 0.2, -s * 0.2, -s * 0.2);
            // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock. The
            // arcs cover 20 to 160 and 200 to 340 degrees, which leaves a 40 degree gap at the
            // right and at the left for the arrowheads.
            p.drawArc(ring, 20 * 16, 140 * 16);
            p.drawArc(ring, 200 * 16, 140 * 16);
            const double r = ring.width() / 2;
            // The start of the upper arc, at 20 degrees. The sine is subtracted because y grows
            // downwards on screen. The second arrowhead sits at the opposite point, 200 degrees,
            // with all signs reversed, so the icon looks the same after half a turn.
            const QPointF a(c.x() + r * std::cos(20 * M_PI / 180), c.y() - r * std::sin(20 * M_PI / 180));
            p.drawPolyline(QPolygonF({a + QPointF(-s * 0.12, -s * 0.02), a, a + QPointF(s * 0.04, -s * 0.12)}));
            const QPointF b(c.x() - r * std::cos(20 * M_PI / 180), c.y() + r * std::sin(20 * M_PI / 180));
            p.drawPolyline(QPolygonF({b + QPointF(s * 0.12, s * 0.02), b, b + QPointF(-s * 0.04, s * 0.12)}));
            break;
        }
        case PageIcon::globe: {
            const QRectF ring = box.adjusted(s * 0.16, s * 0.16, -s * 0.16, -s * 0.16);
            p.drawEllipse(ring);
            p.drawEllipse(QRectF(c.x() - ring.width() * 0.22, ring.top(), ring.width() * 0.44, ring.height()));
            p.drawLine(QPointF(ring.left(), c.y()), QPointF(ring.right(), c.y()));
            break;
        }
        case PageIcon::openExternal: {
            const QRectF b = box.adjusted(s * 0.18, s * 0.26, -s * 0.26, -s * 0.18);
            // The outline runs from the middle of the top edge round the left and bottom to the
            // middle of the right edge. The top right corner stays open, and the arrow passes
            // through it from the centre to the tip.
            p.drawPolyline(QPolygonF({QPointF(b.center().x(), b.top()), b.topLeft(), b.bottomLeft(), b.bottomRight(),
                                      QPointF(b.right(), b.center().y())}));
            const QPointF tip(box.right() - s * 0.16, box.top() + s * 0.16);
            p.drawLine(tip, c);
            p.drawPolyline(QPolygonF({tip + QPointF(-s * 0.22, 0), tip, tip + QPointF(0, s * 0.22)}));
            break;
        }
        case PageIcon::bulb: {
            const QRectF glass(c.x() - s * 0.22, box.top() + s * 0.1, s * 0.44, s * 0.46);
            QPainterPath path;
            // arcMoveTo places the start without drawing a line to it. Path arcs take whole
            // degrees, unlike drawArc, and the negative sweep runs clockwise from 220 over the top
            // to -40, that is 320 degrees. The open part at the bottom becomes the neck, and
            // closeSubpath draws its left side.
            path.arcMoveTo(glass, 220);
            path.arcTo(glass, 220, -260);
            path.lineTo(c.x() + s * 0.1, box.top() + s * 0.7);
            path.lineTo(c.x() - s * 0.1, box.top() + s * 0.7);
            path.closeSubpath();
            p.drawPath(path);
            p.drawLine(QPointF(c.x() - s * 0.1, box.top() + s * 0.82), QPointF(c.x() + s * 0.1, box.top() + s * 0.82));
            break;
        }
        case PageIcon::bug: {
            const QRectF body(c.x() - s * 0.18, box.top() + s * 0.3, s * 0.36, s * 0.5);
            p.drawEllipse(body);
            p.drawArc(QRectF(c.x() - s * 0.12, box.top() + s * 0.14, s * 0.24, s * 0.24), 0, 180 * 16);
            // Each pass draws one pair of legs at this fraction of the box height; the outer ends
            // lie 0.04 of the box higher than the inner ones.
            for (double y : {0.42, 0.56, 0.7}) {
                p.drawLine(QPointF(body.left(), box.top() + s * y), QPointF(body.left() - s * 0.14, box.top() + s * (y - 0.04)));
                p.drawLine(QPointF(body.right(), box.top() + s * y), QPointF(body.right() + s * 0.14, box.top() + s * (y - 0.04)));
            }
            break;
        }
        case PageIcon::check:
            p.drawPolyline(QPolygonF({QPointF(box.left() + s * 0.2, c.y()), QPointF(box.left() + s * 0.42, box.top() + s * 0.72),
                                      QPointF(box.right() - s * 0.18, box.top() + s * 0.3)}));
            break;
    }
    p.restore();
}

// Styles the vertical bar alone. The handle is 10 - 2 * 2 = 6 pixels wide, so its radius of 3
// gives fully round ends. The zero height removes the arrow buttons.
void styleQuietScrollBar(QScrollArea* area) {
    area->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 56); border-radius: 3px; min-height: 28px; }"
        "QScrollBar::handle:vertical:hover { background: rgba(255, 255, 255, 96); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

QLabel* themedLabel(const QString& text, int px, QFont::Weight weight, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // as such instead of shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(pixelFont(label->font(), px, weight));
    label->setWordWrap(true);
    // The theme scope gives the primary text as window text, the secondary as placeholder.
    label->setForegroundRole(secondary ? QPalette::PlaceholderText : QPalette::WindowText);
    return label;
}

// --- PaletteButton ---

PaletteButton::PaletteButton(const QString& text, Style style, QWidget* parent) : QAbstractButton(parent), style_(style) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // The size hint measures this font, and the fixed size policy holds the button to that hint,
    // so a change of font or text changes the button's width.
    setFont(pixelFont(font(), 13, style == Style::quiet ? QFont::Medium : QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Fades the button without disabling it: it still takes clicks, unlike one switched off with
// setEnabled(false).
void PaletteButton::setDimmed(bool dimmed) {
    if (dimmed_ != dimmed) {
        dimmed_ = dimmed;
        update();
    }
}

// The padding counts on both sides: a label 60 pixels wide gives 84 for the text and quiet styles
// and 96 for the other two.
QSize PaletteButton::sizeHint() const {
    const int pad = (style_ == Style::text || style_ == Style::quiet) ? 12 : 18;
    return {QFontMetrics(font()).horizontalAdvance(text()) + 2 * pad, 34};
}

void PaletteButton::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void PaletteButton::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void PaletteButton::paintEvent(QPaintEvent*) {
    const AppPalette& pal = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled wins over dimmed; the two factors are not multiplied.
    const double opacity = !isEnabled() ? 0.38 : dimmed_ ? 0.5 : 1.0;
    p.setOpacity(opacity);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor textColour;
    switch (style_) {
        case Style::filled:
            p.setPen(Qt::NoPen);
            // This style responds to being pressed and ignores hover, while the tonal one below
            // responds to hover alone.
            p.setBrush(qcolor(pal.accent(), isDown() ? 0.8 : 1.0));
            p.drawRoundedRect(box, 8, 8);
            textColour = Qt::white;
            break;
        case Style::tonal:
            p.setPen(Qt::NoPen);
            p.setBrush(qcolor(pal.accentMuted(), hover_ ? 1.6 : 1.0));
            p.drawRoundedRect(box, 8, 8);
            textColour = qcolor(pal.textPrimary());
            break;
        case Style::text:
        case Style::quiet:
            // Enter events also reach a disabled button, so hover_ alone would give it a
            // highlight.
            if (hover_ && isEnabled()) {
                p.setPen(Qt::NoPen);
                p.setBrush(qcolor(pal.accentMuted()));
                p.drawRoundedRect(box, 8, 8);
            }
            textColour = qcolor(style_ == Style::text ? pal.accent() : pal.textSecondary());
            break;
    }
    p.setPen(textColour);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// --- PageTitleBar ---

PageTitleBar::PageTitleBar(const QString& title, QWidget* page, QWidget* parent) : QWidget(parent), title_(title) {
    setFixedHeight(56);
    // A local class is enough here because it adds no signals or slots; clicked comes from
    // QAbstractButton.
    class BackButton : public QAbstractButton {
    public:
        using QAbstractButton::QAbstractButton;

    protected:
        void paintEvent(QPaintEvent*) override {
            const AppPalette& pal = AppPaletteContext::palette(this);
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            if (underMouse()) {
                p.setPen(Qt::NoPen);
                p.setBrush(qcolor(pal.accentMuted()));
                p.drawRoundedRect(QRectF(rect()), 10, 10);
            }
            paintPageIcon(p, PageIcon::back, QRectF(QRectF(rect()).center() - QPointF(10, 10), QSizeF(20, 20)),
                          qcolor(pal.textPrimary()));
        }
    };
    back_ = new BackButton(this);
    back_->setObjectName(QStringLiteral("backButton"));
    back_->setToolTip(QStringLiteral("Back"));
    back_->setAccessibleName(QStringLiteral("Back"));
    back_->setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves, which keeps the underMouse()
    // test in its paint handler current.
    back_->setAttribute(Qt::WA_Hover);
    // Placed by hand, without a layout: 10 + 36 + 10 fills the bar's height of 56, so the button
    // is centred vertically.
    back_->setGeometry(10, 10, 36, 36);
    // The page is held as a plain pointer and must still exist when the button is clicked. The
    // connection itself ends with the bar, its context object.
    connect(back_, &QAbstractButton::clicked, this, [page] { popRouteOf(page); });
}

void PageTitleBar::paintEvent(QPaintEvent*) {
    const AppPalette& pal = AppPaletteContext::palette(this);
    QPainter p(this);
    p.fillRect(rect(), qcolor(pal.surfaceElevated()));
    // The divider takes the lowest pixel row, which the title's rectangle leaves out.
    p.fillRect(QRect(0, height() - 1, width(), 1), qcolor(pal.dividerSubtle()));
    p.setFont(pixelFont(font(), 18, QFont::DemiBold));
    p.setPen(qcolor(pal.textPrimary()));
    // The title starts at 56, which is the button's right edge at 46 plus 10, and the same 56
    // pixels stay free at the right.
    p.drawText(QRect(56, 0, width() - 112, height() - 1), Qt::AlignLeft | Qt::AlignVCenter, title_);
}

// --- SegmentedToggle ---

SegmentedToggle::SegmentedToggle(std::vector<QString> labels, std::function<void(int)> onPressed, QWidget* parent)
    : QWidget(parent), labels_(std::move(labels)), onPressed_(std::move(onPressed)) {
    setFont(pixelFont(font(), 13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Needs one icon per label, since painting reads the icon at the segment's own index; an empty
// list goes back to text alone. Icons widen the segments, so the layout is told before the
// repaint.
void SegmentedToggle::setIcons(std::vector<PageIcon> icons) {
    icons_ = std::move(icons);
    updateGeometry();
    update();
}

// The one source of segment widths for the size hint, the hit test and the painting. It adds 28
// for padding and, with icons, 24 for a 16 pixel icon and its gap: a 40 pixel label gives 68, or
// 92 with icons. The index is not checked.
int SegmentedToggle::segmentWidth(int index) const {
    return QFontMetrics(font()).horizontalAdvance(labels_[index]) + 28 + (icons_.empty() ? 0 : 24);
}

QSize SegmentedToggle::sizeHint() const {
    int width = 0;
    for (int i = 0; i < count(); ++i) width += segmentWidth(i);
    return {width + 2, 34};
}

// Segments lie side by side from x = 1, inside the outline. With widths 68 and 80 the second
// starts at 69 and ends before 149, and the size hint adds the last outline pixel for 150.
QRect SegmentedToggle::segmentRect(int index) const {
    int x = 1;
    for (int i = 0; i < index; ++i) x += segmentWidth(i);
    return {x, 1, segmentWidth(index), height() - 2};
}

// An empty value marks no segment. The callback is not run from here, so an owner can call this
// from within it without a loop.
void SegmentedToggle::setSelected(std::optional<int> index) {
    if (selected_ != index) {
        selected_ = index;
        update();
    }
}

// Only reports the index; the marked segment stays as it is until setSelected is called. An index
// out of range or an empty callback is ignored.
void SegmentedToggle::press(int index) {
    if (index >= 0 && index < count() && onPressed_) {
        onPressed_(index);
    }
}

// The release position decides, so dragging off the control before letting go presses nothing.
void SegmentedToggle::mouseReleaseEvent(QMouseEvent* event) {
    for (int i = 0; i < count(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint())) {
            press(i);
            return;
        }
    }
}

void SegmentedToggle::paintEvent(QPaintEvent*) {
    const AppPalette& pal = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath clip;
    clip.addRoundedRect(outline, 8, 8);
    // Trims the square segment fills and separators to the rounded corners.
    p.setClipPath(clip);
    for (int i = 0; i < count(); ++i) {
        const QRect seg = segmentRect(i);
        // An empty optional compares unequal to every index, so no segment is filled when nothing
        // is selected.
        if (selected_ == i) {
            p.fillRect(seg, qcolor(pal.accentMuted()));
        }
        if (i > 0) {
            // This pixel column belongs to the previous segment, whose fill was painted one pass
            // earlier and so cannot cover the separator.
            p.fillRect(QRect(seg.left() - 1, 0, 1, height()), qcolor(pal.dividerStrong()));
        }
        const QColor ink = qcolor(selected_ == i ? pal.textPrimary() : pal.textSecondary());
        QRect textBox = seg;
        if (!icons_.empty()) {
            const int textW = QFontMetrics(font()).horizontalAdvance(labels_[i]);
            // Centres icon and label as one group. For a 40 pixel label in a 92 pixel segment at x
            // = 1 the centre is 46, so the icon starts at 14 and the text at 38.
            const int left = seg.center().x() - (textW + 24) / 2;
            // The tick replaces the selected segment's icon in the same space, so widths do not
            // shift with the selection.
            paintPageIcon(p, selected_ == i ? PageIcon::check : icons_[std::size_t(i)],
                          QRectF(left, seg.center().y() - 8, 16, 16), ink);
            textBox = QRect(left + 24, seg.top(), textW + 2, seg.height());
        }
        p.setPen(ink);
        p.setFont(font());
        p.drawText(textBox, Qt::AlignCenter, labels_[i]);
    }
    // The outline is centred on the clip's edge, so with clipping still on its outer half would be
    // cut away.
    p.setClipping(false);
    p.setPen(QPen(qcolor(pal.dividerStrong()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline, 8, 8);
}

// --- ToggleSwitch ---

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    // QAbstractButton then flips the checked state on each click and repaints, so no mouse
    // handling is needed here.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const AppPalette& pal = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(0, (height() - 22) / 2.0, 40, 22);
    p.setPen(isChecked() ? Qt::NoPen : QPen(qcolor(pal.dividerStrong()), 1));
    p.setBrush(isChecked() ? qcolor(pal.accent()) : qcolor(pal.surfaceLow()));
    p.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
    const double d = 16;
    // The knob keeps 3 pixels from the track's end: x is 3 when off and 40 - 3 - 16 = 21 when on.
    const double x = isChecked() ? track.right() - 3 - d : track.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? QColor(Qt::white) : qcolor(pal.textSecondary()));
    p.drawEllipse(QRectF(x, track.center().y() - d / 2, d, d));
}

// --- ListRow ---

ListRow::ListRow(PageIcon icon, const QString& title, const QString& subtitle, PageIcon trailing, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), trailing_(trailing), title_(title), subtitle_(subtitle) {
    // The row is painted from title_ and subtitle_; the button's own text is set but not drawn by
    // the paint handler.
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ListRow::sizeHint() const { return {320, subtitle_.isEmpty() ? 48 : 60}; }

void ListRow::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void ListRow::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void ListRow::paintEvent(QPaintEvent*) {
    const AppPalette& pal = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hover_) {
        p.setPen(Qt::NoPen);
        p.setBrush(qcolor(pal.accentMuted(), 0.6));
        // The highlight extends 4 pixels past both sides, where the widget's bounds cut it off.
        p.drawRoundedRect(QRectF(rect()).adjusted(-4, 2, 4, -2), 8, 8);
    }
    const double mid = height() / 2.0;
    paintPageIcon(p, icon_, QRectF(4, mid - 11, 22, 22), qcolor(pal.textSecondary()));
    // Reserves 44 pixels for the leading icon and 36 for the trailing one. A row 320 wide leaves
    // 240 for text, from 44 to 284, and a chevron then starts at 294.
    const QRectF text(44, 0, width() - 44 - 36, height());
    const QFont titleFont = pixelFont(font(), 14, QFont::Medium);
    p.setFont(titleFont);
    p.setPen(qcolor(pal.textPrimary()));
    if (subtitle_.isEmpty()) {
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title_);
    } else {
        const QFont subFont = pixelFont(font(), 12, QFont::Normal);
        const double h1 = QFontMetricsF(titleFont).height();
        const double h2 = QFontMetricsF(subFont).height();
        // Centres both lines and their 2 pixel gap as one block. In a 60 pixel row with line
        // heights of 17 and 15 the title starts at 13 and the subtitle at 32.
        const double top = mid - (h1 + 2 + h2) / 2;
        p.drawText(QRectF(text.left(), top, text.width(), h1), Qt::AlignLeft | Qt::AlignVCenter, title_);
        p.setFont(subFont);
        p.setPen(qcolor(pal.textSecondary()));
        p.drawText(QRectF(text.left(), top + h1 + 2, text.width(), h2), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(subFont).elidedText(subtitle_, Qt::ElideRight, int(text.width())));
    }
    const double t = trailing_ == PageIcon::chevron ? 18 : 16;
    paintPageIcon(p, trailing_, QRectF(width() - 8 - t, mid - t / 2, t, t), qcolor(pal.textSecondary()));
}

// --- CardPanel ---

CardPanel::CardPanel(bool list, QWidget* parent) : QWidget(parent) {
    // Passing the panel installs the layout on it and gives it ownership, so column_ needs no
    // deletion.
    column_ = new QVBoxLayout(this);
    // List mode puts the children directly under each other with narrow margins; otherwise they
    // get wide margins and 12 pixels between them.
    if (list) {
        column_->setContentsMargins(12, 4, 12, 4);
        column_->setSpacing(0);
    } else {
        column_->setContentsMargins(22, 22, 22, 22);
        column_->setSpacing(12);
    }
}

void CardPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(AppPaletteContext::palette(this).surfaceCard()));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

// --- RingSpinner ---

RingSpinner::RingSpinner(int size, double stroke, QWidget* parent) : QWidget(parent), stroke_(stroke) {
    setFixedSize(size, size);
}

void RingSpinner::showEvent(QShowEvent*) {
    // Zero means no timer is running. The check keeps a repeated show event from starting a second
    // timer, which would double the speed and lose the first id.
    if (timer_ == 0) timer_ = startTimer(16);
}

// Stops the repaints while hidden and clears the id so that the next show can start again. The
// angle is kept, so the ring resumes where it stopped.
void RingSpinner::hideEvent(QHideEvent*) {
    if (timer_ != 0) killTimer(timer_);
    timer_ = 0;
}

void RingSpinner::timerEvent(QTimerEvent*) {
    // Steps of 8 degrees make a turn in 45 ticks, about 0.72 seconds at 16 ms each.
    angle_ = (angle_ + 8) % 360;
    update();
}

void RingSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(qcolor(AppPaletteContext::palette(this).accent()), stroke_, Qt::SolidLine, Qt::RoundCap));
    // The pen is centred on the ring, so half its width is taken off each side to keep the stroke
    // inside the widget.
    const QRectF ring = QRectF(rect()).adjusted(stroke_ / 2, stroke_ / 2, -stroke_ / 2, -stroke_ / 2);
    // Qt's angles grow counter-clockwise, so the minus sign makes the ring turn clockwise. The arc
    // spans 270 degrees and leaves a quarter open.
    p.drawArc(ring, -angle_ * 16, 270 * 16);
}

}  // namespace vantlo
