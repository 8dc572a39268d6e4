#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/state/permissions_snapshot.h"
#include "vantlo/ui/permissions/permission_guidance.h"

namespace vantlo {

// The view a start was asked from; "mounted" while the widget lives.
using ViewContext = QPointer<QWidget>;

// Every start, stop, pause and resume passes through here: the bar, the hotkeys, sleep
// and the long-recording reminders. A start checks the required update and the
// permission, counts down and hands over to the recording controller.
class RecordingActionRouter {
public:
    // Pushes the explanation page of a missing permission over the context and completes
    // when the user leaves it.
    using PageShower =
        std::function<QCoro::Task<void>(ViewContext context, PermissionKind kind, ScreenRecordingPermissionPurpose)>;

    // Without a page shower the permission page is pushed on the root navigator.
    explicit RecordingActionRouter(std::shared_ptr<toolkit::ProviderContainer> container, PageShower pages = {});
    // The permission page on the root navigator, its settings button going through permissions.
    static PageShower rootNavigatorPages(std::shared_ptr<seam::Permissions> permissions);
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
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantlo
