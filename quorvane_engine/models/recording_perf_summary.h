#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

// The two-line performance summary of a finished capture, with its pass/fail verdict.
class RecordingPerfSummary {
public:
    static constexpr double maxCpuPctAvg = 10.0;
    static constexpr std::int64_t maxMemPeakBytes = 500LL * 1024 * 1024;

    RecordingPerfSummary(double durationSeconds, std::int64_t frames, std::int64_t expectedFrames,
                         std::int64_t droppedFrames, double cpuPctAvg, double cpuPctP95, std::int64_t memPeakBytes,
                         std::int64_t outputBytes, int targetFps);

    // The summary of a capture measured at durationMs whole milliseconds: the expected
    // frame count follows from the duration and the target rate, less the dropped frames.
    static RecordingPerfSummary fromStop(std::int64_t durationMs, int targetFps, std::int64_t droppedFrames,
                                         double cpuPctAvg, double cpuPctP95, std::int64_t memPeakBytes,
                                         std::int64_t outputBytes);

    double durationSeconds() const { return durationSeconds_; }
    std::int64_t frames() const { return frames_; }
    std::int64_t expectedFrames() const { return expectedFrames_; }
    std::int64_t droppedFrames() const { return droppedFrames_; }
    double cpuPctAvg() const { return cpuPctAvg_; }
    double cpuPctP95() const { return cpuPctP95_; }
    std::int64_t memPeakBytes() const { return memPeakBytes_; }
    std::int64_t outputBytes() const { return outputBytes_; }
    int targetFps() const { return targetFps_; }

    double dropRatio() const;
    double actualFps() const;
    bool cpuOk() const;  // a CPU figure that is not a number fails
    bool memOk() const;
    bool fpsOk() const;
    bool dropsOk() const;
    bool pass() const;
    std::int64_t memPeakMB() const;

    // "[Recording] summary: …" and "[Recording] verdict: …" on two lines.
    std::string format() const;

private:
    double durationSeconds_;
    std::int64_t frames_;
    std::int64_t expectedFrames_;
    std::int64_t droppedFrames_;
    double cpuPctAvg_;
    double cpuPctP95_;
    std::int64_t memPeakBytes_;
    std::int64_t outputBytes_;
    int targetFps_;
};

}  // namespace quorvane
