#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QString>
#include <QWidget>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/keystroke_group.h"
#include "quorvane_engine/models/keystroke_overlay_settings.h"
#include "quorvane_engine/models/keystroke_recording.h"
#include "vantlo/ui/easing.h"
#include "vantlo/ui/widgets/timeline/lane_cache.h"
#include "vantlo/ui/widgets/timeline/time_axis.h"

namespace vantlo {

class FrameTicker;
class UiClock;

// Where one group's bar stands, in content x.
struct KeystrokeBarLayout {
    quorvane::KeystrokeGroup group;
    double left = 0;
    double right = 0;
    bool enabled = true;
    double fittedWidth = 0;  // stops 2 px before the next bar, at least 22 px
    double fullWidth = 0;    // while hovered
};

// The groups the video's keystroke overlay shows (shortcuts, single keys by setting, none
// in cut-away material), in edited time, from the first press until the label fades out.
std::vector<KeystrokeBarLayout> keystrokeBarLayouts(const quorvane::KeystrokeRecording& keystrokes,
                                                    const quorvane::KeystrokeOverlaySettings& overlay,
                                                    const quorvane::SourceOrderedClipList& clips, double pps,
                                                    double contentWidth);
// The same in two steps: the groups shown with their edited spans, which a change of scale
// or width leaves as they are, then their places at a scale.
struct KeystrokeBarSpan {
    quorvane::KeystrokeGroup group;
    Duration start{0};
    Duration end{0};
    bool enabled = true;
};
std::vector<KeystrokeBarSpan> keystrokeBarSpans(const quorvane::KeystrokeRecording& keystrokes,
                                                const quorvane::KeystrokeOverlaySettings& overlay,
                                                const quorvane::SourceOrderedClipList& clips);
std::vector<KeystrokeBarLayout> placeKeystrokeBars(const std::vector<KeystrokeBarSpan>& spans, double pps,
                                                   double contentWidth);

// What a bar of the given width writes: the shortcut in words when it fits, else its key
// after "…+", else the key alone (keyOnly), never a modifier without its key.
struct KeystrokeBarText {
    QString shown;
    bool keyOnly = false;
};
KeystrokeBarText keystrokeBarText(const QString& label, double width, const QFont& base);
// The label's three texts measured once; the choice for a width is then arithmetic (a lane
// of thousands of bars shapes each distinct label once, not each bar).
struct KeystrokeLabelFit {
    QString full;
    QString marked;  // empty when there is no key or no modifier to leave out
    QString key;
    double fullWidth = 0;
    double markedWidth = 0;
    KeystrokeBarText textFor(double width) const;
};
KeystrokeLabelFit measureKeystrokeLabel(const QString& label, const QFont& base);
// The tooltip of a bar: the whole shortcut, how often it was pressed, and whether the video hides it.
QString barToolTip(const KeystrokeBarLayout& bar);

// The lane of keystroke groups: a click on a bar hides the group from the video or shows
// it again, through the callback only.
class KeystrokeTimelineLane : public QWidget {
public:
    static constexpr int laneHeight = 40;

    struct Params {
        quorvane::KeystrokeRecording keystrokes;
        quorvane::KeystrokeOverlaySettings overlay;
        quorvane::SourceOrderedClipList clips;
        TimeAxis axis;
        std::function<void(const quorvane::KeystrokeGroup&)> onToggleGroup;
    };

    explicit KeystrokeTimelineLane(std::shared_ptr<UiClock> clock = nullptr, QWidget* parent = nullptr);
    ~KeystrokeTimelineLane() override;

    void setParams(Params params);
    void setAxis(const TimeAxis& axis);
    const std::vector<KeystrokeBarLayout>& bars() const { return bars_; }
    // Where bar i is drawn now, in widget coordinates.
    QRectF barRect(int i) const;
    // The bar under a point (the hovered one first: it lies on top), or -1.
    int barAt(QPointF pos) const;
    std::optional<std::int64_t> hoveredKey() const { return hovered_; }
    // Bar indices in paint order: the hovered bar last.
    std::vector<int> paintOrder() const;
    void render(QPainter& p, const QRect& area);
    int renderCount() const { return cache_.renders(); }
    void advanceAnimations();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Motion {
        Tween left;
        Tween width;
    };
    void relayoutBars();
    // Bar i's content x and width now.
    std::pair<double, double> barSpan(int i) const;
    void retarget(bool animate);
    void setHovered(std::optional<std::int64_t> key);
    bool tick();

    Params p_;
    std::shared_ptr<const std::vector<quorvane::KeystrokeEvent>> events_;
    std::unique_ptr<FrameTicker> ticker_;
    // The spans of the shown groups, kept while the keystrokes, the overlay and the clips stay.
    std::vector<KeystrokeBarSpan> spans_;
    bool spansValid_ = false;
    std::vector<KeystrokeBarLayout> bars_;
    // The motion of bars_[i], at the same index.
    std::vector<Motion> motion_;
    std::vector<std::int64_t> motionKeys_;
    std::optional<std::int64_t> hovered_;
    std::optional<std::int64_t> pressed_;
    LaneCache cache_;
    // Bars of one look and width are one picture.
    struct SpriteKey {
        QString text;
        bool keyOnly;
        int count;
        int quarterWidth;
        bool enabled;
        bool hovered;
        bool operator==(const SpriteKey&) const = default;
    };
    struct SpriteKeyHash {
        std::size_t operator()(const SpriteKey& k) const noexcept {
            return qHash(k.text) ^ (std::size_t(k.quarterWidth) * 0x9E3779B97F4A7C15ull) ^ (std::size_t(k.count) << 3) ^
                   (std::size_t(k.keyOnly) | std::size_t(k.enabled) << 1 | std::size_t(k.hovered) << 2);
        }
    };
    std::unordered_map<SpriteKey, QImage, SpriteKeyHash> sprites_;
    double spriteDpr_ = 0;
    // Once the bars rest, where each one's picture goes (content x, paint order): a repaint
    // then only draws them, without working out their looks again.
    struct PlacedBar {
        int index = 0;
        double left = 0;
        double width = 0;
        int margin = 0;
        const QImage* sprite = nullptr;
    };
    void placeBars(double dpr);
    void drawBar(QPainter& p, const QRectF& r, const KeystrokeBarLayout& b, double dpr, const QImage** sprite);
    std::vector<PlacedBar> placed_;
    bool placedValid_ = false;
    double placedDpr_ = 0;
    // When the last bar motion ends (lane clock, ms).
    double motionEndMs_ = 0;
    // Measured labels for the font they were measured in.
    std::unordered_map<std::string, KeystrokeLabelFit> fits_;
    QFont fitsFont_;
};

}  // namespace vantlo
