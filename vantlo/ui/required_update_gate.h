#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/update/required_update.h"
#include "vantlo/update/required_update_gate.h"

class QLabel;
class QPushButton;

namespace vantlo {

class WindowModeController;
class WindowPanelHold;

// The dialog over the gate: the version to install and one button that opens the updater.
class RequiredUpdateDialog : public QWidget {
    Q_OBJECT
public:
    RequiredUpdateDialog(RequiredUpdate update, std::function<QCoro::Task<void>()> onUpdate, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    QPushButton* updateButton() const { return button_; }
    QString errorText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> pressUpdate();

    std::function<QCoro::Task<void>()> onUpdate_;
    QLabel* error_;
    QPushButton* button_;
    bool busy_ = false;
};

// Covers `covered` (the root view) while a required update blocks: a dimming barrier that
// eats pointer and keys, the dialog in front with the focus, the window held in panel mode.
// Shows nothing while a recording runs, is paused or processed. Ctrl+Q still quits.
class RequiredUpdateGate : public QWidget {
    Q_OBJECT
public:
    RequiredUpdateGate(QWidget* covered, std::shared_ptr<toolkit::ProviderContainer> container,
                       std::shared_ptr<WindowModeController> modes,
                       std::function<QCoro::Task<void>()> checkForUpdates);
    ~RequiredUpdateGate() override;

    bool blocking() const { return blocking_.has_value(); }
    RequiredUpdateDialog* dialog() const { return dialog_; }

    // Shuts pointer and keys out of the covered view; shortcuts pass.
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void reevaluate();
    void keepPanel();
    QCoro::Task<void> runUpdate();

    QWidget* covered_;
    std::shared_ptr<toolkit::ProviderContainer> container_;
    std::shared_ptr<WindowModeController> modes_;
    std::function<QCoro::Task<void>()> checkForUpdates_;
    std::shared_ptr<RequiredUpdateState> required_;
    std::shared_ptr<SettableState<bool>> recording_;
    std::uint64_t requiredListener_ = 0;
    std::uint64_t recordingListener_ = 0;
    std::optional<RequiredUpdate> blocking_;
    RequiredUpdateDialog* dialog_ = nullptr;
    std::shared_ptr<WindowPanelHold> hold_;
    bool filtering_ = false;
};

}  // namespace vantlo
