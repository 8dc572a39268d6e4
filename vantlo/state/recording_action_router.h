#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/state/permissions_snapshot.h"
#include "vantlo/state/recording_interface.h"

namespace vantlo {

// Every start, stop, pause and resume passes through here: the bar, the hotkeys, sleep
// and the long-recording reminders. A start checks the required update and the
// permission, counts down and hands over to the recording controller.
class RecordingActionRouter {
public:
    // Pushes the explanation page of a missing permission over the context and completes
    // when the user leaves it.
    using PageShower =
        std::function<QCoro::Task<void>(ViewContext context, PermissionKind kind, ScreenRecordingPermissionPurpose)>;

    using ErrorShower = std::function<void(const QString&)>;

    // Without a page shower a missing permission only refuses the start; without an error
    // shower errors go to the log only. The interface hands in both (see `forInterface`).
    explicit RecordingActionRouter(std::shared_ptr<toolkit::ProviderContainer> container, PageShower pages = {},
                                   ErrorShower showError = {});
    // A router showing its pages and errors through the interface.
    static std::unique_ptr<RecordingActionRouter> forInterface(std::shared_ptr<toolkit::ProviderContainer> container,
                                                               std::shared_ptr<RecordingInterface> interface);
    ~RecordingActionRouter();

    QCoro::Task<void> start(ViewContext context);
    // During a countdown only cancels it.
    QCoro::Task<void> stop();
    QCoro::Task<void> pauseOrResume();
    QCoro::Task<bool> ensureScreenRecording(ViewContext context);
    QCoro::Task<bool> ensureSystemAudioPermission(ViewContext context);

    // The name of the display the pointer is on, as the capture plug-in names displays.
    static QString screenUnderPointer();

private:
    QCoro::Task<void> doStart(ViewContext context);
    QCoro::Task<bool> screenRecordingCheck(ViewContext context, ScreenRecordingPermissionPurpose purpose);
    QCoro::Task<bool> deviceCameraCheck(ViewContext context);
    QCoro::Task<void> showPermissionPage(ViewContext context, PermissionKind kind,
                                         ScreenRecordingPermissionPurpose purpose);
    bool requiredUpdatePending() const;

    std::shared_ptr<toolkit::ProviderContainer> container_;
    PageShower pages_;
    ErrorShower showError_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantlo
