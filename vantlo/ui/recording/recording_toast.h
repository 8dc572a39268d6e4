#pragma once

#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>

namespace vantlo {

class UiClock;

// One short message at the bottom of the root overlay: a dark rounded surface with an
// information glyph. It takes no input.
class RecordingToastView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingToastView(QString message, QWidget* parent = nullptr);
    const QString& message() const { return message_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString message_;
};

// The single toast of the recording session: a new one replaces the one shown, and each
// lives six seconds from its own start.
class RecordingToast {
public:
    static constexpr std::chrono::milliseconds kLifetime{6000};
    static constexpr int kBottomInset = 24;
    static constexpr int kShadow = 6;  // room around the surface for its shadow
    static constexpr int kFloatingGap = 8;  // under a window too small to hold it

    // Shows the message in the root overlay of `context`'s navigator (the root navigator
    // when `context` has none), or just under its window when that is too small for it
    // (the pill); nothing when there is no navigator.
    static void show(QWidget* context, const QString& message);
    // The toast now shown, or null.
    static RecordingToastView* current();
    // Tests drive the lifetime with their own clock; null restores the system one.
    static void setClock(std::shared_ptr<UiClock> clock);
};

}  // namespace vantlo
