#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QPointF>
#include <QString>

#include "quorvane_engine/models/camera_region.h"
#include "quorvane_engine/models/camera_shape.h"
#include "vantlo/ui/widgets/inspector/inspector_pages.h"

class QLabel;

namespace quorvane {
class EditorProjectController;
}

namespace vantlo {

class InspectorIconButton;
class InspectorProjectWatch;
class InspectorSlider;
class SpringHoverButton;

// The nine preset spots of the camera bubble, three rows of three cells.
class CameraPositionGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCell = 46;
    static constexpr int kGap = 8;

    explicit CameraPositionGrid(std::function<void(double, double)> onPick, QWidget* parent = nullptr);

    void set(const std::array<QPointF, 9>& anchors, QPointF centre);
    const std::array<QPointF, 9>& anchors() const { return anchors_; }
    // Whether the cell of anchor i is marked as the region's current spot.
    bool isCurrent(int i) const;
    // The cell of anchor r * 3 + c ("camera-pos-r-c").
    QWidget* cell(int r, int c) const { return cells_.at(std::size_t(r * 3 + c)); }

private:
    std::function<void(double, double)> onPick_;
    std::array<QPointF, 9> anchors_{};
    QPointF centre_;
    std::array<QWidget*, 9> cells_{};
};

// The page of a selected camera region: preset spots, size and delete. It never writes the
// project: each control hands a changed copy of the region to its owner.
class CameraContextInspector : public InspectorContextPage {
    Q_OBJECT
public:
    struct Params {
        quorvane::CameraRegion region{quorvane::Duration(0), quorvane::Duration(0), 0.5, 0.5, 0.22, 0};
        int number = 1;
        std::function<void(const quorvane::CameraRegion&)> onChanged;
        std::function<void()> onDelete;
        std::function<void()> onClose;
        double canvasAspect = 16.0 / 9.0;
        double cameraAspect = 1.0;
    };

    static constexpr double kDefaultSize = 0.22;
    static constexpr double kMinSliderSize = 0.05;

    // The controller gives the project's camera shape; none counts as a circle.
    CameraContextInspector(Params params, std::shared_ptr<quorvane::EditorProjectController> controller,
                           QWidget* parent = nullptr);
    ~CameraContextInspector() override;

    void setParams(Params params);
    void updateContext(const InspectorPageContext& context) override;
    const Params& params() const { return params_; }

    // The nine spots for a region of this size under the shape, top row first.
    static std::array<QPointF, 9> anchorsFor(quorvane::CameraShape shape, double canvasAspect, double cameraAspect,
                                             double size);
    // "1:05 -> 1:20".
    static QString rangeLabel(const quorvane::CameraRegion& region);
    // The page's parameters for the panel's selection.
    static Params paramsFor(const InspectorPageContext& context);

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* helpLabel() const { return help_; }
    InspectorIconButton* closeButton() const { return close_; }
    CameraPositionGrid* grid() const { return grid_; }
    InspectorSlider* sizeSlider() const { return size_; }
    SpringHoverButton* deleteButton() const { return delete_; }

private:
    void build();
    void refresh();
    void commit(const quorvane::CameraRegion& region);
    quorvane::CameraShape shape() const;

    Params params_;
    std::shared_ptr<quorvane::EditorProjectController> controller_;
    std::unique_ptr<InspectorProjectWatch> watch_;
    quorvane::CameraShape shownShape_ = quorvane::CameraShape::circle;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* help_ = nullptr;
    InspectorIconButton* close_ = nullptr;
    CameraPositionGrid* grid_ = nullptr;
    InspectorSlider* size_ = nullptr;
    SpringHoverButton* delete_ = nullptr;
};

}  // namespace vantlo
