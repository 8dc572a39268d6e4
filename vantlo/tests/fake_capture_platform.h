/*
 * Stands in for the capture side of the app and gives tests two ways to run the work it sets off.
 * A recording command logs its name first, passes its gate if it has one, then fails or succeeds
 * as the public fields say. A successful start leaves its path in lastOutput, and a later stop
 * writes the file there and reports that path. Events go the other way: a test feeds a stream
 * controller and the matching getter hands its stream to the code under test. settle() and drain()
 * turn the Qt event loop so that suspended coroutines can carry on.
 */
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_engine/models/keystroke_event.h"
#include "toolkit/platform_exception.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo::testing {

// The capture plug-in as the controllers see it: every call is recorded; starts, stops,
// pauses and resumes answer at once or wait at a gate the test opens; the streams are
// fed by the test.
class FakeCapturePlatform : public VantloPlatform {
public:
    struct LiveCall {
        RecordingSettings request;
        std::string outputPath;
        std::optional<RegionSelection> region;
    };

    std::vector<std::string> calls;
    std::vector<LiveCall> liveStarts;
    std::optional<std::string> failStart;      // the start fails with this message
    std::optional<std::string> failPause;
    int failStops = 0;                         // this many stops fail before their gate
    bool failRegister = false;
    // What a stop writes at the output path (none: writes nothing) and answers.
    std::optional<QByteArray> movieBytes = QByteArray("movie");
    toolkit::EncodableMap stopAnswer;          // "outputPath" filled in when absent
    // Stays empty until a start succeeds. A stop does not clear it, so a second stop writes to the
    // same path again.
    std::string lastOutput;
    // Gates: while set, the call waits for it.
    std::shared_ptr<SharedCompletion> pauseGate, resumeGate, stopGate, startGate;

    StreamController<quorvane::CursorPosition> cursor;
    StreamController<quorvane::KeystrokeEvent> keys;
    StreamController<std::string> errors;
    StreamController<std::string> notices;
    StreamController<toolkit::EncodableMap> hotkeys;
    StreamController<toolkit::EncodableMap> sleep;

    QCoro::Task<void> startLiveRecording(RecordingSettings settings, std::string outputPath,
                                         std::optional<RegionSelection> region) override {
        calls.push_back("startLiveRecording");
        // Recorded before the gate, so a test can inspect the request while the start is pending,
        // and a start that fails is listed too.
        liveStarts.push_back({settings, outputPath, region});
        co_await gate(startGate);
        // Read after the gate: a test can hold the start, set failStart and open the gate to make
        // the waiting call fail. lastOutput then keeps its earlier value.
        if (failStart) {
            throw toolkit::PlatformException("CAPTURE_FAILED", *failStart);
        }
        lastOutput = outputPath;
    }
    QCoro::Task<void> startDeviceRecording(std::string deviceId, std::optional<MicrophoneConfig> microphone,
                                           std::string outputPath) override {
        // The choice of device and microphone is part of the entry: device "cam" without a
        // microphone gives "startDeviceRecording:cam:nomic".
        calls.push_back("startDeviceRecording:" + deviceId + (microphone ? ":mic" : ":nomic"));
        if (failStart) {
            throw toolkit::PlatformException("CAPTURE_FAILED", *failStart);
        }
        lastOutput = outputPath;
        co_return;
    }
    QCoro::Task<RecordingResult> stopLiveRecording() override {
        calls.push_back("stopLiveRecording");
        // With failStops = 2 the first two stops throw and write nothing, and the third goes on to
        // the gate.
        if (failStops > 0) {
            --failStops;
            throw toolkit::PlatformException("NOT_RECORDING", "No capture is running.");
        }
        co_await gate(stopGate);
        // Empty bytes still create an empty file, while no bytes leave the disk untouched.
        // WriteOnly truncates, so an older file at the path is replaced.
        if (movieBytes && !lastOutput.empty()) {
            QFile f(QString::fromStdString(lastOutput));
            if (f.open(QIODevice::WriteOnly)) {
                f.write(*movieBytes);
            }
        }
        // A copy, so that the path filled in for this stop does not stay in stopAnswer and hide
        // the path of a later recording.
        toolkit::EncodableMap answer = stopAnswer;
        // An outputPath set by the test changes the answer alone; the bytes have already gone to
        // lastOutput.
        if (!answer.contains(toolkit::EncodableValue("outputPath"))) {
            answer.insertOrAssign("outputPath", lastOutput);
        }
        co_return RecordingResult::fromMap(answer);
    }
    QCoro::Task<void> pauseRecording() override {
        calls.push_back("pauseRecording");
        co_await gate(pauseGate);
        if (failPause) {
            throw toolkit::PlatformException("NOT_RECORDING", *failPause);
        }
    }
    QCoro::Task<void> resumeRecording() override {
        calls.push_back("resumeRecording");
        co_await gate(resumeGate);
    }
    QCoro::Task<void> registerRecordingHotkeys() override {
        calls.push_back("registerRecordingHotkeys");
        if (failRegister) {
            throw toolkit::PlatformException("UNAVAILABLE");
        }
        co_return;
    }
    QCoro::Task<void> unregisterRecordingHotkeys() override {
        calls.push_back("unregisterRecordingHotkeys");
        co_return;
    }
    QCoro::Task<void> startSleepObserver() override {
        calls.push_back("startSleepObserver");
        co_return;
    }
    EventStream<quorvane::CursorPosition> cursorStream() override { return cursor.stream(); }
    EventStream<quorvane::KeystrokeEvent> keystrokeStream() override { return keys.stream(); }
    EventStream<std::string> recordingErrorStream() override { return errors.stream(); }
    EventStream<std::string> recordingNoticeStream() override { return notices.stream(); }
    EventStream<toolkit::EncodableMap> hotkeyEvents() override { return hotkeys.stream(); }
    EventStream<toolkit::EncodableMap> sleepEvents() override { return sleep.stream(); }

    // Matches whole entries, so a device start is found only with its device and microphone
    // suffix.
    int count(const std::string& call) const { return int(std::count(calls.begin(), calls.end(), call)); }

private:
    // Takes the pointer by value: the coroutine's copy keeps the completion alive during the wait,
    // even if the test resets or replaces the member. A null gate lets the call straight through.
    static QCoro::Task<void> gate(std::shared_ptr<SharedCompletion> g) {
        if (g) {
            co_await g->wait();
        }
    }
};

// Turns the event loop until done() holds (work that nobody awaits finishing); false
// when it never does.
inline bool settle(const std::function<bool()>& done, int timeoutMs = 20'000) {
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so work that is already done gives true without
    // running any events, even with a timeout of zero.
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // The 10 ms bound brings control back to done() and the deadline while events keep coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Lets queued work run without waiting for anything in particular.
inline void drain() {
    // Work run in one pass may queue more, hence several passes. The fixed number ends the loop
    // even if something keeps queuing; work that needs longer belongs with settle().
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

}  // namespace vantlo::testing
