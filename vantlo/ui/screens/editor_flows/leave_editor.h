#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace vantlo {

class PlaybackScreen;
class Route;

// Leaving the editor's page: only after the project was written. A failed flush (which
// shows its own error) keeps the editor open. Two requests in quick succession flush and
// pop once.
class EditorLeaveFlow : public QObject {
    Q_OBJECT
public:
    // Lives as a child of the screen.
    explicit EditorLeaveFlow(PlaybackScreen& screen);

    // With `newRecording`, every page above the first (the recording bar's) goes too.
    QCoro::Task<void> leave(bool newRecording = false);
    // The same for a button: nobody waits, failures are logged.
    void start(bool newRecording = false);

    // The page's pop guard: true when a pop may go ahead; otherwise it starts a leave and
    // refuses this pop.
    bool requestPop();
    // Makes requestPop the guard of the editor's page route.
    void guardRoute(Route& route);

    bool leaveAllowed() const { return leaveAllowed_; }
    bool leaving() const { return leaving_; }

    // Once set it stays set.
    void allowLeave();
    // Pops the editor's page (or every page above the first) after the next frame, when the
    // screen is still there.
    void popAfterNextFrame(bool newRecording);

Q_SIGNALS:
    void leaveAllowedChanged();

private:
    QPointer<PlaybackScreen> screen_;
    bool leaveAllowed_ = false;
    bool leaving_ = false;
};

}  // namespace vantlo
