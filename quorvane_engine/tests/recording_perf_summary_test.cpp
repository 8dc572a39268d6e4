/*
 * Checks the arithmetic, rounding and pass rules of the summary made when a recording stops. Raw
 * counters go in through fromStop or the constructor, derived figures come out, and format turns
 * them into a summary line and a verdict line compared character by character. The verdict passes
 * when cpu, memory, frame rate and drops all pass, judged on unrounded values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/models/recording_perf_summary.h"

using namespace quorvane;

TEST(RecordingPerfSummary, TenSecondCaptureWithSixDropsPasses) {
    // 10 s at 60 fps expects 600 frames; 6 drops leave 594, or 59.4 fps. The drop share is exactly
    // 1.00%, so this also shows that the limit itself passes.
    const auto s = RecordingPerfSummary::fromStop(10'000, 60, 6, 7.25, 12.34, 300LL * 1048576 + 524288, 48'000'123);
    EXPECT_EQ(s.expectedFrames(), 600);
    EXPECT_EQ(s.frames(), 594);
    EXPECT_DOUBLE_EQ(s.actualFps(), 59.4);
    EXPECT_TRUE(s.fpsOk());
    EXPECT_TRUE(s.dropsOk());
    EXPECT_EQ(s.memPeakMB(), 301);  // 300.5 rounds away from zero, and so does 7.25 → 7.3
    EXPECT_EQ(s.format(),
              "[Recording] summary: duration=10.0s frames=594 expectedFrames=600 droppedFrames=6 (1.00%) "
              "actualFps=59.4 cpuPctAvg=7.3 cpuPctP95=12.3 memPeakMB=301 outputBytes=48000123\n"
              "[Recording] verdict: cpuPct\u226410 \u2713  memPeak\u2264500MB \u2713  fps=60 \u2713  "
              "drops\u22641% \u2713  -> PASS");
}

TEST(RecordingPerfSummary, FailuresAndZeroRules) {
    // 0.25 and 0.125 are exact in binary: only a true half at the last digit rounds up.
    EXPECT_NE(RecordingPerfSummary(0.125, 0, 0, 0, 0, 0, 0, 0, 60).format().find("duration=0.1s"), std::string::npos);
    // 0.25 is an exact tie, where printf's usual half-to-even rounding would print 0.2.
    EXPECT_NE(RecordingPerfSummary(0.25, 0, 0, 0, 0, 0, 0, 0, 60).format().find("duration=0.3s"), std::string::npos);

    // Nothing measured: no drops to speak of, but no frame rate either.
    const RecordingPerfSummary empty(0, 0, 0, 0, 0, 0, 0, 0, 60);
    EXPECT_EQ(empty.format(),
              "[Recording] summary: duration=0.0s frames=0 expectedFrames=0 droppedFrames=0 (0.00%) "
              "actualFps=0.0 cpuPctAvg=0.0 cpuPctP95=0.0 memPeakMB=0 outputBytes=0\n"
              "[Recording] verdict: cpuPct\u226410 \u2713  memPeak\u2264500MB \u2713  fps=60 \u2717  "
              "drops\u22641% \u2713  -> FAIL");

    // 2.5 s at 30 fps expects 75 frames; 10 drops leave 65, or 26.0 fps and 13.33% lost. An
    // unmeasured cpu average prints NaN and fails. Memory is one byte over 500 MB: it prints as
    // 500 but fails, because the check uses bytes.
    const auto heavy = RecordingPerfSummary::fromStop(2'500, 30, 10, NAN, 95.0, 524'288'001, 10);
    EXPECT_EQ(heavy.format(),
              "[Recording] summary: duration=2.5s frames=65 expectedFrames=75 droppedFrames=10 (13.33%) "
              "actualFps=26.0 cpuPctAvg=NaN cpuPctP95=95.0 memPeakMB=500 outputBytes=10\n"
              "[Recording] verdict: cpuPct\u226410 \u2717  memPeak\u2264500MB \u2717  fps=30 \u2717  "
              "drops\u22641% \u2717  -> FAIL");

    struct Case {
        double cpu;
        std::int64_t mem;
        bool pass;
    };
    // Frame rate and drops are perfect in these cases, so cpu or memory alone decides. Both limits
    // are inclusive: 10.0 and 524288000 bytes (500 × 1048576) pass, and the smallest step beyond
    // either fails.
    for (const Case c : {Case{10.0, 524'288'000, true}, Case{10.0001, 0, false}, Case{0, 524'288'001, false}}) {
        const auto s = RecordingPerfSummary::fromStop(1'000, 60, 0, c.cpu, 0, c.mem, 0);
        EXPECT_EQ(s.pass(), c.pass) << c.cpu << " " << c.mem;
    }
}
