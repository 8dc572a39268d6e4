#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/easing.h"

class QTimer;

namespace vantlo {

class WindowModeController;

// Where position i of n (0 = newest) sits in the pile, collapsed or expanded.
struct PilePlacement {
    double top;
    double scale;
    double opacity;
};
PilePlacement pilePlacement(int index, bool expanded);
double pileHeight(int count, bool expanded);

// One alert pill's box and the parts a click can hit, at the origin.
struct AlertPillLayout {
    QSizeF size;
    QRectF icon;
    QRectF message;
    QRectF action;  // empty without an action
};
AlertPillLayout layoutAlertPill(const AlertEntry& entry);
void paintAlertPill(QPainter& painter, const AlertEntry& entry, const AlertPillLayout& layout);

// The pile of visible alerts at the top centre of the window: collapsed, it fans out
// while the pointer is over it, and the alerts' timers pause while it is open.
// While the window is the small bar or the pill, which could not hold it, the same
// widget leaves the window for a small window of its own, centred just below it.
class AlertStackOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBoxWidth = 560;
    static constexpr double kTopInset = 16;
    // Between the bar or the pill and the alerts floating below it.
    static constexpr int kFloatingGap = 8;
    static constexpr Qt::WindowFlags kFloatingFlags = Qt::Tool | Qt::FramelessWindowHint |
                                                      Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;

    // Without `modes` the pile always stays inside the widget it is placed in.
    explicit AlertStackOverlay(AppAlertsController& controller, std::shared_ptr<WindowModeController> modes = nullptr,
                               QWidget* parent = nullptr);
    ~AlertStackOverlay() override;

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // Ends every running animation at once (pictures and tests).
    void settle();
    // The pill of `key` as drawn now, in this widget's coordinates.
    std::optional<QRectF> pillRect(std::uint64_t key) const;
    // In a window of its own below the window's bar or pill, rather than inside the window.
    bool floating() const { return floating_; }
    // Where the floating pile goes for a window whose frame is `host` on a screen whose
    // free area is `area`: centred just below, or just above when the screen ends first.
    static QRect floatingGeometry(const QRect& host, QSize pile, const QRect& area);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PillMotion {
        Tween top, scale, opacity;
        Tween enter;  // 0 -> 1 when the pill first shows
    };

    void rebuild(const AlertList& list);
    void retarget();
    void updatePlacement();
    void setFloating(bool floating);
    void place();
    void placeFloating(int height);
    QRegion pillsRegion() const;
    double nowMs() const;
    void tick();
    QTransform pillTransform(std::uint64_t key, const AlertPillLayout& layout) const;

    AppAlertsController& controller_;
    std::shared_ptr<WindowModeController> modes_;
    std::uint64_t listenerId_ = 0;
    std::uint64_t modeListenerId_ = 0;
    // The widget the pile sits in when inside, and the window it floats below.
    QPointer<QWidget> home_;
    QPointer<QWidget> hostWindow_;
    bool floating_ = false;
    bool expanded_ = false;
    bool rebuildQueued_ = false;
    AlertList lastSeen_;
    std::map<std::uint64_t, PillMotion> motion_;
    Tween height_;
    QTimer* ticker_;
    QTimer* hoverWatch_;
};

}  // namespace vantlo
