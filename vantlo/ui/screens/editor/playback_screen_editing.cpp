// The editor's layout, view state, keys and editing commands (the open sequence and
// playback live in playback_screen.cpp).
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "quorvane_engine/editor/cut_decision.h"
#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/rendering/output_canvas_resolver.h"
#include "quorvane_engine/models/screen_animation_config.h"
#include "vantlo/analytics/analytics_service.h"
#include "quorvane_engine/services/auto_zoom_detector.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/editor_audio_providers.h"
#include "vantlo/state/snap_preference_store.h"
#include "vantlo/state/tips_controller.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/cta_spinner.h"
#include "vantlo/ui/glyphs.h"
#include "vantlo/ui/screens/editor/canvas_toolbar.h"
#include "vantlo/ui/screens/editor/editor_data_providers.h"
#include "vantlo/ui/screens/editor/editor_key_handler.h"
#include "vantlo/ui/screens/editor/editor_top_bar.h"
#include "vantlo/ui/screens/editor/editor_widgets.h"
#include "vantlo/ui/screens/editor/transport_bar.h"
#include "vantlo/ui/screens/playback/player_frame_view.h"
#include "vantlo/ui/screens/playback_screen.h"
#include "vantlo/ui/widgets/timeline/cut_overlay.h"
#include "vantlo/ui/widgets/timeline/editor_timeline.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/state/look_template_controller.h"
#include "quorvane_engine/rendering/composed_frame_painter.h"
#include "quorvane_engine/state/file_curve_library.h"
#include "quorvane_engine/services/asset_bundle.h"

namespace vantlo {

using Duration = PlaybackScreen::Duration;
using namespace editor;

namespace {

// The preview's backdrop: a vertical gradient; the exit pill floats at its top right.
class PreviewBackdrop : public QWidget {
public:
    explicit PreviewBackdrop(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("previewArea")); }
    // Keeps a plain pointer and places nothing yet: the pill gets its size and place in the next
    // resizeEvent, so it has to be set before the first layout. buildLayout makes the pill a child
    // of this widget, and that parent link is what deletes it.
    void setPill(QWidget* pill) { pill_ = pill; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0x1d, 0x1d, 0x24));
        g.setColorAt(1, QColor(0x12, 0x12, 0x16));
        p.fillRect(rect(), g);
    }
    void resizeEvent(QResizeEvent*) override {
        // The pill is in no layout, so it is placed by hand, 16 px from the top and right edges:
        // with a backdrop 800 px wide and a pill of 120 px, x is 800 - 120 - 16 = 664.
        if (pill_) {
            pill_->resize(pill_->sizeHint());
            pill_->move(width() - pill_->width() - 16, 16);
        }
    }

private:
    QWidget* pill_ = nullptr;
};


// These three test one modifier each and ignore the rest, so Ctrl+Shift+Z passes both ctrl and
// shift. A handler that must tell two such chords apart has to test the unwanted modifier too.
bool ctrl(const QKeyEvent& e) { return e.modifiers().testFlag(Qt::ControlModifier); }
bool shift(const QKeyEvent& e) { return e.modifiers().testFlag(Qt::ShiftModifier); }
bool alt(const QKeyEvent& e) { return e.modifiers().testFlag(Qt::AltModifier); }

}  // namespace

// Builds the widget tree from top to bottom: the top bar, a row with the preview column and the
// inspector, then the controls. The timeline is not among them; makeTimeline adds it later. The
// closing refreshView has to stay last, because it touches widgets from every part of the tree.
void PlaybackScreen::buildLayout() {
    setFocusPolicy(Qt::StrongFocus);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    EditorTopBar::Callbacks bar;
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
    // The task's bool is awaited and dropped. The task goes in as a parameter and not as a
    // capture: parameters live in the coroutine's frame, while the lambda object is gone as soon
    // as this statement ends.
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
    aspectPicker_ = new AspectRatioPicker(quorvane::OutputAspect::auto_, [this](quorvane::OutputAspect a) {
        // Picking the aspect that is already set does not reach the controller, so it makes no
        // edit.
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
    // Three pages share the preview slot and one shows at a time: the spinner, the load error and
    // the player's frames. The spinner is the first one shown.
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
    preview_ = frameView_;
    previewStack_->addWidget(frameView_);
    previewStack_->setCurrentWidget(spinnerBox);
    // A child of the backdrop but not of its layout, so it floats over the preview. refreshView
    // shows it in preview mode and raises it above the page stack.
    exitPill_ = new PreviewExitButton([this] { setPreviewMode(false); }, backdrop);
    exitPill_->hide();
    backdrop->setPill(exitPill_);
    column->addWidget(backdrop, 1);
    mainRow->addLayout(column, 1);

    sidebarDivider_ = makeDivider(Qt::Vertical, this);
    curveLibrary_ = std::make_shared<quorvane::FileCurveLibrary>();
    InspectorPanelServices panelServices;
    panelServices.container = services_.container.get();
    panelServices.controller = services_.controller;
    if (services_.container && services_.container->has(editorDataProvidersProvider)) {
        auto providers = services_.container->read(editorDataProvidersProvider);
        panelServices.stillFrames = [providers](StillFrameKey k) -> QCoro::Task<QImage> {
            auto watch = providers->frame({k.path, k.timeUs, k.width, k.height});
            // The watch is a local of the coroutine, so it stays alive while the frame is awaited.
            // A frame that could not be had becomes a null image.
            std::optional<QImage> image = co_await watch.value();
            co_return image.value_or(QImage());
        };
    }
    inspector_ = new InspectorPanel(std::move(panelServices), this);
    inspector_->setObjectName(QStringLiteral("inspectorPanel"));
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
        // On many keyboards + and = share a key, so one press can arrive as either sign, with
        // Shift or without; each spelling gets its own shortcut.
        auto* in = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        in->setContext(Qt::WidgetWithChildrenShortcut);
        connect(in, &QShortcut::activated, this, [this] { zoomTimelineIn(); });
    }
    auto* out = new QShortcut(QKeySequence(QStringLiteral("Ctrl+-")), this);
    out->setContext(Qt::WidgetWithChildrenShortcut);
    connect(out, &QShortcut::activated, this, [this] { zoomTimelineOut(); });

    refreshView();
}

// Pushes the view state, history, save status and load state into the widgets, without touching
// the timeline or the canvas; viewChanged does those too. The top bar stands for the whole layout
// in the guard, so calls that come before buildLayout do nothing.
void PlaybackScreen::refreshView() {
    if (!topBar_) return;
    const bool preview = view_.previewMode;
    EditorTopBar::Model m;
    m.moviePath = videoPath_;
    m.saveStatus = autosave_ ? autosave_->status() : ProjectSaveStatus::saved;
    m.canUndo = canUndo();
    m.canRedo = canRedo();
    m.exporting = view_.exporting;
    // Export needs both a callback from the host and a movie that loaded. When both are missing,
    // the tooltip below names the load error.
    m.exportAvailable = static_cast<bool>(services_.actions.exportRequested) && !loadError_;
    m.sidebarVisible = view_.sidebarVisible;
    m.timelineVisible = view_.timelineVisible;
    topBar_->setModel(m);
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
    // A hidden inspector gets no arguments, since building them copies the region lists and may
    // decode a device image. It catches up when it is shown again, because the sidebar and preview
    // setters both come through here.
    const bool sidebar = initialised_ && view_.sidebarVisible && !preview;
    sidebarDivider_->setVisible(sidebar);
    inspector_->setVisible(sidebar);
    if (sidebar) inspector_->setArgs(inspectorArgs());
    // Stricter than the sidebar: a load error hides the controls as well, while the inspector may
    // stay.
    const bool controls = initialised_ && !loadError_ && view_.timelineVisible && !preview;
    controlsDivider_->setVisible(controls);
    controls_->setVisible(controls);
    rowUndo_->setEnabled(m.canUndo);
    rowRedo_->setEnabled(m.canRedo);
    updateTransport();
}

// The full update after a change to view_: widgets first, then the timeline, the canvas and at
// last the listeners, so that a listener finds the screen already up to date. Change every related
// field of view_ before calling it, or a half-changed selection is shown.
void PlaybackScreen::viewChanged() {
    if (disposed_) return;
    refreshView();
    rebuildTimeline();
    syncCanvasConfig();
    viewListeners_.notify();
}

// Shows a region on the canvas without writing it to the project, so it leaves no undo step. Only
// the canvas is synced, which keeps this light enough for calls during a drag; nullopt brings the
// stored regions back.
void PlaybackScreen::setZoomPreviewOverride(std::optional<quorvane::ZoomRegion> region) {
    zoomPreviewOverride_ = std::move(region);
    syncCanvasConfig();
}

void PlaybackScreen::setSelectedZoom(std::optional<int> i) {
    // selectZoom reports whether the temporary region has to go. It is dropped before viewChanged,
    // whose canvas sync would otherwise still use it.
    if (editor::selectZoom(view_, i)) zoomPreviewOverride_.reset();
    viewChanged();
}

void PlaybackScreen::setSelectedSlice(std::optional<int> i) {
    editor::selectSlice(view_, i);
    viewChanged();
}

void PlaybackScreen::setSelectedCameraRegion(std::optional<int> i) {
    editor::selectCamera(view_, i);
    // selectedCameraRegion_ repeats view_.selectedCamera. Code that changes one has to change the
    // other, as the methods below do, and then update the bubble where the canvas shows it.
    selectedCameraRegion_ = view_.selectedCamera;
    viewChanged();
    updateCameraBubble();
}

void PlaybackScreen::setInspectorTab(InspectorTabId tab) {
    // Like the setters below, it returns early on an unchanged value. That saves a full rebuild,
    // and a widget that reports back the value it was just given cannot start a loop.
    if (view_.inspectorTab == tab) return;
    view_.inspectorTab = tab;
    viewChanged();
}

void PlaybackScreen::setCutMode(bool on) {
    if (view_.cutMode == on) return;
    view_.cutMode = on;
    viewChanged();
}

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

void PlaybackScreen::setExporting(bool exporting) {
    if (view_.exporting == exporting) return;
    view_.exporting = exporting;
    viewChanged();
}

void PlaybackScreen::setActions(EditorActions actions) {
    // The actions decide which buttons are enabled, so the widgets are refreshed at once. The
    // callbacks made in buildLayout read services_.actions when pressed and need no new wiring.
    services_.actions = std::move(actions);
    refreshView();
}

// Takes the probe's result: the streams are stored and published to the container, then the music
// preview is updated, and the roles inferred from them go to the timeline. The streams must be
// stored before updateMusicPreview is called.
void PlaybackScreen::setAudioStreams(std::vector<quorvane::AudioStreamInfo> streams) {
    if (disposed_) return;
    audioStreams_ = std::move(streams);
    if (services_.container) services_.container->read(recordingAudioStreamsProvider)->set(audioStreams_);
    const auto roles = quorvane::inferAudioRoles(audioStreams_);
    updateMusicPreview();
    setAudioRoles(roles.contains(quorvane::AudioRole::microphone), roles.contains(quorvane::AudioRole::system));
}

void PlaybackScreen::setAudioRoles(bool microphone, bool system) {
    hasMicrophoneAudio_ = microphone;
    hasSystemAudio_ = system;
    rebuildTimeline();
}

// There may be no history yet; then both answers are false, and undo and redo do no more than
// refresh the widgets.
bool PlaybackScreen::canUndo() const { return history_ && history_->canUndo(); }
bool PlaybackScreen::canRedo() const { return history_ && history_->canRedo(); }

void PlaybackScreen::undo() {
    if (history_) history_->undo();
    refreshView();
}

void PlaybackScreen::redo() {
    if (history_) history_->redo();
    refreshView();
}

// The playhead in edited time, that is, after the cuts, while the player counts in the recording's
// own time. Without clips the two are the same, and without a player the answer is zero or what
// zero maps to.
Duration PlaybackScreen::editedPosition() const {
    const Duration source = player_ ? player_->value().position : Duration(0);
    const auto& list = clips();
    return list.empty() ? source : quorvane::sourceToEdited(list, source);
}

// Both zoom steps hand the playhead over as the anchor, the same value the transport bar and
// timeline pass with a new scale.
void PlaybackScreen::zoomTimelineIn() { controller().setTimelineScale(zoomedInScale(project().timelineScale()), editedPosition()); }

void PlaybackScreen::zoomTimelineOut() {
    controller().setTimelineScale(zoomedOutScale(project().timelineScale()), editedPosition());
}

void PlaybackScreen::flashPlayhead() {
    if (disposed_) return;
    view_.playheadFlash = true;
    // The running timer is cancelled first, so a second flash lasts its full 120 ms and is not
    // ended early by the first one's timer. flashSnap does the same with 240 ms.
    playheadFlashTimer_->cancel();
    playheadFlashTimer_->start(std::chrono::milliseconds(120), [this] {
        if (disposed_) return;
        view_.playheadFlash = false;
        rebuildTimeline();
    });
    rebuildTimeline();
}

void PlaybackScreen::flashSnap(Duration editedTime) {
    if (disposed_) return;
    view_.snapFlashTime = editedTime;
    snapFlashTimer_->cancel();
    snapFlashTimer_->start(std::chrono::milliseconds(240), [this] {
        if (disposed_) return;
        view_.snapFlashTime.reset();
        rebuildTimeline();
    });
    rebuildTimeline();
}

bool PlaybackScreen::snappingEnabled() const {
    const auto& c = services_.container;
    // Snapping counts as on when there is no container or when it holds no preference store.
    if (c && c->has(snapPreferenceProvider)) return c->read(snapPreferenceProvider)->state();
    return true;
}

// The click times come from the cursor recording's event index; without an index the list is
// empty, and cuts then have no click to snap to.
std::vector<Duration> PlaybackScreen::clickTimes() const {
    const auto index = cursor_.eventIndex();
    return index ? index->clickTimes() : std::vector<Duration>{};
}

// Cuts the clip under the playhead, moved first to a nearby point that decideCut may choose;
// unsnapped is passed on to ask for the exact place. The result tells the key handler whether the
// key was used: a refused cut still returns true and flashes the playhead, and false means the
// editor is not ready.
bool PlaybackScreen::splitAtPlayhead(bool unsnapped) {
    if (!initialised_ || disposed_) return false;
    // A copy, not a reference: the controller may change the clips, and both attempts have to work
    // from the same list.
    const auto list = clips();
    const Duration playhead = editedPosition();
    std::vector<Duration> edges;
    for (const auto& z : project().timeline().activeZoomRegions()) {
        // Both ends of a zoom are offered as edges: one that starts at 2 s and lasts 3 s gives 2 s
        // and 5 s.
        edges.push_back(z.startTime());
        edges.push_back(z.startTime() + z.duration());
    }
    const auto decision = quorvane::decideCut(clickTimes(), list, unsnapped, playhead, snappingEnabled(), edges);
    bool done = controller().splitAtPlayhead(decision.cutAt, list);
    // Set before the second attempt on purpose. If a playhead at 5.10 s snapped to 5.00 s and the
    // controller refuses 5.00, the cut is made at 5.10; flashing 5.00 would then point at a place
    // without a cut.
    bool flashSnapAt = done && decision.snappedTo.has_value();
    if (!done && decision.snappedTo) {
        // A snapped cut too close to an edge is tried once at the playhead itself.
        done = controller().splitAtPlayhead(playhead, list);
    }
    if (done) {
        // A split renumbers the clips after it, so an old slice index could name another clip. The
        // camera selection goes too, together with its copy.
        view_.selectedSlice.reset();
        view_.selectedCamera.reset();
        selectedCameraRegion_.reset();
        if (flashSnapAt) flashSnap(*decision.snappedTo);
        viewChanged();
    } else {
        flashPlayhead();
    }
    return true;
}

// Moves the selection to the neighbouring slice and the playhead to its start. As in
// splitAtPlayhead, true means the key was used, even when there is nowhere to go; at either end
// the playhead flashes instead.
bool PlaybackScreen::navigateSlice(bool next) {
    if (!initialised_ || disposed_) return false;
    const auto& list = clips();
    // validIndex filters the stored index against the present number of clips, as the selection
    // may be older than the last edit.
    const auto decision = quorvane::decideSliceNav(list, validIndex(view_.selectedSlice, list.size()),
                                                   next ? quorvane::NavDirection::next : quorvane::NavDirection::previous);
    if (!decision) return true;
    if (decision->atEdge) {
        flashPlayhead();
        return true;
    }
    view_.selectedSlice = decision->index;
    view_.selectedZoom.reset();
    view_.selectedCamera.reset();
    selectedCameraRegion_.reset();
    // The decision gives the slice's start in edited time, but the hover controller seeks in
    // source time, so it is converted first.
    if (hover_) hover_->seek(quorvane::editedToSource(list, decision->editedStart));
    refreshEditedPlayhead();
    viewChanged();
    return true;
}

double PlaybackScreen::leftPadding() const { return project().windowFrame().padding().left; }

// Compares the left padding with a value the caller read before its edit. From 0 to 40 the alert
// names 40; from 40 to 40 or down to 20 it stays silent. Reading the old value after the edit
// would make the two equal and lose the alert.
void PlaybackScreen::alertIfPaddingGrew(double before) {
    const double after = leftPadding();
    if (after > before) showInfo(breathingRoomAlert(after));
}

// The host's own handler takes the place of the standard alert and is not called in addition to
// it; showSuccess works the same way.
void PlaybackScreen::showInfo(const QString& text) {
    if (services_.info) {
        services_.info(text);
    } else {
        AppAlerts::info(text);
    }
}

void PlaybackScreen::showSuccess(const QString& text) {
    if (services_.success) {
        services_.success(text);
    } else {
        AppAlerts::success(text);
    }
}

// Adds a zoom over a range of source time and selects it. Nothing happens before the player is
// ready, while the video has no size, or for an empty or reversed range. A range from 3 s to 5 s
// becomes a region that starts at 3 s and lasts 2 s.
void PlaybackScreen::addZoomAt(Duration start, Duration end) {
    if (!initialised_ || !player_) return;
    const QSizeF size = player_->value().size;
    if (!(size.width() > 0 && size.height() > 0) || !(start < end)) return;
    quorvane::ZoomRegion::Options options;
    // A recording without metadata follows the cursor; a device capture is the one case that does
    // not.
    options.followCursor = !(metadata_ && metadata_->isDeviceCapture());
    options.tilt = project().defaultZoomLook().tilt();
    options.movement = project().defaultZoomLook().movement();
    options.videoBounds = size;
    // The region starts out with the whole video as its rectangle; the placement picker can narrow
    // it later.
    const quorvane::ZoomRegion region(quorvane::Rect::fromLTWH(0, 0, size.width(), size.height()), start, end - start,
                                      2.0, options);
    const double before = leftPadding();
    controller().addZoom(region, videoSize());
    capture(QStringLiteral("zoom_added"), {{"mode", "manual"}});
    alertIfPaddingGrew(before);
    zoomPreviewOverride_.reset();
    const auto count = project().timeline().activeZoomRegions().size();
    // The last active region is taken as the new one: with three regions after the call, index 2
    // is selected. The count is read after addZoom for that reason.
    view_.selectedZoom = count == 0 ? std::nullopt : std::optional<int>(static_cast<int>(count) - 1);
    view_.selectedSlice.reset();
    if (hover_) hover_->seek(start);
    refreshEditedPlayhead();
    viewChanged();
}

// The camera counterpart of addZoomAt, which also needs a recording with a camera. The present
// regions are handed to newCameraRegion along with the range, and the last region in the list is
// then selected.
void PlaybackScreen::addCameraAt(Duration start, Duration end) {
    if (!initialised_ || !recordingHasCamera() || !(start < end)) return;
    controller().addCameraRegion(newCameraRegion(start, end, project().timeline().activeCameraRegions()));
    const auto count = project().timeline().activeCameraRegions().size();
    view_.selectedCamera = count == 0 ? std::nullopt : std::optional<int>(static_cast<int>(count) - 1);
    selectedCameraRegion_ = view_.selectedCamera;
    view_.selectedZoom.reset();
    view_.selectedSlice.reset();
    if (hover_) hover_->seek(start);
    refreshEditedPlayhead();
    viewChanged();
    updateCameraBubble();
}

void PlaybackScreen::toggleKeystrokeGroup(const quorvane::KeystrokeGroup& group) {
    const auto& settings = project().keystrokeOverlay();
    const auto next = toggledDisabledKeys(keystrokes_, group, settings.disabledKeys());
    // No value means that the toggle has nothing to change, so the project is left alone.
    if (!next) return;
    controller().setKeystrokeOverlay(settings.copyWith({.disabledKeys = *next}));
}

// Stores a zoom edited in the timeline or the inspector. The temporary region is dropped first, so
// the canvas sync at the end shows the stored one. The selection stays as it is, so no full
// viewChanged is made.
void PlaybackScreen::changeZoom(int index, const quorvane::ZoomRegion& region) {
    zoomPreviewOverride_.reset();
    const double before = leftPadding();
    controller().updateZoomAt(index, region, videoSize());
    alertIfPaddingGrew(before);
    syncCanvasConfig();
}

void PlaybackScreen::applyLookToAllZooms(const quorvane::ZoomLook& look) {
    zoomPreviewOverride_.reset();
    const double before = leftPadding();
    controller().applyLookToAllZooms(look, videoSize());
    alertIfPaddingGrew(before);
    showSuccess(appliedToZoomsAlert(project().timeline().activeZoomRegions().size()));
}

// Moves a paused player to a point where the zoom's effect can be seen. It does nothing while
// playing, since a jump would disturb playback, and an index that no longer fits the list is
// ignored.
void PlaybackScreen::revealZoomEffect(int index) {
    if (!initialised_ || !player_ || player_->value().isPlaying) return;
    const auto& regions = project().timeline().activeZoomRegions();
    if (!validIndex(index, regions.size())) return;
    const double scale =
        project().screenAnimationConfig().style() == quorvane::ScreenAnimationStyle::focused ? 0.5 : 1.7;
    const auto target = revealTarget(regions[static_cast<std::size_t>(index)], player_->value().position, scale);
    if (target) fire(player_->seekTo(*target));
}

// Shows the rectangle being dragged in the placement picker by way of the override, so the project
// stays unchanged until placementCommit. Following the cursor is switched off, because the
// rectangle was placed by hand.
void PlaybackScreen::placementPreview(const quorvane::Rect& rect) {
    const auto& regions = project().timeline().activeZoomRegions();
    const auto i = validIndex(view_.selectedZoom, regions.size());
    if (!i) return;
    setZoomPreviewOverride(regions[static_cast<std::size_t>(*i)].copyWith({.rect = rect, .followCursor = false}));
}

// Writes the final rectangle to the project and then clears the override, also when no zoom is
// selected any more. Clearing it after the update means the canvas goes straight from the preview
// to the stored region.
void PlaybackScreen::placementCommit(const quorvane::Rect& rect) {
    const auto& regions = project().timeline().activeZoomRegions();
    if (const auto i = validIndex(view_.selectedZoom, regions.size())) {
        controller().updateZoomAt(*i, regions[static_cast<std::size_t>(*i)].copyWith({.rect = rect, .followCursor = false}),
                                  videoSize());
    }
    setZoomPreviewOverride(std::nullopt);
}

void PlaybackScreen::removeAllZooms() {
    controller().replaceZoomRegions({});
    if (view_.selectedZoom) zoomPreviewOverride_.reset();
    view_.selectedZoom.reset();
    viewChanged();
    showSuccess(QStringLiteral("All zoom ranges removed"));
}

// Replaces all zooms, those added by hand included, with the ones detected from the cursor
// recording. Without a player the detector is given a duration of zero.
void PlaybackScreen::restoreDefaultZooms() {
    const Duration duration = player_ ? player_->value().duration : Duration(0);
    auto regions = quorvane::AutoZoomDetector().detect(cursor_, project().defaultZoomLook(), duration, videoSize());
    // The list is moved into the controller two lines below, so its size for the message has to be
    // read now.
    const std::size_t count = regions.size();
    const double before = leftPadding();
    controller().replaceZoomRegions(std::move(regions), videoSize());
    if (view_.selectedZoom) zoomPreviewOverride_.reset();
    view_.selectedZoom.reset();
    alertIfPaddingGrew(before);
    viewChanged();
    showSuccess(restoredZoomsAlert(count));
}

// The pointer can be hidden only where the metadata says the recording is a pure source and cursor
// positions exist to draw from.
bool PlaybackScreen::hideCursorSupported() const {
    return metadata_ && metadata_->isPureSource() && !cursor_.positions().empty();
}

// Width divided by height of the output canvas, which depends on the chosen aspect and the padding
// and not on the video alone. While there is no video size, or if the canvas has no height, 16:9
// stands in and the division by zero is avoided.
double PlaybackScreen::canvasAspect() const {
    const QSizeF size = videoSize();
    if (!(size.width() > 0 && size.height() > 0)) return 16.0 / 9.0;
    const auto canvas =
        quorvane::OutputCanvasResolver::resolve(project().outputAspect(), project().windowFrame().padding(), size)
            .canvasSize();
    return canvas.height() == 0 ? 16.0 / 9.0 : canvas.width() / canvas.height();
}

double PlaybackScreen::cameraAspect() const {
    if (!cameraMeta_ || cameraMeta_->height() == 0) return 1.0;
    // The cast keeps the fraction: 1280 x 720 gives about 1.78, where a division of whole numbers
    // would give 1.
    return static_cast<double>(cameraMeta_->width()) / cameraMeta_->height();
}

// A delete from the inspector clears the zoom selection. The timeline's delete can hit a zoom
// other than the selected one, so its callback in rebuildTimeline passes the selection through
// shiftedAfterRemoval instead.
void PlaybackScreen::inspectorZoomDelete(int index) {
    controller().removeZoomAt(index);
    if (view_.selectedZoom) zoomPreviewOverride_.reset();
    view_.selectedZoom.reset();
    viewChanged();
}

void PlaybackScreen::inspectorCameraDelete(int index) {
    controller().removeCameraRegionAt(index);
    view_.selectedCamera.reset();
    selectedCameraRegion_.reset();
    viewChanged();
    updateCameraBubble();
}

// Removes nothing itself: it brings the selection in line after a slice with this index has gone.
void PlaybackScreen::inspectorSliceRemoved(int index) {
    view_.selectedSlice = shiftedAfterRemoval(view_.selectedSlice, index);
    viewChanged();
}

// Closing the inspector's context clears the zoom, slice and camera selections together, along
// with the temporary zoom, so the panel does not fall back to another one of them.
void PlaybackScreen::closeInspectorContext() {
    zoomPreviewOverride_.reset();
    view_.selectedZoom.reset();
    view_.selectedSlice.reset();
    view_.selectedCamera.reset();
    selectedCameraRegion_.reset();
    viewChanged();
    updateCameraBubble();
}

void PlaybackScreen::applyLookTemplate(const quorvane::EditorLook& look, const QString& templateName, bool builtIn) {
    controller().applyLook(look, videoSize());
    // The alert may outlive the screen. The guarded pointer turns to null when the screen is
    // deleted, and its Undo then does nothing.
    QPointer<PlaybackScreen> self(this);
    const QString text = QStringLiteral("Applied %1.").arg(templateName);
    if (services_.success) {
        services_.success(text);
    } else {
        AppAlerts::success(text, AppAlertAction{QStringLiteral("Undo"), [self] {
                                                    if (self) self->undo();
                                                }});
    }
    capture(QStringLiteral("template_applied"), {{"source", "editor"}, {"builtIn", builtIn}});
}

quorvane::EditorLook PlaybackScreen::captureLook() const { return quorvane::EditorLook::fromProject(project()); }

void PlaybackScreen::capture(const QString& event, const quorvane::Json& properties) {
    const auto& c = services_.container;
    // Without a container or an analytics service the event is dropped, so callers need no check
    // of their own.
    if (!c || !c->has(analyticsServiceProvider)) return;
    try {
        c->read(analyticsServiceProvider)->capture(event, properties);
    } catch (const std::exception&) {
        // Usage events never stop an edit.
    }
}

// A click on the timeline: seeks, then lets the place clicked decide the selection. The old
// selection is handled first and the zoom markers are tested after it; a click that hits none
// leaves no zoom selected. seekKeepSelection is the variant that leaves the selection alone.
void PlaybackScreen::tapSeek(Duration edited) {
    if (!hover_) return;
    const Duration source = editedToSource(edited);
    hover_->seek(source);
    if (editor::tapSeek(view_)) zoomPreviewOverride_.reset();
    selectedCameraRegion_.reset();
    refreshEditedPlayhead();
    // The markers are tested against source time, the time the zoom regions are stored in, so the
    // converted value is used here and not the edited one.
    const auto hit = zoomMarkerHit(project().timeline().activeZoomRegions(), source);
    if (hit != view_.selectedZoom) {
        zoomPreviewOverride_.reset();
        view_.selectedZoom = hit;
    }
    viewChanged();
    updateCameraBubble();
}

void PlaybackScreen::seekKeepSelection(Duration edited) {
    if (!hover_) return;
    hover_->seek(editedToSource(edited));
    refreshEditedPlayhead();
}

// Gathers the facts that buildCommandGroups works from, together with the actions. The facts are a
// snapshot taken at this moment, while the actions look at the screen again when they run.
std::vector<EditorCommandGroup> PlaybackScreen::commandGroups() {
    CommandInputs in;
    in.hasActiveZooms = !project().timeline().activeZoomRegions().empty();
    in.cursorHasPress = std::ranges::any_of(cursor_.positions(), [](const auto& s) { return s.isClicked(); });
    in.hasMetadata = metadata_.has_value();
    in.isDeviceCapture = metadata_ && metadata_->isDeviceCapture();
    // A missing export callback is reported as a running export, so one flag covers both reasons
    // not to start another.
    in.exporting = view_.exporting || !services_.actions.exportRequested;
    QPointer<PlaybackScreen> self(this);
    in.removeAllZooms = [self] {
        if (self) self->removeAllZooms();
    };
    in.restoreDefaultZooms = [self] {
        if (self) self->restoreDefaultZooms();
    };
    in.startExport = [self] {
        // Tested again at the time of the choice, because an export may have begun while the list
        // was open.
        if (self && self->services_.actions.exportRequested && !self->view_.exporting) self->services_.actions.exportRequested();
    };
    return buildCommandGroups(in);
}

void PlaybackScreen::openCommandPalette() {
    auto groups = commandGroups();
    if (services_.actions.commandPalette) {
        fire(services_.actions.commandPalette(std::move(groups)));
        return;
    }
    // Until the palette lands: the same entries as a menu under the button.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("commandMenu"));
    // popup returns at once and the menu lives on after this method, so it deletes itself when
    // closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& g : groups) {
        menu->addSection(g.title);
        for (const auto& c : g.commands) {
            QAction* a = menu->addAction(c.label);
            a->setEnabled(c.enabled && static_cast<bool>(c.action));
            // Copied out of the groups, which are destroyed when this method returns, while the
            // menu is still open.
            const auto action = c.action;
            connect(a, &QAction::triggered, this, [action] {
                if (action) action();
            });
        }
    }
    QWidget* anchor = topBar_->commandsButton();
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 6)));
}

void PlaybackScreen::applyViewMenu(ViewMenuAction action) {
    switch (action) {
    case ViewMenuAction::sidebar: setSidebarVisible(!view_.sidebarVisible); break;
    case ViewMenuAction::timeline: setTimelineVisible(!view_.timelineVisible); break;
    // Preview is switched on and not toggled: the top bar that holds this menu is hidden in
    // preview mode, so Escape, the shortcut or the exit pill leads back.
    case ViewMenuAction::preview: setPreviewMode(true); break;
    }
}

bool PlaybackScreen::keysActive() const {
    if (disposed_) return false;
    // The host's test replaces the window check entirely, but a disposed screen refuses keys
    // before either is asked.
    if (services_.keysActive) return services_.keysActive(*this);
    return editorWindowActive(*this);
}

// Handles the keys that work wherever the focus is in the editor. Ctrl+K cuts at the playhead, and
// Alt added to it asks for a cut without snapping. The return value says whether the key was used.
bool PlaybackScreen::handleGlobalKey(const QKeyEvent& e) {
    if (!keysActive()) return false;
    if (ctrl(e) && e.key() == Qt::Key_K) return splitAtPlayhead(alt(e));
    if (alt(e) && (e.key() == Qt::Key_BracketRight || e.key() == Qt::Key_BracketLeft)) {
        // In a text field Alt with a bracket can type a character, so the key is left to the
        // field.
        if (!initialised_ || focusInTextField()) return false;
        return navigateSlice(e.key() == Qt::Key_BracketRight);
    }
    return false;
}

// The keys of the focused screen. False hands the event on to QWidget, which is also what happens
// to undo and redo when there is nothing to undo or redo.
bool PlaybackScreen::handleScreenKey(const QKeyEvent& e) {
    // Keeps a held Space from flipping playback over and over, and a held Ctrl+Z from running
    // through the history. Timeline zooming is left out of this handler so that it does repeat.
    if (e.isAutoRepeat()) return false;
    const int key = e.key();
    if (ctrl(e) && key == Qt::Key_Z && !shift(e)) {
        if (!canUndo()) return false;
        undo();
        return true;
    }
    if (ctrl(e) && key == Qt::Key_Z && shift(e)) {
        if (!canRedo()) return false;
        redo();
        return true;
    }
    if (ctrl(e) && shift(e) && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        setPreviewMode(!view_.previewMode);
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (!view_.previewMode) return false;
        setPreviewMode(false);
        return true;
    }
    if (key == Qt::Key_Space) {
        togglePlayPause();
        return true;
    }
    // The export tip promises it: Ctrl+E does what the Export button does.
    if (ctrl(e) && !shift(e) && !alt(e) && key == Qt::Key_E) {
        if (!services_.actions.exportRequested) return false;
        // During an export the key is still used up, but no second export starts.
        if (!view_.exporting) services_.actions.exportRequested();
        return true;
    }
    if (ctrl(e) && key == Qt::Key_Left) {
        seekToStart();
        return true;
    }
    if (ctrl(e) && key == Qt::Key_Right) {
        seekToEnd();
        return true;
    }
    return false;
}

void PlaybackScreen::keyPressEvent(QKeyEvent* event) {
    if (handleScreenKey(*event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PlaybackScreen::event(QEvent* event) {
    // Escape is also the navigator's pop key: the preview mode and the cut tool keep theirs.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
            (view_.previewMode || dynamic_cast<CutOverlay*>(QApplication::focusWidget()) != nullptr)) {
            // Accepting the override makes Qt deliver Escape as a plain key press and not fire a
            // shortcut bound to it. handleScreenKey can then leave preview mode, or the focused
            // cut overlay gets the key.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// Creates the timeline on the first call and does nothing on later ones. The constructor gets just
// the container, clock and position; rebuildTimeline supplies the rest.
void PlaybackScreen::makeTimeline() {
    if (timeline_ || disposed_) return;
    // A screen opened without a container gets a private one holding its own controller, so the
    // timeline finds the same project through it.
    if (!services_.container) {
        services_.container = std::make_shared<toolkit::ProviderContainer>();
        services_.container->override(quorvane::editorProjectControllerProvider, services_.controller);
    }
    // The container is read once, at creation.
    EditorTimeline::Params first;
    first.container = services_.container.get();
    first.clock = services_.clock;
    first.position = &editedNotifier_;
    timeline_ = new EditorTimeline(std::move(first), controls_);
    timeline_->setObjectName(QStringLiteral("editorTimeline"));
    timeline_->setFocusPolicy(Qt::NoFocus);
    // Index 0 is the transport bar, so the timeline goes between it and the undo row.
    if (auto* layout = qobject_cast<QVBoxLayout*>(controls_->layout())) layout->insertWidget(1, timeline_);
    rebuildTimeline();
}

// Hands the timeline a complete new set of parameters, with values copied from the project and
// view_ as they are now. Call it after changing any field it reads, as the timeline does not watch
// them itself. The player is used without a check, which relies on initialised_ being set only
// once there is one.
void PlaybackScreen::rebuildTimeline() {
    if (!timeline_ || disposed_ || !initialised_ || rebuildingTimeline_) return;
    rebuildingTimeline_ = true;
    // setParams can lead back here through a callback, and the flag stops such a nested call. The
    // destructor clears it on every way out, an exception included; were it left set, the timeline
    // would not be rebuilt again.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{rebuildingTimeline_};
    const auto& state = project();
    const auto& list = state.timeline().clips();
    const bool camera = recordingHasCamera();
    lastTimelinePlaying_ = player_->value().isPlaying;
    EditorTimeline::Params p;
    // With clips the length is what remains after the cuts; without any it is the player's full
    // duration.
    p.duration = list.empty() ? player_->value().duration : quorvane::totalEditedDuration(list);
    p.position = &editedNotifier_;
    p.onSeek = [this](Duration t) { tapSeek(t); };
    p.onSeekKeepSelection = [this](Duration t) { seekKeepSelection(t); };
    p.zoomRegions = state.timeline().activeZoomRegions();
    p.selectedZoomIndex = view_.selectedZoom;
    p.onZoomChanged = [this](int i, const quorvane::ZoomRegion& r) { changeZoom(i, r); };
    p.onZoomSelected = [this](std::optional<int> i) { setSelectedZoom(i); };
    p.onZoomDelete = [this](int i) {
        controller().removeZoomAt(i);
        zoomPreviewOverride_.reset();
        view_.selectedZoom = shiftedAfterRemoval(view_.selectedZoom, i);
        viewChanged();
    };
    p.onAddZoomAt = [this](Duration s, Duration e) { addZoomAt(s, e); };
    p.clips = list;
    p.selectedSliceIndex = view_.selectedSlice;
    p.onSliceSelected = [this](std::optional<int> i) { setSelectedSlice(i); };
    p.onSliceTrimStart = [this](int i, Duration t) { controller().setSliceTrimStart(i, t); };
    p.onSliceTrimEnd = [this](int i, Duration t) { controller().setSliceTrimEnd(i, t, true); };
    p.onBeginFinalEndTrim = [this] { controller().beginFinalEndTrim(); };
    p.onFinishFinalEndTrim = [this] { controller().finishFinalEndTrim(); };
    p.onClearSeamTrims = [this](int seam) { controller().clearSeamTrims(seam); };
    p.onMergeSeam = [this](int seam) {
        // The selection is moved before the merge, so a rebuild set off by the controller already
        // finds the index that fits the merged clips.
        view_.selectedSlice = shiftedAfterMerge(view_.selectedSlice, seam);
        controller().mergeSeam(seam);
        viewChanged();
    };
    p.onRestoreHead = [this] {
        // The clips are read at the moment of the call and not captured, since the list may have
        // changed after this rebuild. Restoring moves the first clip's start back to its cut edge;
        // the tail does the same with the last clip's end.
        const auto& c = clips();
        if (!c.empty()) controller().setSliceTrimStart(0, c[0].cutStart());
    };
    p.onRestoreTail = [this] {
        const auto& c = clips();
        if (!c.empty()) controller().setSliceTrimEnd(static_cast<int>(c.size()) - 1, c.last().cutEnd());
    };
    p.cutMode = view_.cutMode;
    p.onCutModeChanged = [this](bool on) { setCutMode(on); };
    p.playheadFlash = view_.playheadFlash;
    p.isPlaying = player_->value().isPlaying;
    p.onHover = [this](Duration t) {
        if (!hover_) return;
        // Hover positions arrive in edited time and are converted for the player, then the
        // playhead is refreshed from the outcome. onHoverEnd leaves the hover through the same
        // controller.
        hover_->hoverSeek(editedToSource(t));
        refreshEditedPlayhead();
    };
    p.onHoverEnd = [this] {
        if (!hover_) return;
        hover_->hoverEnd();
        refreshEditedPlayhead();
    };
    p.timelineScale = state.timelineScale();
    p.pendingScaleAnchor = state.pendingScaleAnchor();
    p.onClearPendingScaleAnchor = [this] { controller().clearPendingScaleAnchor(); };
    p.onTimelineScaleChanged = [this](double scale, Duration anchor) { controller().setTimelineScale(scale, anchor); };
    p.clickTimes = clickTimes();
    p.onSnapFlash = [this](Duration t) { flashSnap(t); };
    p.snapFlashTime = view_.snapFlashTime;
    p.keystrokes = keystrokes_;
    p.keystrokeOverlay = state.keystrokeOverlay();
    p.onToggleKeystrokeGroup = [this](const quorvane::KeystrokeGroup& g) { toggleKeystrokeGroup(g); };
    // Regions may be stored for a recording whose camera is missing. The lane then gets an empty
    // list, and the project keeps them.
    p.cameraRegions = camera ? state.timeline().activeCameraRegions() : std::vector<quorvane::CameraRegion>{};
    p.selectedCameraIndex = view_.selectedCamera;
    p.onCameraChanged = [this](int i, const quorvane::CameraRegion& r) { controller().updateCameraRegionAt(i, r); };
    p.onCameraSelected = [this](std::optional<int> i) { setSelectedCameraRegion(i); };
    p.onCameraDelete = [this](int i) {
        controller().removeCameraRegionAt(i);
        view_.selectedCamera = shiftedAfterRemoval(view_.selectedCamera, i);
        selectedCameraRegion_ = view_.selectedCamera;
        viewChanged();
    };
    p.onAddCameraAt = [this](Duration s, Duration e) { addCameraAt(s, e); };
    p.hasCamera = camera;
    p.waveform = waveform_;
    p.hasMicrophoneAudio = hasMicrophoneAudio_;
    p.hasSystemAudio = hasSystemAudio_;
    p.onMusicSelected = [this] {
        selectMusic(view_);
        selectedCameraRegion_.reset();
        viewChanged();
    };
    p.musicSelected = view_.musicSelected;
    p.container = services_.container.get();
    p.clock = services_.clock;
    timeline_->setParams(std::move(p));
    // Asked for after setParams, so the height belongs to the lanes just given.
    timeline_->setFixedHeight(timeline_->timelineHeight());
}

namespace {

// The recording's audio streams: the audio roles the clip lane names, the side panel's
// stream list and the music preview's inputs. Unknown streams leave all as they are.
QCoro::Task<void> probeAudioStreams(
    QPointer<PlaybackScreen> screen, QString path,
    std::function<QCoro::Task<std::vector<quorvane::AudioStreamInfo>>(const QString&)> probe) {
    // The arguments are taken by value because nobody waits for this task: its frame has to own
    // the path and the probe while it is suspended. The screen may be closed meanwhile, hence the
    // test of the guarded pointer after the wait. An exception from the probe ends the task
    // quietly.
    try {
        auto streams = co_await probe(path);
        if (screen) screen->setAudioStreams(std::move(streams));
    } catch (...) {
    }
}

QCoro::Task<void> loadWaveform(QPointer<PlaybackScreen> screen, EditorDataProviders::WaveformFamily::Watch watch,
                               std::function<void(std::optional<quorvane::WaveformPeaks>)> apply) {
    // Holding the watch by value keeps it alive until the peaks arrive. apply runs only if the
    // screen still exists, and that is what allows the callback from watchWaveform to use this.
    auto peaks = co_await watch.value();
    if (screen) apply(std::move(peaks));
}

}  // namespace

void PlaybackScreen::watchWaveform() {
    // Only the program's container: a screen without one (tests) reads no waveform.
    auto probe = services_.probeAudio;
    // A probe given by the services comes first; ffmpeg is the fallback where there is a
    // container. With neither, the streams are left unprobed.
    if (!probe && services_.container) {
        probe = [](const QString& path) -> QCoro::Task<std::vector<quorvane::AudioStreamInfo>> {
            // path is a reference, but it refers to the copy in probeAudioStreams' frame, which
            // lives until this coroutine has finished.
            const auto result = co_await quorvane::ffmpegProbe(path);
            co_return result.audioStreams();
        };
    }
    // The side panel lists the streams of the recording open now: none before its probe.
    if (services_.container) services_.container->read(recordingAudioStreamsProvider)->set({});
    if (probe) fire(probeAudioStreams(QPointer<PlaybackScreen>(this), videoPath_, std::move(probe)));
    if (!services_.container) return;
    auto providers = services_.container->read(editorDataProvidersProvider);
    auto watch = providers->waveform(videoPath_);
    QPointer<PlaybackScreen> self(this);
    fire(loadWaveform(self, watch, [this, watch](std::optional<quorvane::WaveformPeaks> peaks) {
        // The screen can be disposed before it is deleted, so this is checked in addition to the
        // pointer test in loadWaveform. Missing peaks leave the lane without a waveform.
        if (disposed_ || !peaks) return;
        TimelineWaveform w;
        // Shared and constant, so every rebuild passes the samples to the timeline by pointer and
        // does not copy them.
        w.peaks = std::make_shared<const std::vector<float>>(peaks->peaks().begin(), peaks->peaks().end());
        w.bucketsPerSecond = peaks->bucketsPerSecond();
        waveform_ = w;
        rebuildTimeline();
    }));
}

}  // namespace vantlo

namespace vantlo {

using namespace editor;

// Computes the picker's canvas, recording rectangle, wallpaper and device frame from the current
// project. Although const, it updates the cached device image and its key. There is no result
// until the video size is known.
std::optional<ZoomPlacementGeometry> PlaybackScreen::placementGeometry() const {
    const QSizeF size = videoSize();
    if (!(size.width() > 0 && size.height() > 0)) return std::nullopt;
    const quorvane::WindowFrame& frame = project().windowFrame();
    const quorvane::ComposedCanvas canvas =
        quorvane::resolveComposedCanvas(frame, project().outputAspect(), size, catalog_.get());
    ZoomPlacementGeometry g;
    g.canvasSize = canvas.canvasSize;
    g.screenRect = canvas.videoRect;
    g.wallpaperCategory = frame.wallpaperCategory();
    g.wallpaperIndex = frame.wallpaperIndex();
    g.solidColor = frame.solidColor();
    if (canvas.hasDeviceFrame()) {
        g.deviceFrameLayout =
            quorvane::DeviceFrameLayout{canvas.canvasSize, canvas.bezelRect, canvas.videoRect, canvas.videoCornerRadius};
        // The key is stored along with the image, so repeated refreshes with the same frame skip
        // the load. A change of frame replaces both; one image is kept at a time.
        if (deviceImageKey_ != canvas.devicePlan->orientationAsset.asset) {
            // Decoded once per asset; the picker draws it a few hundred pixels wide.
            deviceImageKey_ = canvas.devicePlan->orientationAsset.asset;
            deviceImage_ = QImage::fromData(quorvane::AssetBundle::standard().load(deviceImageKey_));
            if (deviceImage_.width() > 1200) deviceImage_ = deviceImage_.scaledToWidth(1200, Qt::SmoothTransformation);
        }
        g.deviceFrameImage = deviceImage_;
    }
    return g;
}

// Takes a snapshot of the project and view state for the inspector, made afresh by each
// refreshView that shows it. The values are fixed at that moment, while the callbacks act on the
// screen's state at the time they are called.
InspectorPanelArgs PlaybackScreen::inspectorArgs() {
    InspectorPanelArgs a;
    QPointer<PlaybackScreen> self(this);
    // Every callback reaches the screen only while it exists.
    auto guard = [self](auto f) {
        // Adds the screen as first argument, so the lambdas below need no capture. The wrapper
        // returns nothing, so it suits only callbacks without a result.
        return [self, f](auto&&... args) {
            if (self) f(*self, std::forward<decltype(args)>(args)...);
        };
    };
    a.width = 380;
    a.initialTab = view_.inspectorTab;
    a.onTabChanged = guard([](PlaybackScreen& s, InspectorTab tab) { s.inspectorTabChanged(tab); });
    a.hideCursorSupported = hideCursorSupported();
    a.hasKeystrokeData = hasKeystrokeData();
    a.isDeviceRecording = isDeviceRecording();
    const bool camera = recordingHasCamera();
    a.hasCamera = camera;
    a.curveLibrary = curveLibrary_;
    // The separate selections in view_ are reduced to one, as the inspector shows one context at a
    // time. With none the argument keeps its default.
    const EditorSelection selected = derivedSelection(view_);
    switch (selected.kind) {
    case EditorSelection::Kind::slice: a.selection = SliceSelected{selected.index}; break;
    case EditorSelection::Kind::camera: a.selection = CameraSelected{selected.index}; break;
    case EditorSelection::Kind::zoom: a.selection = ZoomSelected{selected.index}; break;
    case EditorSelection::Kind::none: break;
    }
    const quorvane::EditorProjectState& state = project();
    a.zoomRegions = state.timeline().activeZoomRegions();
    a.onZoomChanged = guard([](PlaybackScreen& s, int i, const quorvane::ZoomRegion& r) { s.changeZoom(i, r); });
    a.onZoomDelete = guard([](PlaybackScreen& s, int i) { s.inspectorZoomDelete(i); });
    a.applyLookToAll = guard([](PlaybackScreen& s, const quorvane::ZoomLook& look) { s.applyLookToAllZooms(look); });
    a.revealZoomEffect = guard([](PlaybackScreen& s, int i) { s.revealZoomEffect(i); });
    a.onCloseContext = guard([](PlaybackScreen& s) { s.closeInspectorContext(); });
    a.onSliceRemoved = guard([](PlaybackScreen& s, int i) { s.inspectorSliceRemoved(i); });
    a.canvasSize = videoSize();
    a.recordingPath = videoPath_;
    // Worked out for a selected zoom only, since it may have to load and decode the device frame's
    // image.
    if (selected.kind == EditorSelection::Kind::zoom) a.placementGeometry = placementGeometry();
    a.onPlacementPreview = guard([](PlaybackScreen& s, const quorvane::Rect& r) { s.placementPreview(r); });
    a.onPlacementCommit = guard([](PlaybackScreen& s, const quorvane::Rect& r) { s.placementCommit(r); });
    a.cameraRegions = camera ? state.timeline().activeCameraRegions() : std::vector<quorvane::CameraRegion>{};
    a.canvasAspect = canvasAspect();
    a.cameraAspect = cameraAspect();
    a.onCameraChanged = guard(
        [](PlaybackScreen& s, int i, const quorvane::CameraRegion& r) { s.controller().updateCameraRegionAt(i, r); });
    a.onCameraDelete = guard([](PlaybackScreen& s, int i) { s.inspectorCameraDelete(i); });
    a.onApplyLook = guard([](PlaybackScreen& s, const quorvane::EditorLook& look) {
        QString name;
        bool builtIn = false;
        if (s.services_.container && s.services_.container->has(lookTemplateControllerProvider)) {
            // The panel passes the look alone, so the name and origin for the message are read
            // from the template controller, which holds the selected template. It is copied out
            // because the state may change afterwards.
            const LookTemplate selectedTemplate =
                s.services_.container->read(lookTemplateControllerProvider)->state().selected();
            name = QString::fromStdString(selectedTemplate.name());
            builtIn = selectedTemplate.builtIn();
        }
        s.applyLookTemplate(look, name, builtIn);
    });
    // This one has to return a look even when the screen is gone, so it tests the pointer itself
    // and falls back to the default look.
    a.captureLook = [self]() { return self ? self->captureLook() : quorvane::EditorLook::defaults(); };
    return a;
}

}  // namespace vantlo
