#pragma once

#include <array>
#include <memory>

#include <QEasingCurve>
#include <QWidget>

#include "quorvane_engine/models/cursor_animation_config.h"
#include "quorvane_engine/models/screen_animation_config.h"

class QVariantAnimation;

namespace quorvane {
class EditorProjectController;
}

namespace vantlo {

class InspectorCollapsible;
class InspectorOptionRowBase;
template <typename T>
class InspectorOptionRow;
class InspectorSlider;

enum class AnimationDemoIcon { target, timeline, touchingHand, swipingHand, bolt, arrow };

// What an animation style tile shows: its icon, or while the pointer rests on the tile a dot
// crossing a track back and forth with the style's easing.
class AnimationDemoView : public QWidget {
    Q_OBJECT
public:
    AnimationDemoView(AnimationDemoIcon icon, QEasingCurve curve, int durationMs, int edge,
                      QWidget* parent = nullptr);

    void setHovering(bool hovering);
    bool hovering() const { return hovering_; }
    bool running() const;
    int durationMs() const { return durationMs_; }
    // The controller's value 0..1 and the eased one (the eased one may overshoot).
    double progress() const { return value_; }
    double eased() const { return curve_.valueForProgress(value_); }
    // The dot's centre on the track, in this view's coordinates.
    double dotX() const;
    // Moves the demo to a point of its current run, as the running clock would.
    void seekForTesting(int ms);
    QVariantAnimation* controller() const { return ctrl_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setValue(double value);

    AnimationDemoIcon icon_;
    QEasingCurve curve_;
    int durationMs_;
    bool hovering_ = false;
    double value_ = 0;
    QVariantAnimation* ctrl_;
};

// Chooses how the zoom camera and the cursor move and how much motion blur is added.
class AnimationTab : public QWidget {
    Q_OBJECT
public:
    explicit AnimationTab(std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent = nullptr);
    ~AnimationTab() override;

    InspectorOptionRowBase* screenTiles() const;
    InspectorOptionRowBase* cursorTiles() const;
    // focused, smooth / smooth, medium, rapid, none.
    AnimationDemoView* screenDemo(int i) const { return screenDemos_.at(std::size_t(i)); }
    AnimationDemoView* cursorDemo(int i) const { return cursorDemos_.at(std::size_t(i)); }
    InspectorSlider* motionBlurSlider() const { return motionBlur_; }
    InspectorCollapsible* advanced() const { return advanced_; }
    InspectorSlider* cursorMovementSlider() const { return cursorMovement_; }
    InspectorSlider* screenMovementSlider() const { return screenMovement_; }
    InspectorSlider* screenZoomSlider() const { return screenZoom_; }

private:
    void build();
    void refresh();

    std::shared_ptr<quorvane::EditorProjectController> controller_;
    InspectorOptionRow<quorvane::ScreenAnimationStyle>* screenRow_ = nullptr;
    InspectorOptionRow<quorvane::CursorAnimationStyle>* cursorRow_ = nullptr;
    std::array<AnimationDemoView*, 2> screenDemos_{};
    std::array<AnimationDemoView*, 4> cursorDemos_{};
    InspectorSlider* motionBlur_ = nullptr;
    InspectorCollapsible* advanced_ = nullptr;
    InspectorSlider* cursorMovement_ = nullptr;
    InspectorSlider* screenMovement_ = nullptr;
    InspectorSlider* screenZoom_ = nullptr;
};

}  // namespace vantlo
