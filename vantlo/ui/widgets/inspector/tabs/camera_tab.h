#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <QWidget>

#include "quorvane_engine/models/camera_settings.h"

namespace quorvane {
class EditorProjectController;
}

namespace vantlo {

class InspectorChip;
class InspectorSlider;
class InspectorToggle;

// The six border colours of the camera bubble, as round swatches under a title.
class CameraBorderColorRow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::array<std::uint32_t, 6> kColors{0xFFFFFFFF, 0xFF000000, 0xFF6C63FF,
                                                         0xFFE53935, 0xFF43A047, 0xFFFB8C00};

    explicit CameraBorderColorRow(std::function<void(std::uint32_t)> onChanged, QWidget* parent = nullptr);

    void setColor(std::uint32_t color);
    std::uint32_t color() const { return color_; }
    // The swatch of kColors[i] ("camera.borderSwatch.i").
    QWidget* swatch(int i) const { return swatches_.at(std::size_t(i)); }

private:
    std::function<void(std::uint32_t)> onChanged_;
    std::uint32_t color_ = 0;
    std::array<QWidget*, 6> swatches_{};
};

// The camera bubble's look: shown or not, shape, roundness, mirror, shadow, border and
// opacity. Each change is one edit of the project's camera settings.
class CameraTab : public QWidget {
    Q_OBJECT
public:
    CameraTab(bool hasCamera, std::shared_ptr<quorvane::EditorProjectController> controller,
              QWidget* parent = nullptr);
    ~CameraTab() override;

    bool hasCamera() const { return hasCamera_; }

    // Null without a camera track (only the placeholder is shown).
    InspectorToggle* showToggle() const { return show_; }
    // Circle, Square, Horizontal, Vertical, Original.
    InspectorChip* shapeChip(int i) const { return shapeChips_.at(std::size_t(i)); }
    InspectorSlider* roundnessSlider() const { return roundness_; }
    InspectorToggle* mirrorToggle() const { return mirror_; }
    InspectorToggle* shadowToggle() const { return shadow_; }
    InspectorSlider* borderWidthSlider() const { return borderWidth_; }
    CameraBorderColorRow* borderColorRow() const { return borderColor_; }
    InspectorSlider* opacitySlider() const { return opacity_; }
    QWidget* placeholder() const { return placeholder_; }

private:
    void build();
    void refresh();
    void set(const quorvane::CameraSettings::Changes& changes);

    bool hasCamera_;
    std::shared_ptr<quorvane::EditorProjectController> controller_;
    quorvane::CameraSettings shown_;
    bool shownOnce_ = false;

    QWidget* placeholder_ = nullptr;
    InspectorToggle* show_ = nullptr;
    std::array<InspectorChip*, 5> shapeChips_{};
    InspectorSlider* roundness_ = nullptr;
    InspectorToggle* mirror_ = nullptr;
    InspectorToggle* shadow_ = nullptr;
    InspectorSlider* borderWidth_ = nullptr;
    CameraBorderColorRow* borderColor_ = nullptr;
    InspectorSlider* opacity_ = nullptr;
};

}  // namespace vantlo
