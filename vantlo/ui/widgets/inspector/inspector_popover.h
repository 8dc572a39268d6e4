#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QTimer;
class QVariantAnimation;

namespace vantlo {

class SharedCompletion;

// Whether the popover and the background tab's grid animate; off, they change at once
// (tests and pictures).
void setInspectorMotionEnabled(bool enabled);
bool inspectorMotionEnabled();

// One choice of an anchored menu; `value` is what choosing it returns.
template <typename T>
struct InspectorPopoverItem {
    T value;
    QString label;
    bool checked = false;
    bool destructive = false;
    bool dividerBefore = false;
};

// What the menu draws of an item, without its value.
struct InspectorPopoverEntry {
    QString label;
    bool checked = false;
    bool destructive = false;
    bool dividerBefore = false;
};

// Where a menu goes, worked out once when it opens.
struct InspectorPopoverPlacement {
    double left = 0;
    double top = 0;
    double width = 0;
    bool upwards = false;
    QPointF scaleOrigin;  // in the menu's own coordinates
};

namespace popover {
inline constexpr double kDefaultWidth = 180;
inline constexpr double kRowHeight = 32;
inline constexpr double kSeparatorHeight = 5;
inline constexpr double kInnerSpace = 5;
inline constexpr double kGap = 6;
inline constexpr double kEdgeMargin = 8;
}  // namespace popover

// anchor: the anchor's box in the overlay's coordinates. Placement uses an estimate of the
// height (34 per row, 1 per divider, 12) rather than the real one, so that a menu opening
// upwards keeps a little more room than it needs.
InspectorPopoverPlacement placeInspectorPopover(QRectF anchor, QSizeF overlay,
                                                const std::vector<InspectorPopoverEntry>& entries, bool alignRight,
                                                bool matchAnchorWidth);

// The real height of the menu's frame: the rows, separators, inner space and border.
double inspectorPopoverHeight(const std::vector<InspectorPopoverEntry>& entries);

// The open menu: a child of the anchor's top-level window, above everything in it. Escape or
// a press outside it (which still reaches what lies under the pointer) dismiss it.
class InspectorPopover : public QWidget {
    Q_OBJECT
public:
    InspectorPopover(QWidget* overlay, const InspectorPopoverPlacement& placement,
                     std::vector<InspectorPopoverEntry> entries, std::function<void(std::optional<int>)> onClosed);
    ~InspectorPopover() override;

    // The menu currently open in the process, the newest first (tests and pictures).
    static InspectorPopover* newest();

    const std::vector<InspectorPopoverEntry>& entries() const { return entries_; }
    const InspectorPopoverPlacement& placement() const { return placement_; }
    bool closing() const { return closing_; }
    // The row's box in the menu's coordinates.
    QRectF rowRect(int index) const;
    // Presses and releases on a row, as a click would.
    void tapRow(int index);
    // The hover highlight: the row it stands at and its opacity (0 to 1).
    std::optional<int> hoveredIndex() const { return hovered_; }
    int lastHoveredIndex() const { return lastHovered_; }

    // Begins closing with the result; only the first call counts.
    void close(std::optional<int> result);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int rowAt(QPointF pos) const;
    double rowTop(int index) const;
    QTransform currentTransform() const;
    void setHovered(std::optional<int> index);
    void tick();
    void finish();

    InspectorPopoverPlacement placement_;
    std::vector<InspectorPopoverEntry> entries_;
    std::function<void(std::optional<int>)> onClosed_;
    QVariantAnimation* controller_;
    double t_ = 1;  // the controller's linear value, 0 closed to 1 open
    bool reversing_ = false;
    bool closing_ = false;
    bool finished_ = false;
    std::optional<int> result_;
    int pressedRow_ = -1;

    std::optional<int> hovered_;
    int lastHovered_ = 0;
    // Highlight position and opacity, each moving from where it is.
    double highlightFrom_ = 0;
    double highlightTo_ = 0;
    double highlightStart_ = -1e9;
    double fadeFrom_ = 0;
    double fadeTo_ = 0;
    double fadeStart_ = -1e9;
    QElapsedTimer clock_;
    QTimer* ticker_;
};

// Opens the menu next to `anchor`; completes with the chosen item's index, or none when
// it was dismissed. Completes exactly once, after the menu has closed.
QCoro::Task<std::optional<int>> showInspectorPopoverIndex(QWidget* anchor, std::vector<InspectorPopoverEntry> entries,
                                                          bool alignRight, bool matchAnchorWidth);

template <typename T>
QCoro::Task<std::optional<T>> showInspectorPopover(QWidget* anchor, std::vector<InspectorPopoverItem<T>> items,
                                                   bool alignRight = false, bool matchAnchorWidth = false) {
    std::vector<InspectorPopoverEntry> entries;
    entries.reserve(items.size());
    for (const auto& item : items) {
        entries.push_back({item.label, item.checked, item.destructive, item.dividerBefore});
    }
    // A named task, never a temporary inside the co_await: g++ 12 destroys those twice.
    QCoro::Task<std::optional<int>> shown =
        showInspectorPopoverIndex(anchor, std::move(entries), alignRight, matchAnchorWidth);
    const std::optional<int> index = co_await std::move(shown);
    if (!index || *index < 0 || *index >= int(items.size())) {
        co_return std::nullopt;
    }
    co_return items[std::size_t(*index)].value;
}

}  // namespace vantlo
