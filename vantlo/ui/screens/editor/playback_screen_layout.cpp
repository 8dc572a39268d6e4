// The editor screen's layout and its view state: the top bar, canvas toolbar, preview area,
// side panel and controls, and what each shows as the view changes.
#include "vantlo/ui/screens/playback_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "quorvane_engine/state/file_curve_library.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/tips_controller.h"
#include "vantlo/ui/cta_spinner.h"
#include "vantlo/ui/glyphs.h"
#include "vantlo/ui/screens/editor/canvas_toolbar.h"
#include "vantlo/ui/screens/editor/editor_data_providers.h"
#include "vantlo/ui/screens/editor/editor_top_bar.h"
#include "vantlo/ui/screens/editor/editor_widgets.h"
#include "vantlo/ui/screens/editor/preview_backdrop.h"
#include "vantlo/ui/screens/editor/transport_bar.h"
#include "vantlo/ui/screens/playback/player_frame_view.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"

namespace vantlo {

using Duration = PlaybackScreen::Duration;
using namespace editor;

// Builds the editor's widget tree once and afterwards keeps it in step with view_. From top to
// bottom come the top bar, a row with the toolbar, preview and side panel, and the controls area.
// Setters change one field of view_ and call viewChanged(), which runs refreshView() for the
// widgets here, then updates the timeline, the canvas and the listeners. Changes that touch only
// buttons or status call refreshView() alone. Button callbacks read services_.actions and view_
// when clicked, so later changes to either take effect without rebuilding anything.
void PlaybackScreen::buildLayout() {
    setFocusPolicy(Qt::StrongFocus);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    EditorTopBar::Callbacks bar;
    // A wired leave action takes precedence; without one the screen runs its own leave() and does
    // not wait for it.
    bar.newRecording = [this] {
        if (services_.actions.leaveRequested) {
            services_.actions.leaveRequested(true);
        } else {
            fire(leave());
        }
    };
    bar.deleteRecording = [this] {
        if (services_.actions.deleteRequested) services_.actions.deleteRequested();
    };
    // flushProject() yields a bool that nobody needs here, so a small coroutine awaits it and
    // drops the result. The task is passed as a parameter, not captured, so that it lives in the
    // coroutine's own frame after the temporary lambda is gone.
    bar.retrySave = [this] { fire([](QCoro::Task<bool> t) -> QCoro::Task<> { co_await std::move(t); }(flushProject())); };
    bar.commands = [this] { openCommandPalette(); };
    bar.undo = [this] { undo(); };
    bar.redo = [this] { redo(); };
    bar.viewAction = [this](ViewMenuAction a) { applyViewMenu(a); };
    bar.openSettings = [this] {
        if (services_.actions.openSettings) fire(services_.actions.openSettings());
    };
    bar.exportRequested = [this] {
        if (services_.actions.exportRequested && !view_.exporting) services_.actions.exportRequested();
    };
    topBar_ = new EditorTopBar(std::move(bar), this);
    // The export tip needs the program's tips; without them the button stands alone.
    if (services_.container && services_.container->has(tipsControllerProvider)) {
        topBar_->anchorExportTip(*services_.container);
    }
    root->addWidget(topBar_);

    auto* mainRow = new QHBoxLayout();
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    toolbarDivider_ = makeDivider(Qt::Horizontal, this);
    // Choosing the aspect the project already has makes no edit.
    aspectPicker_ = new AspectRatioPicker(quorvane::OutputAspect::auto_, [this](quorvane::OutputAspect a) {
        if (a != project().outputAspect()) controller().setOutputAspect(a);
    });
    toolbar_ = new CanvasToolbar({aspectPicker_}, this);
    column->addWidget(toolbarDivider_);
    column->addWidget(toolbar_);

    auto* backdrop = new PreviewBackdrop(this);
    previewArea_ = backdrop;
    auto* previewHost = new QWidget(backdrop);
    previewHost->setObjectName(QStringLiteral("previewSlot"));
    auto* backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->setContentsMargins(16, 16, 16, 16);
    backdropLayout->addWidget(previewHost);
    // Three pages share this stack: the spinner, the load error and the preview. The spinner shows
    // first; openSequence() switches to preview_ and failOpen() to errorView_.
    previewStack_ = new QStackedLayout(previewHost);

    auto* spinnerBox = new QWidget(previewHost);
    auto* spinnerLayout = new QVBoxLayout(spinnerBox);
    spinner_ = new CtaSpinner(28, QColor(0xee, 0xee, 0xf2), spinnerBox);
    spinnerLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    previewStack_->addWidget(spinnerBox);

    errorView_ = new QWidget(previewHost);
    errorView_->setObjectName(QStringLiteral("loadError"));
    auto* errorLayout = new QVBoxLayout(errorView_);
    errorLayout->addStretch();
    auto* icon = new QLabel(QStringLiteral("\u26A0"), errorView_);
    icon->setStyleSheet(QStringLiteral("color: #ff6b6b; font-size: 40px;"));
    icon->setAlignment(Qt::AlignCenter);
    auto* heading = new QLabel(QStringLiteral("Error loading video"), errorView_);
    heading->setStyleSheet(QStringLiteral("color: #eeeef2; font-size: 18px; font-weight: 600;"));
    heading->setAlignment(Qt::AlignCenter);
    errorText_ = new QLabel(errorView_);
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setStyleSheet(QStringLiteral("color: #b8b8c4;"));
    errorLayout->addWidget(icon);
    errorLayout->addWidget(heading);
    errorLayout->addWidget(errorText_);
    errorLayout->addStretch();
    previewStack_->addWidget(errorView_);

    frameView_ = new PlayerFrameView(previewHost);
    // preview_ is the page the open sequence brings to the front once the movie is ready. It
    // starts as the plain frame view.
    preview_ = frameView_;
    previewStack_->addWidget(frameView_);
    previewStack_->setCurrentWidget(spinnerBox);
    // The button is a child of the backdrop but is not added to its layout, so it lies over the
    // preview; refreshView() raises it whenever the preview mode is on.
    exitPill_ = new PreviewExitButton([this] { setPreviewMode(false); }, backdrop);
    exitPill_->hide();
    backdrop->setPill(exitPill_);
    column->addWidget(backdrop, 1);
    mainRow->addLayout(column, 1);

    sidebarDivider_ = makeDivider(Qt::Vertical, this);
    curveLibrary_ = std::make_shared<quorvane::FileCurveLibrary>();
    InspectorPanelServices panelServices;
    // The panel gets a plain pointer, so the container held by services_ has to live as long as
    // the panel uses it.
    panelServices.container = services_.container.get();
    panelServices.controller = services_.controller;
    if (services_.container && services_.container->has(editorDataProvidersProvider)) {
        auto providers = services_.container->read(editorDataProvidersProvider);
        panelServices.stillFrames = [providers](StillFrameKey k) -> QCoro::Task<QImage> {
            // The watch is a local of the coroutine, so it is held until the frame arrives. A
            // frame that could not be produced becomes a null QImage.
            auto watch = providers->frame({k.path, k.timeUs, k.width, k.height});
            std::optional<QImage> image = co_await watch.value();
            co_return image.value_or(QImage());
        };
    }
    inspector_ = new InspectorPanel(std::move(panelServices), this);
    inspector_->setObjectName(QStringLiteral("inspectorPanel"));
    // The same 380 is given as width in inspectorArgs(); change the two together.
    inspector_->setFixedWidth(380);
    mainRow->addWidget(sidebarDivider_);
    mainRow->addWidget(inspector_);
    root->addLayout(mainRow, 1);

    controlsDivider_ = makeDivider(Qt::Horizontal, this);
    root->addWidget(controlsDivider_);
    controls_ = new QWidget(this);
    controls_->setObjectName(QStringLiteral("controlsArea"));
    auto* controlsLayout = new QVBoxLayout(controls_);
    controlsLayout->setContentsMargins(0, 0, 0, 6);
    controlsLayout->setSpacing(0);
    TransportBar::Callbacks tc;
    tc.toStart = [this] { seekToStart(); };
    tc.togglePlay = [this] { togglePlayPause(); };
    tc.toEnd = [this] { seekToEnd(); };
    // The lambda reads the current mode at the click, so it toggles correctly even if the cut mode
    // was changed elsewhere.
    tc.toggleCut = [this] { setCutMode(!view_.cutMode); };
    tc.setScale = [this](double scale, Duration anchor) { controller().setTimelineScale(scale, anchor); };
    tc.setPreviewRate = [this](double rate) { setUserPreviewRate(rate); };
    transport_ = new TransportBar(std::move(tc), controls_);
    controlsLayout->addWidget(transport_);
    auto* undoRow = new QHBoxLayout();
    undoRow->setSpacing(4);
    undoRow->addStretch();
    rowUndo_ = new EditorIconButton(EditorIcon::undo,
                                    QStringLiteral("Undo (%1)").arg(shortcutText(QKeySequence(Qt::CTRL | Qt::Key_Z))),
                                    [this] { undo(); }, controls_, 32, 16);
    rowUndo_->setObjectName(QStringLiteral("timelineUndoButton"));
    rowRedo_ = new EditorIconButton(
        EditorIcon::redo, QStringLiteral("Redo (%1)").arg(shortcutText(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z))),
        [this] { redo(); }, controls_, 32, 16);
    rowRedo_->setObjectName(QStringLiteral("timelineRedoButton"));
    undoRow->addWidget(rowUndo_);
    undoRow->addWidget(rowRedo_);
    undoRow->addStretch();
    controlsLayout->addLayout(undoRow);
    root->addWidget(controls_);
    controlsPlaceholder_ = new QWidget(this);
    controlsPlaceholder_->setFixedHeight(0);
    root->addWidget(controlsPlaceholder_);

    // The timeline zoom keys, on auto-repeat too, with exactly these modifiers.
    for (const char* keys : {"Ctrl+=", "Ctrl+Shift+=", "Ctrl+Shift++", "Ctrl++"}) {
        // Zooming in needs several sequences because the same key can be reported as = or +, with
        // or without Shift. The context limits them to when the focus is in this screen or one of
        // its children.
        auto* in = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        in->setContext(Qt::WidgetWithChildrenShortcut);
        connect(in, &QShortcut::activated, this, [this] { zoomTimelineIn(); });
    }
    auto* out = new QShortcut(QKeySequence(QStringLiteral("Ctrl+-")), this);
    out->setContext(Qt::WidgetWithChildrenShortcut);
    connect(out, &QShortcut::activated, this, [this] { zoomTimelineOut(); });

    // Comes last because it touches the widgets made above. As long as initialised_ is false it
    // keeps the side panel and the controls hidden.
    refreshView();
}

void PlaybackScreen::refreshView() {
    // The top bar stands for the whole layout: a call before buildLayout() has made it does
    // nothing.
    if (!topBar_) return;
    const bool preview = view_.previewMode;
    EditorTopBar::Model m;
    m.moviePath = videoPath_;
    // The autosave is created partway through opening; until then the status reads as saved.
    m.saveStatus = autosave_ ? autosave_->status() : ProjectSaveStatus::saved;
    m.canUndo = canUndo();
    m.canRedo = canRedo();
    m.exporting = view_.exporting;
    // Export needs both a wired action and a movie that opened.
    m.exportAvailable = static_cast<bool>(services_.actions.exportRequested) && !loadError_;
    m.sidebarVisible = view_.sidebarVisible;
    m.timelineVisible = view_.timelineVisible;
    topBar_->setModel(m);
    // The load error is named before the missing action when both apply, and an available export
    // has no tooltip set here.
    topBar_->exportButton()->setToolTip(m.exportAvailable ? QString()
                                        : loadError_      ? QStringLiteral("This movie can't be read, so it can't be exported.")
                                                          : QStringLiteral("Export is not available in this build"));
    topBar_->deleteButton()->setEnabled(static_cast<bool>(services_.actions.deleteRequested));
    topBar_->setVisible(!preview);
    toolbarDivider_->setVisible(!preview);
    toolbar_->setVisible(!preview);
    aspectPicker_->setValue(project().outputAspect());
    exitPill_->setVisible(preview);
    if (preview) exitPill_->raise();
    // The side panel waits for initialised_, which the open sequence sets once the project is in
    // the controller, so its arguments are not built from a half-opened recording.
    const bool sidebar = initialised_ && view_.sidebarVisible && !preview;
    sidebarDivider_->setVisible(sidebar);
    inspector_->setVisible(sidebar);
    // Arguments are gathered only for a visible panel. A hidden one keeps its old arguments until
    // the refresh that shows it again replaces them.
    if (sidebar) inspector_->setArgs(inspectorArgs());
    // loadError_ is tested beside initialised_ because a failure late in the open sequence can
    // leave both set.
    const bool controls = initialised_ && !loadError_ && view_.timelineVisible && !preview;
    controlsDivider_->setVisible(controls);
    controls_->setVisible(controls);
    rowUndo_->setEnabled(m.canUndo);
    rowRedo_->setEnabled(m.canRedo);
    updateTransport();
}

// The full refresh after a change of view state. Listeners are told last, so that they find the
// widgets, timeline and canvas already updated. A disposed screen ignores the call.
void PlaybackScreen::viewChanged() {
    if (disposed_) return;
    refreshView();
    rebuildTimeline();
    syncCanvasConfig();
    viewListeners_.notify();
}

// The override concerns only what the canvas draws, so the canvas alone is synced and the panel
// and timeline are not rebuilt.
void PlaybackScreen::setZoomPreviewOverride(std::optional<quorvane::ZoomRegion> region) {
    zoomPreviewOverride_ = std::move(region);
    syncCanvasConfig();
}

void PlaybackScreen::setSelectedZoom(std::optional<int> i) {
    // The helper updates view_ and reports whether the override must go. It is dropped before
    // viewChanged(), so that the canvas is not synced with a region from the earlier selection.
    if (editor::selectZoom(view_, i)) zoomPreviewOverride_.reset();
    viewChanged();
}

void PlaybackScreen::setSelectedSlice(std::optional<int> i) {
    editor::selectSlice(view_, i);
    viewChanged();
}

void PlaybackScreen::setSelectedCameraRegion(std::optional<int> i) {
    editor::selectCamera(view_, i);
    // Copied from view_ rather than from i, so that the mirror holds whatever selection the helper
    // settled on.
    selectedCameraRegion_ = view_.selectedCamera;
    viewChanged();
    updateCameraBubble();
}

void PlaybackScreen::setInspectorTab(InspectorTabId tab) {
    // Setting the tab it already has returns early, without a rebuild or a notification. The
    // setters below keep the same rule, so callers may repeat a value freely.
    if (view_.inspectorTab == tab) return;
    view_.inspectorTab = tab;
    viewChanged();
}

void PlaybackScreen::setCutMode(bool on) {
    if (view_.cutMode == on) return;
    view_.cutMode = on;
    viewChanged();
}

// Entering the preview hides the top bar, side panel and controls, any of which may have held the
// focus. A hidden widget gets no keys, so the editor takes the focus itself after the view has
// been updated.
void PlaybackScreen::setPreviewMode(bool on) {
    if (view_.previewMode == on) return;
    view_.previewMode = on;
    viewChanged();
    // The focus stays with the editor so that Escape and the keys keep working.
    if (!disposed_ && isVisible()) setFocus(Qt::OtherFocusReason);
}

void PlaybackScreen::setSidebarVisible(bool visible) {
    if (view_.sidebarVisible == visible) return;
    view_.sidebarVisible = visible;
    viewChanged();
}

void PlaybackScreen::setTimelineVisible(bool visible) {
    if (view_.timelineVisible == visible) return;
    view_.timelineVisible = visible;
    viewChanged();
}

// The flag set here disables more than a button: the top bar, the palette command and the export
// key consult view_.exporting before starting an export.
void PlaybackScreen::setExporting(bool exporting) {
    if (view_.exporting == exporting) return;
    view_.exporting = exporting;
    viewChanged();
}

void PlaybackScreen::setActions(EditorActions actions) {
    services_.actions = std::move(actions);
    // The availability of export and delete is worked out in refreshView(), so that call is
    // enough; the timeline and canvas do not need rebuilding.
    refreshView();
}

}  // namespace vantlo
