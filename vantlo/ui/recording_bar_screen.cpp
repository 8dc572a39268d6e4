/*
 * Drives the floating recorder window: it decides whether the bar or the pill is seen and turns
 * presses on the bar into platform menus and recording starts. Controllers read from the container
 * report changes through listeners. A recording change reaches onRecordingState, which may ask the
 * mode controller for another window mode, and the mode change then comes back through
 * onModeChanged, which lays out the window and updates the microphone monitor. Presses run as
 * coroutines that can outlast the widget, so those that need it after an await check a QPointer or
 * a shared flag first. A missing controller, platform or router leaves its part idle. Nothing is
 * locked: the state belongs to the GUI thread.
 */
#include "vantlo/ui/recording_bar_screen.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/platform_exception.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/countdown_controller.h"
#include "vantlo/state/recording_action_router.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/recording_settings_controller.h"
#include "vantlo/state/tips_controller.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/recording/countdown_overlay.h"
#include "vantlo/ui/recording/recording_pill.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/tips/tip_overlay.h"
#include "vantlo/ui/screens/open_recording.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo {

namespace {

constexpr double kBarHeight = 68;
constexpr double kTipExtra = 150;

// A function-local static is built on first use and shared by all screens. While it is empty,
// router() answers null.
std::function<RecordingActionRouter*()>& routerSource() {
    static std::function<RecordingActionRouter*()> source;
    return source;
}

std::function<void(QString)>& editorOpener() {
    static std::function<void(QString)> open;
    return open;
}

// The words a person can read: a channel error's own message, else the exception's text.
QString errorText(const std::exception& e) {
    // The message of a channel error is optional; without one it falls through to what(), like
    // other exceptions.
    if (const auto* platform = dynamic_cast<const toolkit::PlatformException*>(&e); platform && platform->message()) {
        return QString::fromStdString(*platform->message());
    }
    return QString::fromUtf8(e.what());
}

void warn(const char* what, const std::exception& e) {
    quorvane::AppLogger::platform().warning(QString::fromUtf8(what), QString::fromUtf8(e.what()));
}

// Gives null when there is no container or when the read throws, so every member filled from here
// can be null and has to be tested before use.
template <typename T>
std::shared_ptr<T> tryRead(toolkit::ProviderContainer* container, const toolkit::Provider<T>& provider) {
    if (container == nullptr) return nullptr;
    try {
        return container->read(provider);
    } catch (const std::exception&) {
        return nullptr;  // a bare container: that part of the bar stays idle
    }
}

// Finishes at once. It gives the pause callback a task of the right type when there is no router
// to ask.
QCoro::Task<void> noRouter() { co_return; }

// A borrowed pointer, null when instance() throws. Callers ask again for each operation instead of
// keeping it, and treat null as nothing to do.
VantloPlatform* platform() {
    try {
        return &VantloPlatform::instance();
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

void RecordingBarScreen::setRouterSource(std::function<RecordingActionRouter*()> source) {
    routerSource() = std::move(source);
}

void RecordingBarScreen::setEditorOpener(std::function<void(QString)> open) { editorOpener() = std::move(open); }

// Looked up on every call, so a router that appears after this screen was built is still found.
RecordingActionRouter* RecordingBarScreen::router() const { return routerSource() ? routerSource()() : nullptr; }

// The order matters: the bar, pill and countdown exist before the listeners are added, because the
// callbacks use them, and the first refreshDevices and onModeChanged run last to bring the widgets
// in line with state that was set earlier.
RecordingBarScreen::RecordingBarScreen(std::shared_ptr<WindowModeController> modes,
                     std::function<void(const std::string&)> onGearChoice,
                     std::shared_ptr<toolkit::ProviderContainer> container, QWidget* parent)
    : QWidget(parent), modes_(std::move(modes)), onGearChoice_(std::move(onGearChoice)),
      container_(std::move(container)) {
    setObjectName(QStringLiteral("barScreen"));
    setAttribute(Qt::WA_TranslucentBackground);
    bar_ = new RecordingBar(
        RecordingBar::Callbacks{
            .sourceMode = [this](BarSourceMode m) { startUnawaited(pickAndRecord(m), loggingErrorSink()); },
            .gear = [this] { openGearMenu(); },
            .dismiss = [this] { hideBar(); },
            .dragStarted = [this] { startDrag(); },
            .microphone = [this] { startUnawaited(onMicTap(), loggingErrorSink()); },
            .systemAudio = [this] { startUnawaited(onSystemAudioTap(), loggingErrorSink()); },
            .camera = [this] { startUnawaited(onCameraTap(), loggingErrorSink()); },
        },
        this, container_.get());
    auto* c = container_.get();
    recording_ = tryRead(c, recordingControllerProvider);
    microphone_ = tryRead(c, microphoneControllerProvider);
    systemAudio_ = tryRead(c, systemAudioControllerProvider);
    camera_ = tryRead(c, cameraControllerProvider);
    tips_ = tryRead(c, tipsControllerProvider);
    // The stop callback captures its own shared pointer, so the controller lives as long as the
    // pill can call it, independent of this screen's member.
    auto recording = recording_;
    pill_ = new RecordingPill(
        [recording] {
            if (recording) startUnawaited(recording->stopRecording(), loggingErrorSink());
        },
        RecordingPill::PauseToggle([this]() -> QCoro::Task<void> {
            // The pill waits for the answer: it shows the pressed state until then.
            RecordingActionRouter* r = router();
            return r != nullptr ? r->pauseOrResume() : noRouter();
        }),
        this);
    pill_->hide();
    if (auto countdown = tryRead(c, countdownControllerProvider)) {
        countdown_ = new CountdownOverlay(countdown, this);
    }

    // Subscribes when the notifier exists and stores the matching removal. The stored closure
    // holds the notifier too, so the removal in the destructor works on a live object.
    const auto listenTo = [this](auto notifier, auto callback) {
        if (!notifier) return;
        const auto id = notifier->addListener(callback);
        unlisten_.push_back([notifier, id] { notifier->removeListener(id); });
    };
    listenTo(modes_, [this](const auto&) { onModeChanged(); });
    listenTo(recording_, [this](const auto& s) { onRecordingState(*s); });
    listenTo(microphone_, [this](const auto&) {
        refreshDevices();
        syncMicMonitor();
    });
    listenTo(systemAudio_, [this](const auto&) { refreshDevices(); });
    listenTo(camera_, [this](const auto&) { refreshDevices(); });
    listenTo(tips_, [this](const auto&) {
        // Forgetting the last size makes the next check send one even if it is unchanged. The
        // active tip matters because it can raise the height from 68 to 218.
        lastBarSize_.reset();
        scheduleBarSync();
    });
    // Starts from the current status, so a take that had already completed before this screen
    // existed does not count as newly completed and opens no editor.
    if (recording_) lastStatus_ = recording_->state().status();
    refreshDevices();
    onModeChanged();

    // The lost-microphone rule: a saved microphone that is gone is cleared once, unless
    // the user has opened the menu since.
    if (VantloPlatform* p = platform()) {
        // The stream callbacks hold a guarded pointer instead of this, so a late event after
        // destruction is dropped.
        QPointer<RecordingBarScreen> self(this);
        try {
            levels_ = p->micLevelStream().listen(
                [self](const double& level) {
                    if (!self) return;
                    if (self->bar_->meter()->isVisible()) self->bar_->meter()->onLevel(level);
                    // A negative level means the microphone is gone. The flag is set before the
                    // choice is cleared below, and lets syncMicMonitor start the same microphone
                    // again, which it would otherwise skip as already monitored.
                    if (level < 0 && self->monitored_) self->monitorLost_ = true;
                    if (level < 0 && !self->lostMicrophoneHandled_ && self->microphone_ &&
                        self->microphone_->state()) {
                        // Set before the choice is cleared, so further negative levels cannot
                        // clear a microphone chosen later.
                        self->lostMicrophoneHandled_ = true;
                        self->microphone_->set(std::nullopt);
                    }
                },
                [self](std::exception_ptr) {
                    if (self) self->bar_->meter()->onError();
                });
        } catch (const std::exception&) {
            // No level stream on this platform: the meter stays still.
        }
        try {
            cameras_ = p->cameraPresenceStream().listen(
                [self](const std::vector<CameraConfig>& present) {
                    if (!self) return;
                    self->presentCameras_ = present;
                    self->refreshCameraPresence();
                },
                [](std::exception_ptr) {});
        } catch (const std::exception&) {
            // Not told on this platform: a chosen camera is shown as there.
        }
    }
    // After the first frame, the window becomes the bar.
    QTimer::singleShot(0, this, [this] {
        if (mode() != WindowMode::bar) startUnawaited(modes_->showBar(), loggingErrorSink());
    });
}

RecordingBarScreen::~RecordingBarScreen() {
    *alive_ = false;
    // Listeners go first, so no controller can call into a half-destroyed screen; then the streams
    // end, and last a running monitor is stopped. That stop is not awaited and uses nothing of
    // this object.
    for (auto& f : unlisten_) f();
    levels_.reset();
    cameras_.reset();
    if (monitored_) {
        if (VantloPlatform* p = platform()) startUnawaited(p->stopMicMonitor(), loggingErrorSink());
    }
}

SpringyIconButton* RecordingBarScreen::gearButton() const { return bar_->gearButton(); }
SpringyIconButton* RecordingBarScreen::hideButton() const { return bar_->hideButton(); }

void RecordingBarScreen::refreshDevices() {
    bar_->setDevices(microphone_ ? microphone_->state() : std::nullopt,
                     systemAudio_ ? systemAudio_->state() : std::nullopt, camera_ ? camera_->state() : std::nullopt);
    refreshCameraPresence();
}

// The camera counts as connected unless the platform has reported a list and the chosen one is not
// in it. With no choice, or no report yet, it stays true; a reported empty list makes a chosen
// camera disconnected.
void RecordingBarScreen::refreshCameraPresence() {
    const std::optional<CameraConfig> chosen = camera_ ? camera_->state() : std::nullopt;
    bool connected = true;
    if (chosen && presentCameras_) {
        // By id: a camera re-plugged may come back under another label, never another id.
        connected = std::any_of(presentCameras_->begin(), presentCameras_->end(),
                                [&](const CameraConfig& c) { return c.deviceUid() == chosen->deviceUid(); });
    }
    bar_->setCameraConnected(connected);
}

void RecordingBarScreen::onModeChanged() {
    const WindowMode now = mode();
    // On entering bar mode the window may still have the size of another mode, so the remembered
    // one is dropped and the next check sends the bar's size again, even if the bar itself did not
    // change.
    if (lastMode_ != now && now == WindowMode::bar) {
        lastBarSize_.reset();
    }
    lastMode_ = now;
    const bool pill = now == WindowMode::pill;
    // Only the pill covers routes and only the panel uncovers them. Going from pill to bar leaves
    // them hidden, and the list is kept for a later panel.
    if (pill) {
        coverRoutes();
    } else if (now == WindowMode::panel) {
        uncoverRoutes();
    }
    pill_->setVisible(pill);
    bar_->setVisible(!pill);
    if (pill && recording_) {
        pill_->setState(recording_->state().status(), recording_->state().duration());
    }
    // Called directly because the countdown's area depends on the mode, which can change without a
    // resize. The handler ignores its event, so null is fine.
    resizeEvent(nullptr);
    if (countdown_) countdown_->raise();
    if (now == WindowMode::bar) scheduleBarSync();
    syncMicMonitor();
}

void RecordingBarScreen::resizeEvent(QResizeEvent*) {
    pill_->setGeometry(rect());
    // The bar takes at most the top 68 pixels. In a window 218 high, the 150 below it stay free
    // for the tip; in a window 50 high, the bar gets 50.
    bar_->setGeometry(0, 0, width(), static_cast<int>(std::min<double>(height(), kBarHeight)));
    if (countdown_) {
        countdown_->setGeometry(mode() == WindowMode::pill ? rect() : bar_->geometry());
    }
}

void RecordingBarScreen::onRecordingState(const RecordingState& state) {
    // The old status is kept before it is overwritten, as the branches below react to transitions:
    // processing to completed opens the editor, while completed to completed, a repeat with other
    // fields changed, does not.
    const std::optional<RecordingStatus> previous = lastStatus_;
    lastStatus_ = state.status();
    // A duration tick repaints the pill's time only.
    pill_->setState(state.status(), state.duration());
    const RecordingStatus s = state.status();
    if (s == RecordingStatus::recording || s == RecordingStatus::processing) {
        // This runs for each duration tick as well, so the mode test keeps a running take from
        // asking for the pill again and again.
        if (mode() != WindowMode::pill) startUnawaited(modes_->showPill(), loggingErrorSink());
    } else if (s == RecordingStatus::completed && previous != RecordingStatus::completed && state.videoPath()) {
        const QString path = *state.videoPath();
        if (editorOpener()) {
            editorOpener()(path);
        } else {
            // The coroutine gets its values as parameters, which are copied into its frame;
            // captures would die with the temporary lambda at the end of the statement. The shared
            // flag tells it after each await whether the screen still exists.
            auto alive = alive_;
            auto modes = modes_;
            startUnawaited(
                [](QString path, std::shared_ptr<bool> alive,
                   std::shared_ptr<WindowModeController> modes) -> QCoro::Task<void> {
                    // The editor opens over the bar: leave the pill first.
                    co_await modes->showBar();
                    if (!*alive) co_return;
                    co_await openRecording(path);
                    if (*alive) co_await modes->showBar();
                }(path, alive, modes),
                loggingErrorSink());
        }
    } else if (s == RecordingStatus::error && previous &&
               (*previous == RecordingStatus::recording || *previous == RecordingStatus::paused ||
                *previous == RecordingStatus::processing)) {
        // Only a take that had the pill goes back to the bar; a start refused from the
        // editor leaves the window as it is.
        startUnawaited(modes_->showBar(), loggingErrorSink());
    }
}

void RecordingBarScreen::coverRoutes() {
    RootNavigator* navigator = nullptr;
    // Climbs the parents to the nearest navigator. A screen placed outside one has no routes to
    // hide.
    for (QWidget* w = parentWidget(); w != nullptr && navigator == nullptr; w = w->parentWidget()) {
        navigator = qobject_cast<RootNavigator*>(w);
    }
    if (navigator == nullptr) return;
    // The pages above the bar (an editor the shortcut was pressed over) and their tips
    // would fill the pill-sized window and catch its clicks: they wait, hidden, until
    // the window is a panel again.
    std::vector<QWidget*> above;
    for (const auto& route : navigator->routes()) {
        QWidget* content = route->content();
        if (QWidget* frame = content != nullptr ? content->parentWidget() : nullptr) above.push_back(frame);
    }
    for (QObject* child : navigator->children()) {
        if (auto* tip = qobject_cast<TipOverlay*>(child)) above.push_back(tip);
    }
    for (QWidget* widget : above) {
        // The frame that holds this screen must stay, or the pill would vanish with it. Widgets
        // already hidden are left out, so uncoverRoutes will not show something that others hid,
        // and a second call adds no duplicates.
        if (widget->isAncestorOf(this) || widget->isHidden()) continue;
        widget->hide();
        covered_.push_back(widget);
    }
}

void RecordingBarScreen::uncoverRoutes() {
    // The list is emptied before anything is shown, so a nested call finds nothing left to do.
    // Routes closed in the meantime have become null pointers and are skipped.
    for (const QPointer<QWidget>& frame : std::exchange(covered_, {})) {
        if (frame) frame->show();
    }
}

// Brings the monitor in line with what is wanted: running for the chosen microphone in bar mode,
// stopped in any other mode or without a choice. It can be called at any time, since it compares
// with monitored_ and does nothing when that already fits.
void RecordingBarScreen::syncMicMonitor() {
    VantloPlatform* p = platform();
    if (p == nullptr) return;
    const std::optional<MicrophoneConfig> mic = microphone_ ? microphone_->state() : std::nullopt;
    if (mode() == WindowMode::bar && mic) {
        if (monitored_ == mic && !monitorLost_) return;
        // Recorded before the call goes out, so another sync during the start does not start it
        // twice.
        monitored_ = mic;
        monitorLost_ = false;
        startUnawaited(p->startMicMonitor(*mic), loggingErrorSink());
    } else if (monitored_) {
        monitored_.reset();
        monitorLost_ = false;
        startUnawaited(p->stopMicMonitor(), loggingErrorSink());
    }
}

// Many requests in one pass of the event loop end in one check. The flag is cleared before the
// check runs, so a request made from inside it queues a new one.
void RecordingBarScreen::scheduleBarSync() {
    if (barSyncScheduled_) return;
    barSyncScheduled_ = true;
    QPointer<RecordingBarScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) return;
        self->barSyncScheduled_ = false;
        self->syncBarSize();
    });
}

void RecordingBarScreen::syncBarSize() {
    if (mode() != WindowMode::bar) return;
    const double natural = bar_->naturalWidth();
    // A width that is not finite or not positive cannot be a window size, so the check gives up
    // and leaves the last size in place.
    if (!std::isfinite(natural) || natural <= 0) return;
    // Rounded up so the window is never narrower than its content: a natural width of 400.2 gives
    // 412.2 and then 413.
    const double width = std::ceil(natural + 12);
    const double height = kBarHeight + (tips_ && tips_->active() == TipId::barModePicker ? kTipExtra : 0);
    if (lastBarSize_ && std::abs(lastBarSize_->first - width) < 0.5 && lastBarSize_->second == height) return;
    // Stored before the window has answered, so a check made during the await sees the same size
    // and sends nothing. lastBarSize() thus tells what was asked for.
    lastBarSize_ = std::make_pair(width, height);
    [](std::shared_ptr<WindowModeController> modes, double w, double h) -> QCoro::Task<void> {
        try {
            co_await modes->chrome().setBarSize(w, h);
        } catch (const std::exception& e) {
            warn("Failed to set bar size", e);
        }
    }(modes_, width, height);
}

void RecordingBarScreen::showAlert(const QString& error) {
    quorvane::AppLogger::platform().warning(QStringLiteral("Picker failed"), error);
    AppAlerts::error(QStringLiteral("Couldn't show the screens and windows to choose from. Try again; the log has the details."));
}

// The outer layer of a pick: errors from the permission check, the picker or the start all end
// here as one alert, unless the screen is gone by then.
QCoro::Task<void> RecordingBarScreen::pickAndRecord(BarSourceMode mode) {
    QPointer<RecordingBarScreen> self(this);
    try {
        co_await runPicker(mode);
    } catch (const std::exception& e) {
        if (self) self->showAlert(errorText(e));
    }
}

// Goes through permission, picker, selection and start in that order. Every await may last as long
// as the user takes, so self is tested after each one, and a cancelled picker ends the run without
// changing the selected source.
QCoro::Task<void> RecordingBarScreen::runPicker(BarSourceMode mode) {
    QPointer<RecordingBarScreen> self(this);
    VantloPlatform* p = platform();
    auto recording = recording_;
    if (p == nullptr || !recording) co_return;
    // Only display, window and area capture ask for screen recording permission; a device goes
    // straight to its menu. Without a router the check is skipped, and the source is selected but
    // not started.
    if (mode != BarSourceMode::device) {
        if (RecordingActionRouter* r = router()) {
            const bool ok = co_await r->ensureScreenRecording(self.data());
            if (!ok || !self) co_return;
        }
    }
    switch (mode) {
        case BarSourceMode::display:
        case BarSourceMode::window: {
            const auto kind = mode == BarSourceMode::window ? RecordingSource::window : RecordingSource::screen;
            const auto picked = co_await p->pickSource(kind);
            if (!picked || !self) co_return;
            recording->selectSource(QString::fromStdString(picked->id()), picked->kind());
            break;
        }
        case BarSourceMode::area: {
            const auto region = co_await p->selectRegion();
            if (!region || !self) co_return;
            recording->selectSource(QString::fromStdString(region->displayId()), RecordingSource::area, *region);
            break;
        }
        case BarSourceMode::device: {
            const auto device = co_await p->showDeviceMenu();
            if (!device || !self) co_return;
            recording->selectSource(QString::fromStdString(*device), RecordingSource::device);
            break;
        }
    }
    if (!self) co_return;
    if (RecordingActionRouter* r = router()) {
        co_await r->start(self.data());
    }
}

QCoro::Task<void> RecordingBarScreen::onMicTap() {
    // Set even when the tap is ignored below: once the user has reached for the menu, a lost
    // microphone is no longer cleared for them.
    lostMicrophoneHandled_ = true;
    if (menuOpen_) co_return;
    VantloPlatform* p = platform();
    if (p == nullptr || !microphone_) co_return;
    // Blocks a second menu while this one is pending. Both this flag and the spinner are reset at
    // the end on every path from here, also after an error.
    menuOpen_ = true;
    bar_->setMenuOpening(true);
    QPointer<RecordingBarScreen> self(this);
    auto microphone = microphone_;
    // The spinner reaches the screen before the menu opens.
    QTimer frame;
    frame.setSingleShot(true);
    frame.start(16);
    co_await qCoro(&frame, &QTimer::timeout);
    if (self) {
        try {
            const auto answer = co_await p->showMicrophoneMenu(microphone->state());
            // A cancelled answer keeps the present choice, while any other answer is stored as it
            // came.
            if (self && !answer.cancelled()) {
                microphone->set(answer.config());
                // The same microphone chosen again changes no setting; a monitor it lost starts again.
                if (self) self->syncMicMonitor();
            }
        } catch (const std::exception& e) {
            if (self) self->showAlert(errorText(e));
        }
    }
    if (self) {
        self->menuOpen_ = false;
        self->bar_->setMenuOpening(false);
    }
}

QCoro::Task<void> RecordingBarScreen::onSystemAudioTap() {
    QPointer<RecordingBarScreen> self(this);
    VantloPlatform* p = platform();
    auto systemAudio = systemAudio_;
    if (p == nullptr || !systemAudio) co_return;
    try {
        if (RecordingActionRouter* r = router()) {
            // The permission comes before the menu: a refusal ends the tap without showing it.
            if (!co_await r->ensureSystemAudioPermission(self.data()) || !self) co_return;
        }
        const auto answer = co_await p->showSystemAudioMenu(systemAudio->state());
        if (self && !answer.cancelled()) systemAudio->set(answer.config());
    } catch (const std::exception& e) {
        if (self) self->showAlert(errorText(e));
    }
}

QCoro::Task<void> RecordingBarScreen::onCameraTap() {
    QPointer<RecordingBarScreen> self(this);
    VantloPlatform* p = platform();
    auto camera = camera_;
    if (p == nullptr || !camera) co_return;
    try {
        const auto answer = co_await p->showCameraMenu(camera->state());
        if (self && !answer.cancelled()) camera->set(answer.config());
    } catch (const std::exception& e) {
        if (self) self->showAlert(errorText(e));
    }
}

// The bar's callback drops the returned task, so a failure has to be caught and logged here. The
// same holds for hideBar and openGearMenu.
QCoro::Task<void> RecordingBarScreen::startDrag() {
    try {
        co_await modes_->chrome().startWindowDrag();
    } catch (const std::exception& e) {
        warn("Failed to start window drag", e);
    }
}

QCoro::Task<void> RecordingBarScreen::hideBar() {
    try {
        co_await modes_->chrome().hideBar();
    } catch (const std::exception& e) {
        warn("Failed to hide bar", e);
    }
}

QCoro::Task<void> RecordingBarScreen::openGearMenu() {
    QPointer<RecordingBarScreen> self(this);
    // A local copy keeps the mode controller alive while the menu is open, even if the screen is
    // destroyed.
    auto modes = modes_;
    std::optional<std::string> choice;
    try {
        choice = co_await modes->chrome().showGearMenu();
    } catch (const std::exception& e) {
        warn("Failed to show gear menu", e);
        co_return;
    }
    // Only while the bar is still shown.
    if (!self || !self->isVisible() || !choice) {
        co_return;
    }
    self->onGearChoice_(*choice);
}

}  // namespace vantlo
