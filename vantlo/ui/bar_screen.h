#pragma once

#include <functional>
#include <memory>

#include <QWidget>

#include "vantlo/state/window_mode_controller.h"

namespace vantlo {

class SpringyIconButton;

// The floating bar the program opens with. Until recording lands it says what the
// program does today, and offers the gear menu and hiding; its background drags the window.
class BarScreen : public QWidget {
    Q_OBJECT
public:
    BarScreen(std::shared_ptr<WindowModeController> modes, std::function<void(const std::string&)> onGearChoice,
              QWidget* parent = nullptr);
    ~BarScreen() override;

    SpringyIconButton* gearButton() const { return gear_; }
    SpringyIconButton* hideButton() const { return hide_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> openGearMenu();
    QCoro::Task<void> hideBar();
    QCoro::Task<void> startDrag();
    WindowMode mode() const { return modes_->state(); }

    std::shared_ptr<WindowModeController> modes_;
    std::function<void(const std::string&)> onGearChoice_;
    std::uint64_t listener_ = 0;
    SpringyIconButton* gear_;
    SpringyIconButton* hide_;
};

}  // namespace vantlo
