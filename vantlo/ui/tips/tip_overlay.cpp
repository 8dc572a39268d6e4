/*
 * Puts one tip on screen as a child widget that covers its layer, and places the card inside it
 * with calloutGeometry. The constructor builds the card, watches the layer for resizes, lays
 * everything out and shows itself, so creating the object is enough to display the tip. The "Got
 * it" button and a press outside the card both end in dismiss(), which hands over to the owner's
 * callback; hiding or deleting the overlay is left to that callback. relayout() also records the
 * painted area, and showing, hiding and destruction ask for the window's shape to be redone.
 */
#include "vantlo/ui/tips/tip_overlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "vantlo/ui/window_shape.h"

namespace vantlo {

namespace {

constexpr int maxCentredWidth = 460;
constexpr int sideMargin = 16;
constexpr int belowCentred = 24;
constexpr int belowDimmed = 16;
// Serves twice in the dimmed case: as the room that must remain below the anchor, and as the
// distance the card is put above the anchor's top when that room is missing.
constexpr int roomNeeded = 140;
constexpr int bottomReserve = 160;

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

}  // namespace

TipColors TipColors::fallback() {
    return {QColor(0x2B, 0x2E, 0x3A), QColor(0xE8, 0xEA, 0xF0), QColor(0x4A, 0x4F, 0x60), QColor(0x8A, 0x9B, 0xFF),
            QColor(0x0E, 0x11, 0x1A)};
}

TipColors TipColors::fromPalette(const AppPalette& palette) {
    return {qcolor(lerpArgb(palette.surfaceCard(), 0xFFFFFFFF, 0.08)), qcolor(palette.textPrimary()),
            qcolor(palette.dividerStrong()), qcolor(palette.accent()), QColor(Qt::white)};
}

// The height only passes through into the result and affects neither width nor position, which
// lets relayout() call this with height 0 first to learn the width.
QRect calloutGeometry(const QRect& anchor, const QSize& window, bool dimmedBackdrop, int cardHeight) {
    const int H = window.height();
    if (!dimmedBackdrop) {
        const int width = std::min(maxCentredWidth, window.width());
        return QRect((window.width() - width) / 2, anchor.top() + anchor.height() + belowCentred, width, cardHeight);
    }
    // Top plus height gives the true lower edge; QRect::bottom() would be one less.
    const int anchorBottom = anchor.top() + anchor.height();
    // With H = 600, an anchor from 100 to 140 leaves 460 below, so the card starts at 156. An
    // anchor from 500 to 540 leaves 60, so the card starts at 500 - 140 = 360.
    int top = H - anchorBottom >= roomNeeded ? anchorBottom + belowDimmed : anchor.top() - roomNeeded;
    // The inner max keeps the upper bound from falling under the lower one, which std::clamp
    // requires: with H = 150 the bound would be -10 and becomes 16.
    top = std::clamp(top, sideMargin, std::max(sideMargin, H - bottomReserve));
    return QRect(sideMargin, top, std::max(0, window.width() - 2 * sideMargin), cardHeight);
}

QRectF backdropHole(const QRect& anchor) { return QRectF(anchor).adjusted(-6, -6, 6, 6); }

// Climbs from the parent of w, so w itself is not tested. At each level the ancestor comes before
// its direct children, and the first match ends the search, so a layer close to w wins over one
// further up. A null w gives null.
QWidget* overlayLayerFor(QWidget* w) {
    for (QWidget* ancestor = w ? w->parentWidget() : nullptr; ancestor; ancestor = ancestor->parentWidget()) {
        if (ancestor->property(overlayLayerProperty).toBool()) {
            return ancestor;
        }
        for (QObject* child : ancestor->children()) {
            auto* candidate = qobject_cast<QWidget*>(child);
            if (candidate && candidate->property(overlayLayerProperty).toBool()) {
                return candidate;
            }
        }
    }
    return w ? w->window() : nullptr;
}

// The card: text, and under it the "Got it" button at the right end. Clicks on the card
// itself do nothing (they must not reach the tap target behind it).
class TipCallout : public QWidget {
public:
    TipCallout(const QString& text, bool dimmed, const TipColors& colors, QWidget* parent)
        : QWidget(parent), dimmed_(dimmed), colors_(colors) {
        // The card draws its own background; a window's style sheet must not paint over
        // the text or the rounded corners.
        setAutoFillBackground(false);
        // This sheet also reaches the child widgets, which is why the button gets a sheet of its
        // own below to have a filled background.
        setStyleSheet(QStringLiteral("QWidget { background: transparent; } QLabel { color: %1; }")
                          .arg(colors.onSurface.name()));
        const int padH = dimmed ? 16 : 18;
        const int padV = dimmed ? 16 : 14;
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(padH, padV, padH, padV);
        column->setSpacing(dimmed ? 12 : 10);

        label_ = new QLabel(this);
        label_->setWordWrap(true);
        label_->setTextFormat(Qt::RichText);
        // Rich text is used for the line height, so the tip's own text is escaped first: a "<" in
        // it shows as a character and does not start a tag.
        label_->setText(QStringLiteral("<div style=\"line-height:135%\">%1</div>").arg(text.toHtmlEscaped()));
        QFont font = label_->font();
        font.setPixelSize(dimmed ? 16 : 14);
        if (!dimmed) {
            font.setWeight(QFont::Medium);
        }
        label_->setFont(font);
        column->addWidget(label_);

        button_ = new QPushButton(QStringLiteral("Got it"), this);
        button_->setCursor(Qt::PointingHandCursor);
        button_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px;"
                                              " padding: 7px 16px; font-weight: 600; }"
                                              "QPushButton:hover { background: %3; }")
                                   .arg(colors.primary.name(), colors.onPrimary.name(),
                                        colors.primary.lighter(112).name()));
        auto* row = new QHBoxLayout();
        row->addStretch(1);
        row->addWidget(button_);
        column->addLayout(row);
    }

    QPushButton* button() const { return button_; }
    double radius() const { return dimmed_ ? 12 : 14; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on every side, so the 1 wide border lies wholly inside the widget and is
        // not cut at its edges.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(dimmed_ ? withAlpha(colors_.primary, 0.45) : withAlpha(colors_.outlineVariant, 0.5), 1));
        p.setBrush(colors_.surface);
        p.drawRoundedRect(box, radius(), radius());
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    bool dimmed_;
    TipColors colors_;
    QLabel* label_ = nullptr;
    QPushButton* button_ = nullptr;
};

// The card must exist before relayout(), which measures it, and relayout() comes before show() so
// that the first frame has its final geometry. The explicit show() is needed because a child added
// to a parent that is already visible stays hidden until told otherwise.
TipOverlay::TipOverlay(QRect anchorRect, const QString& text, std::function<void()> onDismiss, bool dimmedBackdrop,
                       QWidget* layer, const TipColors& colors)
    : QWidget(layer), anchorRect_(anchorRect), dimmed_(dimmedBackdrop), onDismiss_(std::move(onDismiss)) {
    setAttribute(Qt::WA_NoSystemBackground);
    card_ = new TipCallout(text, dimmedBackdrop, colors, this);
    connect(card_->button(), &QPushButton::clicked, this, &TipOverlay::dismiss);
    if (layer) {
        layer->installEventFilter(this);
    }
    relayout();
    raise();
    show();
}

TipOverlay::~TipOverlay() {
    // The window's shape still holds the card: cut it away once this overlay is gone.
    if (QWidget* w = window(); w != this) {
        // Put off to the next turn of the event loop, because this overlay is still the window's
        // child while its destructor runs. With w as the context object, the call is dropped if
        // the window is destroyed first.
        QTimer::singleShot(0, w, [w] { reshapeWindow(w); });
    }
}

QRect TipOverlay::cardGeometry() const { return card_->geometry(); }

QPushButton* TipOverlay::gotItButton() const { return card_->button(); }

// Works in two passes, since the height of wrapped text depends on the card's width: the probe
// yields the width, the card then reports its height for it, and the second calloutGeometry call
// gives the final rectangle.
void TipOverlay::relayout() {
    if (parentWidget()) {
        setGeometry(parentWidget()->rect());
    }
    const QRect probe = calloutGeometry(anchorRect_, size(), dimmed_, 0);
    // heightForWidth() is not positive when the layout has no height tied to width; the size hint
    // stands in then.
    const int height = card_->heightForWidth(probe.width()) > 0 ? card_->heightForWidth(probe.width())
                                                                 : card_->sizeHint().height();
    card_->setGeometry(calloutGeometry(anchorRect_, size(), dimmed_, height));
    // A shaped window (a floating bar without a compositor) shows the card and nothing of
    // the clear space around it; a backdrop paints everything.
    setPaintedShape(this, dimmed_ ? QRegion(rect())
                                  : roundedRegion(card_->size(), card_->radius()).translated(card_->pos()));
}

void TipOverlay::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reshapeWindow(this);
}

void TipOverlay::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    reshapeWindow(this);
}

// The overlay sits in no layout, so it follows the layer's size by itself. The anchor rectangle
// stays as given to the constructor. The event is passed on, so the layer still handles its own
// resize.
bool TipOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

void TipOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (dimmed_) {
        QPainterPath path;
        // With the odd-even rule the area inside both shapes counts as outside, which leaves the
        // hole around the anchor unpainted.
        path.setFillRule(Qt::OddEvenFill);
        path.addRect(QRectF(rect()));
        path.addRoundedRect(backdropHole(anchorRect_), 10, 10);
        p.fillPath(path, QColor(0, 0, 0, 0xB8));
        // The raised card's shadow: soft rings fading out around it.
        const QRectF card = QRectF(card_->geometry()).translated(0, 6);
        p.setPen(Qt::NoPen);
        // The filled shapes overlap, so darkness adds up towards the card: the outermost (i = 12)
        // has alpha 1, the innermost (i = 1) alpha 18. The card is a child widget and paints over
        // their middle.
        for (int i = 12; i >= 1; --i) {
            p.setBrush(QColor(0, 0, 0, static_cast<int>(0.6 * 255 * 0.12 * (13 - i) / 12.0)));
            p.drawRoundedRect(card.adjusted(-i, -i, i, i), 12 + i, 12 + i);
        }
    }
}

void TipOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Nothing may touch members after dismiss(), since the callback may have deleted this overlay.
    if (!card_->geometry().contains(event->position().toPoint())) {
        dismiss();
    }
}

void TipOverlay::dismiss() {
    if (onDismiss_) {
        // The callback may delete this overlay: take it out first.
        const std::function<void()> callback = std::move(onDismiss_);
        // A moved-from std::function is left in an unspecified state, so it is emptied explicitly.
        // That makes a second dismissal, such as a quick second click, do nothing.
        onDismiss_ = nullptr;
        callback();
    }
}

}  // namespace vantlo
