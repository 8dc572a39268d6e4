/*
 * A self-painting marker for one item of a vertical list, which takes its fixed size from the item
 * count and geometry and animates whenever its owner reports another index.
 */
#pragma once

#include <optional>

#include <QWidget>

#include "vantlo/ui/easing.h"
#include "vantlo/state/ui_clock.h"

class QTimer;

namespace vantlo {

// heightFactor is the bar's share of itemExtent, so the defaults give a bar 40 * 0.6 = 24 high.
struct IndicatorBarGeometry {
    double itemExtent = 40;
    double gap = 8;
    double barWidth = 3;
    double heightFactor = 0.6;
    double inset = 4;
};

// The accent bar that slides beside a vertical rail to its selected item.
class AnimatedIndicatorBar : public QWidget {
    Q_OBJECT
public:
    using Geometry = IndicatorBarGeometry;

    // A negative selectedIndex starts with the bar fully transparent.
    AnimatedIndicatorBar(int selectedIndex, int itemCount, Geometry geometry = IndicatorBarGeometry{},
                         std::shared_ptr<UiClock> clock = UiClock::system(), QWidget* parent = nullptr);

    void setSelectedIndex(int index);
    int selectedIndex() const { return selected_; }
    // Empty until the first real change; setting the current index again leaves it as it was.
    std::optional<int> previousIndex() const { return previous_; }

    QSizeF controlSize() const;
    double indicatorHeight() const { return g_.itemExtent * g_.heightFactor; }
    double topFor(int index) const;
    // Where the indicator is drawn now, and how opaque.
    double currentTop() const;
    double currentOpacity() const;
    bool animating() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double nowMs() const;

    int selected_;
    int count_;
    Geometry g_;
    std::shared_ptr<UiClock> clock_;
    std::optional<int> previous_;
    Tween top_;
    Tween opacity_;
    QTimer* ticker_;
};

}  // namespace vantlo
