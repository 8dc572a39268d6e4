#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include <QRectF>
#include <QWidget>

#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/easing.h"

class QTimer;

namespace vantlo {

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
class AlertStackOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBoxWidth = 560;
    static constexpr double kTopInset = 16;

    explicit AlertStackOverlay(AppAlertsController& controller, QWidget* parent = nullptr);
    ~AlertStackOverlay() override;

    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    // Ends every running animation at once (pictures and tests).
    void settle();
    // The pill of `key` as drawn now, in this widget's coordinates.
    std::optional<QRectF> pillRect(std::uint64_t key) const;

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
    void place();
    double nowMs() const;
    void tick();
    QTransform pillTransform(std::uint64_t key, const AlertPillLayout& layout) const;

    AppAlertsController& controller_;
    std::uint64_t listenerId_ = 0;
    bool expanded_ = false;
    bool rebuildQueued_ = false;
    AlertList lastSeen_;
    std::map<std::uint64_t, PillMotion> motion_;
    Tween height_;
    QTimer* ticker_;
};

}  // namespace vantlo
