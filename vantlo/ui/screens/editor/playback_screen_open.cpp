// The editor screen's open sequence: the movie with its sidecars and project, the open-time
// fix-ups, the camera movie, and the recording's audio streams and waveform.
#include "vantlo/ui/screens/playback_screen.h"

#include <QFileInfo>
#include <QPointer>

#include <qcoro/qcorotimer.h>
#include <QStackedLayout>
#include <QLabel>

#include <algorithm>

#include "quorvane_engine/rendering/camera_overlay_render.h"
#include "quorvane_engine/rendering/deterministic_focal_track.h"
#include "quorvane_engine/rendering/device_frame_matcher.h"
#include "quorvane_engine/services/auto_zoom_detector.h"
#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/editor_audio_providers.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/screens/editor/editor_data_providers.h"
#include "vantlo/ui/screens/editor/editor_project_owners.h"
#include "vantlo/ui/screens/editor/open_warning.h"
#include "vantlo/ui/screens/editor/retire_player.h"
#include "vantlo/ui/screens/open_recording.h"
#include "vantlo/ui/screens/playback/player_frame_view.h"
#include "vantlo/ui/widgets/camera_bubble.h"
#include "vantlo/ui/widgets/zoom/playback_canvas.h"

namespace vantlo {

using quorvane::EditorProjectState;
using Duration = PlaybackScreen::Duration;
using editor::editorDataProvidersProvider;

namespace {

// Opens a recording in one long coroutine whose order matters: the player gives the duration, the
// sidecars give the data that the project fix-ups use, and only then does the project enter the
// controller and the interface get built. Each sidecar may fail without stopping the open; its
// name joins unreadable_ or its error goes to the log. Failures outside those inner handlers end
// in failOpen(). The screen can be destroyed while work is suspended, so coroutines keep a shared
// alive flag or a QPointer and test it before using the screen again. The camera player, audio
// probe and waveform follow once playback has its basics.
const quorvane::ZoneLogger& uiLog() { return quorvane::AppLogger::zone(quorvane::LogZone::ui); }

using Autosave = ProjectAutosave<EditorProjectState>;

// Both parameters are taken by value, so the store and the project live in the coroutine's frame
// until the write ends, even if the caller's copies are gone.
QCoro::Task<void> saveWith(std::shared_ptr<quorvane::EditorProjectStore> store, EditorProjectState project) {
    co_await store->save(project);
}

// The recording's audio streams: the audio roles the clip lane names, the side panel's
// stream list and the music preview's inputs. Unknown streams leave all as they are.
QCoro::Task<void> probeAudioStreams(
    QPointer<PlaybackScreen> screen, QString path,
    std::function<QCoro::Task<std::vector<quorvane::AudioStreamInfo>>(const QString&)> probe) {
    try {
        auto streams = co_await probe(path);
        // The probe may outlast the screen, so the pointer is tested after the wait, not before
        // it.
        if (screen) screen->setAudioStreams(std::move(streams));
    } catch (...) {
    }
}

QCoro::Task<void> loadWaveform(QPointer<PlaybackScreen> screen, editor::EditorDataProviders::WaveformFamily::Watch watch,
                               std::function<void(std::optional<quorvane::WaveformPeaks>)> apply) {
    auto peaks = co_await watch.value();
    // apply holds a bare pointer to the screen, and this test is what makes calling it valid.
    // Peaks that could not be read are passed on as an empty optional for apply to judge.
    if (screen) apply(std::move(peaks));
}

// Lets the event loop run (timers, input, a repaint) before the open goes on: each step that
// follows builds widgets or paints, and one event running them all would stall the window.
QCoro::Task<void> nextEventLoopTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

}  // namespace

// Writes a project changed during opening and returns true only if it was stored. Neither a
// write-protected project nor a failed save throws: both return false, and the caller goes on with
// the changed project in memory. Callers have to test their alive flag afterwards, since the
// screen may go during the save.
QCoro::Task<bool> PlaybackScreen::saveFixUp(const EditorProjectState& project, const char* failureMessage) {
    if (!projectWritable_) co_return false;
    const auto alive = alive_;
    // The local reference keeps the store alive for the whole write, whatever becomes of the
    // screen.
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

// Runs the whole open as numbered steps. Any code added after a co_await must test *alive before
// it touches a member, because the screen may have been destroyed during the wait.
QCoro::Task<void> PlaybackScreen::openSequence() {
    // A local copy of the shared flag, so that it can still be read when the screen that owns the
    // member no longer exists.
    const auto alive = alive_;
    const auto done = openDone_;
    // The destructor completes openDone_ on every way out, early returns and errors included, so
    // those waiting for the open are not left hanging. It holds the completion itself and needs
    // nothing from the screen.
    struct Finish {
        std::shared_ptr<SharedCompletion> done;
        ~Finish() { done->complete(); }
    } finish{done};
    // Becomes true when at least one fix-up was not written; the end of the sequence then decides
    // whether to schedule an autosave.
    bool fixUpUnsaved = false;
    try {
        // 1. The movie.
        player_ = services_.players(videoPath_);
        co_await player_->initialize();
        if (!*alive) co_return;
        // The duration is read only after initialize() has finished. The project load, automatic
        // zooms, camera seed and trim range below all use this value.
        const Duration videoDuration = player_->value().duration;

        // 2. Metadata: a present file that cannot be read opens as if there were none.
        if (QFileInfo::exists(quorvane::RecordingMetadata::sidecarPath(videoPath_))) {
            try {
                metadata_ = co_await quorvane::RecordingMetadata::loadForVideo(videoPath_);
            } catch (...) {
                const QString why = describeError(std::current_exception());
                // Only the member changes need a living screen; the log line below is written
                // either way.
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
        // A failed or empty load is replaced by an empty catalog, so catalog_ is not null from
        // here on.
        if (!catalog_) catalog_ = std::make_shared<const quorvane::DeviceFrameCatalog>();

        // 4, 5. Cursor and keystrokes: missing is silent, unreadable is named once.
        const QString cursorPath = videoPath_ + QStringLiteral(".cursor.json");
        if (QFileInfo::exists(cursorPath)) {
            try {
                // Loaded into a local first and moved into the member only if the screen still
                // exists.
                quorvane::CursorRecording loaded = co_await quorvane::CursorRecording::loadFromFile(cursorPath);
                if (*alive) cursor_ = std::move(loaded);
                // The cursor analysis the first frame reads starts now, in the background.
                if (*alive) quorvane::DeterministicFocalTrackCache::prepareRecording(
                    cursor_, videoSize().isEmpty() ? QSizeF(player_->value().size) : videoSize());
            } catch (...) {
                // The name recorded here ends up in the single warning shown after the open; the
                // editor goes on with no cursor samples.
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
        latency_ = std::make_unique<DisplayLatencyProbe>(services_.messenger, player_->playerId());
        latency_->start();
        // Both sources lead to the same refresh: the player reports its own changes and the smooth
        // playhead its movement between them. The returned listener handles are kept in the two
        // vectors.
        playerListeners_.push_back(player_->addListener([this] { refreshEditedPlayhead(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { refreshEditedPlayhead(); }));

        // 8. The project.
        store_ = services_.stores(videoPath_);
        {
            // The save function captures the store, not the screen, so a write under way does not
            // depend on the screen.
            auto saving = store_;
            autosave_ = std::make_shared<Autosave>(
                [saving](EditorProjectState value) { return saveWith(saving, std::move(value)); },
                services_.clock->makeTimer());
        }
        // The seed carries the preferred look without its device frame, so that a frame meant for
        // another recording is not brought in; step 9.3 picks one that suits this recording.
        const EditorProjectState seed = quorvane::withLook(EditorProjectState::defaults(), services_.seedLook.withoutDeviceFrame());
        const auto store = store_;
        EditorProjectState project = co_await store->load(videoDuration, seed);
        if (!*alive) co_return;
        projectProblem_ = store->lastLoadProblem();
        // A load problem with no kept-aside copy turns writing off, so that the unreadable project
        // file is not overwritten. saveFixUp() then returns false at once, and the retry at the
        // end is skipped.
        if (projectProblem_ && projectProblem_->keptAside.isEmpty()) projectWritable_ = false;

        // 9.1 Automatic zooms.
        try {
            const auto& samples = cursor_.positions();
            const bool clicked = std::ranges::any_of(samples, [](const auto& s) { return s.isClicked(); });
            // Zooms are detected only when the project has no active ones, so existing regions are
            // left alone. At least one click is needed, and metadata that says this is not a
            // device capture.
            if (project.timeline().activeZoomRegions().empty() && clicked && metadata_ && !metadata_->isDeviceCapture()) {
                auto regions = quorvane::AutoZoomDetector().detect(cursor_, project.defaultZoomLook(), videoDuration,
                                                                   videoSize());
                if (!regions.empty()) {
                    // The local project is changed before the save is tried, so a failed write
                    // still opens with the detected zooms.
                    project = project.copyWith({.zoomRegions = std::move(regions)});
                    const bool saved = co_await saveFixUp(project, "Auto-zoom detection saved nothing: ");
                    if (!*alive) co_return;
                    fixUpUnsaved = fixUpUnsaved || !saved;
                }
            }
        } catch (...) {
            // Save errors are already handled in saveFixUp(), so what arrives here comes from the
            // detection and its preparation. The project goes on as it stands.
            uiLog().warning(QStringLiteral("Auto-zoom detection failed; opening editor with empty zoom lane: ") +
                            describeError(std::current_exception()));
        }

        // 9.2 Camera.
        try {
            const auto meta = co_await quorvane::CameraSidecarMeta::loadForVideo(videoPath_);
            if (!*alive) co_return;
            // No metadata with the file present means it could not be read, which the person is
            // told. A missing file is the normal case of a recording without a camera and stays
            // silent.
            if (!meta && QFileInfo::exists(quorvane::CameraSidecarMeta::sidecarPath(videoPath_))) {
                unreadable_.push_back(QStringLiteral("camera data"));
            }
            // A sidecar that lists no frames is treated as no camera at all.
            if (meta && meta->frameCount() > 0) {
                const QString moviePath = quorvane::CameraSidecarMeta::moviePathForVideo(videoPath_);
                if (QFileInfo::exists(moviePath)) {
                    // The metadata and the movie path are set together, and only once the movie
                    // file is known to exist. Step 18 relies on that pair to decide whether to
                    // start a camera player.
                    cameraMeta_ = meta;
                    cameraMoviePath_ = moviePath;
                    // Camera regions the project already has are kept. Only an empty lane gets a
                    // starting region, placed from the self-view position in the metadata.
                    if (project.timeline().activeCameraRegions().empty()) {
                        project = project.copyWith({.cameraRegions = std::vector{quorvane::cameraSeedRegion(
                                                        videoDuration, meta->selfViewX(), meta->selfViewY())}});
                        const bool saved = co_await saveFixUp(project, "Camera region save failed: ");
                        if (!*alive) co_return;
                        fixUpUnsaved = fixUpUnsaved || !saved;
                    }
                } else {
                    // cameraMeta_ stays unset here, so the rest of the editor behaves as if no
                    // camera had been recorded. The reason goes to the log only.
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
                // An unchanged id means no frame was chosen for this size, so the project is
                // neither altered nor saved.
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

        // Lets the window handle input and repaint before the heavier building starts. The screen
        // can be closed during this pause, hence the test that follows.
        co_await nextEventLoopTurn();
        if (!*alive) co_return;
        // 10. The project becomes the editor's.
        editor::projectOwners::claim(services_.controller.get(), this);
        // The controller takes the project here and the local is moved from, so it must not be
        // read below. lastProject_ and lastClips_ are taken afterwards so that they reflect the
        // project with its fix-ups.
        controller().replace(std::move(project));
        lastProject_ = controller().statePtr();
        lastClips_ = clips();

        // 11, 12.
        trim_ = std::make_unique<TrimController>([this] { fire(player_->pause()); },
                                                 [this](Duration t) { fire(player_->seekTo(t)); });
        if (!*alive) co_return;
        // From this point refreshView() may show the side panel and the controls. If a later step
        // throws, loadError_ is set as well and the controls are hidden again.
        initialised_ = true;
        // The trim selection starts as the whole movie, from 0 to its full duration.
        trim_->setSelection(quorvane::TrimSelection(Duration(0), videoDuration, videoDuration));
        frameView_->setPlayer(player_.get());
        frameListeners_.push_back(player_->addFrameListener([this] { frameView_->update(); }));
        makeCanvas();
        if (previewStack_->currentWidget() != preview_) previewStack_->setCurrentWidget(preview_);

        // 13. Speed and play state.
        applyEffectiveSpeed(effectiveClipSpeedAt(clips(), player_->value().position));
        // Recorded before the play-state listener is added, so that its first tick starts from the
        // player's real state.
        wasPlaying_ = player_->value().isPlaying;
        playerListeners_.push_back(player_->addListener([this] { onPlayStateTick(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { onSpeedTick(); }));

        // 14. History.
        history_ = std::make_unique<History>(controller(), services_.clock->makeTimer());
        // The history is created only after the controller received the project, so the automatic
        // fix-ups above do not become steps to undo. History and save status affect buttons and
        // labels, so refreshView() is enough for both.
        historyListener_ = history_->addListener([this] { refreshView(); });
        autosave_->setStatusListener([this] { refreshView(); });
        history_->start();

        // 15. Trim, music and skip. The streams are unknown until the probe: a render for
        // another recording's streams would name inputs this movie may not have.
        playerListeners_.push_back(player_->addListener([this] { onTrimTick(); }));
        playerListeners_.push_back(player_->addListener([this] { onMusicSync(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { onMusicSync(); }));
        // The preview is made and updated once by hand; the listeners added around it act only on
        // later changes.
        makeMusicPreview();
        updateMusicPreview();
        playerListeners_.push_back(player_->addListener([this] { onSkip(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { onSkip(); }));

        // 16. Hover.
        hover_ = std::make_unique<HoverScrubController>(
            [this](Duration t) {
                // Scrubbing seeks through the smooth playhead, and the test covers a hover that
                // arrives when it no longer exists. Seeks are not awaited, and their errors go to
                // the log.
                if (smooth_) startUnawaited(smooth_->seekTo(t), loggingErrorSink());
            },
            player_->value().position);
        playerListeners_.push_back(player_->addListener([this] { onHoverTrack(); }));
        playerListeners_.push_back(player_->addListener([this] { updateTransport(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { updateCameraBubble(); }));
        playerListeners_.push_back(player_->addListener([this] { syncCanvasPlayhead(); }));
        smoothListeners_.push_back(smooth_->addListener([this] { syncCanvasPlayhead(); }));
        latencyListener_ = latency_->addListener([this] {
            if (canvas_ && latency_) canvas_->setDisplayLatency(latency_->latency());
        });
        // The player reports often while playing. Comparing the play state keeps those ticks from
        // rebuilding the timeline each time; only a start or a pause gets through.
        playerListeners_.push_back(player_->addListener([this] {
            // Position reaches the timeline through the edited playhead; play state here.
            if (timeline_ && player_->value().isPlaying != lastTimelinePlaying_) rebuildTimeline();
        }));
        // Listeners run on changes only, so the first position has to be worked out by hand.
        refreshEditedPlayhead();
        co_await nextEventLoopTurn();
        if (!*alive) co_return;
        watchWaveform();
        makeTimeline();
        co_await nextEventLoopTurn();
        if (!*alive) co_return;
        refreshView();

        // A fix-up that could not be written stays in use; the autosave retries it.
        if (fixUpUnsaved && projectWritable_) {
            // Writes the project only if it may be written. A project marked as not writable keeps
            // its fix-ups in memory alone.
            autosave_->schedule(*lastProject_);
        }

        // 17. An opened recording plays at once.
        fire(player_->play());

        // 18. Camera.
        if (cameraMeta_ && !cameraMoviePath_.isEmpty()) {
            // Awaited last, after playback has been started, so that a slow camera movie does not
            // hold up the editor. Its errors are caught inside, so they cannot turn a good open
            // into a failed one.
            co_await setUpCameraPlayer();
            if (!*alive) co_return;
        }
    } catch (...) {
        const QString why = describeError(std::current_exception());
        // The player may already say what failed in the same words.
        const QString prefix = QStringLiteral("Failed to load video: ");
        // Adds the prefix only when it is missing: "no such file" becomes "Failed to load video:
        // no such file", while a text that already begins that way is left as it is.
        if (*alive) failOpen(why.startsWith(prefix) ? why : prefix + why);
    }
    if (!*alive) co_return;
    // Reached after a failed open too, so unreadable sidecars and a project problem are still
    // reported, gathered in one message. With nothing to report the text is empty and no warning
    // is shown.
    openWarning_ = warningText(unreadable_, projectProblem_);
    if (openWarning_) services_.warning(*openWarning_);
}

void PlaybackScreen::failOpen(const QString& message) {
    // Set before refreshView(), which reads it to switch off export and hide the controls.
    loadError_ = message;
    // The person reads a sentence; what the player or ffprobe said goes to the log.
    uiLog().warning(QStringLiteral("The movie could not be opened"), message);
    errorText_->setText(movieOpenFailureText(videoPath_));
    previewStack_->setCurrentWidget(errorView_);
    refreshView();
}

// Opens the camera movie as a second player that follows the main one. The new player stays in a
// local until it is ready; the member is set only if the screen still exists. A failure is logged
// and leaves the editor running without the camera picture.
QCoro::Task<void> PlaybackScreen::setUpCameraPlayer() {
    const auto alive = alive_;
    try {
        std::unique_ptr<EditorPlayer> camera = services_.players(cameraMoviePath_);
        EditorPlayer* raw = camera.get();
        // Kept here until it is stored: a screen gone meanwhile retires it.
        co_await raw->initialize();
        if (!*alive) {
            // A player whose screen has gone is handed to retirePlayer() rather than simply
            // dropped. It is moved in and not awaited, since this coroutine has nothing left to
            // do.
            startUnawaited(editor::retirePlayer(std::move(camera)), loggingErrorSink());
            co_return;
        }
        // Muted before it becomes cameraPlayer_, so that it cannot be heard beside the movie's own
        // sound.
        co_await raw->setVolume(0);
        if (!*alive) {
            startUnawaited(editor::retirePlayer(std::move(camera)), loggingErrorSink());
            co_return;
        }
        cameraPlayer_ = std::move(camera);
        cameraSyncListener_ = player_->addListener([this] { onCameraSync(); });
        // The main player is probably running already, and the listener hears only later changes,
        // so the first sync is made by hand.
        onCameraSync();
        cameraFrameListener_ = cameraPlayer_->addFrameListener([this] {
            // Camera frames can arrive when no bubble exists.
            if (bubble_) bubble_->update();
        });
        updateCameraBubble();
    } catch (...) {
        uiLog().warning(QStringLiteral("Camera player init failed; camera hidden in editor: ") +
                        describeError(std::current_exception()));
    }
}

std::optional<QString> PlaybackScreen::warningText(
    const std::vector<QString>& unreadable, const std::optional<quorvane::EditorProjectStore::LoadProblem>& problem) {
    return editor::openWarningText(unreadable, problem);
}

void PlaybackScreen::watchWaveform() {
    // Only the program's container: a screen without one (tests) reads no waveform.
    auto probe = services_.probeAudio;
    // An injected probe takes precedence; the ffmpeg probe is the fallback, and only where a
    // container exists.
    if (!probe && services_.container) {
        probe = [](const QString& path) -> QCoro::Task<std::vector<quorvane::AudioStreamInfo>> {
            const auto result = co_await quorvane::ffmpegProbe(path);
            co_return result.audioStreams();
        };
    }
    // The side panel lists the streams of the recording open now: none before its probe.
    if (services_.container) services_.container->read(recordingAudioStreamsProvider)->set({});
    // Runs beside the waveform load without either waiting for the other, so streams and peaks may
    // arrive in any order.
    if (probe) fire(probeAudioStreams(QPointer<PlaybackScreen>(this), videoPath_, std::move(probe)));
    if (!services_.container) return;
    auto providers = services_.container->read(editorDataProvidersProvider);
    auto watch = providers->waveform(videoPath_);
    QPointer<PlaybackScreen> self(this);
    // The lambda uses a bare this, which is valid because loadWaveform() tests the QPointer just
    // before calling it. The watch is held by the coroutine until the peaks are in.
    fire(loadWaveform(self, watch, [this, watch](std::optional<quorvane::WaveformPeaks> peaks) {
        // A screen can be disposed while its object still exists, which the QPointer does not
        // show, so the flag is tested as well. Missing peaks leave the timeline without a
        // waveform.
        if (disposed_ || !peaks) return;
        TimelineWaveform w;
        // The peaks are copied into a shared, constant vector of floats, so that the timeline can
        // share them on each rebuild instead of copying.
        w.peaks = std::make_shared<const std::vector<float>>(peaks->peaks().begin(), peaks->peaks().end());
        w.bucketsPerSecond = peaks->bucketsPerSecond();
        waveform_ = w;
        rebuildTimeline();
    }));
}

void PlaybackScreen::setAudioStreams(std::vector<quorvane::AudioStreamInfo> streams) {
    if (disposed_) return;
    // Stored first, because the provider and the role detection below read the member, not the
    // parameter that was moved from.
    audioStreams_ = std::move(streams);
    if (services_.container) services_.container->read(recordingAudioStreamsProvider)->set(audioStreams_);
    const auto roles = quorvane::inferAudioRoles(audioStreams_);
    updateMusicPreview();
    // A stream list without a microphone or system role clears the matching flag, so roles from
    // before the probe do not linger. The call also rebuilds the timeline, which is why it comes
    // last.
    setAudioRoles(roles.contains(quorvane::AudioRole::microphone), roles.contains(quorvane::AudioRole::system));
}

void PlaybackScreen::setAudioRoles(bool microphone, bool system) {
    hasMicrophoneAudio_ = microphone;
    hasSystemAudio_ = system;
    rebuildTimeline();
}

}  // namespace vantlo
