/*
 * Runs the editor page of one recording: it opens the movie, its side files and its project, keeps
 * player, playhead, timeline, canvas, music and camera in step, and saves the edits. The first
 * show starts openSequence, which builds these parts in a fixed order and sets initialised_ on the
 * way; handlers check that flag and disposed_ to stay idle outside this span. Player and playhead
 * listeners then drive the page, while edits arrive from the project controller through
 * onProjectChanged. Coroutines that touch members after an await copy alive_ first and check it,
 * as the widget may go meanwhile.
 */
#include "vantlo/ui/screens/playback_screen.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/rendering/camera_overlay_render.h"
#include "quorvane_engine/rendering/deterministic_focal_track.h"
#include "quorvane_engine/rendering/device_frame_matcher.h"
#include "quorvane_engine/services/auto_zoom_detector.h"
#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/state/motion_tuning_controller.h"
#include "quorvane_engine/timeline/edited_time.h"
#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/platform_exception.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/camera_playback_sync.h"
#include "vantlo/state/editor_audio_providers.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/cta_spinner.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/screens/playback/player_frame_view.h"
#include "vantlo/ui/screens/editor/canvas_toolbar.h"
#include "vantlo/ui/screens/editor/editor_key_handler.h"
#include "vantlo/ui/screens/editor/editor_top_bar.h"
#include "vantlo/ui/screens/editor/editor_widgets.h"
#include "vantlo/ui/screens/editor/transport_bar.h"
#include "vantlo/ui/widgets/timeline/editor_timeline.h"
#include "vantlo/ui/screens/open_recording.h"
#include "vantlo/ui/widgets/camera_bubble.h"
#include "vantlo/ui/widgets/zoom/playback_canvas.h"
#include "vantlo/ui/widgets/zoom/preview_frame_source.h"

namespace vantlo {

using quorvane::EditorProjectState;
using Duration = PlaybackScreen::Duration;

namespace {

// Which screen's project each controller holds: a second editor (a recording finished
// while one is open) takes the controller over, and the first must not write the second
// one's edits into its own file.
std::map<const quorvane::EditorProjectController*, const PlaybackScreen*>& projectOwners() {
    // An entry is written when a screen opens or reclaims its project and erased by the dispose of
    // the screen that holds it, so no entry points to a destroyed owner.
    static std::map<const quorvane::EditorProjectController*, const PlaybackScreen*> owners;
    return owners;
}


const quorvane::ZoneLogger& uiLog() { return quorvane::AppLogger::zone(quorvane::LogZone::ui); }

// Owns the player until both waits are over, so the screen that gave it up need not live that
// long. Pause and dispose have a try block each: a pause that fails must not keep the player from
// being disposed, and neither failure reaches the caller.
QCoro::Task<void> retirePlayer(std::unique_ptr<EditorPlayer> player) {
    try {
        if (player->value().isPlaying) co_await player->pause();
    } catch (...) {
    }
    try {
        co_await player->dispose();
    } catch (...) {
    }
}

QCoro::Task<bool> flushScreen(QPointer<PlaybackScreen> screen) {
    // A screen gone meanwhile has handed its unsaved change to a registry entry of its own.
    if (!screen) co_return true;
    co_return co_await screen->flushProject();
}

using Autosave = ProjectAutosave<EditorProjectState>;

// Writes the last change of a screen that has gone and then withdraws its own registry entry;
// after a failed write the entry stays and can be run again. The operation captures self, so self
// holds it only weakly: a strong pointer would form a cycle and the operation would never be
// freed.
QCoro::Task<bool> flushAfterDisposal(std::shared_ptr<Autosave> autosave, PendingProjectSaves* pending,
                                     std::shared_ptr<std::weak_ptr<const std::function<QCoro::Task<bool>()>>> self) {
    const bool saved = co_await autosave->flush();
    if (saved) {
        if (auto op = self->lock()) pending->remove(op);
    }
    co_return saved;
}

QCoro::Task<void> ignoreResult(QCoro::Task<bool> task) { co_await std::move(task); }

// Both parameters are taken by value, so the coroutine keeps the store and the project alive until
// the write has ended, whatever happens to the screen.
QCoro::Task<void> saveWith(std::shared_ptr<quorvane::EditorProjectStore> store, EditorProjectState project) {
    co_await store->save(project);
}

// The canvas's pictures come from the editor's player: the movie player hands over its
// texture's frame (and says when the next one waits), a test's player its scripted image.
class PlayerPreviewFrameSource final : public PreviewFrameSource {
public:
    explicit PlayerPreviewFrameSource(EditorPlayer& player) : player_(player) {}
    // Reaches into the player, so the source has to be destroyed while the player still exists;
    // the screen's dispose drops the canvas's frame source before it retires the player.
    ~PlayerPreviewFrameSource() override { setFrameListener({}); }
    PlayerPreviewFrameSource(const PlayerPreviewFrameSource&) = delete;
    PlayerPreviewFrameSource& operator=(const PlayerPreviewFrameSource&) = delete;

    QImage frame() override { return player_.currentFrame(); }
    void setFrameListener(std::function<void()> listener) override {
        // The earlier listener goes first, so at most one of this source's listeners is registered
        // with the player. An empty function only removes it.
        if (listener_) player_.removeFrameListener(*listener_);
        listener_.reset();
        if (listener) listener_ = player_.addFrameListener(std::move(listener));
    }

private:
    EditorPlayer& player_;
    std::optional<std::uint64_t> listener_;
};

}  // namespace

PlaybackScreen::PlaybackScreen(QString videoPath, PlaybackScreenServices services, QWidget* parent)
    : QWidget(parent), videoPath_(std::move(videoPath)), services_(std::move(services)) {
    // The gaps in the services are filled before anything uses them: the flash timers below come
    // from the clock, and the project listener needs the controller. The registry of pending
    // saves, the music previews and the container may stay empty; their uses below check for that.
    if (!services_.controller) services_.controller = std::make_shared<quorvane::EditorProjectController>();
    if (!services_.clock) services_.clock = UiClock::system();
    if (!services_.tickers) services_.tickers = QtFrameTicker::factory();
    if (!services_.stores) {
        services_.stores = [](const QString& path) { return std::make_shared<quorvane::EditorProjectStore>(path); };
    }
    if (!services_.warning) services_.warning = [](const QString& text) { AppAlerts::warning(text); };
    if (!services_.error) services_.error = [](const QString& text) { AppAlerts::error(text); };
    if (!services_.deviceFrames) services_.deviceFrames = [] { return quorvane::loadDeviceFrameCatalog(); };
    // Made here and not when opening starts, so opened() can be awaited before the screen has been
    // shown.
    openDone_ = SharedCompletion::pending();

    setObjectName(QStringLiteral("PlaybackScreen"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x18, 0x18, 0x1c));
    pal.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xf2));
    setPalette(pal);

    playheadFlashTimer_ = services_.clock->makeTimer();
    snapFlashTimer_ = services_.clock->makeTimer();
    buildLayout();

    // The controller may be shared with other editors, so this hears their changes too;
    // onProjectChanged sorts them out by ownership.
    projectListener_ = controller().addListener([this](const auto&) { onProjectChanged(); });
}

PlaybackScreen::~PlaybackScreen() {
    // Returns at once when dispose has already run.
    dispose();
    *alive_ = false;
    // The timeline listens to the notifier, a member that goes before the child widgets.
    delete timeline_;
    timeline_ = nullptr;
}

PlaybackScreen::Phase PlaybackScreen::phase() const {
    if (initialised_) return Phase::open;
    return loadError_ ? Phase::failed : Phase::opening;
}

QCoro::Task<void> PlaybackScreen::opened() {
    // The local copy keeps the completion alive if the screen is destroyed while someone waits. It
    // completes after a failed opening as well, so a waiter has to look at phase() to learn the
    // outcome.
    const auto done = openDone_;
    co_await done->wait();
}

QSizeF PlaybackScreen::videoSize() const {
    // An empty size means that there is no metadata; canvasConfig and the camera bubble then fall
    // back on the player's own size.
    if (!metadata_) return QSizeF(0, 0);
    return QSizeF(metadata_->widthPx(), metadata_->heightPx());
}

const quorvane::SourceOrderedClipList& PlaybackScreen::clips() const { return project().timeline().clips(); }

// False until opening reaches the project, after another screen has taken the same controller, and
// after dispose.
bool PlaybackScreen::ownsProject() const {
    const auto it = projectOwners().find(services_.controller.get());
    return it != projectOwners().end() && it->second == this;
}

void PlaybackScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show opens the recording. Each later one merely tries to take the project
    // back, which does nothing while this screen still owns it.
    if (!started_) {
        startScreen();
    } else {
        reclaimProject();
    }
}

void PlaybackScreen::startScreen() {
    started_ = true;
    // Pages under the top one stay shown: the editor takes its project back when it is on
    // top again after another editor closed.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<RootNavigator*>(w)) {
            connect(navigator, &RootNavigator::stackChanged, this, [this, navigator] {
                const Route* top = navigator->top();
                if (top && top->content() == this) reclaimProject();
            });
            break;
        }
    }
    // The operation sits in a registry beyond this screen's control, so it holds a QPointer, which
    // turns null when the widget is destroyed, and not this.
    QPointer<PlaybackScreen> self(this);
    flushOperation_ =
        std::make_shared<const std::function<QCoro::Task<bool>()>>([self] { return flushScreen(self); });
    if (services_.pendingSaves) services_.pendingSaves->add(flushOperation_);
    keyHandler_ = std::make_unique<editor::EditorKeyHandler>([this](const QKeyEvent& e) { return handleGlobalKey(e); });
    setFocus(Qt::OtherFocusReason);
    startUnawaited(openSequence(), loggingErrorSink());
}

void PlaybackScreen::reclaimProject() {
    // lastProject_ is first set when opening hands the project to the controller, so a screen that
    // has not got that far has nothing to restore.
    if (disposed_ || !initialised_ || ownsProject() || !lastProject_) return;
    // Ownership comes before the replace, because onProjectChanged ignores a screen that is not
    // the owner. With it set, the replace refreshes speed, canvas, bubble and timeline as an edit
    // would, and reclaiming_ holds back only the autosave.
    projectOwners()[services_.controller.get()] = this;
    // The screen's own last project comes back before it takes edits again; it is already
    // saved (or scheduled), so this is no edit.
    reclaiming_ = true;
    controller().replace(lastProject_);
    reclaiming_ = false;
    refreshEditedPlayhead();
}

void PlaybackScreen::fire(QCoro::Task<> task) { startUnawaited(std::move(task), loggingErrorSink()); }

// Writes a change that opening made by itself, without waiting for the autosave. False means
// either that the project must not be written or that the write failed, which is logged here. In
// both cases the caller goes on with the changed project and notes it in fixUpUnsaved.
QCoro::Task<bool> PlaybackScreen::saveFixUp(const EditorProjectState& project, const char* failureMessage) {
    if (!projectWritable_) co_return false;
    const auto alive = alive_;
    const auto store = store_;
    try {
        co_await saveWith(store, project);
        co_return true;
    } catch (...) {
        const QString why = describeError(std::current_exception());
        uiLog().warning(QString::fromUtf8(failureMessage) + why);
        co_return false;
    }
}

QCoro::Task<void> PlaybackScreen::openSequence() {
    const auto alive = alive_;
    const auto done = openDone_;
    // The destructor completes openDone_ on every way out: early return, failure or normal end. As
    // a local of the coroutine it is destroyed last, so waiters resume after the opening warning
    // has been given.
    struct Finish {
        std::shared_ptr<SharedCompletion> done;
        ~Finish() { done->complete(); }
    } finish{done};
    bool fixUpUnsaved = false;
    try {
        // 1. The movie.
        player_ = services_.players(videoPath_);
        // The player is already stored in the member during this wait, so a dispose that comes
        // meanwhile finds it and retires it.
        co_await player_->initialize();
        if (!*alive) co_return;
        const Duration videoDuration = player_->value().duration;

        // 2. Metadata: a present file that cannot be read opens as if there were none.
        if (QFileInfo::exists(quorvane::RecordingMetadata::sidecarPath(videoPath_))) {
            try {
                metadata_ = co_await quorvane::RecordingMetadata::loadForVideo(videoPath_);
            } catch (...) {
                const QString why = describeError(std::current_exception());
                if (*alive) {
                    metadata_.reset();
                    unreadable_.push_back(QStringLiteral("recording details"));
                }
                uiLog().warning(QStringLiteral("Recording metadata unreadable; opening without it: ") + why);
            }
            if (!*alive) co_return;
        }

        // 3. Device frames.
        try {
            catalog_ = co_await services_.deviceFrames();
        } catch (...) {
        }
        if (!*alive) co_return;
        // A catalogue that failed to load or came back null is replaced by an empty one, so the
        // steps below and the canvas have one to read.
        if (!catalog_) catalog_ = std::make_shared<const quorvane::DeviceFrameCatalog>();

        // 4, 5. Cursor and keystrokes: missing is silent, unreadable is named once.
        const QString cursorPath = videoPath_ + QStringLiteral(".cursor.json");
        if (QFileInfo::exists(cursorPath)) {
            try {
                // Loaded into a local first; the member is written only once the flag shows that
                // the screen is still there.
                quorvane::CursorRecording loaded = co_await quorvane::CursorRecording::loadFromFile(cursorPath);
                if (*alive) cursor_ = std::move(loaded);
                // The cursor analysis the first frame reads starts now, in the background.
                if (*alive) quorvane::DeterministicFocalTrackCache::prepareRecording(
                    cursor_, videoSize().isEmpty() ? QSizeF(player_->value().size) : videoSize());
            } catch (...) {
                if (*alive) unreadable_.push_back(QStringLiteral("cursor data"));
            }
            if (!*alive) co_return;
        }
        const QString keysPath = videoPath_ + QStringLiteral(".keystrokes.json");
        if (QFileInfo::exists(keysPath)) {
            try {
                quorvane::KeystrokeRecording loaded = co_await quorvane::KeystrokeRecording::loadFromFile(keysPath);
                if (*alive) keystrokes_ = std::move(loaded);
            } catch (...) {
                if (*alive) unreadable_.push_back(QStringLiteral("keystrokes"));
            }
            if (!*alive) co_return;
        }

        // 6, 7. Smooth playhead, latency probe, edited playhead.
        smooth_ = std::make_unique<SmoothPlayheadController>(*player_, services_.tickers, services_.clock);
        // The player's id is -1 before initialize, so the probe cannot be made any earlier.
        latency_ = std::make_unique<DisplayLatencyProbe>(services_.messenger, player_->playerId());
        latency_->start();
        // Registered now but without effect until initialised_ is set, since refreshEditedPlayhead
        // returns before that. The ids are collected so that dispose can remove each listener from
        // the object it was added to.
        playerListeners_.push_back(player_->addListener([this] { refreshEditedPlayhead(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { refreshEditedPlayhead(); }));

        // 8. The project.
        store_ = services_.stores(videoPath_);
        {
            // The save function captures the store and not the screen. The autosave can therefore
            // still write after the screen has gone, which flushAfterDisposal relies on.
            auto saving = store_;
            autosave_ = std::make_shared<Autosave>(
                [saving](EditorProjectState value) { return saveWith(saving, std::move(value)); },
                services_.clock->makeTimer());
        }
        // The remembered look is used without its device frame; step 9.3 chooses one for device
        // captures from the recording itself.
        const EditorProjectState seed = quorvane::withLook(EditorProjectState::defaults(), services_.seedLook.withoutDeviceFrame());
        const auto store = store_;
        EditorProjectState project = co_await store->load(videoDuration, seed);
        if (!*alive) co_return;
        projectProblem_ = store->lastLoadProblem();
        // Without a copy kept aside, the file on disk is the only original. This flag then stops
        // both saveFixUp and the autosave from writing over it for as long as the screen is open.
        if (projectProblem_ && projectProblem_->keptAside.isEmpty()) projectWritable_ = false;

        // 9.1 Automatic zooms.
        try {
            const auto& samples = cursor_.positions();
            const bool clicked = std::ranges::any_of(samples, [](const auto& s) { return s.isClicked(); });
            // Zooms are proposed only when the project has none, at least one cursor sample is a
            // click, and metadata exists that does not name a device capture. Zooms already in the
            // project are left alone.
            if (project.timeline().activeZoomRegions().empty() && clicked && metadata_ && !metadata_->isDeviceCapture()) {
                auto regions = quorvane::AutoZoomDetector().detect(cursor_, project.defaultZoomLook(), videoDuration,
                                                                   videoSize());
                if (!regions.empty()) {
                    project = project.copyWith({.zoomRegions = std::move(regions)});
                    const bool saved = co_await saveFixUp(project, "Auto-zoom detection saved nothing: ");
                    if (!*alive) co_return;
                    // One failed write is enough to set the flag, and a later successful fix-up
                    // does not clear it.
                    fixUpUnsaved = fixUpUnsaved || !saved;
                }
            }
        } catch (...) {
            uiLog().warning(QStringLiteral("Auto-zoom detection failed; opening editor with empty zoom lane: ") +
                            describeError(std::current_exception()));
        }

        // 9.2 Camera.
        try {
            const auto meta = co_await quorvane::CameraSidecarMeta::loadForVideo(videoPath_);
            if (!*alive) co_return;
            // The sidecar exists but gave no metadata, which counts as unreadable and is named in
            // the warning. A recording without the file has no camera and says nothing.
            if (!meta && QFileInfo::exists(quorvane::CameraSidecarMeta::sidecarPath(videoPath_))) {
                unreadable_.push_back(QStringLiteral("camera data"));
            }
            if (meta && meta->frameCount() > 0) {
                const QString moviePath = quorvane::CameraSidecarMeta::moviePathForVideo(videoPath_);
                if (QFileInfo::exists(moviePath)) {
                    cameraMeta_ = meta;
                    cameraMoviePath_ = moviePath;
                    // Camera regions already in the project are kept. Only an empty lane gets a
                    // seed region, built from the movie's duration and the self-view position
                    // stored in the sidecar.
                    if (project.timeline().activeCameraRegions().empty()) {
                        project = project.copyWith({.cameraRegions = std::vector{quorvane::cameraSeedRegion(
                                                        videoDuration, meta->selfViewX(), meta->selfViewY())}});
                        const bool saved = co_await saveFixUp(project, "Camera region save failed: ");
                        if (!*alive) co_return;
                        fixUpUnsaved = fixUpUnsaved || !saved;
                    }
                } else {
                    uiLog().warning(QStringLiteral("Camera sidecar meta present but .camera.mov missing at ") + moviePath +
                                    QStringLiteral(" — opening editor without camera."));
                }
            }
        } catch (...) {
            uiLog().warning(QStringLiteral("Camera sidecar load failed; editor opens without camera: ") +
                            describeError(std::current_exception()));
        }

        // 9.3 Device frame.
        try {
            if (catalog_ && metadata_ && metadata_->isDeviceCapture() &&
                !project.windowFrame().deviceFrameId().has_value()) {
                const auto frame = quorvane::windowFrameWithAutoDeviceFrame(*catalog_, project.windowFrame(), videoSize());
                // The match may leave the frame as it was; comparing the ids avoids writing a
                // project that has not changed.
                if (frame.deviceFrameId() != project.windowFrame().deviceFrameId()) {
                    project = project.copyWith({.windowFrame = frame});
                    const bool saved = co_await saveFixUp(project, "Auto device-frame save failed: ");
                    if (!*alive) co_return;
                    fixUpUnsaved = fixUpUnsaved || !saved;
                }
            }
        } catch (...) {
            uiLog().warning(QStringLiteral("Auto device-frame selection failed; opening editor without device frame: ") +
                            describeError(std::current_exception()));
        }

        // 10. The project becomes the editor's.
        projectOwners()[services_.controller.get()] = this;
        controller().replace(std::move(project));
        // initialised_ is still false, so onProjectChanged has ignored the replace. The project
        // and clips that it would have remembered are therefore set by hand.
        lastProject_ = controller().statePtr();
        lastClips_ = clips();

        // 11, 12.
        trim_ = std::make_unique<TrimController>([this] { fire(player_->pause()); },
                                                 [this](Duration t) { fire(player_->seekTo(t)); });
        if (!*alive) co_return;
        // Set before the remaining steps because applyEffectiveSpeed, refreshEditedPlayhead and
        // updateMusicPreview do nothing without it. Nothing is awaited between here and the camera
        // step, so the coroutine is not suspended with the editor half built.
        initialised_ = true;
        // The selection starts as the whole movie, from 0 to videoDuration, so at first the trim
        // controller stops playback only at the very end.
        trim_->setSelection(quorvane::TrimSelection(Duration(0), videoDuration, videoDuration));
        frameView_->setPlayer(player_.get());
        frameListeners_.push_back(player_->addFrameListener([this] { frameView_->update(); }));
        makeCanvas();
        if (previewStack_->currentWidget() != preview_) previewStack_->setCurrentWidget(preview_);

        // 13. Speed and play state.
        applyEffectiveSpeed(effectiveClipSpeedAt(clips(), player_->value().position));
        wasPlaying_ = player_->value().isPlaying;
        playerListeners_.push_back(player_->addListener([this] { onPlayStateTick(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { onSpeedTick(); }));

        // 14. History.
        history_ = std::make_unique<History>(controller(), services_.clock->makeTimer());
        historyListener_ = history_->addListener([this] { refreshView(); });
        autosave_->setStatusListener([this] { refreshView(); });
        history_->start();

        // 15. Trim, music and skip. The streams are unknown until the probe: a render for
        // another recording's streams would name inputs this movie may not have.
        playerListeners_.push_back(player_->addListener([this] { onTrimTick(); }));
        playerListeners_.push_back(player_->addListener([this] { onMusicSync(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { onMusicSync(); }));
        makeMusicPreview();
        updateMusicPreview();
        playerListeners_.push_back(player_->addListener([this] { onSkip(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { onSkip(); }));

        // 16. Hover.
        hover_ = std::make_unique<HoverScrubController>(
            [this](Duration t) {
                // Hover seeks go through the smooth playhead, which shows the target at once and
                // ignores the player's position reports until the seek completes.
                if (smooth_) startUnawaited(smooth_->seekTo(t), loggingErrorSink());
            },
            player_->value().position);
        // Follows the playhead, so that the committed position is current when a hover begins and
        // the end of the hover can return to it.
        playerListeners_.push_back(player_->addListener([this] { onHoverTrack(); }));
        playerListeners_.push_back(player_->addListener([this] { updateTransport(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { updateCameraBubble(); }));
        playerListeners_.push_back(player_->addListener([this] { syncCanvasPlayhead(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { syncCanvasPlayhead(); }));
        latencyListener_ = latency_->addListener([this] {
            if (canvas_ && latency_) canvas_->setDisplayLatency(latency_->latency());
        });
        playerListeners_.push_back(player_->addListener([this] {
            // Position reaches the timeline through the edited playhead; play state here.
            if (timeline_ && player_->value().isPlaying != lastTimelinePlaying_) rebuildTimeline();
        }));
        refreshEditedPlayhead();
        watchWaveform();
        makeTimeline();
        refreshView();

        // A fix-up that could not be written stays in use; the autosave retries it.
        if (fixUpUnsaved && projectWritable_) {
            autosave_->schedule(*lastProject_);
        }

        // 17. An opened recording plays at once.
        fire(player_->play());

        // 18. Camera.
        if (cameraMeta_ && !cameraMoviePath_.isEmpty()) {
            co_await setUpCameraPlayer();
            if (!*alive) co_return;
        }
    } catch (...) {
        const QString why = describeError(std::current_exception());
        // The player may already say what failed in the same words.
        const QString prefix = QStringLiteral("Failed to load video: ");
        if (*alive) failOpen(why.startsWith(prefix) ? why : prefix + why);
    }
    if (!*alive) co_return;
    // Asked for once, after every loader has had its chance to add to unreadable_, so that all
    // problems share one message.
    openWarning_ = warningText(unreadable_, projectProblem_);
    if (openWarning_) services_.warning(*openWarning_);
}

void PlaybackScreen::failOpen(const QString& message) {
    loadError_ = message;
    // The person reads a sentence; what the player or ffprobe said goes to the log.
    uiLog().warning(QStringLiteral("The movie could not be opened"), message);
    errorText_->setText(movieOpenFailureText(videoPath_));
    previewStack_->setCurrentWidget(errorView_);
    refreshView();
}

// Failures end here with a log entry and the editor goes on without the camera. The player is held
// in a local through both waits and becomes cameraPlayer_ only when it is ready, so handlers that
// test that member see either nothing or an initialised, muted player.
QCoro::Task<void> PlaybackScreen::setUpCameraPlayer() {
    const auto alive = alive_;
    try {
        std::unique_ptr<EditorPlayer> camera = services_.players(cameraMoviePath_);
        EditorPlayer* raw = camera.get();
        // Kept here until it is stored: a screen gone meanwhile retires it.
        co_await raw->initialize();
        if (!*alive) {
            startUnawaited(retirePlayer(std::move(camera)), loggingErrorSink());
            co_return;
        }
        // The camera movie is muted before it can play; what is heard comes from the main player
        // or the music preview.
        co_await raw->setVolume(0);
        if (!*alive) {
            startUnawaited(retirePlayer(std::move(camera)), loggingErrorSink());
            co_return;
        }
        cameraPlayer_ = std::move(camera);
        cameraSyncListener_ = player_->addListener([this] { onCameraSync(); });
        // The main movie may have been playing for a while, so the camera is aligned at once
        // without waiting for the next report.
        onCameraSync();
        cameraFrameListener_ = cameraPlayer_->addFrameListener([this] {
            if (bubble_) bubble_->update();
        });
        updateCameraBubble();
    } catch (...) {
        uiLog().warning(QStringLiteral("Camera player init failed; camera hidden in editor: ") +
                        describeError(std::current_exception()));
    }
}

// Builds one sentence per kind of problem and joins them with a space; nullopt means nothing went
// wrong. Names are listed with commas, as in "cursor data, keystrokes". For an unreadable project
// the text depends on whether a copy was kept aside, and only the file name of that copy is shown,
// not its path.
std::optional<QString> PlaybackScreen::warningText(
    const std::vector<QString>& unreadable, const std::optional<quorvane::EditorProjectStore::LoadProblem>& problem) {
    QStringList sentences;
    if (!unreadable.empty()) {
        QStringList names;
        for (const QString& name : unreadable) names << name;
        sentences << QStringLiteral("Some of this recording's files could not be read and were left as they are: %1.")
                         .arg(names.join(QStringLiteral(", ")));
    }
    if (problem) {
        const QString opening =
            problem->kind == quorvane::EditorProjectStore::LoadProblem::Kind::newerVersion
                ? QStringLiteral("This recording's edits were saved by a newer version of Quorvane.")
                : QStringLiteral("This recording's edits could not be read.");
        const QString kept =
            problem->keptAside.isEmpty()
                ? QStringLiteral(" It opened with fresh edits; the original could not be copied, so these edits will "
                                 "not be saved over it.")
                : QStringLiteral(" It opened with fresh edits; the original is kept as %1.")
                      .arg(QFileInfo(problem->keptAside).fileName());
        sentences << opening + kept;
    }
    if (sentences.isEmpty()) return std::nullopt;
    return sentences.join(QLatin1Char(' '));
}

// Falls back on the player's own report until the smooth playhead exists, and on 0 before there is
// a player.
Duration PlaybackScreen::playheadSourcePosition() const {
    if (smooth_) return smooth_->position();
    return player_ ? player_->value().position : Duration(0);
}

void PlaybackScreen::refreshEditedPlayhead() {
    if (disposed_ || !initialised_) return;
    // During a hover the committed position is used, so the timeline's playhead stays where it is
    // while the picture follows the pointer.
    const Duration source = hover_ && hover_->hovering() ? hover_->committedPosition() : playheadSourcePosition();
    const auto& list = clips();
    const Duration edited = list.empty() ? source : quorvane::sourceToEdited(list, source);
    // Player and playhead both call this method, often with no change between the calls; an equal
    // value stops here and tells no one.
    if (edited == editedPlayhead_) return;
    editedPlayhead_ = edited;
    editedNotifier_.set(edited);
    editedPlayheadListeners_.notify();
    updateTransport();
}

// Carries playback over the gaps between slices. With slices 0–2 s and 5–8 s, reaching 2 s seeks
// to 5 s and snaps the playhead there. Reaching 8 s gives the last slice's own end as the target,
// so the player is paused and then placed exactly at 8 s.
void PlaybackScreen::onSkip() {
    if (disposed_ || !initialised_) return;
    const auto& list = clips();
    const Duration t = playheadSourcePosition();
    const auto target = shouldSeekOnTick(list, t);
    if (!target) {
        lastSkipTarget_.reset();
        return;
    }
    // This runs on each report and each frame, and the seek takes time to arrive. Remembering the
    // target keeps the same jump from being requested again until the playhead is inside a slice.
    if (lastSkipTarget_ == target) return;
    // Stored before the calls below, because snapForward notifies the playhead's listeners, this
    // method among them, before it returns.
    lastSkipTarget_ = target;
    if (!list.empty() && *target == list.last().trimEnd() && t >= *target) {
        fire(player_->pause());
    }
    // Sought on the player itself and not through smooth_, so the seek generation that onMusicSync
    // passes on does not change for a jump over a gap.
    fire(player_->seekTo(*target));
    if (smooth_) smooth_->snapForward(*target);
}

void PlaybackScreen::onSpeedTick() {
    if (disposed_ || !initialised_) return;
    const auto& list = clips();
    if (list.empty()) return;
    const int index = activeSliceIndex(list, playheadSourcePosition());
    // In a gap the previous speed stays in force. The comparison limits player calls to the
    // moments when the playhead enters another slice; onProjectChanged sets lastAppliedSlice_ to
    // -1 to force a new call after the clips change.
    if (index == -1 || index == lastAppliedSlice_) return;
    lastAppliedSlice_ = index;
    applyEffectiveSpeed(list[static_cast<std::size_t>(index)].playbackSpeed());
}

void PlaybackScreen::onPlayStateTick() {
    if (disposed_ || !initialised_) return;
    const bool playing = player_->value().isPlaying;
    // Only the step from paused to playing counts. The speed is then looked up again at the
    // player's position, so play starts at the rate of the slice it stands in.
    if (playing && !wasPlaying_) {
        applyEffectiveSpeed(effectiveClipSpeedAt(clips(), player_->value().position));
    }
    wasPlaying_ = playing;
}

void PlaybackScreen::onTrimTick() {
    if (disposed_ || !initialised_ || !trim_) return;
    trim_->enforce(player_->value().isPlaying, player_->value().position);
}

void PlaybackScreen::onHoverTrack() {
    if (disposed_ || !initialised_ || !hover_) return;
    hover_->track(playheadSourcePosition());
}

void PlaybackScreen::onCameraSync() {
    if (disposed_ || !cameraPlayer_ || !cameraMeta_) return;
    const auto& camera = cameraPlayer_->value();
    if (!camera.isInitialized) return;
    const auto& main = player_->value();
    const Duration desired =
        CameraPlaybackSync::desiredCameraPosition(camera.duration, main.position, cameraMeta_->offsetMicros());
    // Both ends are excluded: at a desired position of 0, or exactly at the camera movie's
    // duration, the camera rests even while the main movie plays.
    const bool inside = desired > Duration(0) && desired < camera.duration;
    const bool shouldPlay = main.isPlaying && inside;
    // This runs on every report of the main player, so each command is sent only when the camera's
    // state differs from the wanted one.
    if (camera.playbackSpeed != main.playbackSpeed) fire(cameraPlayer_->setPlaybackSpeed(main.playbackSpeed));
    if (shouldPlay && !camera.isPlaying) fire(cameraPlayer_->play());
    if (!shouldPlay && camera.isPlaying) fire(cameraPlayer_->pause());
    if (CameraPlaybackSync::shouldSeek(cameraPlayer_->value().position, desired)) fire(cameraPlayer_->seekTo(desired));
}

// Multiplies the user's preview rate by the slice's speed: 2x on a 1.5x slice plays at 3x. The
// slice's speed is remembered first, so setUserPreviewRate can apply a new rate without looking
// the slice up again.
void PlaybackScreen::applyEffectiveSpeed(double clipSpeed) {
    if (disposed_ || !initialised_) return;
    currentClipSpeed_ = clipSpeed;
    const double rate = userPreviewRate_ * clipSpeed;
    // Written as a negation so that NaN is turned away together with zero and negative rates.
    if (!(rate > 0)) return;
    fire(player_->setPlaybackSpeed(rate));
    // The slice's own speed decides, not the rate: 4x is heard, 4.5x is not. A playing
    // music preview carries the recording's sound itself.
    const bool musicActive = musicPreview_ && musicPreview_->active();
    // A 4x slice at a user rate of 2x plays at 8x and is heard; a 5x slice at 0.5x plays at 2.5x
    // and is silent.
    fire(player_->setVolume(musicActive || clipSpeed > 4.0 ? 0.0 : 1.0));
}

void PlaybackScreen::makeMusicPreview() {
    if (musicPreview_ || !services_.musicPreviews || disposed_) return;
    // The preview keeps these callbacks and may call them later, so they hold a QPointer and test
    // it before they touch the screen.
    QPointer<PlaybackScreen> self(this);
    quorvane::MusicPreview::Callbacks callbacks;
    callbacks.onStatus = [self](const std::optional<QString>& status) {
        if (!self || self->disposed_ || !self->services_.container) return;
        self->services_.container->read(musicPreviewStatusProvider)->set(status);
    };
    callbacks.onError = [self](const QString& message) {
        if (self && !self->disposed_) self->services_.error(message);
    };
    callbacks.onReadyChanged = [self](bool ready) {
        if (self) self->onMusicReadyChanged(ready);
    };
    callbacks.requestSync = [self] {
        if (self) self->onMusicSync();
    };
    musicPreview_ = services_.musicPreviews(videoPath_, std::move(callbacks));
}

// Does nothing before opening is complete enough or without a preview, so callers need not check.
void PlaybackScreen::updateMusicPreview() {
    if (disposed_ || !initialised_ || !musicPreview_) return;
    musicPreview_->update(project(), audioStreams_);
}

void PlaybackScreen::onMusicSync() {
    if (disposed_ || !initialised_ || !musicPreview_ || !player_) return;
    const auto& list = clips();
    // The playhead's own position is used here, even during a hover, unlike in
    // refreshEditedPlayhead.
    const Duration source = playheadSourcePosition();
    const Duration edited = list.empty() ? source : quorvane::sourceToEdited(list, source);
    // The music follows the user's rate only: a slice's speed does not stretch it.
    musicPreview_->sync(edited, player_->value().isPlaying, smooth_ ? smooth_->seekGeneration() : 0,
                        userPreviewRate_);
}

void PlaybackScreen::onMusicReadyChanged(bool ready) {
    if (disposed_ || !initialised_ || !player_) return;
    // A ready preview plays the recording's sound itself, so the player is muted to avoid hearing
    // it twice. When the preview is no longer ready, the rule of applyEffectiveSpeed returns:
    // sound up to and including 4x, silence above.
    const bool silent = ready || effectiveClipSpeedAt(clips(), player_->value().position) > 4.0;
    fire(player_->setVolume(silent ? 0.0 : 1.0));
}

void PlaybackScreen::setUserPreviewRate(double rate) {
    userPreviewRate_ = rate;
    applyEffectiveSpeed(currentClipSpeed_);
}

void PlaybackScreen::onProjectChanged() {
    if (disposed_ || !initialised_ || !ownsProject()) return;
    lastProject_ = controller().statePtr();
    // Restoring the screen's own project is no edit, and a project that must not be written is
    // never scheduled; its edits then live only in memory.
    if (!reclaiming_ && autosave_ && projectWritable_) autosave_->schedule(*lastProject_);
    const auto& list = clips();
    // Speed and edited playhead depend on the clips alone, so an edit of zooms or the camera
    // leaves the player's rate untouched.
    if (!lastClips_ || !(list == *lastClips_)) {
        lastClips_ = list;
        // After a change the same index may stand for another slice or the same slice at another
        // speed, so onSpeedTick must not take it as already applied.
        lastAppliedSlice_ = -1;
        applyEffectiveSpeed(effectiveClipSpeedAt(list, player_->value().position));
        refreshEditedPlayhead();
    }
    updateMusicPreview();
    syncCanvasConfig();
    updateCameraBubble();
    rebuildTimeline();
    refreshView();
}

Duration PlaybackScreen::editedToSource(Duration edited) const {
    // Without slices, edited time and source time are the same.
    const auto& list = clips();
    return list.empty() ? edited : quorvane::editedToSource(list, edited);
}

void PlaybackScreen::seekToStart() {
    // The hover controller is made late in the opening, so a key or button used before that does
    // nothing.
    if (!hover_) return;
    hover_->seekToStart();
    // Called by hand because the seek also ends a hover. That changes which position is read even
    // when the playhead itself does not move and so notifies nobody.
    refreshEditedPlayhead();
}

void PlaybackScreen::seekToEnd() {
    if (!hover_ || !player_) return;
    hover_->seekToEnd(player_->value().duration);
    refreshEditedPlayhead();
}

void PlaybackScreen::togglePlayPause() {
    if (!player_ || !initialised_) return;
    if (player_->value().isPlaying) {
        fire(player_->pause());
    } else {
        fire(player_->play());
    }
}

void PlaybackScreen::updateTransport() {
    if (disposed_ || !transport_) return;
    // Starts from the bar's present model, so fields not set here keep their values; before
    // opening is done only the cut mode and the preview rate are updated.
    editor::TransportBar::Model m = transport_->model();
    if (initialised_ && player_) {
        const Duration source = hover_ && hover_->hovering() ? hover_->committedPosition() : playheadSourcePosition();
        const auto [current, total] = editor::TransportBar::times(clips(), source, player_->value().duration);
        m.current = current;
        m.total = total;
        m.playing = player_->value().isPlaying;
        m.timelineScale = project().timelineScale();
        m.anchor = editedPlayhead_;
    }
    m.cutMode = view_.cutMode;
    m.previewRate = userPreviewRate_;
    transport_->setModel(m);
}

AnimatedCameraBubble* PlaybackScreen::cameraBubble() const { return bubble_.data(); }

PlaybackCanvas* PlaybackScreen::canvas() const { return canvas_.data(); }

// Collects a complete configuration from the screen's present state each time it is called. A
// change to any of these members reaches the canvas only through a following syncCanvasConfig.
PlaybackCanvasConfig PlaybackScreen::canvasConfig() const {
    PlaybackCanvasConfig c;
    c.project = project();
    c.cursorRecording = cursorShared_;
    c.metadata = metadata_;
    c.keystrokes = keystrokes_;
    c.videoSize = videoSize().isEmpty() && player_ ? QSizeF(player_->value().size) : videoSize();
    c.playerDuration = player_ ? player_->value().duration : Duration(0);
    c.isHoverScrubbing = hover_ && hover_->hovering();
    c.deviceFrameCatalog = catalog_;
    // The tuning the export reads, so that the preview moves as the file will.
    if (services_.container) c.motionTuning = quorvane::readMotionTuningController(*services_.container)->statePtr();
    c.selectedCameraIndex = selectedCameraRegion_;
    c.cameraPlacementPreview = cameraPlacementPreview_;
    return c;
}

void PlaybackScreen::makeCanvas() {
    if (canvas_ || !player_) return;
    // Copied once into a shared, constant object, so the configurations built later share it
    // instead of copying the samples each time. Cursor data must therefore be loaded before the
    // canvas is made.
    cursorShared_ = std::make_shared<const quorvane::CursorRecording>(cursor_);
    canvas_ = new PlaybackCanvas(canvasConfig(), this);
    canvas_->setObjectName(QStringLiteral("playbackCanvas"));
    canvas_->setFrameSource(std::make_shared<PlayerPreviewFrameSource>(*player_));
    if (latency_) canvas_->setDisplayLatency(latency_->latency());
    syncCanvasPlayhead();
    // The bubble follows the canvas: where a camera region says at the shown time, at the
    // canvas's scale.
    connect(canvas_, &PlaybackCanvas::cameraBubbleStateChanged, this, [this] { updateCameraBubble(); });
    connect(canvas_, &PlaybackCanvas::canvasGeometryChanged, this, [this] { updateCameraBubble(); });
    // The canvas takes the player-frame view's place; a preview set from outside stays.
    if (preview_ == frameView_) {
        setPreviewWidget(canvas_);
    } else {
        // The canvas is a child of the screen without a place in the stack here; hidden, it does
        // not lie over the page but still receives its state.
        canvas_->hide();
    }
}

void PlaybackScreen::syncCanvasConfig() {
    if (!canvas_ || disposed_ || !initialised_) return;
    canvas_->setConfig(canvasConfig());
    canvas_->setZoomPreviewOverride(zoomPreviewOverride_);
}

void PlaybackScreen::syncCanvasPlayhead() {
    if (!canvas_ || disposed_ || !player_) return;
    const auto& v = player_->value();
    canvas_->setPlayerState(v.position, v.isPlaying);
    canvas_->setSmoothPlayhead(smooth_ ? std::optional<Duration>(smooth_->position()) : std::nullopt);
    // Hover scrubbing changes how the camera moves: the configuration says so.
    if (canvas_->config().isHoverScrubbing != (hover_ && hover_->hovering())) syncCanvasConfig();
}

// Builds a full configuration for the bubble and hands it over, making the bubble on the first
// call. With a canvas, region and placement come from the canvas's state; without one they are
// worked out here from the project's camera regions. An index of -1 means that no region applies,
// and the bubble then gets no drag or selection callbacks.
void PlaybackScreen::updateCameraBubble() {
    if (disposed_ || !cameraPlayer_ || !initialised_) return;
    const auto& settings = project().cameraSettings();
    AnimatedCameraBubble::Configuration config;
    int index = -1;
    if (canvas_) {
        // The canvas decides where the bubble is at the time it shows.
        const auto state = canvas_->cameraBubbleState();
        index = state && state->regionIndex ? *state->regionIndex : -1;
        // Without a state from the canvas the bubble is hidden but keeps its last placement, so
        // hiding it does not move it.
        config.visible = state && state->visible && settings.enabled();
        config.placement =
            state ? state->placement : (bubble_ ? bubble_->configuration().placement : quorvane::CameraPlacement{});
        config.selected = state && state->selected;
        config.animateMoves = state && state->animateMoves;
        const QSizeF composed = canvas_->composedSize();
        // 1280x720 stands in while the canvas has no size yet, so the bubble is not laid out
        // against an empty one.
        config.canvasSize = composed.isEmpty() ? QSizeF(1280, 720) : composed;
    } else {
        const auto& regions = project().timeline().activeCameraRegions();
        const Duration t = playheadSourcePosition();
        for (std::size_t i = 0; i < regions.size(); ++i) {
            // Both ends belong to the region and the first match wins: with regions 0–5 s and 5–9
            // s, a time of 5 s gives index 0.
            if (regions[i].startTime() <= t && t <= regions[i].startTime() + regions[i].duration()) {
                index = static_cast<int>(i);
                break;
            }
        }
        auto placement = quorvane::CameraPlacementResolver::placementAt(t, regions);
        // A drag replaces the placement only for the region it belongs to; at the time of another
        // region the project's own placement shows.
        if (cameraPlacementPreview_ && cameraPlacementPreview_->first == index) {
            placement = cameraPlacementPreview_->second;
        }
        config.visible = placement.has_value() && settings.enabled() && index >= 0;
        const QSizeF picture = videoSize().isEmpty() ? QSizeF(player_->value().size) : videoSize();
        config.canvasSize = picture.isEmpty() ? QSizeF(1280, 720) : picture;
        config.placement =
            placement.value_or(bubble_ ? bubble_->configuration().placement : quorvane::CameraPlacement{});
        config.selected = index >= 0 && selectedCameraRegion_ == index;
        config.animateMoves = !player_->value().isPlaying && !cameraPlacementPreview_;
    }
    config.settings = settings;
    // The cast avoids integer division: 1280x720 gives about 1.78 and not 1. Without usable
    // metadata the picture is taken as square.
    config.cameraAspect = cameraMeta_ && cameraMeta_->height() > 0
                              ? static_cast<double>(cameraMeta_->width()) / cameraMeta_->height()
                              : 1.0;
    if (index >= 0) {
        // Dragging changes only the preview pair and leaves the project untouched; onCommit writes
        // the final placement as a single update.
        config.onPreview = [this, index](quorvane::CameraPlacement p) {
            cameraPlacementPreview_ = std::pair{index, p};
            syncCanvasConfig();
            updateCameraBubble();
        };
        config.onCommit = [this] {
            if (!cameraPlacementPreview_) return;
            const auto [i, p] = *cameraPlacementPreview_;
            // Cleared before the project is updated, because that update comes back through
            // onProjectChanged and rebuilds the canvas and the bubble, which must then read the
            // project and not the finished drag.
            cameraPlacementPreview_.reset();
            const auto& list = project().timeline().activeCameraRegions();
            // The region list may have become shorter since the drag began; a commit for a region
            // that no longer exists is dropped.
            if (i >= 0 && static_cast<std::size_t>(i) < list.size()) {
                controller().updateCameraRegionAt(
                    i, list[static_cast<std::size_t>(i)].copyWith({.centerX = p.centerX, .centerY = p.centerY, .size = p.size}));
            }
            syncCanvasConfig();
            updateCameraBubble();
        };
        config.onSelect = [this, index] {
            selectedCameraRegion_ = index;
            syncCanvasConfig();
            updateCameraBubble();
        };
    }
    if (!canvas_) frameView_->setPictureSize(config.canvasSize);
    if (!bubble_) {
        // Made with its first configuration: a bubble that starts inside a region shows at once.
        bubble_ = new AnimatedCameraBubble(std::move(config), services_.clock);
        bubble_->setFrameSource([this] { return cameraPlayer_ ? cameraPlayer_->currentFrame() : QImage(); });
        if (canvas_) {
            canvas_->setCameraBubble(bubble_);
        } else {
            bubble_->setParent(frameView_);
            frameView_->setBubble(bubble_);
        }
        bubble_->show();
        return;
    }
    bubble_->setConfiguration(std::move(config));
}

// Writes outstanding edits now and tells whether they are on disk. Before the autosave exists
// there is nothing to write, which counts as success. The error is shown only while the screen is
// still in use; the result is returned either way.
QCoro::Task<bool> PlaybackScreen::flushProject() {
    const auto alive = alive_;
    const auto autosave = autosave_;
    if (!autosave) co_return true;
    const bool saved = co_await autosave->flush();
    if (!saved && *alive && !disposed_) {
        services_.error(QStringLiteral(
            "Edits could not be saved. Check disk space or reconnect the recording\u2019s drive, then use Retry save."));
    }
    co_return saved;
}

QCoro::Task<void> PlaybackScreen::leave() {
    const auto alive = alive_;
    const bool saved = co_await flushProject();
    // An unsuccessful save keeps the page open, so the edits stay in the editor; flushProject has
    // already shown the error.
    if (!*alive || !saved) co_return;
    if (RootNavigator* navigator = rootNavigatorKey.currentState()) navigator->popRouteOf(this);
}

void PlaybackScreen::setPreviewWidget(QWidget* preview) {
    if (!preview || preview == preview_) return;
    previewStack_->addWidget(preview);
    // The frame view stays in the stack for good, because the player's frame listener and dispose
    // still use it. Any other preview that is replaced is deleted once control returns to the
    // event loop.
    if (preview_ != frameView_) {
        previewStack_->removeWidget(preview_);
        preview_->deleteLater();
    }
    preview_ = preview;
    // Before the movie is open the widget is only stored; the opening sequence brings it to the
    // front later.
    if (initialised_) previewStack_->setCurrentWidget(preview_);
}

QWidget* PlaybackScreen::previewWidget() const { return preview_; }

void PlaybackScreen::dispose() {
    if (disposed_) return;
    // Set first, so that handlers called by the steps below return without touching parts that are
    // already gone.
    disposed_ = true;
    keyHandler_.reset();
    if (playheadFlashTimer_) playheadFlashTimer_->cancel();
    if (snapFlashTimer_) snapFlashTimer_->cancel();
    // 4, 5. The screen's flush leaves the registry; an unsaved change gets an entry of its
    // own that stays until it has been written.
    if (services_.pendingSaves && flushOperation_) services_.pendingSaves->remove(flushOperation_);
    if (autosave_ && autosave_->hasUnsavedChanges() && services_.pendingSaves) {
        // The holder exists before the operation that captures it and is filled afterwards, since
        // an operation cannot capture a pointer to itself while it is being made. The registry is
        // held by plain pointer and so must outlive the write.
        auto self = std::make_shared<std::weak_ptr<const std::function<QCoro::Task<bool>()>>>();
        PendingProjectSaves* pending = services_.pendingSaves;
        auto autosave = autosave_;
        auto op = std::make_shared<const std::function<QCoro::Task<bool>()>>(
            [autosave, pending, self] { return flushAfterDisposal(autosave, pending, self); });
        *self = op;
        pending->add(op);
        startUnawaited(ignoreResult((*op)()), loggingErrorSink());
    }
    // 6. The status listener reaches this screen; the autosave may outlive it.
    if (autosave_) autosave_->setStatusListener({});
    if (autosave_) autosave_->dispose();
    // 7, 9.
    if (player_) {
        // Listeners are removed while the player, the playhead and the camera player still exist,
        // because each id is valid only on the object that issued it.
        for (const auto id : playerListeners_) player_->removeListener(id);
        for (const auto id : frameListeners_) player_->removeFrameListener(id);
        if (cameraSyncListener_) player_->removeListener(*cameraSyncListener_);
    }
    if (cameraPlayer_ && cameraFrameListener_) cameraPlayer_->removeFrameListener(*cameraFrameListener_);
    playerListeners_.clear();
    frameListeners_.clear();
    if (smooth_) {
        for (const auto id : smoothListeners_) smooth_->removeListener(id);
    }
    smoothListeners_.clear();
    if (projectListener_) controller().removeListener(*projectListener_);
    if (bubble_) bubble_->setFrameSource({});
    // The view holds a plain pointer to the player, so it is cleared before the player is handed
    // to retirePlayer.
    if (frameView_) frameView_->setPlayer(nullptr);
    // The canvas outlives the players it painted from until the widget goes.
    if (canvas_) canvas_->setFrameSource(nullptr);
    if (latency_ && latencyListener_) latency_->removeListener(*latencyListener_);
    // 8.
    editedPlayheadListeners_.clear();
    // The playhead removes its own listener from the player when it is destroyed, so it has to go
    // before the player does.
    smooth_.reset();
    latency_.reset();
    if (musicPreview_) musicPreview_->dispose();
    musicPreview_.reset();
    // 10, 11.
    if (cameraPlayer_) startUnawaited(retirePlayer(std::move(cameraPlayer_)), loggingErrorSink());
    if (player_) startUnawaited(retirePlayer(std::move(player_)), loggingErrorSink());
    // 12.
    history_.reset();
    auto& owners = projectOwners();
    // Another editor may have taken the controller meanwhile; its entry must stay, or its edits
    // would no longer be saved.
    if (const auto it = owners.find(services_.controller.get()); it != owners.end() && it->second == this) {
        owners.erase(it);
    }
}

}  // namespace vantlo
