#pragma once

#include <QColor>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

#include "vantlo/ui/app_palette.h"

class QLabel;
class QPushButton;

namespace vantlo {

// The colours a tip takes from the theme.
struct TipColors {
    QColor surface;         // the theme's highest surface container (else its surface)
    QColor onSurface;
    QColor outlineVariant;
    QColor primary;
    QColor onPrimary;

    // Outside every theme scope.
    static TipColors fallback();
    // From the theme's palette: the card lifted a little above the dialog surface.
    static TipColors fromPalette(const AppPalette& palette);
};

// Where the callout card goes. Without backdrop: centred, at most 460 wide, 24 below the
// anchor. With backdrop: 16 from both sides, 16 below the anchor when 140 or more remain
// under it, else 140 above its top; then kept within [16, max(16, H - 160)].
QRect calloutGeometry(const QRect& anchor, const QSize& window, bool dimmedBackdrop, int cardHeight);

// The anchor rectangle grown by 6 on every side: the hole in the backdrop (radius 10).
QRectF backdropHole(const QRect& anchor);

// The property by which a window's overlay layer makes itself known to tips.
inline constexpr const char* overlayLayerProperty = "quorvaneOverlayLayer";
// The nearest overlay layer above w (an ancestor, or a child of an ancestor, carrying the
// property), else w's window.
QWidget* overlayLayerFor(QWidget* w);

class TipCallout;

// One tip on screen: over the whole layer, back to front the backdrop (when dimmed), a
// tap target that dismisses, and the card with its "Got it" button.
class TipOverlay : public QWidget {
    Q_OBJECT
public:
    TipOverlay(QRect anchorRect, const QString& text, std::function<void()> onDismiss, bool dimmedBackdrop,
               QWidget* layer, const TipColors& colors = TipColors::fallback());
    ~TipOverlay() override;

    QRect anchorRect() const { return anchorRect_; }
    bool dimmedBackdrop() const { return dimmed_; }
    QRect cardGeometry() const;
    QPushButton* gotItButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void relayout();
    void dismiss();

    QRect anchorRect_;
    bool dimmed_;
    std::function<void()> onDismiss_;
    TipCallout* card_;
};

}  // namespace vantlo
