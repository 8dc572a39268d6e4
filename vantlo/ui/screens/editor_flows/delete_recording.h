#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "vantlo/ui/app_alerts.h"

class QWidget;

namespace vantlo {

class EditorLeaveFlow;
class PlaybackScreen;

// What deleting a recording takes from the program; tests give fakes. Empty members get
// the program's own.
struct DeleteRecordingServices {
    // The confirmation dialog over `context`: true only for "Delete".
    std::function<QCoro::Task<bool>(QWidget* context)> confirm;
    // Deletes one file; false with the reason when it could not.
    std::function<bool(const QString& path, QString* error)> removeFile;
    std::function<QCoro::Task<void>(QString videoPath)> removeFromHistory;
    std::function<void(const QString&)> error;
    std::function<void(const QString&, std::optional<AppAlertAction>)> success;
};

// Deletes the open recording: the movie first, then its sidecars and its entry in the
// recent recordings, then leaves the editor. A movie that cannot be deleted leaves every
// file as it was and the editor open.
class DeleteRecordingFlow : public QObject {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Delete this recording?");
    static inline const QString kText = QStringLiteral(
        "The video file and its editor project (zooms, trims, cursor data, metadata) will be permanently removed. "
        "This can't be undone.");

    // Lives as a child of the screen; `leave` sets leave allowed and pops afterwards.
    DeleteRecordingFlow(PlaybackScreen& screen, EditorLeaveFlow& leave, DeleteRecordingServices services = {});

    QCoro::Task<void> deleteRecording();
    // The same for a button: nobody waits, failures are logged.
    void start();

    // The files that go with a movie, in deletion order: the sidecars with their
    // temporaries, the camera movie, the thumbnail, the waveform, then the project's
    // corrupt copies ("<movie>.editor.json.corrupt-…", same folder, exact prefix). Every
    // path is the movie's path with a suffix.
    static QStringList deletionPaths(const QString& videoPath);

    // The confirmation dialog of the program.
    static QCoro::Task<bool> confirmWithDialog(QWidget* context);

private:
    QPointer<PlaybackScreen> screen_;
    QPointer<EditorLeaveFlow> leave_;
    DeleteRecordingServices services_;
};

}  // namespace vantlo
