/*
 * Builds the inspector page for one zoom region and keeps its controls in step with the parameters
 * it is given. The constructor creates the widgets once, then fills them from the region;
 * setParams replaces the parameters and fills them again. A control does not change the page
 * itself: its handler builds an altered region and hands it to a callback in the parameters, so
 * new values appear when the owner answers with setParams. Beside that runs an asynchronous path,
 * in which the placement picker gets a still frame from the injected loader and drops results that
 * no longer match the latest request.
 */
#include "vantlo/ui/widgets/inspector/contexts/zoom_context_inspector.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "quorvane_engine/models/tilt3d.h"
#include "quorvane_engine/models/zoom_movement.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/widgets/inspector/contexts/curve_editor.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_placement_picker.h"
#include "vantlo/ui/widgets/inspector/inspector_page_parts.h"
#include "vantlo/ui/widgets/inspector/inspector_flow_layout.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;
using quorvane::FollowMode;
using quorvane::Tilt3D;
using quorvane::ZoomLook;
using quorvane::ZoomMovement;
using quorvane::ZoomMovementIntensity;
using quorvane::ZoomMovementKind;
using quorvane::ZoomRegion;
using quorvane::ZoomTiltStyle;

namespace {

// Paired by index with ZoomLook::presets(): chip i shows name i, applies preset i and is
// highlighted for preset i. A change in the order or number of presets has to be made here too.
constexpr const char* kLookNames[] = {"Flat", "Classic", "Cinematic", "Showcase"};
// In microseconds, as Duration counts them. It must stay equal to the 150 ms that the lead
// slider's reset sends, or a slider that was just reset would still be marked as changed. The same
// holds for the 850 ms of the follow duration below.
constexpr std::int64_t kLeadDefaultUs = 150'000;
constexpr std::int64_t kDurationDefaultUs = 850'000;

// Integer division drops the fraction: 150'999 microseconds gives 150 ms.
std::int64_t wholeMs(quorvane::Duration d) { return d.count() / 1000; }

// The chips arrive without a parent. The row adopts them, so they are destroyed with it and the
// caller keeps plain pointers for later updates.
QWidget* chipRow(QWidget* parent, std::initializer_list<InspectorChip*> chips) {
    auto* row = new QWidget(parent);
    auto* flow = new InspectorFlowLayout(row, 8, 8);
    for (InspectorChip* chip : chips) {
        chip->setParent(row);
        flow->addWidget(chip);
    }
    return row;
}

QLabel* titleText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(14, QFont::Medium));
    setTextColour(label, Qt::white);
    return label;
}

}  // namespace

// The order matters: refresh uses the widgets without null checks, so build has to run first, and
// both need the parameters already moved into place.
ZoomContextInspector::ZoomContextInspector(Params params, StillFrameLoader stillFrames, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), stillFrames_(std::move(stillFrames)) {
    setObjectName(QStringLiteral("zoomContextInspector"));
    build();
    refresh();
}

ZoomContextInspector::~ZoomContextInspector() = default;

QString ZoomContextInspector::rangeLabel(const ZoomRegion& region) {
    return minutesSeconds(region.startTime().count()) + QStringLiteral(" \u2192 ") + minutesSeconds(region.endTime().count());
}

// Fits the still into a 640-pixel box with the canvas's proportions. A 1920x1080 canvas has aspect
// 1.78 and gives 640x360; a 1080x1920 one has 0.5625 and gives 360x640. The start time is part of
// the key, so moving the region's start asks for another frame.
std::optional<StillFrameKey> ZoomContextInspector::placementFrameKey(const QString& path, QSizeF canvasSize,
                                                                     std::int64_t startUs) {
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes;
    // this also keeps the division below away from a zero height.
    if (path.isEmpty() || !(canvasSize.width() > 0) || !(canvasSize.height() > 0)) {
        return std::nullopt;
    }
    const double aspect = canvasSize.width() / canvasSize.height();
    int w = 640;
    int h = 640;
    if (aspect >= 1) {
        // The lower bound matters for extreme shapes: at aspect 2000 the height would round from
        // 0.32 to 0, and the clamp makes it 1. The upper bound is not reached, as the scaled side
        // is at most 640.
        h = int(std::clamp<long>(std::lround(640 / aspect), 1, 4096));
    } else {
        w = int(std::clamp<long>(std::lround(aspect * 640), 1, 4096));
    }
    return StillFrameKey{path, startUs, w, h};
}

// Creates the widgets with fixed texts and neutral states; refresh supplies the values. The
// handlers call region() when they fire instead of capturing a region, so an edit starts from the
// current parameters and not from those present at construction.
void ZoomContextInspector::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("zoom.header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(new ContextIconTile(InspectorIcon::zoomIn, header));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    title_ = new QLabel(header);
    title_->setFont(textFont(16, QFont::DemiBold));
    setTextColour(title_, Qt::white);
    subtitle_ = new QLabel(header);
    subtitle_->setFont(textFont(12));
    setTextColour(subtitle_, colour(kSecondaryGrey));
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    headerRow->addLayout(titles, 1);
    close_ = new InspectorIconButton(
        InspectorIcon::close, QStringLiteral("Close zoom inspector"),
        [this] {
            if (params_.onClose) {
                // The callable is copied before it is invoked because the owner may call setParams
                // from inside it. That would destroy the stored function while it is still
                // running. The other handlers that call into params_ do the same.
                auto close = params_.onClose;
                close();
            }
        },
        header, 32, 16, SpringyTooltipPlacement::bottom);
    close_->setObjectName(QStringLiteral("zoom.close"));
    headerRow->addWidget(close_, 0, Qt::AlignVCenter);
    outer->addWidget(header);
    outer->addSpacing(14);
    auto* separator = new FadingDivider(this);
    separator_ = separator;
    outer->addWidget(separator_);
    // Drives only the divider's opacity. Start and end values are set in handleScroll, which also
    // starts it.
    separatorFade_ = new QVariantAnimation(this);
    separatorFade_->setDuration(150);
    connect(separatorFade_, &QVariantAnimation::valueChanged, this,
            [separator](const QVariant& v) { separator->setOpacity(v.toDouble()); });

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("zoom.scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll_);
    scroll_->setAutoFillBackground(false);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("zoom.content"));
    content->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 14, 20, 24);
    column->setSpacing(12);
    // The layout is installed before this call, as QScrollArea requires. The scroll area takes
    // ownership of the content widget, which is why that was created without a parent. The call
    // also switches the content's background filling on, so the lines that switch it off must stay
    // below it.
    scroll_->setWidget(content);
    // The panel's own surface shows through; the scroll area would fill with the window colour.
    content->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_, 1);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &ZoomContextInspector::handleScroll);

    // 2. Placement.
    placementSection_ = new QWidget(content);
    placementSection_->setObjectName(QStringLiteral("zoom.placement"));
    {
        auto* v = new QVBoxLayout(placementSection_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        v->addWidget(new InspectorSectionLabel(QStringLiteral("Placement"), placementSection_));
        placementHint_ = new InspectorSubLabel(QString(), placementSection_);
        v->addWidget(placementHint_);
        // Starts with empty inputs. Refresh hands over the real ones when the section is shown,
        // and loadFrame adds the image later.
        picker_ = new ZoomPlacementPicker(ZoomPlacementPicker::Inputs{}, placementSection_);
        v->addWidget(picker_);
        // The divider belongs to the section and not to the outer column, so it disappears
        // together with the section and leaves no stray line above the zoom level.
        v->addWidget(new InspectorSectionDivider(placementSection_));
    }
    column->addWidget(placementSection_);

    // 3. Zoom level.
    level_ = new InspectorSlider(
        QStringLiteral("Zoom level"), ZoomRegion::minZoomLevel, ZoomRegion::maxZoomLevel,
        [this](double v) { commit(region().copyWith({.zoomLevel = v})); },
        [this] { commit(region().copyWith({.zoomLevel = 2.0})); }, content);
    level_->setObjectName(QStringLiteral("zoom.level"));
    column->addWidget(level_);

    // 4. Look.
    column->addWidget(new InspectorSectionDivider(content));
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Look"), content));
    for (int i = 0; i < 4; ++i) {
        lookChips_[std::size_t(i)] = new InspectorChip(
            QString::fromLatin1(kLookNames[i]), false,
            [this, i] { commitEffect(ZoomLook::presets()[std::size_t(i)].applyTo(region())); }, std::nullopt, true);
        lookChips_[std::size_t(i)]->setObjectName(QStringLiteral("zoom.look.") + QString::fromLatin1(kLookNames[i]));
    }
    column->addWidget(chipRow(content, {lookChips_[0], lookChips_[1], lookChips_[2], lookChips_[3]}));
    customMix_ = new InspectorSubLabel(QStringLiteral("Custom mix \u2014 adjust tilt and movement below"), content);
    column->addWidget(customMix_);

    // 5. Apply to all.
    applyAll_ = wideIconButton(
        InspectorIcon::selectAll, QStringLiteral("Apply to all zooms"), colour(kNeutralFill), colour(kGreyBorder),
        Qt::white,
        [this] {
            if (params_.onApplyLookToAll) {
                auto apply = params_.onApplyLookToAll;
                // Passes the look derived from this region, not the region itself, so times, zoom
                // level and position are not part of what the owner receives.
                apply(ZoomLook::of(region()));
            }
        },
        content);
    applyAll_->setObjectName(QStringLiteral("zoom.applyToAll"));
    column->addWidget(applyAll_);
    column->addWidget(new InspectorSubLabel(QStringLiteral("New zooms will use this look too"), content));

    // 6. 3D tilt.
    tiltToggle_ = new InspectorToggle(
        QStringLiteral("3D tilt"), QStringLiteral("Leans toward the side of the frame the zoom targets"),
        std::nullopt,
        [this](bool on) {
            // Switching on keeps a tilt that already has a style and otherwise starts with subtle.
            // Switching off sends a default-constructed Tilt3D, so manual angles are dropped with
            // the style and do not come back when the toggle is switched on again.
            const Tilt3D& tilt = region().tilt();
            const Tilt3D next =
                on ? (tilt.style() != ZoomTiltStyle::flat ? tilt : Tilt3D(ZoomTiltStyle::subtle)) : Tilt3D();
            commitEffect(region().copyWith({.tilt = next}));
        },
        content);
    tiltToggle_->setObjectName(QStringLiteral("zoom.tilt"));
    column->addWidget(tiltToggle_);

    // 7. Tilt intensity and angles.
    tiltBlock_ = new QWidget(content);
    tiltBlock_->setObjectName(QStringLiteral("zoom.tiltBlock"));
    {
        auto* v = new QVBoxLayout(tiltBlock_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        v->addWidget(new InspectorSubLabel(QStringLiteral("Intensity"), tiltBlock_));
        const ZoomTiltStyle styles[] = {ZoomTiltStyle::subtle, ZoomTiltStyle::dramatic};
        const char* names[] = {"Subtle", "Dramatic"};
        for (int i = 0; i < 2; ++i) {
            // A copy for the lambda to capture by value. The arrays are locals of build and are
            // gone by the time a chip is clicked. The movement and follow chips below rely on the
            // same pattern.
            const ZoomTiltStyle style = styles[i];
            tiltChips_[std::size_t(i)] = new InspectorChip(
                QString::fromLatin1(names[i]), false,
                [this, style] { commitEffect(region().copyWith({.tilt = region().tilt().copyWith({.style = style})})); },
                std::nullopt, true);
            tiltChips_[std::size_t(i)]->setObjectName(QStringLiteral("zoom.tiltStyle.") + QString::fromLatin1(names[i]));
        }
        v->addWidget(chipRow(tiltBlock_, {tiltChips_[0], tiltChips_[1]}));
        v->addSpacing(12);
        auto* angles = new QWidget();
        auto* av = new QVBoxLayout(angles);
        av->setContentsMargins(0, 0, 0, 0);
        av->setSpacing(12);
        tiltX_ = new InspectorSlider(
            QStringLiteral("Tilt X"), -20, 20,
            [this](double v) { commit(region().copyWith({.tilt = region().tilt().copyWith({.manualAngleX = v})})); },
            [this] {
                // Builds a whole new tilt so that the X angle becomes empty while the style and
                // the Y angle carry over. With X at 12 and Y at -5, the result has no X angle and
                // still -5 for Y. An empty angle is what refresh labels Auto, which is not the
                // same as a manual 0.
                const Tilt3D& t = region().tilt();
                commit(region().copyWith({.tilt = Tilt3D(t.style(), std::nullopt, t.manualAngleY())}));
            },
            angles);
        tiltX_->setObjectName(QStringLiteral("zoom.tiltX"));
        tiltY_ = new InspectorSlider(
            QStringLiteral("Tilt Y"), -20, 20,
            [this](double v) { commit(region().copyWith({.tilt = region().tilt().copyWith({.manualAngleY = v})})); },
            [this] {
                const Tilt3D& t = region().tilt();
                commit(region().copyWith({.tilt = Tilt3D(t.style(), t.manualAngleX(), std::nullopt)}));
            },
            angles);
        tiltY_->setObjectName(QStringLiteral("zoom.tiltY"));
        av->addWidget(tiltX_);
        av->addWidget(tiltY_);
        advanced_ = new InspectorCollapsible(QStringLiteral("Advanced"), angles, tiltBlock_);
        advanced_->setObjectName(QStringLiteral("zoom.advanced"));
        v->addWidget(advanced_);
    }
    column->addWidget(tiltBlock_);

    // 8. Movement.
    column->addWidget(new InspectorSectionDivider(content));
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Movement"), content));
    {
        // Refresh repeats this order to highlight the chips and addresses Drift as index 3 to hide
        // it, so both lists must be changed together.
        const ZoomMovementKind kinds[] = {ZoomMovementKind::none, ZoomMovementKind::pushIn, ZoomMovementKind::sweep,
                                          ZoomMovementKind::drift};
        const char* names[] = {"None", "Push-in", "Sweep", "Drift"};
        for (int i = 0; i < 4; ++i) {
            const ZoomMovementKind kind = kinds[i];
            movementChips_[std::size_t(i)] = new InspectorChip(
                QString::fromLatin1(names[i]), false,
                [this, kind] {
                    commitEffect(region().copyWith({.movement = region().movement().copyWith({.kind = kind})}));
                },
                std::nullopt, true);
            movementChips_[std::size_t(i)]->setObjectName(QStringLiteral("zoom.movement.") + QString::fromLatin1(names[i]));
        }
        column->addWidget(
            chipRow(content, {movementChips_[0], movementChips_[1], movementChips_[2], movementChips_[3]}));
        movementIntensityBlock_ = new QWidget(content);
        auto* v = new QVBoxLayout(movementIntensityBlock_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        v->addWidget(new InspectorSubLabel(QStringLiteral("Intensity"), movementIntensityBlock_));
        const ZoomMovementIntensity levels[] = {ZoomMovementIntensity::subtle, ZoomMovementIntensity::dramatic};
        const char* levelNames[] = {"Subtle", "Dramatic"};
        for (int i = 0; i < 2; ++i) {
            const ZoomMovementIntensity intensity = levels[i];
            movementIntensityChips_[std::size_t(i)] = new InspectorChip(
                QString::fromLatin1(levelNames[i]), false,
                [this, intensity] {
                    commitEffect(
                        region().copyWith({.movement = region().movement().copyWith({.intensity = intensity})}));
                },
                std::nullopt, true);
            movementIntensityChips_[std::size_t(i)]->setObjectName(QStringLiteral("zoom.movementIntensity.") +
                                                                   QString::fromLatin1(levelNames[i]));
        }
        v->addWidget(chipRow(movementIntensityBlock_, {movementIntensityChips_[0], movementIntensityChips_[1]}));
        column->addWidget(movementIntensityBlock_);
    }

    // 9. Cursor following.
    column->addWidget(new InspectorSectionDivider(content));
    autoZoom_ = new InspectorToggle(
        QStringLiteral("Auto-zoom on cursor"),
        QStringLiteral("Camera follows the recorded cursor through the zoom region. Off pins the focal to the "
                       "zoom's rect center."),
        std::nullopt, [this](bool on) { commit(region().copyWith({.followCursor = on})); }, content);
    autoZoom_->setObjectName(QStringLiteral("zoom.autoZoom"));
    column->addWidget(autoZoom_);

    // 10. Follow block.
    followBlock_ = new QWidget(content);
    followBlock_->setObjectName(QStringLiteral("zoom.follow"));
    {
        auto* v = new QVBoxLayout(followBlock_);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(12);
        v->addWidget(titleText(QStringLiteral("Follow style"), followBlock_));
        // Refresh addresses these chips by position: 0 bounded, 1 smart, 2 centered.
        // FollowMode::predictive has no chip of its own and is displayed as Smart; the region's
        // mode changes to smart only when that chip is clicked.
        const FollowMode modes[] = {FollowMode::bounded, FollowMode::smart, FollowMode::centered};
        const char* names[] = {"Bounded (Legacy)", "Smart", "Centered"};
        const InspectorIcon icons[] = {InspectorIcon::cropFree, InspectorIcon::stars, InspectorIcon::centerFocus};
        const char* keys[] = {"bounded", "smart", "centered"};
        for (int i = 0; i < 3; ++i) {
            const FollowMode mode = modes[i];
            followChips_[std::size_t(i)] = new InspectorChip(
                QString::fromUtf8(names[i]), false, [this, mode] { commit(region().copyWith({.followMode = mode})); },
                icons[i], true);
            followChips_[std::size_t(i)]->setObjectName(QStringLiteral("zoom.followMode.") + QString::fromLatin1(keys[i]));
        }
        v->addWidget(chipRow(followBlock_, {followChips_[0], followChips_[1], followChips_[2]}));
        followDescription_ = new InspectorSubLabel(QString(), followBlock_);
        followDescription_->setContentsMargins(0, 0, 0, 0);
        v->addWidget(followDescription_);
        // The reset value 0.8 is repeated in refresh, where it decides whether the slider counts
        // as changed.
        deadzone_ = new InspectorSlider(
            QStringLiteral("Deadzone size"), 0.1, ZoomRegion::maxDeadzoneRatio,
            [this](double v) { commit(region().copyWith({.deadzoneRatio = v})); },
            [this] { commit(region().copyWith({.deadzoneRatio = 0.8})); }, followBlock_);
        deadzone_->setObjectName(QStringLiteral("zoom.deadzone"));
        v->addWidget(deadzone_);
        lead_ = new InspectorSlider(
            QStringLiteral("Lead time"), 80, 250,
            [this](double v) {
                // The cast cuts the slider value to whole milliseconds, so 149.9 is stored as 149
                // ms.
                commit(region().copyWith({.predictiveWindow = quorvane::millis(std::int64_t(v))}));
            },
            [this] { commit(region().copyWith({.predictiveWindow = quorvane::millis(150)})); }, followBlock_);
        lead_->setObjectName(QStringLiteral("zoom.lead"));
        v->addWidget(lead_);
        followDuration_ = new InspectorSlider(
            QStringLiteral("Follow duration"), 100, 4000,
            [this](double v) { commit(region().copyWith({.followDuration = quorvane::millis(std::int64_t(v))})); },
            [this] { commit(region().copyWith({.followDuration = quorvane::millis(850)})); }, followBlock_);
        followDuration_->setObjectName(QStringLiteral("zoom.followDuration"));
        v->addWidget(followDuration_);
    }
    column->addWidget(followBlock_);

    // 11. Animation override.
    column->addWidget(new InspectorSectionDivider(content));
    override_ = new InspectorToggle(
        QStringLiteral("Animation override"), QStringLiteral("Use a custom curve for this region's ramp."),
        std::nullopt,
        [this](bool on) {
            if (!params_.onRampCurveChanged) {
                return;
            }
            auto changed = params_.onRampCurveChanged;
            // Switching on starts from a fixed ease-in-out curve. Switching off sends an empty
            // value, which removes the region's override, so a curve edited earlier is not
            // restored by switching on again.
            changed(on ? std::optional(quorvane::CubicBezierCurve(0.42, 0, 0.58, 1)) : std::nullopt);
        },
        content);
    override_->setObjectName(QStringLiteral("zoom.animationOverride"));
    column->addWidget(override_);
    // Stays empty until a region has a ramp curve. Its layout must exist from the start, because
    // refresh adds the curve editor to it on demand.
    curveHost_ = new QWidget(content);
    auto* curveColumn = new QVBoxLayout(curveHost_);
    curveColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(curveHost_);

    // 12. Delete.
    column->addWidget(new InspectorSectionDivider(content));
    delete_ = wideIconButton(
        InspectorIcon::trash, QStringLiteral("Delete zoom"), QColor(0x3A, 0x16, 0x1A), QColor(0x5A, 0x22, 0x28),
        QColor(0xFF, 0x6B, 0x6B),
        [this] {
            if (params_.onDelete) {
                auto del = params_.onDelete;
                del();
            }
        },
        content);
    delete_->setObjectName(QStringLiteral("zoom.delete"));
    column->addWidget(delete_);
    // The scroll area stretches the content to the viewport height; this takes up the spare room
    // so that the controls stay packed at the top.
    column->addStretch(1);
}

// The way new values reach the page. It may be called from within one of the page's own callbacks,
// which is why those run on copies.
void ZoomContextInspector::setParams(Params params) {
    params_ = std::move(params);
    refresh();
}

// Reports an edited region without asking for a reveal. The sliders use this path, as do the
// follow controls. After the call nothing of this object is touched, and without a callback the
// edit has no effect.
void ZoomContextInspector::commit(const ZoomRegion& region) {
    if (params_.onChanged) {
        auto changed = params_.onChanged;
        changed(region);
    }
}

// For looks, tilt style and movement, where the owner is also asked to reveal the effect. The
// change goes first, so the reveal comes after the owner has received the new region. The reveal
// runs even if no change callback is set.
void ZoomContextInspector::commitEffect(const ZoomRegion& region) {
    // Copies first: the change may rebuild this page's parameters.
    auto changed = params_.onChanged;
    auto reveal = params_.onRevealEffect;
    if (changed) {
        changed(region);
    }
    if (reveal) {
        reveal();
    }
}

// Writes the whole parameter set into the widgets and can be repeated at will. Sections that do
// not apply are hidden and kept, so widgets survive parameter changes; the curve editor is the
// exception and is created and dropped here.
void ZoomContextInspector::refresh() {
    const ZoomRegion& r = region();
    title_->setText(QStringLiteral("Zoom %1").arg(params_.number));
    subtitle_->setText(rangeLabel(r));

    // Placement.
    const bool placementShown = (params_.isDeviceRecording || !r.followCursor()) && params_.canvasSize.width() > 0 &&
                                params_.canvasSize.height() > 0;
    placementSection_->setVisible(placementShown);
    // Must run before the picker's inputs are assembled: if the wanted frame changed, it clears
    // frame_, and the picker then gets an empty image instead of the still of another moment.
    watchPlacementFrame(placementShown);
    if (placementShown) {
        placementHint_->setText(params_.isDeviceRecording
                                    ? QStringLiteral("Auto-zoom and cursor-follow are not available for iPhone/iPad "
                                                     "recordings \u2014 position the zoom manually.")
                                    : QStringLiteral("Drag to set the zoom focal."));
        ZoomPlacementPicker::Inputs in;
        in.sourceSize = params_.canvasSize;
        if (params_.placementGeometry) {
            const ZoomPlacementGeometry& g = *params_.placementGeometry;
            in.canvasSize = g.canvasSize;
            in.screenRect = g.screenRect;
            in.wallpaperCategory = g.wallpaperCategory;
            in.wallpaperIndex = g.wallpaperIndex;
            in.solidColor = g.solidColor;
            in.deviceFrameLayout = g.deviceFrameLayout;
            in.deviceFrameImage = g.deviceFrameImage;
        } else {
            // Without placement geometry the recording is taken to fill the canvas: for 1920x1080
            // the screen rectangle starts at 0,0 and has that full size.
            in.canvasSize = params_.canvasSize;
            in.screenRect = QRectF(QPointF(0, 0), params_.canvasSize);
        }
        in.frame = frame_;
        in.zoomLevel = r.zoomLevel();
        in.rect = r.rect();
        in.onPreview = params_.onPlacementPreview;
        in.onCommit = params_.onPlacementCommit;
        picker_->setInputs(std::move(in));
    }

    // Level.
    level_->set(r.zoomLevel(), QString::number(r.zoomLevel(), 'f', 1) + QStringLiteral("\u00d7"),
                r.zoomLevel() != 2.0);

    // Look.
    const ZoomLook look = ZoomLook::of(r);
    for (std::size_t i = 0; i < 4; ++i) {
        lookChips_[i]->setSelected(ZoomLook::presets()[i] == look);
    }
    // The hint depends on presetName and the chips on comparison with presets(), so the hint fits
    // the chips only while both agree on what a preset is.
    customMix_->setVisible(!look.presetName().has_value());

    // Tilt.
    const Tilt3D& tilt = r.tilt();
    tiltToggle_->setValue(tilt.style() != ZoomTiltStyle::flat);
    tiltBlock_->setVisible(tilt.style() != ZoomTiltStyle::flat);
    tiltChips_[0]->setSelected(tilt.style() == ZoomTiltStyle::subtle);
    tiltChips_[1]->setSelected(tilt.style() == ZoomTiltStyle::dramatic);
    // Only the text is rounded: 7.5 reads as 8°, while the slider still receives 7.5. An empty
    // angle also puts the slider at 0, so the text and the flag passed to set are what tell Auto
    // from a manual 0.
    const auto angleText = [](std::optional<double> a) {
        return a ? QStringLiteral("%1\u00b0").arg(std::lround(*a)) : QStringLiteral("Auto");
    };
    tiltX_->set(tilt.manualAngleX().value_or(0), angleText(tilt.manualAngleX()), tilt.manualAngleX().has_value());
    tiltY_->set(tilt.manualAngleY().value_or(0), angleText(tilt.manualAngleY()), tilt.manualAngleY().has_value());

    // Movement.
    const ZoomMovement& movement = r.movement();
    const ZoomMovementKind kinds[] = {ZoomMovementKind::none, ZoomMovementKind::pushIn, ZoomMovementKind::sweep,
                                      ZoomMovementKind::drift};
    for (std::size_t i = 0; i < 4; ++i) {
        movementChips_[i]->setSelected(movement.kind() == kinds[i]);
    }
    // Drift is not offered while the region follows the cursor. Only the chip is hidden; a
    // movement already stored in the region is left alone.
    movementChips_[3]->setVisible(!r.followCursor());
    movementIntensityBlock_->setVisible(movement.kind() != ZoomMovementKind::none);
    movementIntensityChips_[0]->setSelected(movement.intensity() == ZoomMovementIntensity::subtle);
    movementIntensityChips_[1]->setSelected(movement.intensity() == ZoomMovementIntensity::dramatic);

    // Following.
    autoZoom_->setVisible(!params_.isDeviceRecording);
    autoZoom_->setValue(r.followCursor());
    // The follow flag alone is not enough: a device recording may carry it, yet its follow
    // controls stay hidden.
    const bool following = !params_.isDeviceRecording && r.followCursor();
    followBlock_->setVisible(following);
    const FollowMode mode = r.followMode();
    const bool smart = mode == FollowMode::smart || mode == FollowMode::predictive;
    // Bounded is offered only to a region that already uses it. Once another mode is chosen the
    // chip goes away, so this page gives no way back to it.
    followChips_[0]->setVisible(mode == FollowMode::bounded);
    followChips_[0]->setSelected(mode == FollowMode::bounded);
    followChips_[1]->setSelected(smart);
    followChips_[2]->setSelected(mode == FollowMode::centered);
    followDescription_->setText(
        smart ? QStringLiteral("Holds the frame steady, then anticipates deliberate cursor movement.")
        : mode == FollowMode::bounded
            ? QStringLiteral("Original deadzone behavior retained for this project. Choose Smart to upgrade "
                             "explicitly.")
            : QStringLiteral("Continuously keeps the camera moving toward the cursor."));
    deadzone_->setVisible(mode != FollowMode::centered);
    // The ratio is shown in percent, so 0.8 reads as 80%. The comparison with the default has a
    // tolerance, so tiny floating-point differences do not mark the slider as changed.
    deadzone_->set(r.deadzoneRatio(),
                   QStringLiteral("%1% of the visible viewport. Cursor stays inside \u2192 camera holds; outside "
                                  "\u2192 camera re-centers. At 100% the deadzone fills the framed area; past 100% it "
                                  "extends beyond the viewport, so the cursor has to wander past the framed area "
                                  "before the camera reacts.")
                       .arg(std::lround(r.deadzoneRatio() * 100)),
                   std::abs(r.deadzoneRatio() - 0.8) > 0.000001);
    lead_->setVisible(smart);
    // The slider and its text show whole milliseconds, but the default check compares
    // microseconds: 150'400 reads as 150 ms and still counts as changed. The follow duration works
    // the same way.
    const std::int64_t leadMs = wholeMs(r.predictiveWindow());
    lead_->set(double(leadMs),
               QStringLiteral("%1 ms \u2014 how far ahead the camera aims along the cursor's velocity (anticipatory "
                              "follow).")
                   .arg(leadMs),
               r.predictiveWindow().count() != kLeadDefaultUs);
    const std::int64_t durationMs = wholeMs(r.followDuration());
    followDuration_->set(double(durationMs),
                         QStringLiteral("%1 ms for the camera to settle on a new target").arg(durationMs),
                         r.followDuration().count() != kDurationDefaultUs);

    // Ramp curve.
    const auto& curve = r.rampCurveOverride();
    override_->setValue(curve.has_value());
    if (curve) {
        // An existing editor gets the new curve instead of being replaced, because this refresh
        // may be the answer to a change that the same editor has just reported.
        if (!curveEditor_) {
            curveEditor_ = new CurveEditor(
                *curve,
                [this](quorvane::CubicBezierCurve c) {
                    if (params_.onRampCurveChanged) {
                        auto changed = params_.onRampCurveChanged;
                        changed(c);
                    }
                },
                params_.curveLibrary, curveHost_);
            curveHost_->layout()->addWidget(curveEditor_);
        } else {
            curveEditor_->setCurve(*curve);
        }
        curveHost_->show();
    } else if (curveEditor_) {
        // Possibly inside the editor's own event: it goes when control returns.
        curveEditor_->hide();
        curveEditor_->deleteLater();
        // Cleared at once, so that a refresh with a new curve before the deletion takes place
        // creates a fresh editor and does not reuse the dying one.
        curveEditor_ = nullptr;
        curveHost_->hide();
    } else {
        curveHost_->hide();
    }
}

// Starts a load only when the wanted key changes. Refresh comes here after edits of any kind, and
// a new zoom level, for example, leaves the key as it was. Hiding the section makes the key empty,
// which disowns a load still under way; showing it again requests the frame anew.
void ZoomContextInspector::watchPlacementFrame(bool shown) {
    const std::optional<StillFrameKey> key =
        shown ? placementFrameKey(params_.recordingPath, params_.canvasSize, region().startTime().count())
              : std::nullopt;
    if (key == requestedFrame_) {
        return;
    }
    // Recorded before the load starts, because loadFrame compares its key with this member to tell
    // whether its result is still wanted.
    requestedFrame_ = key;
    frame_ = QImage();
    if (key && stillFrames_) {
        startUnawaited(loadFrame(*key), loggingErrorSink());
    }
}

// The key is taken by value: the caller does not wait and its local key is soon gone, while the
// coroutine still needs it after resuming.
QCoro::Task<void> ZoomContextInspector::loadFrame(StillFrameKey key) {
    QPointer<ZoomContextInspector> self(this);
    // Copied into the coroutine for the same reason as the guard above: the page may be destroyed
    // during the wait, and the callable must outlive the task it returned.
    auto loader = stillFrames_;
    QImage image;
    try {
        image = co_await loader(key);
    } catch (const std::exception& e) {
        quorvane::AppLogger::ui().warning(QStringLiteral("Placement still unavailable"), QString::fromUtf8(e.what()));
        // The requested key stays recorded, so a failed still is not asked for again until the key
        // changes; until then the picker works without an image.
        co_return;
    }
    // The guard is tested first, since no member may be read once the page is gone. A differing
    // key means the request was replaced: if the start moves from 2 s to 3 s during the wait, the
    // still for 2 s is dropped here.
    if (!self || self->requestedFrame_ != key) {
        co_return;
    }
    frame_ = image;
    // isVisibleTo asks whether the section is hidden within this page, not whether it is on
    // screen, so the image also arrives while the page itself is not showing. Only the frame is
    // replaced; the other inputs stay as refresh set them.
    if (picker_ && placementSection_->isVisibleTo(this)) {
        ZoomPlacementPicker::Inputs in = picker_->inputs();
        in.frame = frame_;
        picker_->setInputs(std::move(in));
    }
}

// The divider under the header appears once the content has moved more than one pixel. Scroll
// events that do not cross that mark return early, so the fade is not restarted on every step of a
// scroll.
void ZoomContextInspector::handleScroll() {
    const bool scrolled = scroll_->verticalScrollBar()->value() > 1;
    if (scrolled == scrolled_) {
        return;
    }
    scrolled_ = scrolled;
    separatorFade_->stop();
    separatorFade_->setStartValue(scrolled ? 0.0 : 1.0);
    separatorFade_->setEndValue(scrolled ? 1.0 : 0.0);
    separatorFade_->start();
}

}  // namespace vantlo
