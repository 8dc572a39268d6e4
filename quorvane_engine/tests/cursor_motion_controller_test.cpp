#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quorvane_engine/rendering/cursor_motion_controller.h"
#include "quorvane_engine/rendering/cursor_sampling.h"

using namespace quorvane;

namespace {

constexpr std::int64_t ms = 1000;

const CursorAnimationConfig smooth(CursorAnimationStyle::smooth);
const CursorAnimationConfig medium(CursorAnimationStyle::medium);
const CursorAnimationConfig rapid(CursorAnimationStyle::rapid);
const CursorAnimationConfig none(CursorAnimationStyle::none);

// A horizontal move at speed px/s from x0, sampled every step µs over [from, to].
std::vector<CursorPosition> line(std::int64_t from, std::int64_t to, std::int64_t step, double x0, double speed) {
    std::vector<CursorPosition> out;
    for (std::int64_t t = from; t <= to; t += step) {
        out.emplace_back(x0 + speed * static_cast<double>(t - from) / 1e6, 100.0, t);
    }
    return out;
}

// The critically damped spring of stiffness k released from x0 at rest towards target.
double critical(double k, double x0, double target, double h) {
    const double w = std::sqrt(k);
    const double d = x0 - target;
    return target + (d + w * d * h) * std::exp(-w * h);
}

}  // namespace

TEST(CursorMotionController, FirstCallSnapsAndIdenticalInputsReturnSameObject) {
    const CursorRecording rec(line(0, 2000 * ms, 10 * ms, 0.0, 300.0));
    CursorMotionController c;
    const auto first = c.update(medium, rec, Duration(1000 * ms));
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->position.x(), 300.0);
    EXPECT_NEAR(first->velocity.x(), 300.0, 1e-6);  // measured over the 33 ms look-back
    EXPECT_EQ(first->state, CursorState::arrow);
    EXPECT_EQ(c.update(medium, rec, Duration(1000 * ms)), first);
    EXPECT_NE(c.update(medium, rec, Duration(1000 * ms), {.playbackSpeed = 2.0}), first);
    EXPECT_FALSE(c.update(medium, CursorRecording(), Duration(1000 * ms)));
}

TEST(CursorMotionController, SpringPathDoesNotDependOnTheStepAndScalesWithOutputTime) {
    // Still at x 0 until 1 s, at x 100 from 1.001 s: the spring runs from rest at 0
    // towards 100 (and the lead of the jump's brief velocity).
    std::vector<CursorPosition> s = line(0, 1000 * ms, 10 * ms, 0.0, 0.0);
    const auto after = line(1001 * ms, 3000 * ms, 10 * ms, 100.0, 0.0);
    s.insert(s.end(), after.begin(), after.end());
    const CursorRecording rec(s);
    const CursorMotionController::UpdateOptions cases[] = {
        {},
        {.playbackSpeed = 2.0},
        {.playbackSpeed = 0.0},  // raised to 0.05
        {.elapsedWallTime = millis(10)},
    };
    std::vector<double> firstSteps;
    for (const auto& options : cases) {
        CursorMotionController coarse;
        CursorMotionController fine;
        ASSERT_DOUBLE_EQ(coarse.update(medium, rec, Duration(1000 * ms), options)->position.x(), 0.0);
        fine.update(medium, rec, Duration(1000 * ms), options);
        CursorMotionController::UpdateOptions fineOptions = options;
        if (options.elapsedWallTime) {
            fineOptions.elapsedWallTime = Duration(options.elapsedWallTime->count() / 50);
        }
        for (int step = 1; step <= 3; ++step) {
            const auto u = coarse.update(medium, rec, Duration(1000 * ms + step * 50 * ms), options);
            std::shared_ptr<const CursorMotionUpdate> v;
            for (int i = 1; i <= 50; ++i) {
                v = fine.update(medium, rec, Duration(1000 * ms + (step - 1) * 50 * ms + i * ms), fineOptions);
            }
            EXPECT_NEAR(u->position.x(), v->position.x(), 1e-6) << step;
            EXPECT_DOUBLE_EQ(u->position.y(), 100.0);
            if (step == 1) {
                firstSteps.push_back(u->position.x());
            }
        }
    }
    // The more output time a step stands for, the further the spring has come.
    ASSERT_EQ(firstSteps.size(), 4u);
    EXPECT_LT(firstSteps[3], firstSteps[1]);
    EXPECT_LT(firstSteps[1], firstSteps[0]);
    EXPECT_LT(firstSteps[0], firstSteps[2]);
    EXPECT_GT(firstSteps[3], 0.0);
}

TEST(CursorMotionController, FeedForwardLeadFadesWithSpeed) {
    // A long steady move. With lead L and spring lag 2ζ/√k, the drawn cursor settles at
    // v × (L − 2ζ/√k) from the sample: 0.15 of the lag with the rapid preset above
    // 800 px/s, the whole lag below 200 px/s. The spring follows its target's motion between
    // frames, so the offset is the same at any frame rate.
    const double lag = 2.0 / std::sqrt(1400.0);
    struct Case {
        double speed;
        double expectedOffset;
    };
    const Case cases[] = {{1000.0, 1000.0 * (0.85 - 1.0) * lag}, {100.0, -100.0 * lag}};
    for (const auto& c : cases) {
        for (const std::int64_t stepUs : {1'000, 16'667, 33'333}) {
            const CursorRecording rec(line(0, 4000 * ms, 5 * ms, 0.0, c.speed));
            CursorMotionController controller;
            std::shared_ptr<const CursorMotionUpdate> u;
            std::int64_t t = 0;
            for (; t <= 3000 * ms; t += stepUs) {
                u = controller.update(rapid, rec, Duration(t));
            }
            const double sample = c.speed * static_cast<double>(t - stepUs) / 1e6;
            EXPECT_NEAR(u->position.x() - sample, c.expectedOffset, 0.01) << c.speed << " at " << stepUs << " µs";
            EXPECT_NEAR(u->velocity.x(), c.speed, 1e-6);
        }
    }
}

TEST(CursorMotionController, SnapsOnBackwardTimeStaleInputsAndForceSnap) {
    const CursorRecording rec(line(0, 4000 * ms, 10 * ms, 0.0, 500.0));
    CursorMotionController c;
    c.update(medium, rec, Duration(1000 * ms));
    const auto stepped = c.update(medium, rec, Duration(1100 * ms));
    EXPECT_LT(stepped->position.x(), 550.0);  // trailing: the spring moves

    // Backwards: snaps to the sample and restarts the history.
    const auto back = c.update(medium, rec, Duration(500 * ms));
    EXPECT_DOUBLE_EQ(back->position.x(), 250.0);
    EXPECT_FALSE(c.positionAt(Duration(1000 * ms)));
    EXPECT_TRUE(c.positionAt(Duration(500 * ms)));

    // forceSnap returns the sample; the next call steps from rest.
    c.update(medium, rec, Duration(600 * ms));
    const auto snapped = c.update(medium, rec, Duration(700 * ms), {.forceSnap = true});
    EXPECT_DOUBLE_EQ(snapped->position.x(), 350.0);
    const auto next = c.update(medium, rec, Duration(716 * ms));
    // Towards sample + v × lead; at 500 px/s the lead fades in halfway: smoothstep(0.5) = 0.5.
    const double target = 358.0 + 500.0 * (2.0 / std::sqrt(380.0)) * 0.5 * 0.5;
    EXPECT_GT(next->position.x(), 350.0);
    EXPECT_LT(next->position.x(), critical(380.0, 350.0, target, 0.016) + 1e-6);

    // Another clip start at the same t snaps; together with a new t it steps.
    c.update(medium, rec, Duration(2000 * ms));
    const auto sameT = c.update(medium, rec, Duration(2000 * ms), {.clipStart = Duration(100 * ms)});
    EXPECT_DOUBLE_EQ(sameT->position.x(), 1000.0);
    c.update(medium, rec, Duration(2016 * ms), {.clipStart = Duration(100 * ms)});
    const auto newT = c.update(medium, rec, Duration(2032 * ms), {.clipStart = Duration(200 * ms)});
    EXPECT_LT(newT->position.x(), 1016.0 - 1e-3);

    // Any other recording snaps too, even one with equal samples.
    const CursorRecording copy(line(0, 4000 * ms, 10 * ms, 0.0, 500.0));
    EXPECT_DOUBLE_EQ(c.update(medium, copy, Duration(2048 * ms), {.clipStart = Duration(200 * ms)})->position.x(), 1024.0);
    // So does another tuning object.
    c.setTuning(std::make_shared<const MotionTuning>());
    EXPECT_DOUBLE_EQ(c.update(medium, copy, Duration(2064 * ms), {.clipStart = Duration(200 * ms)})->position.x(), 1032.0);
}

TEST(CursorMotionController, NonePresetShowsNearestSampleAndLoopGlide) {
    const CursorRecording rec(line(0, 4000 * ms, 100 * ms, 0.0, 100.0));  // samples every 10 px
    CursorMotionController c;
    EXPECT_DOUBLE_EQ(c.update(none, rec, Duration(1040 * ms))->position.x(), 100.0);
    EXPECT_DOUBLE_EQ(c.update(none, rec, Duration(1060 * ms))->position.x(), 110.0);
    EXPECT_DOUBLE_EQ(c.update(none, rec, Duration(1050 * ms))->position.x(), 100.0);  // tie: the earlier
    // In the last second before the loop end the glide shows between samples.
    const CursorMotionController::UpdateOptions loop{.postProcess = CursorPostProcess({.loopPosition = true})};
    const auto glide = c.update(none, rec, Duration(3550 * ms), loop);
    EXPECT_NEAR(glide->position.x(), cursorAtFiltered(rec, Duration(3550 * ms), loop.postProcess)->x(), 1e-9);
    EXPECT_GT(std::abs(glide->position.x() - 355.0), 1.0);
    // The cursor delay moves the query back.
    EXPECT_DOUBLE_EQ(c.update(none, rec, Duration(2000 * ms), {.cursorDelay = millis(500)})->position.x(), 150.0);
}

TEST(CursorMotionController, HistoryKeepsTwoSecondsAndInterpolates) {
    const CursorRecording rec(line(0, 6000 * ms, 10 * ms, 0.0, 100.0));
    CursorMotionController c;
    for (std::int64_t t = 0; t <= 4000 * ms; t += 100 * ms) {
        c.update(none, rec, Duration(t));
    }
    EXPECT_FALSE(c.positionAt(Duration(1900 * ms)));
    EXPECT_TRUE(c.positionAt(Duration(2000 * ms)));
    EXPECT_DOUBLE_EQ(c.positionAt(Duration(3000 * ms))->x(), 300.0);
    EXPECT_DOUBLE_EQ(c.positionAt(Duration(3050 * ms))->x(), 305.0);
    EXPECT_FALSE(c.positionAt(Duration(4001 * ms)));
    c.reset();
    EXPECT_FALSE(c.positionAt(Duration(4000 * ms)));
}

TEST(CursorMotionController, SmoothPresetIsDeterministic) {
    std::vector<CursorPosition> s;
    for (int i = 0; i <= 600; ++i) {
        s.emplace_back(300 + 200 * std::sin(i * 0.05), 200 + 120 * std::cos(i * 0.031), i * 8 * ms);
    }
    const CursorRecording rec(s);
    CursorMotionController a;
    CursorMotionController b;
    for (std::int64_t t = 0; t <= 4800 * ms; t += 16'667) {
        const auto ua = a.update(smooth, rec, Duration(t));
        const auto ub = b.update(smooth, rec, Duration(t));
        ASSERT_EQ(ua->position, ub->position);
        ASSERT_TRUE(std::isfinite(ua->position.x()));
    }
}
