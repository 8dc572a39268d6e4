#pragma once

#include <QString>

#include <functional>
#include <memory>

#include "vantlo/startup_seams.h"
#include "vantlo/state/recording_interface.h"
#include "vantlo/state/recording_watchers.h"

namespace vantlo {

class UiClock;

// What the running recording shows over the root navigator: the dialog after a wake from
// sleep, the long-recording reminders, the 90-minute question and the two-hour cap.
// Without a root navigator nothing is shown.
struct RecordingPrompts {
    std::function<void()> pauseOrResume;  // the router's, not awaited
    std::function<void()> stop;           // the router's, not awaited
    std::shared_ptr<UiClock> clock;       // null: the system clock

    void showWake() const;
    void onThreshold(ThresholdAction action) const;
    // A word from the capture that does not end the recording.
    void showNotice(const QString& message) const;
};

// The recording's pages, prompts and errors as the program shows them: the permission page
// and the prompts on the root navigator, errors on the alert stack.
std::shared_ptr<RecordingInterface> rootRecordingInterface(std::shared_ptr<seam::Permissions> permissions);

}  // namespace vantlo
