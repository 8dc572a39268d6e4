#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QRectF>
#include <QString>

#include "quorvane_engine/models/clip_slice.h"
#include "vantlo/ui/easing.h"
#include "vantlo/ui/widgets/timeline/time_axis.h"
#include "vantlo/ui/widgets/timeline/timeline_waveform.h"

class QPainter;

namespace vantlo {

// The slice edge a trim drag moves.
enum class TrimSide { left, right };
// "TrimSide.left" / "TrimSide.right".
std::string toString(TrimSide side);

// The running trim drag of one slice edge.
struct TrimDragInfo {
    int index = 0;
    TrimSide side = TrimSide::left;
    bool operator==(const TrimDragInfo&) const = default;
};

// Texts of a bar: the edited length ("3.4s", "12s"), the speed ("1x", "1.5x") and the
// hidden time of a dim band ("2.5s").
QString sliceDurationText(Duration editedLength);
QString sliceSpeedText(double speed);
QString hiddenSecondsText(Duration hidden);
// Pixels that a hidden source duration takes at the slice's speed: 0 below 1 us.
double ghostPixels(Duration hidden, double speed, double pps);
// Fast slices (above 4x) and slices whose every present track is muted play no sound.
bool sliceAudioSilent(const quorvane::ClipSlice& slice, bool hasMicrophoneAudio, bool hasSystemAudio);
// The target opacity of a bar's waveform.
double sliceWaveformOpacity(const quorvane::ClipSlice& slice, bool hasMicrophoneAudio, bool hasSystemAudio,
                            std::size_t samples, double bodyWidth);
// The x positions (bar coordinates) of a bar's time ticks, on a grid anchored at edited zero.
std::vector<double> sliceTickXs(double width, double pps, double originPx, double speed);
// Whether a dim band is wide enough for its scissors, and for its seconds text.
inline bool dimScissorsFit(double band) { return band > 24; }
inline bool dimSecondsFit(double band, Duration hidden) { return band >= 52 && hidden > Duration(0); }
// 1, 2, 5 x 10^k at or above x; 1 for x <= 0.
double niceStep(double x);

// One painted item of a bar, in the bar's own coordinates: what tests look up by key.
struct SliceLayer {
    QString key;
    QRectF rect;
    double opacity = 1;
};

// The per-slice state that the clip lane keeps and paints: there is no widget per slice.
// Animated values are read at a time in milliseconds of the lane's clock.
class SliceBar {
public:
    struct Inputs {
        quorvane::ClipSlice slice{Duration(0), Duration(0)};
        int index = 0;
        bool selected = false;
        double pps = 0;
        Duration editedStart{0};
        bool interactive = true;
        // No trim drag runs anywhere in the lane: slides may animate.
        bool laneIdle = true;
    };

    SliceBar(const Inputs& inputs, double nowMs);

    // New inputs; starts the width, slide and glow animations as needed.
    void update(const Inputs& inputs, double nowMs);
    const Inputs& inputs() const { return in_; }

    double targetWidth() const;
    double targetX() const;
    double renderWidth(double now) const;
    double renderX(double now) const;
    double bodyWidth(double now) const { return std::max(renderWidth(now) - 2, 0.0); }
    double expandT(double now) const { return easeOutCubic(expand_.at(now)); }
    double scale(double now) const { return 1 + 0.04 * expandT(now); }
    double glow(double now) const;
    double opacity(double now) const { return opacity_.at(now); }
    void setOpacityTarget(double target, double now);

    // Widths of the dim bands: t x ghost pixels of the hidden time, at most 200, on the
    // drag side only.
    double dimLeft(double now) const;
    double dimRight(double now) const;
    Duration hiddenLeft() const { return in_.slice.trimStart() - in_.slice.cutStart(); }
    Duration hiddenRight() const { return in_.slice.cutEnd() - in_.slice.trimEnd(); }

    bool hovering() const { return hovering_; }
    void setHovering(bool hovering, double now);

    // Trim drag of one edge.
    bool dragging() const { return dragging_; }
    std::optional<TrimSide> dragSide() const { return dragSide_; }
    void beginDrag(TrimSide side, double globalX, double now);
    // The proposed trim for the pointer at globalX: the trim at the start plus the whole
    // distance since then in source time.
    Duration proposedTrim(double globalX) const;
    void endDrag(double now);
    // A drag whose end never came: drop to rest at once. True when it did (the caller
    // then reports the drag's end).
    bool recoverFromStuckDrag(double now);

    bool animating(double now) const;
    // Retargets the switches that follow the width, the bands and the audio (label,
    // caption, scissors, seconds, waveform opacity).
    // True when any of them was given a new target.
    bool refreshSwitches(double now, bool hasMicrophoneAudio, bool hasSystemAudio, std::size_t waveformSamples);

    // The items painted now, in paint order, with their keys.
    std::vector<SliceLayer> layers(double now, bool hasMicrophoneAudio, bool hasSystemAudio,
                                   std::size_t waveformSamples) const;
    // Paints at the painter's origin = the bar's left edge at the lane's top, unscaled;
    // the caller applies position, scale and opacity.
    // visible: the part of the bar in view, in bar coordinates.
    void paint(QPainter& p, double now, bool hasMicrophoneAudio, bool hasSystemAudio, const TimelineWaveform* wave,
               double dpr, const QRectF& visible = QRectF(-1e9, -1e9, 2e9, 2e9));
    // A narrow bar at rest (no lift, band, ring, waveform, ticks or label) drawn from small
    // cached pictures of its body and chevrons, its left edge at (x, y) of the painter and
    // at opacity(now). False, having drawn nothing, when the bar needs paint().
    bool paintNarrow(QPainter& p, double x, double y, double now, double dpr) const;
    // The box the bar may paint into (bands, ring and lift included), in bar coordinates.
    QRectF paintBounds(double now) const;

private:
    double waveformOpacityNow(double now) const { return waveOpacity_.at(now); }

    Inputs in_;
    Tween expand_;
    Tween width_;
    Tween x_;
    Tween opacity_;
    Tween hoverPill_;
    Tween labelShown_;
    Tween captionShown_;
    Tween waveOpacity_;
    Tween scissorsLeft_, scissorsRight_;
    Tween secondsLeft_, secondsRight_;
    std::optional<double> glowStart_;
    bool hovering_ = false;
    bool dragging_ = false;
    std::optional<TrimSide> dragSide_;
    std::optional<Duration> dragStartTrim_;
    std::optional<double> dragStartX_;
    WaveformPathCache waveCache_;
    std::size_t lastSamples_ = 0;
    bool lastSilent_ = false;

    friend class ClipLane;
};

}  // namespace vantlo
