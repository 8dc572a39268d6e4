/*
 * Builds the inspector controls that edit the project's camera settings, or only a placeholder
 * when the recording has no camera. Each control's callback hands one changed field to set(),
 * which applies it to the controller's current settings. The project watcher leads back to
 * refresh(), which copies the settings into the controls, so the controls follow the project
 * rather than keep a state of their own. build() has to run before the first refresh(), because
 * refresh() uses the control pointers without null checks.
 */
#include "vantlo/ui/widgets/inspector/tabs/camera_tab.h"

#include <cmath>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "quorvane_engine/state/editor_project_controller.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_flow_layout.h"
#include "vantlo/ui/widgets/inspector/inspector_pages.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"
#include "vantlo/ui/widgets/inspector/tabs/tab_scroll_column.h"

namespace vantlo {

using namespace inspector;
using quorvane::CameraSettings;
using quorvane::CameraShape;

namespace {

// The position here is the index used by shapeChips_ and shapeChip(), so the order and the count
// of five have to match that array. The lower-cased label also becomes part of the chip's object
// name: "Circle" gives "camera.shape.circle".
constexpr std::array<std::pair<CameraShape, const char*>, 5> kShapes{{
    {CameraShape::circle, "Circle"},
    {CameraShape::square, "Square"},
    {CameraShape::horizontal, "Horizontal"},
    {CameraShape::vertical, "Vertical"},
    {CameraShape::original, "Original"},
}};

// One round colour swatch: a 3-px accent ring when chosen, else a thin grey one.
class Swatch : public QWidget {
public:
    Swatch(std::uint32_t argb, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), argb_(argb), onTap_(std::move(onTap)) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
    }
    void setChosen(bool chosen) {
        // setColor() calls this on every swatch, so only those whose state really changes are
        // repainted.
        if (chosen != chosen_) {
            chosen_ = chosen;
            update();
        }
    }
    bool chosen() const { return chosen_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double ring = chosen_ ? 3 : 1;
        p.setPen(QPen(chosen_ ? colour(kAccent) : colour(kSecondaryGrey, 0.6), ring));
        p.setBrush(colour(argb_));
        // A pen is centred on the outline it draws, so the ellipse is inset by half the ring's
        // width to keep the ring inside the widget. With the 3 px ring the ellipse spans 1.5 to
        // 26.5 and its stroke reaches exactly 0 and 28.
        p.drawEllipse(QRectF(rect()).adjusted(ring / 2, ring / 2, -ring / 2, -ring / 2));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The tap counts on release and only inside the swatch, so a press can be called off by
        // dragging away before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
            // The copy keeps the callable alive while it runs, even if the tap leads to this
            // swatch and its onTap_ being destroyed.
            auto tap = onTap_;
            tap();
        }
    }

private:
    std::uint32_t argb_;
    std::function<void()> onTap_;
    bool chosen_ = false;
};

}  // namespace

CameraBorderColorRow::CameraBorderColorRow(std::function<void(std::uint32_t)> onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("camera.borderColor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Border color"), this);
    title->setFont(textFont(15, QFont::DemiBold));
    setTextColour(title, Qt::white);
    column->addWidget(title);
    auto* row = new QWidget(this);
    auto* flow = new InspectorFlowLayout(row, 10, 10);
    for (std::size_t i = 0; i < kColors.size(); ++i) {
        const std::uint32_t argb = kColors[i];
        auto* swatch = new Swatch(
            argb,
            [this, argb] {
                if (onChanged_) {
                    // Copied before the call for the same reason as in the swatch: the handler may
                    // outlive this row.
                    auto changed = onChanged_;
                    changed(argb);
                }
            },
            row);
        swatch->setObjectName(QStringLiteral("camera.borderSwatch.%1").arg(i));
        flow->addWidget(swatch);
        // Slot i holds the swatch painted with kColors[i]; setColor() and swatch() rely on the two
        // arrays sharing their index.
        swatches_[i] = swatch;
    }
    column->addWidget(row);
}

// Moves the ring without calling onChanged_, so showing the project's colour does not cause
// another edit. The comparison covers all 32 bits: 0x80FFFFFF does not match the white 0xFFFFFFFF.
// A colour outside kColors leaves all swatches unchosen but is still returned by color().
void CameraBorderColorRow::setColor(std::uint32_t color) {
    color_ = color;
    for (std::size_t i = 0; i < kColors.size(); ++i) {
        static_cast<Swatch*>(swatches_[i])->setChosen(kColors[i] == color);
    }
}

CameraTab::CameraTab(bool hasCamera, std::shared_ptr<quorvane::EditorProjectController> controller, QWidget* parent)
    : QWidget(parent), hasCamera_(hasCamera), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("inspector.tab.camera"));
    setAccessibleName(inspectorTabLabel(InspectorTab::camera));
    build();
    if (hasCamera_ && controller_) {
        // Only the camera settings matter here; other project changes leave the controls alone.
        watchProjectWhileAlive(controller_, this, [this] { refresh(); });
    }
    refresh();
}

CameraTab::~CameraTab() = default;

// Creates the widgets once, with neutral values that refresh() then replaces. Without a camera it
// returns after the placeholder, so the control pointers stay null; the hasCamera_ test in
// refresh() is what keeps them from being used.
void CameraTab::build() {
    if (!hasCamera_) {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        placeholder_ = new InspectorPlaceholder(
            InspectorIcon::camera, QStringLiteral("No camera in this recording"),
            QStringLiteral("Choose a camera in the recording bar's camera menu before you record to capture a "
                           "webcam track. It will appear here as a picture-in-picture bubble you can place and style."),
            this);
        placeholder_->setObjectName(QStringLiteral("camera.placeholder"));
        outer->addWidget(placeholder_);
        return;
    }
    QVBoxLayout* column = nullptr;
    QWidget* content = makeTabScrollColumn(this, &column)->widget();

    show_ = new InspectorToggle(QStringLiteral("Show camera"),
                                QStringLiteral("Composite the webcam bubble in the preview and export."), std::nullopt,
                                [this](bool v) { set({.enabled = v}); }, content);
    show_->setObjectName(QStringLiteral("camera-enable-toggle"));
    column->addWidget(show_);
    column->addWidget(new InspectorSectionDivider(content));
    column->addWidget(new InspectorSectionLabel(QStringLiteral("Shape"), content));
    auto* chipRow = new QWidget(content);
    auto* flow = new InspectorFlowLayout(chipRow, 8, 8);
    for (std::size_t i = 0; i < kShapes.size(); ++i) {
        // The shape is copied into a local so that each chip's callback captures its own value.
        const CameraShape shape = kShapes[i].first;
        auto* chip = new InspectorChip(QString::fromLatin1(kShapes[i].second), false,
                                       [this, shape] { set({.shape = shape}); }, std::nullopt, true, chipRow);
        chip->setObjectName(QStringLiteral("camera.shape.%1").arg(QString::fromLatin1(kShapes[i].second).toLower()));
        flow->addWidget(chip);
        shapeChips_[i] = chip;
    }
    column->addWidget(chipRow);
    column->addSpacing(16);

    roundness_ = new InspectorSlider(
        QStringLiteral("Roundness"), 0, 1, [this](double v) { set({.roundness = v}); },
        [this] { set({.roundness = 1.0}); }, content);
    roundness_->setObjectName(QStringLiteral("camera.roundness"));
    // refresh() casts the slider's graphics effect back to QGraphicsOpacityEffect, so an effect of
    // another type must not be put in its place. The slider owns the effect once it is set.
    auto* veil = new QGraphicsOpacityEffect(roundness_);
    veil->setOpacity(1.0);
    roundness_->setGraphicsEffect(veil);
    column->addWidget(roundness_);

    column->addWidget(new InspectorSectionDivider(content));
    mirror_ = new InspectorToggle(QStringLiteral("Mirror"),
                                  QStringLiteral("Flip horizontally (most webcams read more natural mirrored)."),
                                  std::nullopt, [this](bool v) { set({.mirror = v}); }, content);
    mirror_->setObjectName(QStringLiteral("camera-mirror-toggle"));
    column->addWidget(mirror_);
    column->addSpacing(16);
    shadow_ = new InspectorToggle(QStringLiteral("Shadow"), QStringLiteral("Soft drop shadow under the bubble."),
                                  std::nullopt, [this](bool v) { set({.shadow = v}); }, content);
    shadow_->setObjectName(QStringLiteral("camera.shadow"));
    column->addWidget(shadow_);

    column->addWidget(new InspectorSectionDivider(content));
    borderWidth_ = new InspectorSlider(
        QStringLiteral("Border width"), 0, 16, [this](double v) { set({.borderWidth = v}); },
        [this] { set({.borderWidth = 0.0}); }, content);
    borderWidth_->setObjectName(QStringLiteral("camera.borderWidth"));
    column->addWidget(borderWidth_);
    column->addSpacing(16);
    borderColor_ = new CameraBorderColorRow([this](std::uint32_t c) { set({.borderColor = c}); }, content);
    column->addWidget(borderColor_);

    column->addWidget(new InspectorSectionDivider(content));
    // The range starts at 0.2, so this slider cannot make the bubble fully transparent; hiding it
    // is left to the "Show camera" toggle.
    opacity_ = new InspectorSlider(
        QStringLiteral("Opacity"), 0.2, 1, [this](double v) { set({.opacity = v}); },
        [this] { set({.opacity = 1.0}); }, content);
    opacity_->setObjectName(QStringLiteral("camera.opacity"));
    column->addWidget(opacity_);
    column->addStretch(1);
}

// Applies one edit. The changes name only the fields a control touched, and copyWith() fills the
// others from the controller's current settings, not from shown_, so an edit made elsewhere in the
// meantime is kept.
void CameraTab::set(const CameraSettings::Changes& changes) {
    if (controller_) {
        controller_->setCameraSettings(controller_->state().cameraSettings().copyWith(changes));
    }
}

void CameraTab::refresh() {
    if (!hasCamera_ || !controller_) {
        return;
    }
    const CameraSettings& s = controller_->state().cameraSettings();
    // shownOnce_ is needed for the first call: if the project's settings equalled the
    // default-constructed shown_, the comparison alone would return here and the controls would
    // never be filled.
    if (shownOnce_ && s == shown_) {
        return;
    }
    shownOnce_ = true;
    shown_ = s;
    show_->setValue(s.enabled());
    for (std::size_t i = 0; i < kShapes.size(); ++i) {
        shapeChips_[i]->setSelected(kShapes[i].first == s.shape());
    }
    const bool circle = s.shape() == CameraShape::circle;
    // The last argument tells whether the value differs from the one the reset callback restores,
    // here 1.0. A roundness of 0.35 on a square reads "35% corner radius".
    roundness_->set(s.roundness(),
                    circle ? QStringLiteral("Circle is always fully round.")
                           : QStringLiteral("%1% corner radius").arg(std::lround(s.roundness() * 100)),
                    s.roundness() != 1.0);
    // A circle has no corners to round: the slider stays readable but takes no input.
    roundness_->setEnabled(!circle);
    static_cast<QGraphicsOpacityEffect*>(roundness_->graphicsEffect())->setOpacity(circle ? 0.4 : 1.0);
    mirror_->setValue(s.mirror());
    shadow_->setValue(s.shadow());
    // Only the text is rounded: a width of 2.6 reads "3 px" while the slider keeps 2.6.
    borderWidth_->set(s.borderWidth(),
                      s.borderWidth() > 0 ? QStringLiteral("%1 px").arg(std::lround(s.borderWidth()))
                                          : QStringLiteral("No border"),
                      s.borderWidth() != 0);
    borderColor_->setColor(s.borderColor());
    opacity_->set(s.opacity(), QStringLiteral("%1%").arg(std::lround(s.opacity() * 100)), s.opacity() != 1.0);
}

QWidget* makeCameraTabPage(const InspectorPageContext& context) {
    return new CameraTab(context.args.hasCamera, context.services.controller);
}

}  // namespace vantlo
