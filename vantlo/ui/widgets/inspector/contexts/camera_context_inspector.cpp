/*
 * Builds the page shown for one selected camera region: a three by three grid of preset spots, a
 * size slider and a delete button under a fixed header. A click or a slider move makes a changed
 * copy of the current region and passes it through commit to the owner, while the page keeps its
 * old region. New values come back through setParams or updateContext, and refresh then writes
 * them into the controls. The camera shape takes another path: it is read from the project
 * controller, and a watch refreshes the page when it changes, because the nine spots depend on it.
 */
#include "vantlo/ui/widgets/inspector/contexts/camera_context_inspector.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "quorvane_engine/rendering/camera_overlay_snap.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "vantlo/ui/widgets/inspector/inspector_page_parts.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_project_watch.h"
#include "vantlo/ui/widgets/inspector/inspector_slider.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;
using quorvane::CameraRegion;
using quorvane::CameraShape;

namespace {

// One cell of the grid: its dot sits where the spot lies within the cell.
class PositionCell : public QWidget {
public:
    // The cell knows nothing of anchors. It keeps its row and column for painting the dot and
    // leaves the meaning of a tap to the callback from the grid.
    PositionCell(int row, int column, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), row_(row), column_(column), onTap_(std::move(onTap)) {
        setFixedSize(CameraPositionGrid::kCell, CameraPositionGrid::kCell);
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("camera-pos-%1-%2").arg(row).arg(column));
        setAccessibleName(objectName());
    }
    void setCurrent(bool current) {
        // Each refresh of the page marks all nine cells again, so an unchanged mark is skipped to
        // save a repaint.
        if (current != current_) {
            current_ = current;
            update();
        }
    }
    bool current() const { return current_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double border = current_ ? 2 : 1;
        // A pen is centred on its path, so the box shrinks by half the border width. Without that
        // the outer half of the line would be cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        p.setPen(QPen(current_ ? colour(kAccent) : colour(kGreyBorder), border));
        p.setBrush(current_ ? colour(kAccent, 0.18) : colour(kNeutralFill));
        p.drawRoundedRect(box, 8, 8);
        // The dot stands at the cell's own corner, edge middle or centre.
        constexpr double inset = 10;
        // Dividing by 2.0 turns index 0, 1 or 2 into 0, a half or 1 of the inner span. In a 46
        // pixel cell the span is 26, so the dot's centre lands at 10, 23 or 36.
        const double x = inset + (width() - 2 * inset) * column_ / 2.0;
        const double y = inset + (height() - 2 * inset) * row_ / 2.0;
        p.setPen(Qt::NoPen);
        p.setBrush(current_ ? colour(kAccent) : colour(kSecondaryGrey));
        p.drawEllipse(QPointF(x, y), 4, 4);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The tap counts on release and inside the cell, so the user can cancel by dragging off
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
            // The local copy keeps the callable alive if the tap leads to this cell being
            // destroyed.
            auto tap = onTap_;
            tap();
        }
    }

private:
    int row_;
    int column_;
    std::function<void()> onTap_;
    bool current_ = false;
};

SpringHoverButton* deleteButtonFor(std::function<void()> onTap, QWidget* parent) {
    SpringHoverButton* button =
        wideIconButton(InspectorIcon::trash, QStringLiteral("Delete camera region"), QColor(0x3A, 0x16, 0x1A),
                       QColor(0x5A, 0x22, 0x28), QColor(0xFF, 0x6B, 0x6B), std::move(onTap), parent);
    button->setObjectName(QStringLiteral("camera-region-delete"));
    return button;
}

}  // namespace

// The cells are children of the grid and are placed by hand instead of by a layout, so the grid
// must fix its own size to match them.
CameraPositionGrid::CameraPositionGrid(std::function<void(double, double)> onPick, QWidget* parent)
    : QWidget(parent), onPick_(std::move(onPick)) {
    setObjectName(QStringLiteral("camera.positionGrid"));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Row-major index, the same order as the anchors: row 1, column 2 gives 5. The cell
            // captures this number by value.
            const int i = r * 3 + c;
            auto* cell = new PositionCell(
                r, c,
                [this, i] {
                    if (onPick_) {
                        auto pick = onPick_;
                        // The anchor is looked up at the moment of the click, so a cell gives the
                        // spot from the latest set and needs no new callback when size or shape
                        // changes.
                        pick(anchors_[std::size_t(i)].x(), anchors_[std::size_t(i)].y());
                    }
                },
                this);
            cell->move(c * (kCell + kGap), r * (kCell + kGap));
            cells_[std::size_t(i)] = cell;
        }
    }
    // Three cells and two gaps: 3 * 46 + 2 * 8 = 154 pixels each way.
    setFixedSize(3 * kCell + 2 * kGap, 3 * kCell + 2 * kGap);
}

// Both fields must be stored before the loop, since isCurrent compares them. The cast holds
// because the constructor fills cells_ with PositionCell objects alone.
void CameraPositionGrid::set(const std::array<QPointF, 9>& anchors, QPointF centre) {
    anchors_ = anchors;
    centre_ = centre;
    for (int i = 0; i < 9; ++i) {
        static_cast<PositionCell*>(cells_[std::size_t(i)])->setCurrent(isCurrent(i));
    }
}

// The tolerance is 0.02 on each axis, both tested separately: with an anchor at 0.50, a centre at
// 0.515 matches and one at 0.53 does not. Cells are judged independently, so none may match, and
// anchors lying very close together can be marked at the same time. An index outside 0 to 8 throws
// from at().
bool CameraPositionGrid::isCurrent(int i) const {
    const QPointF a = anchors_.at(std::size_t(i));
    return std::abs(centre_.x() - a.x()) < 0.02 && std::abs(centre_.y() - a.y()) < 0.02;
}

// The order matters: build creates the widgets that refresh writes to, and shownShape_ is set
// before the watch exists so that its callback has something to compare with. A null controller is
// allowed and simply means no watch.
CameraContextInspector::CameraContextInspector(Params params,
                                               std::shared_ptr<quorvane::EditorProjectController> controller,
                                               QWidget* parent)
    : InspectorContextPage(parent), params_(std::move(params)), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("cameraContextInspector"));
    build();
    shownShape_ = shape();
    if (controller_) {
        // Only the camera shape is read from the project; the rest comes with the parameters.
        watch_ = std::make_unique<InspectorProjectWatch>(controller_, [this](const auto&) {
            // The watch can report project changes that leave the shape alone. Comparing with the
            // shape last shown keeps those from rewriting the controls.
            if (shape() != shownShape_) {
                shownShape_ = shape();
                refresh();
            }
        });
    }
    refresh();
}

// Defined here and not in the header, where InspectorProjectWatch is just a forward declaration:
// the unique_ptr needs the full type to delete it.
CameraContextInspector::~CameraContextInspector() = default;

std::array<QPointF, 9> CameraContextInspector::anchorsFor(CameraShape shape, double canvasAspect, double cameraAspect,
                                                           double size) {
    const double aspect = quorvane::pixelAspect(shape, cameraAspect);
    // The pair comes with the vertical half first and is handed on in that order. Swapping the
    // names would misplace the anchors whenever the bubble's halves differ.
    const auto [halfHeight, halfWidth] = quorvane::cameraHalfExtents(canvasAspect, aspect, size);
    return quorvane::cameraSnapAnchors(halfHeight, halfWidth);
}

QString CameraContextInspector::rangeLabel(const CameraRegion& region) {
    return minutesSeconds(region.startTime().count()) + QStringLiteral(" -> ") + minutesSeconds(region.endTime().count());
}

// The callbacks hold copies of the owner's functions and of the index, so they stay valid after
// the context is gone. They keep addressing that index until new parameters arrive.
CameraContextInspector::Params CameraContextInspector::paramsFor(const InspectorPageContext& context) {
    const InspectorPanelArgs& args = context.args;
    const int index = context.index;
    Params p;
    // An index outside the list leaves the default region in place, so the page can still be built
    // and refreshed.
    if (index >= 0 && index < int(args.cameraRegions.size())) {
        p.region = args.cameraRegions[std::size_t(index)];
    }
    // Shown counting from one: index 2 reads "Camera 3".
    p.number = index + 1;
    p.onChanged = [changed = args.onCameraChanged, index](const CameraRegion& r) {
        if (changed) {
            changed(index, r);
        }
    };
    p.onDelete = [del = args.onCameraDelete, index] {
        if (del) {
            del(index);
        }
    };
    p.onClose = context.onClose;
    p.canvasAspect = args.canvasAspect;
    p.cameraAspect = args.cameraAspect;
    return p;
}

// Creates the widgets without region data. Titles, marks and slider value are filled in by
// refresh, which must not run before this.
void CameraContextInspector::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("camera.header"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(new ContextIconTile(InspectorIcon::camera, header));
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("inspector.pageTitle"));
    title_->setFont(textFont(16, QFont::DemiBold));
    setTextColour(title_, Qt::white);
    subtitle_ = new QLabel(header);
    subtitle_->setFont(textFont(12));
    setTextColour(subtitle_, colour(kSecondaryGrey));
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    headerRow->addLayout(titles, 1);
    close_ = new InspectorIconButton(
        InspectorIcon::close, QStringLiteral("Close camera inspector"),
        [this] {
            if (params_.onClose) {
                auto close = params_.onClose;
                close();
            }
        },
        header, 32, 16, SpringyTooltipPlacement::bottom);
    close_->setObjectName(QStringLiteral("camera-region-close"));
    headerRow->addWidget(close_, 0, Qt::AlignVCenter);
    outer->addWidget(header);
    outer->addSpacing(14);

    // The header was added to the outer layout, outside this scroll area, so the title and close
    // button stay in view while the controls scroll.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("camera.scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useThinScrollBar(scroll);
    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 14, 20, 24);
    column->setSpacing(0);
    // The scroll area takes ownership of the content, which is why it was created without a
    // parent.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    column->addWidget(new InspectorSectionLabel(QStringLiteral("Position"), content));
    help_ = new QLabel(QStringLiteral("Click a spot to place this segment's camera, or drag the bubble on the preview "
                                      "(hold Alt for free placement). Resize with the corner handles or the slider "
                                      "below."),
                       content);
    help_->setObjectName(QStringLiteral("camera.help"));
    help_->setWordWrap(true);
    help_->setFont(textFont(12));
    setTextColour(help_, colour(kSecondaryGrey));
    column->addWidget(help_);
    column->addSpacing(12);
    // The copy is made from params_.region at click time, so a pick changes the centre and carries
    // over the region's latest other values.
    grid_ = new CameraPositionGrid(
        [this](double x, double y) { commit(params_.region.copyWith({.centerX = x, .centerY = y})); }, content);
    column->addWidget(grid_, 0, Qt::AlignLeft);
    column->addWidget(new InspectorSectionDivider(content));

    // The range starts at kMinSliderSize, 0.05, and ends at 1.0, the full canvas width. The second
    // callback puts the size back to kDefaultSize, 0.22.
    size_ = new InspectorSlider(
        QStringLiteral("Size"), kMinSliderSize, 1.0,
        [this](double v) { commit(params_.region.copyWith({.size = v})); },
        [this] { commit(params_.region.copyWith({.size = kDefaultSize})); }, content);
    size_->setObjectName(QStringLiteral("camera.size"));
    column->addWidget(size_);
    column->addWidget(new InspectorSectionDivider(content));

    delete_ = deleteButtonFor(
        [this] {
            if (params_.onDelete) {
                auto del = params_.onDelete;
                del();
            }
        },
        content);
    column->addWidget(delete_);
    // The stretch takes up spare height, keeping the controls together at the top.
    column->addStretch(1);
}

void CameraContextInspector::setParams(Params params) {
    params_ = std::move(params);
    refresh();
}

// The callbacks are rebuilt along with the values, so edits go to the newly selected index and not
// to the former one.
void CameraContextInspector::updateContext(const InspectorPageContext& context) { setParams(paramsFor(context)); }

CameraShape CameraContextInspector::shape() const {
    return controller_ ? controller_->state().cameraSettings().shape() : CameraShape::circle;
}

// The new region is not stored here. The page shows it once the owner answers with fresh
// parameters, which leaves the owner free to adjust or refuse it.
void CameraContextInspector::commit(const CameraRegion& region) {
    if (params_.onChanged) {
        // A copy: the change may hand this page new parameters.
        auto changed = params_.onChanged;
        changed(region);
    }
}

void CameraContextInspector::refresh() {
    const CameraRegion& r = params_.region;
    title_->setText(QStringLiteral("Camera %1").arg(params_.number));
    setProperty("number", params_.number);
    subtitle_->setText(rangeLabel(r));
    // Anchors depend on the region's size as well as the shape, so a resize can move all nine
    // spots and change which cell is marked.
    grid_->set(anchorsFor(shownShape_, params_.canvasAspect, params_.cameraAspect, r.size()),
               QPointF(r.centerX(), r.centerY()));
    // The label is rounded to whole percent, so 0.356 reads "36% of canvas width". The last
    // argument tells whether the size differs from the default, with a small margin that absorbs
    // floating-point noise.
    size_->set(r.size(), QStringLiteral("%1% of canvas width").arg(std::lround(r.size() * 100)),
               std::abs(r.size() - kDefaultSize) > 0.000001);
}

InspectorContextPage* makeCameraContextPage(const InspectorPageContext& context, QWidget* parent) {
    return new CameraContextInspector(CameraContextInspector::paramsFor(context), context.services.controller, parent);
}

}  // namespace vantlo
