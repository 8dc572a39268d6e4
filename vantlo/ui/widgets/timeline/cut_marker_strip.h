#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QString>
#include <QWidget>

#include "quorvane_engine/models/clip_slice.h"
#include "vantlo/ui/easing.h"
#include "vantlo/ui/widgets/timeline/lane_cache.h"
#include "vantlo/ui/widgets/timeline/slice_bar.h"
#include "vantlo/ui/widgets/timeline/time_axis.h"

namespace vantlo {

class FrameTicker;
class UiClock;

enum class CutMarkerKind { startEdge, endEdge, seam };

// One marker before layout: where it would like to stand (content x) and what it offers.
struct CutMarkerItem {
    QString key;
    double idealX = 0;
    Duration trimmed{0};
    CutMarkerKind kind = CutMarkerKind::seam;
    int seam = -1;  // seam i lies between slice i and slice i + 1
};

inline constexpr double kCutMarkerWidth = 36;
inline constexpr int kCutMarkerStripHeight = 44;

// The markers of a clip list, sorted by their ideal x: the trimmed head, every seam and
// the trimmed tail.
std::vector<CutMarkerItem> cutMarkerItems(const quorvane::SourceOrderedClipList& clips, double pps);
// The end of the content: every slice's edited length at this scale.
double cutMarkerContentEnd(const quorvane::SourceOrderedClipList& clips, double pps);
// The left edges (content x) of markers sorted by ideal x: no overlap, inside the content,
// crowded runs centred on their members' mean position.
std::vector<double> layoutCutMarkers(const std::vector<CutMarkerItem>& sorted, double contentEnd);
// "1.2s": whole milliseconds with one decimal.
QString cutMarkerLabel(Duration trimmed);
// "Remove cut", or "Restore 1.2s of trimmed content".
QString cutMarkerTooltip(Duration trimmed);
// The key of the marker of the edge being dragged, if any.
std::optional<QString> activeCutMarkerKey(const std::optional<TrimDragInfo>& trim,
                                          const quorvane::SourceOrderedClipList& clips);

// Draws a pair of scissors into box (open blades pointing up).
void paintScissorsIcon(QPainter& p, const QRectF& box, QColor ink);

// The strip between the ruler and the clip lane: a pin wherever the edit removed or split
// material. A tap on a pin restores what is trimmed there or removes a plain cut, through
// the callbacks only.
class CutMarkerStrip : public QWidget {
public:
    struct Params {
        quorvane::SourceOrderedClipList clips;
        TimeAxis axis;
        std::function<void(int)> onClearSeamTrims;
        std::function<void(int)> onMergeSeam;
        std::function<void()> onRestoreHead;
        std::function<void()> onRestoreTail;
        bool interactive = true;
        bool trimDragging = false;
        std::optional<TrimDragInfo> activeTrim;
    };

    // A marker as it is shown now.
    struct Marker {
        CutMarkerItem item;
        double left = 0;       // content x it stands at (layout)
        double shownLeft = 0;  // content x it is drawn at (gliding there)
        bool dimmed = false;
        double opacity = 1;    // entrance x dimming
        QSizeF pin;
        QString tooltip;
    };

    explicit CutMarkerStrip(std::shared_ptr<UiClock> clock = nullptr, QWidget* parent = nullptr);
    ~CutMarkerStrip() override;

    void setParams(Params params);
    void setAxis(const TimeAxis& axis);
    std::vector<Marker> markers() const;
    // The marker under a point in widget coordinates (the topmost), or -1.
    int markerAt(QPointF pos) const;
    QRectF markerRect(int i) const;
    void render(QPainter& p, const QRect& area);
    int renderCount() const { return cache_.renders(); }
    void advanceAnimations();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Motion {
        Tween left;
        Tween entrance;
        Tween dim;
        Tween size;  // 0 plain cut, 1 trim marker
    };
    void rebuild();
    bool tick();
    // The tooltip is left empty unless asked for: painting never shows it.
    Marker markerNow(std::size_t i, double now, bool withTooltip = true) const;

    Params p_;
    std::unique_ptr<FrameTicker> ticker_;
    std::vector<CutMarkerItem> items_;
    std::vector<double> lefts_;
    // The motion of items_[i], at the same index.
    std::vector<Motion> motion_;
    // The markers of timedFor_ with their edited times, before a scale places them.
    std::optional<quorvane::SourceOrderedClipList> timedFor_;
    std::vector<CutMarkerItem> timedItems_;
    std::vector<Duration> timedTimes_;
    LaneCache cache_;
    std::unordered_map<QString, QImage> sprites_;
    double spriteDpr_ = 0;
    int pressed_ = -1;
    QString pressedKey_;
};

}  // namespace vantlo
