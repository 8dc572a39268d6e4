#include "vantlo/ui/screens/playback_screen.h"

#include <QPointer>

#include "quorvane_engine/services/standard_device_frame_catalog.h"
#include "quorvane_engine/state/one_shot_timer.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/screens/editor/editor_key_handler.h"
#include "vantlo/ui/screens/editor/editor_project_owners.h"
#include "vantlo/ui/screens/editor/retire_player.h"
#include "vantlo/ui/screens/playback/player_frame_view.h"
#include "vantlo/ui/widgets/camera_bubble.h"
#include "vantlo/ui/widgets/timeline/editor_timeline.h"
#include "vantlo/ui/widgets/zoom/playback_canvas.h"

// The editor screen's life: construction, the start when first shown, the project's
// ownership, writing the project and leaving, and the teardown. Its other parts live beside
// it in editor/playback_screen_*.cpp, one job each.

namespace vantlo {

using quorvane::EditorProjectState;
using Duration = PlaybackScreen::Duration;

namespace {

QCoro::Task<bool> flushScreen(QPointer<PlaybackScreen> screen) {
    // A screen gone meanwhile has handed its unsaved change to a registry entry of its own.
    if (!screen) co_return true;
    co_return co_await screen->flushProject();
}

using Autosave = ProjectAutosave<EditorProjectState>;

QCoro::Task<bool> flushAfterDisposal(std::shared_ptr<Autosave> autosave, PendingProjectSaves* pending,
                                     std::shared_ptr<std::weak_ptr<const std::function<QCoro::Task<bool>()>>> self) {
    const bool saved = co_await autosave->flush();
    if (saved) {
        if (auto op = self->lock()) pending->remove(op);
    }
    co_return saved;
}

QCoro::Task<void> ignoreResult(QCoro::Task<bool> task) { co_await std::move(task); }

}  // namespace

PlaybackScreen::PlaybackScreen(QString videoPath, PlaybackScreenServices services, QWidget* parent)
    : QWidget(parent), videoPath_(std::move(videoPath)), services_(std::move(services)) {
    if (!services_.controller) services_.controller = std::make_shared<quorvane::EditorProjectController>();
    if (!services_.clock) services_.clock = UiClock::system();
    if (!services_.tickers) services_.tickers = QtFrameTicker::factory();
    if (!services_.stores) {
        services_.stores = [](const QString& path) { return std::make_shared<quorvane::EditorProjectStore>(path); };
    }
    if (!services_.warning) services_.warning = [](const QString& text) { AppAlerts::warning(text); };
    if (!services_.error) services_.error = [](const QString& text) { AppAlerts::error(text); };
    if (!services_.deviceFrames) services_.deviceFrames = [] { return quorvane::loadDeviceFrameCatalog(); };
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

    projectListener_ = controller().addListener([this](const auto&) { onProjectChanged(); });
}

PlaybackScreen::~PlaybackScreen() {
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
    const auto done = openDone_;
    co_await done->wait();
}

QSizeF PlaybackScreen::videoSize() const {
    if (!metadata_) return QSizeF(0, 0);
    return QSizeF(metadata_->widthPx(), metadata_->heightPx());
}

const quorvane::SourceOrderedClipList& PlaybackScreen::clips() const { return project().timeline().clips(); }

bool PlaybackScreen::ownsProject() const {
    return editor::projectOwners::owns(services_.controller.get(), this);
}

void PlaybackScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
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
    QPointer<PlaybackScreen> self(this);
    flushOperation_ =
        std::make_shared<const std::function<QCoro::Task<bool>()>>([self] { return flushScreen(self); });
    if (services_.pendingSaves) services_.pendingSaves->add(flushOperation_);
    keyHandler_ = std::make_unique<editor::EditorKeyHandler>([this](const QKeyEvent& e) { return handleGlobalKey(e); });
    setFocus(Qt::OtherFocusReason);
    startUnawaited(openSequence(), loggingErrorSink());
}

void PlaybackScreen::reclaimProject() {
    if (disposed_ || !initialised_ || ownsProject() || !lastProject_) return;
    editor::projectOwners::claim(services_.controller.get(), this);
    // The screen's own last project comes back before it takes edits again; it is already
    // saved (or scheduled), so this is no edit.
    reclaiming_ = true;
    controller().replace(lastProject_);
    reclaiming_ = false;
    refreshEditedPlayhead();
}

void PlaybackScreen::fire(QCoro::Task<> task) { startUnawaited(std::move(task), loggingErrorSink()); }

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
    if (!*alive || !saved) co_return;
    if (RootNavigator* navigator = rootNavigatorKey.currentState()) navigator->popRouteOf(this);
}

void PlaybackScreen::dispose() {
    if (disposed_) return;
    disposed_ = true;
    keyHandler_.reset();
    if (playheadFlashTimer_) playheadFlashTimer_->cancel();
    if (snapFlashTimer_) snapFlashTimer_->cancel();
    // 4, 5. The screen's flush leaves the registry; an unsaved change gets an entry of its
    // own that stays until it has been written.
    if (services_.pendingSaves && flushOperation_) services_.pendingSaves->remove(flushOperation_);
    if (autosave_ && autosave_->hasUnsavedChanges() && services_.pendingSaves) {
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
    if (frameView_) frameView_->setPlayer(nullptr);
    // The canvas outlives the players it painted from until the widget goes.
    if (canvas_) canvas_->setFrameSource(nullptr);
    if (latency_ && latencyListener_) latency_->removeListener(*latencyListener_);
    // 8.
    editedPlayheadListeners_.clear();
    smooth_.reset();
    latency_.reset();
    if (musicPreview_) musicPreview_->dispose();
    musicPreview_.reset();
    // 10, 11.
    if (cameraPlayer_) startUnawaited(editor::retirePlayer(std::move(cameraPlayer_)), loggingErrorSink());
    if (player_) startUnawaited(editor::retirePlayer(std::move(player_)), loggingErrorSink());
    // 12.
    history_.reset();
    editor::projectOwners::release(services_.controller.get(), this);
}

}  // namespace vantlo
