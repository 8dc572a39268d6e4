#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "vantlo/state/recording_state.h"

namespace vantlo {

class CountdownController;
class PlaybackScreen;
class RecordingController;
class RootView;

// A movie another start of the program handed over (`quorvane movie.mp4`, "Open with").
// With nothing open it opens in the editor. An editor open on another movie has its project
// written and gives way, unless it cannot at once (an export or a dialog of its own is
// open: the user is told why). A take (countdown, recording, paused, finishing) is never
// disturbed: the user is told the movie waits, and it opens over the take's own editor
// once the take has been saved, so that the fresh take is one step back.
class HandedOverMovie : public QObject {
    Q_OBJECT
public:
    explicit HandedOverMovie(RootView& root);
    ~HandedOverMovie() override;

    // Whether a take runs now: the window must not be raised or take the keyboard.
    bool takeRunning() const;
    void receive(const QString& movie);
    // The movie waiting for the take to end, if any.
    const std::optional<QString>& waiting() const { return waiting_; }

    // The words the user reads.
    static QString waitsForTakeText(const QString& movie);
    static QString exportRunningText(const QString& movie, const QString& open);
    static QString dialogOpenText(const QString& movie);

private:
    void onTakeChanged();
    void openAfterTake();
    QCoro::Task<void> openNow(QString movie);
    // The topmost editor on the navigator, if any.
    PlaybackScreen* openEditor() const;

    QPointer<RootView> root_;
    std::shared_ptr<RecordingController> recording_;
    std::shared_ptr<CountdownController> countdown_;
    std::uint64_t recordingListener_ = 0;
    std::uint64_t countdownListener_ = 0;
    RecordingStatus lastStatus_ = RecordingStatus::idle;
    // The take that ended and whose editor the waiting movie opens over.
    std::optional<QString> finishedTake_;
    std::optional<QString> waiting_;
    QMetaObject::Connection stackWatch_;
};

}  // namespace vantlo
