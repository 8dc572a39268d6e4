/*
 * Shows one body at a time in a fixed-width column: the tab rail with its page, a zoom page, a
 * camera or slice page, or an empty placeholder. Arguments enter through setArgs and rail presses
 * through pressTab; both end in sync, which asks kindFor what the selection calls for, then
 * updates the present body or has another built. New bodies go in through replaceBody, which
 * clears the pointers into the old one, so builders set theirs afterwards. Page contexts refer to
 * the panel's own services and arguments, so these must be stored before a page is made.
 */
#include "vantlo/ui/widgets/inspector/inspector_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/tips/tip_anchor.h"
#include "vantlo/ui/widgets/inspector/contexts/zoom_context_inspector.h"
#include "vantlo/ui/widgets/inspector/inspector_controls.h"
#include "vantlo/ui/widgets/inspector/inspector_icons.h"
#include "vantlo/ui/widgets/inspector/inspector_pages.h"
#include "vantlo/ui/widgets/inspector/inspector_rail.h"
#include "vantlo/ui/widgets/inspector/inspector_style.h"

namespace vantlo {

using namespace inspector;

namespace {

// A 1-px line in the palette's subtle divider colour.
class PaletteLine : public QWidget {
public:
    PaletteLine(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
        if (orientation == Qt::Vertical) {
            setFixedWidth(1);
        } else {
            setFixedHeight(1);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), qcolor(AppPaletteContext::palette(this).dividerSubtle()));
    }
};

}  // namespace

InspectorPanel::InspectorPanel(InspectorPanelServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("inspectorPanel"));
    setFixedWidth(380);
    column_ = new QVBoxLayout(this);
    // The left edge carries the panel's 1-px border.
    column_->setContentsMargins(1, 0, 0, 0);
    column_->setSpacing(0);
    // The slot and its divider start hidden and take no room in the column until setTemplateRow
    // shows both together.
    templateSlot_ = new QWidget(this);
    templateSlot_->setObjectName(QStringLiteral("inspector.templateRow"));
    auto* slotLayout = new QVBoxLayout(templateSlot_);
    slotLayout->setContentsMargins(12, 10, 12, 10);
    templateSlot_->hide();
    column_->addWidget(templateSlot_);
    templateDivider_ = new PaletteLine(Qt::Horizontal, this);
    templateDivider_->hide();
    column_->addWidget(templateDivider_);
    bodyHost_ = new QWidget(this);
    bodyHost_->setObjectName(QStringLiteral("inspector.body"));
    bodyLayout_ = new QVBoxLayout(bodyHost_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    column_->addWidget(bodyHost_, 1);
}

InspectorPanel::~InspectorPanel() = default;

InspectorRail* InspectorPanel::rail() const { return rail_; }
TipAnchor* InspectorPanel::railTip() const { return railTip_; }
ZoomContextInspector* InspectorPanel::zoomPage() const { return zoomPage_; }
QWidget* InspectorPanel::contextPage() const { return contextPage_.data(); }

void InspectorPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const AppPalette& palette = AppPaletteContext::palette(this);
    p.fillRect(rect(), qcolor(palette.surfaceLow()));
    p.fillRect(QRect(0, 0, 1, height()), qcolor(palette.dividerSubtle()));
}

// Replaces the row, or removes it when given null. A layout item taken out belongs to the caller
// but its widget does not go with it, so the two are disposed of separately.
void InspectorPanel::setTemplateRow(QWidget* row) {
    auto* slotLayout = templateSlot_->layout();
    while (QLayoutItem* item = slotLayout->takeAt(0)) {
        discard(item->widget());
        delete item;
    }
    if (row) {
        row->setParent(templateSlot_);
        slotLayout->addWidget(row);
    }
    templateSlot_->setVisible(row != nullptr);
    templateDivider_->setVisible(row != nullptr);
}

// The device tab falls back to background unless the recording is a device one. The choice in
// selected_ is left alone, so the device page comes up by itself if later arguments say it is a
// device recording.
InspectorTab InspectorPanel::effectiveTab() const {
    return selected_ == InspectorTab::device && !args_.isDeviceRecording ? InspectorTab::background : selected_;
}

void InspectorPanel::setArgs(InspectorPanelArgs args) {
    // The editor's choice of tab wins when it changes; an unchanged one keeps the rail's.
    if (!hasArgs_ || args.initialTab != args_.initialTab) {
        selected_ = args.initialTab;
    }
    args_ = std::move(args);
    const bool first = !hasArgs_;
    hasArgs_ = true;
    // Runs once, and only after args_ has been stored, because the row's context refers to args_
    // and would otherwise show the defaults.
    if (first) {
        setTemplateRow(makeTemplateRow(pageContext(-1)));
    }
    // A width of zero or less leaves the present width as it is; a fraction is cut off.
    if (args_.width > 0) {
        setFixedWidth(int(args_.width));
    }
    sync();
}

// The panel switches its page first and tells the editor afterwards, so the callback finds the new
// tab already in place.
void InspectorPanel::pressTab(InspectorTab tab) {
    selected_ = tab;
    sync();
    if (args_.onTabChanged) {
        // The callback is copied because it may lead back into setArgs, which replaces args_ and
        // would destroy the function while it runs.
        auto changed = args_.onTabChanged;
        changed(tab);
    }
}

// Maps the selection to a body and writes its index, or -1 when nothing is selected. A zoom or
// camera index outside its list gives the empty kind: with two zoom regions, index 2 is empty, as
// can happen after a region is deleted. The index is still written in that case, so callers must
// go by the kind.
InspectorPanel::BodyKind InspectorPanel::kindFor(int* index) const {
    *index = -1;
    if (!args_.selection) {
        return BodyKind::format;
    }
    if (const auto* zoom = std::get_if<ZoomSelected>(&*args_.selection)) {
        *index = zoom->index;
        return zoom->index >= 0 && zoom->index < int(args_.zoomRegions.size()) ? BodyKind::zoom : BodyKind::empty;
    }
    if (const auto* camera = std::get_if<CameraSelected>(&*args_.selection)) {
        *index = camera->index;
        return camera->index >= 0 && camera->index < int(args_.cameraRegions.size()) ? BodyKind::camera
                                                                                      : BodyKind::empty;
    }
    // The slice page reads its slice from the project itself.
    *index = std::get<SliceSelected>(*args_.selection).index;
    return BodyKind::slice;
}

// Keeps the present body when kind and index both match, and builds a new one otherwise. Going
// from zoom 1 to zoom 2 makes a new page, while new arguments for zoom 1 go to the page already
// there.
void InspectorPanel::sync() {
    int index = -1;
    const BodyKind kind = kindFor(&index);
    if (kind == BodyKind::empty) {
        // The placeholder is made once, but a close is asked for on every sync that still finds
        // the selection out of range.
        if (kind_ != BodyKind::empty) {
            auto* empty = new QWidget(bodyHost_);
            empty->setObjectName(QStringLiteral("inspector.emptyBody"));
            empty->setFixedSize(0, 0);
            replaceBody(empty, BodyKind::empty, -1);
        }
        scheduleClose();
        return;
    }
    if (kind == kind_ && (kind == BodyKind::format || index == bodyIndex_)) {
        switch (kind) {
            case BodyKind::format:
                syncFormat();
                break;
            case BodyKind::zoom:
                updateZoom(index);
                break;
            case BodyKind::camera:
            case BodyKind::slice:
                if (contextPage_) {
                    contextPage_->updateContext(pageContext(index));
                }
                break;
            default:
                break;
        }
        return;
    }
    switch (kind) {
        case BodyKind::format:
            buildFormat();
            break;
        case BodyKind::zoom:
            buildZoom(index);
            break;
        case BodyKind::camera:
        case BodyKind::slice:
            buildContext(kind, index);
            break;
        default:
            break;
    }
}

void InspectorPanel::discard(QWidget* widget) {
    if (widget) {
        // Possibly inside one of its own event handlers: it goes when control returns.
        widget->hide();
        widget->deleteLater();
    }
}

// Swaps the body and records its kind and index for the next sync. The old widget is deleted
// later, so the pointers into it are cleared at once to keep other methods from reaching a page on
// its way out.
void InspectorPanel::replaceBody(QWidget* body, BodyKind kind, int index) {
    if (body_) {
        bodyLayout_->removeWidget(body_);
        discard(body_);
    }
    rail_ = nullptr;
    railTip_ = nullptr;
    tabPage_ = nullptr;
    formatRow_ = nullptr;
    zoomPage_ = nullptr;
    contextPage_ = nullptr;
    body_ = body;
    kind_ = kind;
    bodyIndex_ = index;
    // The placeholder gets no stretch and sits in the corner at zero size; real bodies fill the
    // host.
    bodyLayout_->addWidget(body, kind == BodyKind::empty ? 0 : 1, kind == BodyKind::empty ? Qt::AlignTop | Qt::AlignLeft
                                                                                         : Qt::Alignment());
    body->show();
}

void InspectorPanel::buildFormat() {
    auto* format = new QWidget(bodyHost_);
    format->setObjectName(QStringLiteral("inspector.format"));
    // Must come before formatRow_ is set, since replaceBody resets that pointer. It also leaves
    // rail_ and tabPage_ null, which makes syncFormat build both.
    replaceBody(format, BodyKind::format, -1);
    formatRow_ = new QHBoxLayout(format);
    formatRow_->setContentsMargins(0, 0, 0, 0);
    formatRow_->setSpacing(0);
    syncFormat();
}

// Brings the rail and the tab page up to date separately: a change of recording type rebuilds the
// rail, a change of tab rebuilds the page, and otherwise both stay, along with what the page
// holds.
void InspectorPanel::syncFormat() {
    const InspectorTab tab = effectiveTab();
    QWidget* format = body_;
    if (!rail_ || rail_->isDeviceRecording() != args_.isDeviceRecording) {
        // The rail (and its tip) is made for the recording's set of tabs.
        while (QLayoutItem* item = formatRow_->takeAt(0)) {
            // The tab page is kept when the rail is remade; only its layout item goes, and it is
            // added again after the new rail and line.
            if (item->widget() != tabPage_) {
                discard(item->widget());
            }
            delete item;
        }
        auto* railColumn = new QWidget(format);
        auto* railLayout = new QVBoxLayout(railColumn);
        railLayout->setContentsMargins(0, 12, 0, 12);
        rail_ = new InspectorRail(tab, args_.isDeviceRecording, [this](InspectorTab t) { pressTab(t); });
        // The rail is made without a parent. With a container it is handed to the tip anchor,
        // otherwise it is parented to the column here.
        if (services_.container) {
            railTip_ = new TipAnchor(TipId::editorInspector, rail_, true, *services_.container, railColumn);
            railLayout->addWidget(railTip_, 0, Qt::AlignTop | Qt::AlignHCenter);
        } else {
            rail_->setParent(railColumn);
            railLayout->addWidget(rail_, 0, Qt::AlignTop | Qt::AlignHCenter);
        }
        railLayout->addStretch(1);
        formatRow_->addWidget(railColumn);
        formatRow_->addWidget(new PaletteLine(Qt::Vertical, format));
        if (tabPage_) {
            formatRow_->addWidget(tabPage_, 1);
        }
    }
    rail_->setSelected(tab);
    // Compares with the tab the page was built for, so new arguments alone do not rebuild it.
    if (!tabPage_ || tabPageTab_ != tab) {
        if (tabPage_) {
            formatRow_->removeWidget(tabPage_);
            discard(tabPage_);
        }
        tabPage_ = makeTabPage(tab);
        tabPageTab_ = tab;
        tabPage_->setParent(format);
        formatRow_->addWidget(tabPage_, 1);
        // Setting a parent hides a widget, so the page has to be shown again.
        tabPage_->show();
    }
}

QWidget* InspectorPanel::makeTabPage(InspectorTab tab) { return makeInspectorTabPage(tab, pageContext(-1)); }

// The context refers to services_ and args_ instead of copying them, so a page that keeps it sees
// later arguments but must not outlive the panel. With index -1 there is no close callback.
InspectorPageContext InspectorPanel::pageContext(int index) const {
    InspectorPageContext context{services_, args_, index, {}};
    if (index >= 0) {
        // Looks up the callback at the moment of closing, so the latest one is used, and copies it
        // because the editor may replace args_ during the call.
        context.onClose = [this] {
            if (args_.onCloseContext) {
                auto close = args_.onCloseContext;
                close();
            }
        };
    }
    return context;
}

void InspectorPanel::buildZoom(int index) {
    auto* page = new ZoomContextInspector(zoomParams(index), services_.stillFrames, bodyHost_);
    replaceBody(page, BodyKind::zoom, index);
    zoomPage_ = page;
}

void InspectorPanel::updateZoom(int index) {
    if (zoomPage_) {
        zoomPage_->setParams(zoomParams(index));
    }
}

ZoomContextInspector::Params InspectorPanel::zoomParams(int index) const {
    // The index must be in range, which kindFor has checked before sync gets here.
    const quorvane::ZoomRegion& region = args_.zoomRegions[std::size_t(index)];
    return ZoomContextInspector::Params{
        .region = region,
        .onApplyLookToAll = args_.applyLookToAll,
        .onRevealEffect =
            [reveal = args_.revealZoomEffect, index] {
                if (reveal) {
                    reveal(index);
                }
            },
        .number = index + 1,
        .onChanged =
            [changed = args_.onZoomChanged, index](const quorvane::ZoomRegion& r) {
                if (changed) {
                    changed(index, r);
                }
            },
        .onDelete =
            [del = args_.onZoomDelete, index] {
                if (del) {
                    del(index);
                }
            },
        .onClose = args_.onCloseContext,
        .curveLibrary = args_.curveLibrary,
        .onRampCurveChanged =
            [changed = args_.onZoomChanged, index, region](std::optional<quorvane::CubicBezierCurve> curve) {
                if (!changed) {
                    return;
                }
                changed(index, curve ? region.copyWith({.rampCurveOverride = *curve})
                                     : region.copyWith({.clearRampCurveOverride = true}));
            },
        .canvasSize = args_.canvasSize,
        .placementGeometry = args_.placementGeometry,
        .onPlacementPreview = args_.onPlacementPreview,
        .onPlacementCommit = args_.onPlacementCommit,
        .isDeviceRecording = args_.isDeviceRecording,
        .recordingPath = args_.recordingPath,
    };
}

void InspectorPanel::buildContext(BodyKind kind, int index) {
    InspectorContextPage* page = kind == BodyKind::camera ? makeCameraContextPage(pageContext(index), bodyHost_)
                                                          : makeSliceContextPage(pageContext(index), bodyHost_);
    // Resets contextPage_, so the new page is stored after this call.
    replaceBody(page, kind, index);
    contextPage_ = page;
}

// Asks the editor to drop a selection that points at nothing. While one request waits, further
// ones are ignored, so several syncs in a row lead to a single close.
void InspectorPanel::scheduleClose() {
    if (closePending_) {
        return;
    }
    closePending_ = true;
    // After the current frame, never from inside setArgs: the editor is mid-rebuild.
    QTimer::singleShot(0, this, [this] {
        // Reset before the callback runs, so that a sync caused by it can schedule another close.
        closePending_ = false;
        int index = -1;
        // Checked again because newer arguments may have brought a valid selection since the timer
        // was set, and that one must not be closed.
        if (kindFor(&index) == BodyKind::empty && args_.onCloseContext) {
            auto close = args_.onCloseContext;
            close();
        }
    });
}

}  // namespace vantlo
