#pragma once

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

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
// or resume, Finish; "Finishing recording…" while the movie is written.
class RecordingPill : public QWidget {
    Q_OBJECT
    // Readable by name, for the end-to-end tests' driver.
    Q_PROPERTY(QString timeText READ timeText)
    Q_PROPERTY(int elapsedSeconds READ elapsedSeconds)
public:
    RecordingPill(std::function<void()> onFinish, std::function<void()> onPauseToggle, QWidget* parent = nullptr);

    // A duration tick repaints the time only.
    void setState(RecordingStatus status, std::chrono::microseconds duration);
    RecordingStatus status() const { return status_; }
    QString timeText() const { return formatElapsed(duration_); }
    int elapsedSeconds() const { return int(std::chrono::duration_cast<std::chrono::seconds>(duration_).count()); }
    PillButton* pauseButton() const { return pause_; }
    PillButton* finishButton() const { return finish_; }
    QRect timeRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutRow();
    int rowWidth() const;

    RecordingStatus status_ = RecordingStatus::recording;
    std::chrono::microseconds duration_{0};
    PillButton* pause_;
    PillButton* finish_;
    int rowLeft_ = 0;
};

}  // namespace vantlo
