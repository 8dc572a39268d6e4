#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "vantlo/state/recording_state.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/recording/recording_bar.h"

namespace toolkit {
class ProviderContainer;
}

namespace vantlo {

class CountdownOverlay;
class RecordingActionRouter;
class RecordingController;
class RecordingPill;
class SpringyIconButton;
class StreamSubscription;
class TipsController;
class VantloPlatform;
template <typename Config>
class DeviceChoiceController;

// The floating window's home: the recording bar in bar mode, the pill while a capture
// runs, the countdown above either. It turns the bar's presses into pickers, menus and
// starts, keeps the microphone monitor running while the bar shows a microphone, sizes
// the window to the bar and opens the editor on a saved take.
class RecordingBarScreen : public QWidget {
    Q_OBJECT
public:
    // Where the one recording action router lives once start-up has made it.
    static void setRouterSource(std::function<RecordingActionRouter*()> source);
    // Opens the editor on a saved take (default: the editor page on the root navigator).
    static void setEditorOpener(std::function<void(QString)> open);

    // Without a container (or one that lacks the recording services) the bar shows its
    // controls but records nothing.
    RecordingBarScreen(std::shared_ptr<WindowModeController> modes, std::function<void(const std::string&)> onGearChoice,
              std::shared_ptr<toolkit::ProviderContainer> container = nullptr, QWidget* parent = nullptr);
    ~RecordingBarScreen() override;

    SpringyIconButton* gearButton() const;
    SpringyIconButton* hideButton() const;
    RecordingBar* bar() const { return bar_; }
    RecordingPill* pill() const { return pill_; }
    CountdownOverlay* countdown() const { return countdown_; }
    // The size last sent to the window, if any.
    std::optional<std::pair<double, double>> lastBarSize() const { return lastBarSize_; }
    // Runs the queued size check now (tests).
    void syncBarSizeNow() { syncBarSize(); }
    const std::optional<MicrophoneConfig>& monitoredMicrophone() const { return monitored_; }

    QCoro::Task<void> pickAndRecord(BarSourceMode mode);
    QCoro::Task<void> onMicTap();
    QCoro::Task<void> onSystemAudioTap();
    QCoro::Task<void> onCameraTap();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> openGearMenu();
    QCoro::Task<void> hideBar();
    QCoro::Task<void> startDrag();
    QCoro::Task<void> runPicker(BarSourceMode mode);
    void onRecordingState(const RecordingState& state);
    void onModeChanged();
    void coverRoutes();
    void uncoverRoutes();
    void syncMicMonitor();
    void scheduleBarSync();
    void syncBarSize();
    void refreshDevices();
    void refreshCameraPresence();
    void showAlert(const QString& error);
    RecordingActionRouter* router() const;
    WindowMode mode() const { return modes_->state(); }

    std::shared_ptr<WindowModeController> modes_;
    std::function<void(const std::string&)> onGearChoice_;
    std::shared_ptr<toolkit::ProviderContainer> container_;
    std::shared_ptr<RecordingController> recording_;
    std::shared_ptr<DeviceChoiceController<MicrophoneConfig>> microphone_;
    std::shared_ptr<DeviceChoiceController<SystemAudioConfig>> systemAudio_;
    std::shared_ptr<DeviceChoiceController<CameraConfig>> camera_;
    std::shared_ptr<TipsController> tips_;
    std::vector<std::function<void()>> unlisten_;
    RecordingBar* bar_;
    RecordingPill* pill_;
    CountdownOverlay* countdown_ = nullptr;
    std::optional<WindowMode> lastMode_;
    std::optional<std::pair<double, double>> lastBarSize_;
    bool barSyncScheduled_ = false;
    std::optional<MicrophoneConfig> monitored_;
    // The platform ended the monitor of `monitored_` itself: its microphone went away.
    bool monitorLost_ = false;
    bool menuOpen_ = false;
    bool lostMicrophoneHandled_ = false;
    std::optional<RecordingStatus> lastStatus_;
    // Route frames and tips hidden while the window is the pill.
    std::vector<QPointer<QWidget>> covered_;
    std::unique_ptr<StreamSubscription> levels_;
    std::unique_ptr<StreamSubscription> cameras_;
    // The cameras present as the platform last told; none until it has.
    std::optional<std::vector<CameraConfig>> presentCameras_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantlo
