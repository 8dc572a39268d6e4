#pragma once

#include <functional>
#include <memory>

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "vantlo/ui/glyphs.h"

class QTimer;

namespace vantlo {

// One damped spring of unit mass, stepped by semi-implicit Euler.
struct Spring {
    double value = 0;
    double velocity = 0;
    double target = 0;
    double stiffness = 0;
    double dampingRatio = 1;

    Spring() = default;
    Spring(double initial, double stiffness, double dampingRatio)
        : value(initial), target(initial), stiffness(stiffness), dampingRatio(dampingRatio) {}

    void tick(double dt);
    bool settled() const;
};

inline constexpr double kMaxTilt = 0.17453292519943295;  // 10 degrees

// Tilt targets (about the horizontal, then the vertical axis) for a pointer at `rel`
// from the centre of a w x h box.
std::pair<double, double> tiltTargets(QPointF rel, double w, double h);

// The perspective tilt of content of width w (about its centre, in its own coordinates).
QTransform springTiltTransform(double tiltX, double tiltY, QSizeF size);

// A pressable area whose hover plate follows the pointer on springs, and whose content
// leans toward the pointer in perspective. Without a tap callback it takes no presses.
class SpringHoverButton : public QWidget {
    Q_OBJECT
public:
    using PaintContent = std::function<void(QPainter&, const QRectF&)>;

    SpringHoverButton(PaintContent content, std::function<void()> onTap, double cornerRadius,
                      QWidget* parent = nullptr);

    void setOnHoverChanged(std::function<void(bool)> callback) { onHoverChanged_ = std::move(callback); }
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
    void setContent(PaintContent content);

    bool hovered() const { return hovered_; }
    bool ticking() const;
    // The springs by name, for tests: hover, scale, press, plateX, plateY, tiltX, tiltY.
    const Spring& hoverSpring() const { return hover_; }
    const Spring& scaleSpring() const { return scale_; }
    const Spring& pressSpring() const { return press_; }
    const Spring& plateX() const { return plateX_; }
    const Spring& plateY() const { return plateY_; }
    const Spring& tiltX() const { return tiltX_; }
    const Spring& tiltY() const { return tiltY_; }

    // Steps every spring by dt seconds as a frame would (tests and pictures).
    void stepForTesting(double dt);

    // Pointer events by position in the widget, also used by the real event handlers.
    void pointerEnter(QPointF pos);
    void pointerMove(QPointF pos);
    void pointerExit(QPointF pos);
    void pressBegin();
    void pressEnd();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointF centreRel(QPointF pos) const;
    void setTilt(QPointF rel);
    void ensureTicking();
    void onTick();
    void stepAll(double dt);

    PaintContent content_;
    std::function<void()> onTap_;
    std::function<void(bool)> onHoverChanged_;
    double cornerRadius_;
    bool hovered_ = false;
    bool pressed_ = false;
    QPointF lastPos_;
    Spring hover_{0, 380, 1.0};
    Spring scale_{0.6, 340, 0.6};
    Spring press_{0, 520, 1.0};
    Spring plateX_{0, 300, 0.58};
    Spring plateY_{0, 300, 0.58};
    Spring tiltX_{0, 300, 0.9};
    Spring tiltY_{0, 300, 0.9};
    QTimer* ticker_;
    QElapsedTimer elapsed_;
    double previousElapsed_ = 0;
};

enum class SpringyTooltipPlacement { bottom, left };

// The label a springy icon button shows after the pointer rested on it for half a second:
// a window of its own, so that it is not clipped by the small bar window.
class HoverTooltip : public QObject {
    Q_OBJECT
public:
    static constexpr int kDelayMs = 500;

    HoverTooltip(QWidget* anchor, QString text, SpringyTooltipPlacement placement);
    ~HoverTooltip() override;

    void scheduleShow();
    void cancel();
    bool pending() const;
    bool shown() const { return label_ != nullptr; }
    QWidget* label() const { return label_; }
    // Shows it now, as the delay's end would.
    void showNow();
    void setText(QString text) { text_ = std::move(text); }

private:
    QWidget* anchor_;
    QString text_;
    SpringyTooltipPlacement placement_;
    QTimer* timer_;
    QPointer<QWidget> label_;
};

// A square icon button on a spring hover plate, with a selected state and a delayed tooltip.
class SpringyIconButton : public QWidget {
    Q_OBJECT
public:
    SpringyIconButton(Glyph icon, QString tooltip, std::function<void()> onPressed, QWidget* parent = nullptr,
                      double size = 36, double iconSize = 18,
                      SpringyTooltipPlacement placement = SpringyTooltipPlacement::bottom);

    void setSelected(bool selected);
    void setEnabledState(bool enabled);
    bool selectedState() const { return selected_; }
    bool enabledState() const { return enabled_; }
    SpringHoverButton& button() const { return *button_; }
    HoverTooltip& tooltip() const { return *tooltip_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintSquare(QPainter& p, const QRectF& box) const;

    Glyph icon_;
    std::function<void()> onPressed_;
    double size_;
    double iconSize_;
    bool selected_ = false;
    bool enabled_ = true;
    SpringHoverButton* button_;
    HoverTooltip* tooltip_;
};

}  // namespace vantlo
