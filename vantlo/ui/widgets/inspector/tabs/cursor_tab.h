#pragma once

#include <memory>

#include <QWidget>

#include "quorvane_engine/models/cursor_click_effect.h"
#include "quorvane_engine/models/cursor_style.h"

class QLabel;

namespace quorvane {
class EditorProjectController;
class EditorProjectState;
}  // namespace quorvane

namespace vantlo {

class InspectorIconButton;
class InspectorPlaceholder;
class InspectorSlider;
class InspectorToggle;
template <typename T>
class InspectorOptionRow;

// A cursor glyph of one style on a 20 x 24 canvas, as the tile of that style shows it.
class CursorStylePreview : public QWidget {
    Q_OBJECT
public:
    explicit CursorStylePreview(quorvane::CursorStyle style, QWidget* parent = nullptr);
    void setStyle(quorvane::CursorStyle style);
    quorvane::CursorStyle style() const { return style_; }
    // Paints the preview into any canvas of the given size.
    static void paint(QPainter& p, QSizeF size, quorvane::CursorStyle style);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    quorvane::CursorStyle style_;
};

// The click effect on a 36 x 36 canvas: a ring for the ripple, then the arrow.
class ClickEffectPreview : public QWidget {
    Q_OBJECT
public:
    explicit ClickEffectPreview(quorvane::CursorClickEffect effect, QWidget* parent = nullptr);
    void setEffect(quorvane::CursorClickEffect effect);
    quorvane::CursorClickEffect effect() const { return effect_; }
    static void paint(QPainter& p, QSizeF size, quorvane::CursorClickEffect effect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    quorvane::CursorClickEffect effect_;
};

// The cursor tab: size, shadow, style, hiding and looping, click effect, the press spring and
// the clean-up options. Every control makes one controller edit; the tab redraws from the
// project whenever it changes and keeps its widgets, so a drag is never cut short.
class CursorTab : public QWidget {
    Q_OBJECT
public:
    static constexpr double defaultSize = 2.5;
    static constexpr double defaultShadow = 0.4;
    static constexpr double defaultStiffness = 350;
    static constexpr double defaultDamping = 1.0;
    static constexpr int defaultEndFreezeMs = 0;
    static constexpr double defaultShakeThreshold = 20;

    CursorTab(bool hideCursorSupported, bool isDeviceRecording,
              std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent = nullptr);
    ~CursorTab() override;

    // Parts, for tests and pictures (null on a device recording, except the placeholder).
    InspectorPlaceholder* placeholder() const { return placeholder_; }
    InspectorSlider* sizeSlider() const { return size_; }
    InspectorSlider* shadowSlider() const { return shadow_; }
    InspectorOptionRow<quorvane::CursorStyle>* styleRow() const { return styles_; }
    InspectorToggle* alwaysPointerToggle() const { return alwaysPointer_; }
    InspectorToggle* hideIdleToggle() const { return hideIdle_; }
    InspectorToggle* loopToggle() const { return loop_; }
    InspectorToggle* hideCursorToggle() const { return hideCursor_; }
    InspectorOptionRow<quorvane::CursorClickEffect>* clickEffectRow() const { return effects_; }
    InspectorSlider* stiffnessSlider() const { return stiffness_; }
    InspectorSlider* dampingSlider() const { return damping_; }
    QWidget* advancedHeader() const { return advancedHeader_; }
    InspectorIconButton* advancedButton() const { return advancedButton_; }
    QWidget* advancedBody() const { return advancedBody_; }
    bool advancedExpanded() const { return advancedExpanded_; }
    InspectorSlider* endFreezeSlider() const { return endFreeze_; }
    InspectorToggle* removeShakesToggle() const { return removeShakes_; }
    InspectorSlider* shakeThresholdSlider() const { return shakeThreshold_; }
    InspectorToggle* optimizeChangesToggle() const { return optimizeChanges_; }

private:
    void build(QWidget* content);
    void refresh();
    void toggleAdvanced();
    const quorvane::EditorProjectState& project() const;
    template <typename F>
    void edit(F&& operation);

    bool hideCursorSupported_;
    std::shared_ptr<quorvane::EditorProjectController> controller_;
    // View state of this showing of the tab only.
    bool alwaysUsePointer_ = false;
    bool advancedExpanded_ = true;

    InspectorPlaceholder* placeholder_ = nullptr;
    InspectorSlider* size_ = nullptr;
    InspectorSlider* shadow_ = nullptr;
    InspectorOptionRow<quorvane::CursorStyle>* styles_ = nullptr;
    InspectorToggle* alwaysPointer_ = nullptr;
    InspectorToggle* hideIdle_ = nullptr;
    InspectorToggle* loop_ = nullptr;
    InspectorToggle* hideCursor_ = nullptr;
    InspectorOptionRow<quorvane::CursorClickEffect>* effects_ = nullptr;
    InspectorSlider* stiffness_ = nullptr;
    InspectorSlider* damping_ = nullptr;
    QWidget* advancedHeader_ = nullptr;
    InspectorIconButton* advancedButton_ = nullptr;
    QWidget* advancedBody_ = nullptr;
    InspectorSlider* endFreeze_ = nullptr;
    InspectorToggle* removeShakes_ = nullptr;
    InspectorSlider* shakeThreshold_ = nullptr;
    InspectorToggle* optimizeChanges_ = nullptr;
};

}  // namespace vantlo
