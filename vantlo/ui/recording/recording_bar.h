#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include "vantlo_platform_interface/camera_config.h"
#include "vantlo_platform_interface/microphone_config.h"
#include "vantlo_platform_interface/system_audio_config.h"

namespace toolkit {
class ProviderContainer;
}

namespace vantlo {

class SpringHoverButton;
class TipAnchor;
class SpringyIconButton;

enum class BarSourceMode { display, window, area, device };

// The toggles' accessibility labels (and tooltips); a chosen camera that is not plugged in says so.
QString cameraLabel(const std::optional<CameraConfig>& camera, bool connected = true);
QString microphoneLabel(const std::optional<MicrophoneConfig>& microphone);
QString systemAudioLabel(const std::optional<SystemAudioConfig>& systemAudio);

// The microphone's level: a damped spring with a held peak; a warning sign while the
// microphone is lost. Its ticker runs only while something moves.
class MicLevelMeter : public QWidget {
    Q_OBJECT
    // Readable by name, for the end-to-end tests' driver.
    Q_PROPERTY(double shown READ shown)
    Q_PROPERTY(double peak READ peak)
    Q_PROPERTY(bool problem READ problem)
public:
    explicit MicLevelMeter(QWidget* parent = nullptr);

    // A negative level shows the warning; not-a-number or infinite counts as silence.
    void onLevel(double level);
    void onError();
    // Steps the spring by dt seconds, at most 0.05 (a frame; the ticker and tests).
    void step(double dt);

    double shown() const { return shown_; }
    double peak() const { return peak_; }
    bool problem() const { return problem_; }
    bool ticking() const { return ticker_.isActive(); }
    QColor fillColour() const;

Q_SIGNALS:
    // The microphone was lost (true) or answers again (false).
    void problemChanged(bool problem);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void setProblem(bool problem);
    bool atRest() const;
    void tick();

    double target_ = 0;
    double shown_ = 0;
    double velocity_ = 0;
    double peak_ = 0;
    double held_ = 0;
    bool problem_ = false;
    QTimer ticker_;
    QElapsedTimer frame_;
};

// The microphone-lost sign: an amber warning glyph that fades in over 250 ms and sways
// sideways without pause, 4 px each way, 1300 ms per swing. It ticks only while shown.
class MicWarning : public QWidget {
    Q_OBJECT
public:
    static constexpr double kFadeMs = 250;
    static constexpr double kSwingMs = 1300;
    static constexpr double kGlyph = 13;

    explicit MicWarning(QWidget* parent = nullptr);

    // At `ms` after it appeared: its opacity and its horizontal offset in pixels.
    static double opacityAt(double ms);
    static double offsetAt(double ms);

    bool ticking() const { return ticker_.isActive(); }
    // The time the picture is drawn at; tests and pictures set it.
    void setElapsedForTesting(double ms);

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    double elapsedMs() const;

    QTimer ticker_;
    QElapsedTimer clock_;
    std::optional<double> fixedMs_;
};

// The row of the bar: the capture modes, the device toggles, the gear and the hide
// buttons. It shows what it is given and hands every press to its callbacks.
class RecordingBar : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(BarSourceMode)> sourceMode;
        std::function<void()> gear;
        std::function<void()> dismiss;
        std::function<void()> dragStarted;
        std::function<void()> microphone;
        std::function<void()> systemAudio;
        std::function<void()> camera;
    };

    // With a container, the Screen button carries the mode-picker tip's callout.
    explicit RecordingBar(Callbacks callbacks, QWidget* parent = nullptr,
                          const toolkit::ProviderContainer* tipContainer = nullptr);

    void setDevices(std::optional<MicrophoneConfig> microphone, std::optional<SystemAudioConfig> systemAudio,
                    std::optional<CameraConfig> camera);
    // Whether the chosen camera is plugged in now.
    void setCameraConnected(bool connected);
    bool cameraConnected() const { return cameraConnected_; }
    SpringHoverButton* cameraButton() const { return camera_button_; }
    void setMenuOpening(bool opening);
    // The meter shows only while a microphone is chosen.
    MicLevelMeter* meter() const { return meter_; }
    MicWarning* micWarning() const { return warning_; }
    bool menuOpening() const { return menuOpening_; }

    // The row at full size, however wide the window is now.
    double naturalWidth() const;
    QWidget* sourceButton(BarSourceMode mode) const;
    SpringyIconButton* gearButton() const { return gear_; }
    SpringyIconButton* hideButton() const { return hide_; }
    TipAnchor* modeTip() const { return modeTip_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void layoutRow();

    Callbacks callbacks_;
    std::optional<MicrophoneConfig> microphone_;
    std::optional<SystemAudioConfig> systemAudio_;
    std::optional<CameraConfig> camera_;
    bool cameraConnected_ = true;
    bool menuOpening_ = false;
    std::vector<SpringHoverButton*> modes_;
    SpringHoverButton* camera_button_;
    SpringHoverButton* mic_button_;
    SpringHoverButton* system_button_;
    SpringyIconButton* gear_;
    SpringyIconButton* hide_;
    MicLevelMeter* meter_;
    MicWarning* warning_;
    TipAnchor* modeTip_ = nullptr;
    std::vector<double> dividers_;
};

}  // namespace vantlo
