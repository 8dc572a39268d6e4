/*
 * Declares a page widget that shows one zoom region from a Params bundle and reports edits through
 * the callbacks in that same bundle. The bundle comes in through the constructor and again through
 * setParams, and region() reads from the stored copy, so params_ is the single source for the
 * values shown. Stills take a separate path: a loader given at construction, a coroutine that
 * takes a frame key, and the members requestedFrame_ and frame_. The child widgets are held as raw
 * pointers that start null, with read access through the public getters.
 */
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/zoom_look.h"
#include "quorvane_engine/models/zoom_region.h"
#include "vantlo/ui/widgets/inspector/inspector_types.h"

// Pointers are all this header needs from these classes, so their full headers stay out of the
// files that include it.
class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace quorvane {
// A shared_ptr may hold a type that is still incomplete here, because its deleter is fixed where
// the object is created.
class FileCurveLibrary;
}

namespace vantlo {

class CurveEditor;
class InspectorChip;
class InspectorCollapsible;
class InspectorIconButton;
class InspectorSlider;
class InspectorToggle;
class SpringHoverButton;
class ZoomPlacementPicker;

// The page of a selected zoom region: placement, level, look, tilt, movement, cursor
// following, ramp-curve override and delete. It never changes the project: each control
// hands a changed copy of the region to a callback, and the owner sets the new region back.
// Widgets are kept across updates, so a drag is never cut short.
class ZoomContextInspector : public QWidget {
    Q_OBJECT
public:
    // The std::function members are empty unless the owner fills them, and calling an empty one
    // throws std::bad_function_call, so test a callback before using it.
    struct Params {
        quorvane::ZoomRegion region;
        std::function<void(const quorvane::ZoomLook&)> onApplyLookToAll;
        std::function<void()> onRevealEffect;
        int number = 1;
        std::function<void(const quorvane::ZoomRegion&)> onChanged;
        std::function<void()> onDelete;
        std::function<void()> onClose;
        // Shared ownership keeps the library alive for as long as the page holds this bundle.
        std::shared_ptr<quorvane::FileCurveLibrary> curveLibrary;
        // The argument is optional, so having no curve can be reported as well as a particular
        // curve.
        std::function<void(std::optional<quorvane::CubicBezierCurve>)> onRampCurveChanged;
        // A default QSizeF is -1 by -1, not 0 by 0, so an unset canvas has to be detected with a
        // test for positive sides.
        QSizeF canvasSize;
        std::optional<ZoomPlacementGeometry> placementGeometry;
        // Has the same signature as the picker's onPreview, which fires during a drag; the next
        // member matches onCommit, which fires when the drag ends.
        std::function<void(const quorvane::Rect&)> onPlacementPreview;
        std::function<void(const quorvane::Rect&)> onPlacementCommit;
        bool isDeviceRecording = false;
        QString recordingPath;
    };

    // The still loader is passed here and is not part of Params, so setParams has no way to
    // replace it.
    ZoomContextInspector(Params params, StillFrameLoader stillFrames, QWidget* parent = nullptr);
    ~ZoomContextInspector() override;

    void setParams(Params params);
    // Refers to the stored bundle, so a later setParams changes what the caller sees; copy it if
    // the old values are still needed.
    const Params& params() const { return params_; }

    // "1:05 → 1:15".
    static QString rangeLabel(const quorvane::ZoomRegion& region);
    // The still requested for the placement picker, or none.
    static std::optional<StillFrameKey> placementFrameKey(const QString& path, QSizeF canvasSize,
                                                          std::int64_t startUs);

    // Parts, for tests and pictures.
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    InspectorIconButton* closeButton() const { return close_; }
    QWidget* placementSection() const { return placementSection_; }
    QLabel* placementHint() const { return placementHint_; }
    ZoomPlacementPicker* picker() const { return picker_; }
    InspectorSlider* levelSlider() const { return level_; }
    const std::array<InspectorChip*, 4>& lookChips() const { return lookChips_; }
    QLabel* customMixLabel() const { return customMix_; }
    SpringHoverButton* applyToAllButton() const { return applyAll_; }
    InspectorToggle* tiltToggle() const { return tiltToggle_; }
    QWidget* tiltBlock() const { return tiltBlock_; }
    // Valid for 0 and 1. The checked at() throws std::out_of_range otherwise, and a negative index
    // also throws because the cast turns it into a huge one.
    InspectorChip* tiltStyleChip(int i) const { return tiltChips_.at(std::size_t(i)); }
    InspectorCollapsible* advanced() const { return advanced_; }
    InspectorSlider* tiltXSlider() const { return tiltX_; }
    InspectorSlider* tiltYSlider() const { return tiltY_; }
    // Valid for 0 to 3, with the same range check as tiltStyleChip.
    InspectorChip* movementChip(int i) const { return movementChips_.at(std::size_t(i)); }
    QWidget* movementIntensityBlock() const { return movementIntensityBlock_; }
    InspectorChip* movementIntensityChip(int i) const { return movementIntensityChips_.at(std::size_t(i)); }
    InspectorToggle* autoZoomToggle() const { return autoZoom_; }
    QWidget* followBlock() const { return followBlock_; }
    // Bounded, Smart, Centered.
    InspectorChip* followChip(int i) const { return followChips_.at(std::size_t(i)); }
    QLabel* followDescription() const { return followDescription_; }
    InspectorSlider* deadzoneSlider() const { return deadzone_; }
    InspectorSlider* leadSlider() const { return lead_; }
    InspectorSlider* followDurationSlider() const { return followDuration_; }
    InspectorToggle* overrideToggle() const { return override_; }
    CurveEditor* curveEditor() const { return curveEditor_; }
    SpringHoverButton* deleteButton() const { return delete_; }
    QScrollArea* scrollArea() const { return scroll_; }
    const std::optional<StillFrameKey>& requestedFrame() const { return requestedFrame_; }
    bool scrolled() const { return scrolled_; }

private:
    void build();
    void refresh();
    void commit(const quorvane::ZoomRegion& region);
    void commitEffect(const quorvane::ZoomRegion& region);
    void watchPlacementFrame(bool shown);
    // The key is taken by value because a coroutine keeps its parameters in its own frame; a
    // reference could dangle once the task is suspended.
    QCoro::Task<void> loadFrame(StillFrameKey key);
    void handleScroll();
    // A reference into params_, so an edit has to start from a copy of the region for the stored
    // one to stay unchanged.
    const quorvane::ZoomRegion& region() const { return params_.region; }

    Params params_;
    StillFrameLoader stillFrames_;
    std::optional<StillFrameKey> requestedFrame_;
    QImage frame_;
    bool scrolled_ = false;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    InspectorIconButton* close_ = nullptr;
    QWidget* separator_ = nullptr;
    QVariantAnimation* separatorFade_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* placementSection_ = nullptr;
    QLabel* placementHint_ = nullptr;
    ZoomPlacementPicker* picker_ = nullptr;
    InspectorSlider* level_ = nullptr;
    // The empty braces set the elements to null; without them the array would hold indeterminate
    // pointers.
    std::array<InspectorChip*, 4> lookChips_{};
    QLabel* customMix_ = nullptr;
    SpringHoverButton* applyAll_ = nullptr;
    InspectorToggle* tiltToggle_ = nullptr;
    QWidget* tiltBlock_ = nullptr;
    std::array<InspectorChip*, 2> tiltChips_{};
    InspectorCollapsible* advanced_ = nullptr;
    InspectorSlider* tiltX_ = nullptr;
    InspectorSlider* tiltY_ = nullptr;
    std::array<InspectorChip*, 4> movementChips_{};
    QWidget* movementIntensityBlock_ = nullptr;
    std::array<InspectorChip*, 2> movementIntensityChips_{};
    InspectorToggle* autoZoom_ = nullptr;
    QWidget* followBlock_ = nullptr;
    std::array<InspectorChip*, 3> followChips_{};
    QLabel* followDescription_ = nullptr;
    InspectorSlider* deadzone_ = nullptr;
    InspectorSlider* lead_ = nullptr;
    InspectorSlider* followDuration_ = nullptr;
    InspectorToggle* override_ = nullptr;
    QWidget* curveHost_ = nullptr;
    CurveEditor* curveEditor_ = nullptr;
    SpringHoverButton* delete_ = nullptr;
};

}  // namespace vantlo
