#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace vantlo {

class CountdownController;

// The countdown over the bar or pill: the seconds left and "Cancel" on a dark veil.
// Shows nothing and takes no input while no countdown runs.
class CountdownOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kEntranceMs = 280;

    explicit CountdownOverlay(std::shared_ptr<CountdownController> countdown, QWidget* parent = nullptr);
    ~CountdownOverlay() override;

    int shownNumber() const { return number_; }
    // The number's scale now: 0.6 when it appears, 1.0 after its entrance.
    double numberScale() const;
    // Sets the entrance to the given time since the number appeared (tests and pictures).
    void setEntranceElapsedForTesting(int ms) { entranceOverrideMs_ = ms; update(); }
    QRect cancelRect() const;
    void cancel();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void onState(int secondsLeft, bool active);

    std::shared_ptr<CountdownController> countdown_;
    std::uint64_t listener_ = 0;
    int number_ = 0;
    QElapsedTimer entrance_;
    QTimer ticker_;
    int entranceOverrideMs_ = -1;
};

}  // namespace vantlo
