#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

#include "vantlo/state/permission_purpose.h"
#include "vantlo/state/permissions_snapshot.h"

namespace vantlo {

// The view a start was asked from; "mounted" while the widget lives.
using ViewContext = QPointer<QWidget>;

// The long-recording reminders, at 30, 60 and 90 minutes and the two-hour cap.
enum class ThresholdAction { toast30, toast60, modal90, hardStop };

// What the recording's state and services ask of the interface above them: the interface
// makes one at start and hands it down, so nothing below it reaches up for a screen.
class RecordingInterface {
public:
    virtual ~RecordingInterface() = default;

    // The view a start from a hotkey or a prompt belongs to.
    virtual ViewContext currentView() const = 0;
    // Shows the explanation page of a missing permission over `context`; completes when the
    // user leaves it.
    virtual QCoro::Task<void> showPermissionPage(ViewContext context, PermissionKind kind,
                                                 ScreenRecordingPermissionPurpose purpose) = 0;
    // An error the user must read, in words.
    virtual void showError(const QString& message) = 0;
    // A word from the capture that does not end the recording.
    virtual void showNotice(const QString& message) = 0;
    // The dialog after a wake from sleep, and the long-recording reminders; `pauseOrResume`
    // and `stop` are the router's, not awaited.
    virtual void showWake(std::function<void()> pauseOrResume, std::function<void()> stop) = 0;
    virtual void showThreshold(ThresholdAction action, std::function<void()> pauseOrResume,
                               std::function<void()> stop) = 0;
};

}  // namespace vantlo
