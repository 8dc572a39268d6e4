#pragma once

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "vantlo/state/recording_state.h"

namespace vantlo {

// Whole minutes, ":", whole seconds in two digits: 65 s is 1:05, 75 min 3 s is 75:03.
QString formatElapsed(std::chrono::microseconds elapsed);

// A rounded pill button: a glyph and, for Finish, a word; a tap calls the action.
class PillButton : public QWidget {
    Q_OBJECT
public:
    enum class Icon { pause, play, stop };
    PillButton(Icon icon, QString text, QColor fill, QColor ink, std::function<void()> onTap,
               QWidget* parent = nullptr);
    void set(Icon icon, QColor fill, QColor ink);
    void tap() { if (onTap_) onTap_(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    Icon icon_;
    QString text_;
    QColor fill_;
    QColor ink_;
    std::function<void()> onTap_;
};

// The floating window's content while a capture runs: status dot, elapsed time, pause
// or resume, Finish; "Finishing recording…" while the movie is written. Every control keeps
// its place whatever the state and the time shown, so a second click lands where the first
// did; a press of pause or resume shows its new state at once, and the recording's own
// state takes over when the plug-in has answered (a refused press shows the old state again).
class RecordingPill : public QWidget {
    Q_OBJECT
    // Readable by name, for the end-to-end tests' driver.
    Q_PROPERTY(QString timeText READ timeText)
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds)
public:
    // Pauses or resumes the recording; completes when the plug-in has answered.
    using PauseToggle = std::function<QCoro::Task<void>()>;

    RecordingPill(std::function<void()> onFinish, PauseToggle onPauseToggle, QWidget* parent = nullptr);
    // A toggle that nobody can wait for: the press shows its state until the recording's changes.
    RecordingPill(std::function<void()> onFinish, std::function<void()> onPauseToggle, QWidget* parent = nullptr);
    ~RecordingPill() override;

    // The recording's own state. A duration tick repaints the time only.
    void setState(RecordingStatus status, std::chrono::microseconds duration);
    // What the pill shows: the pressed state while the press is under way, else the recording's.
    RecordingStatus status() const { return desired_.value_or(status_); }
    RecordingStatus recordingStatus() const { return status_; }
    QString timeText() const { return formatElapsed(duration_); }
    int elapsedSeconds() const { return int(std::chrono::duration_cast<std::chrono::seconds>(duration_).count()); }
    PillButton* pauseButton() const { return pause_; }
    PillButton* finishButton() const { return finish_; }
    QRect timeRect() const;
    // Where "Paused" is written while paused (empty otherwise).
    QRect pausedLabelRect() const;
    // The width the dot, time and buttons take: the same in every state.
    int rowWidth() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutRow();
    void applyShownStatus();
    void onPauseTapped();
    QCoro::Task<void> runToggles();
    int timeSlotWidth() const;

    RecordingStatus status_ = RecordingStatus::recording;
    std::optional<RecordingStatus> desired_;
    bool toggling_ = false;
    bool waitsForAnswer_ = true;
    std::chrono::microseconds duration_{0};
    PauseToggle onPauseToggle_;
    PillButton* pause_;
    PillButton* finish_;
    int rowLeft_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantlo
