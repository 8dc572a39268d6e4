#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"
#include "vantlo/update/required_update.h"

class QLabel;
class QPushButton;

namespace vantlo {

class WindowModeController;
class WindowPanelHold;

// A settable state of the container.
template <typename T>
class SettableState : public toolkit::StateNotifier<T> {
public:
    using toolkit::StateNotifier<T>::StateNotifier;
    void set(T value) { this->setState(std::move(value)); }
};

using RequiredUpdateState = SettableState<std::optional<RequiredUpdate>>;

// What the start-up check found; set once per run by the root view.
inline const toolkit::Provider<RequiredUpdateState> requiredUpdateCandidateProvider{
    .name = "requiredUpdateCandidateProvider",
    .create = [](const toolkit::ProviderContainer&) { return std::make_shared<RequiredUpdateState>(std::nullopt); },
};
// The required update that applies: every part that refuses work reads this one.
inline const toolkit::Provider<RequiredUpdateState> requiredUpdateProvider{
    .name = "requiredUpdateProvider",
    .create = [](const toolkit::ProviderContainer& c) { return c.read(requiredUpdateCandidateProvider); },
};
// True while a recording runs, is paused or is being processed: the gate waits for its end.
// The recording status sets it.
inline const toolkit::Provider<SettableState<bool>> recordingBusyProvider{
    .name = "recordingBusyProvider",
    .create = [](const toolkit::ProviderContainer&) { return std::make_shared<SettableState<bool>>(false); },
};
// Exports running now; the export raises it for its duration.
inline const toolkit::Provider<SettableState<int>> activeUpdateExportsProvider{
    .name = "activeUpdateExportsProvider",
    .create = [](const toolkit::ProviderContainer&) { return std::make_shared<SettableState<int>>(0); },
};

// Whether work must be refused now (a required update waits).
bool requiredUpdatePending(const toolkit::ProviderContainer& container);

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
