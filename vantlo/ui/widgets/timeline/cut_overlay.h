#pragma once

#include <functional>
#include <optional>

#include <QWidget>

#include "vantlo/ui/widgets/timeline/time_axis.h"

namespace vantlo {

// The cut tool over the clip lane: the pointer becomes a scissors mark on a dashed line,
// a click proposes a cut at the edited time under it (Alt held at the press: unsnapped),
// and Escape asks to leave the tool. It splits nothing itself.
class CutOverlay : public QWidget {
public:
    static constexpr int overlayHeight = 46;

    struct Params {
        TimeAxis axis;
        // The pointer's content x over the overlay, none when it is outside.
        std::function<void(std::optional<double>)> onCursorX;
        std::function<void(Duration, bool overrideSnap)> onCut;
        std::function<void()> onExit;
    };

    explicit CutOverlay(QWidget* parent = nullptr);
    void setParams(Params params);
    void setAxis(const TimeAxis& axis);
    // The pointer's position in the overlay while it is over the content.
    std::optional<QPointF> pointer() const { return pointer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setPointer(std::optional<QPointF> pos);
    bool overContent(QPointF pos) const;

    Params p_;
    std::optional<QPointF> pointer_;
    std::optional<QPointF> press_;
    bool pressAlt_ = false;
    bool focusAsked_ = false;
};

// The edited time at content x: whole milliseconds; none without a scale.
std::optional<Duration> cutOverlayTimeAt(double contentX, double pps);

}  // namespace vantlo
