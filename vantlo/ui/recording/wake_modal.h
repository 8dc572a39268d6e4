#pragma once

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;

namespace quorvane {
class OneShotTimer;
}

namespace vantlo {

class RootNavigator;
class UiClock;

// A dialog that asks whether to go on recording and stops the recording by itself when
// nobody answers in time. The actions close the dialog themselves.
class WakeModal : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString title;
        QString message;
        QString primaryLabel;
        std::chrono::seconds autoStopDelay{10};
        std::function<void()> primaryAction;
        std::function<void()> stopAction;
    };

    explicit WakeModal(Params params, std::shared_ptr<UiClock> clock = nullptr, QWidget* parent = nullptr);
    ~WakeModal() override;

    int remainingSeconds() const { return remaining_; }
    // "Auto-stop in <n>s", empty once the count reached zero.
    QString countdownText() const;
    QPushButton* stopButton() const { return stop_; }
    QPushButton* primaryButton() const { return primary_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void tick();
    void refresh();
    void applyTheme();

    Params params_;
    std::shared_ptr<UiClock> clock_;
    int remaining_ = 0;
    std::unique_ptr<quorvane::OneShotTimer> autoStop_;
    std::unique_ptr<quorvane::OneShotTimer> countdown_;
    QLabel* title_;
    QLabel* countdownLine_;
    QLabel* message_;
    QPushButton* stop_;
    QPushButton* primary_;
};

// Shows a wake modal over the navigator, its barrier not dismissing it; completes when
// it closes. The params' actions are wrapped so that each closes the dialog first.
QCoro::Task<void> showWakeModal(RootNavigator* navigator, WakeModal::Params params,
                                std::shared_ptr<UiClock> clock = nullptr);

}  // namespace vantlo
