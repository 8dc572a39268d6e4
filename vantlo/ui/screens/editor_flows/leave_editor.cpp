/*
 * Writes the project before the editor's page goes: a button or a refused pop starts `leave`,
 * which flushes, opens the guard and queues the real pop for a later turn of the event loop.
 */
#include "vantlo/ui/screens/editor_flows/leave_editor.h"

#include <QTimer>

#include "vantlo/state/unawaited.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/screens/playback_screen.h"

namespace vantlo {

EditorLeaveFlow::EditorLeaveFlow(PlaybackScreen& screen) : QObject(&screen), screen_(&screen) {}

QCoro::Task<void> EditorLeaveFlow::leave(bool newRecording) {
    if (leaving_) co_return;
    leaving_ = true;
    // The screen owns this flow, so both may be destroyed during the flush; members are touched
    // after it only once `self` is checked.
    QPointer<EditorLeaveFlow> self(this);
    bool saved = false;
    try {
        saved = screen_ ? co_await screen_->flushProject() : false;
    } catch (...) {
        // Left set, this would make every later leave return at once.
        if (self) self->leaving_ = false;
        throw;
    }
    if (!self) co_return;
    if (saved && screen_) {
        // Must come before the pop: until then `requestPop` answers false and starts another
        // leave.
        allowLeave();
        popAfterNextFrame(newRecording);
    }
    leaving_ = false;
}

void EditorLeaveFlow::start(bool newRecording) { startUnawaited(leave(newRecording), loggingErrorSink()); }

bool EditorLeaveFlow::requestPop() {
    if (leaveAllowed_) return true;
    start(false);
    return false;
}

void EditorLeaveFlow::guardRoute(Route& route) {
    // A guard that outlives the flow lets the pop through.
    route.setPopGuard([self = QPointer<EditorLeaveFlow>(this)] { return !self || self->requestPop(); });
}

void EditorLeaveFlow::allowLeave() {
    if (leaveAllowed_) return;
    leaveAllowed_ = true;
    Q_EMIT leaveAllowedChanged();
}

void EditorLeaveFlow::popAfterNextFrame(bool newRecording) {
    if (!screen_) return;
    QTimer::singleShot(0, screen_, [screen = screen_, newRecording] {
        if (!screen) return;
        RootNavigator* navigator = navigatorOf(screen);
        if (!navigator) return;
        if (newRecording) {
            while (navigator->canPop()) {
                // A refused pop leaves `canPop` true, so without the break this would spin
                // forever.
                if (!navigator->pop()) break;
            }
        } else {
            navigator->popRouteOf(screen);
        }
    });
}

}  // namespace vantlo
