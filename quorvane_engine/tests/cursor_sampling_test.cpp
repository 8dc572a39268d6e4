#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "quorvane_engine/rendering/cursor_motion_controller.h"
#include "quorvane_engine/rendering/cursor_sampling.h"
#include "quorvane_engine/rendering/cursor_settle_plan.h"
#include "quorvane_engine/rendering/ema_velocity_filter.h"

using namespace quorvane;

namespace {

constexpr std::int64_t ms = 1000;

CursorPostProcess options(CursorPostProcess::Options o) { return CursorPostProcess(o); }

// A horizontal move at speed px/s from x0, sampled every step µs over [from, to].
std::vector<CursorPosition> line(std::int64_t from, std::int64_t to, std::int64_t step, double x0, double speed,
                                 double y = 100.0) {
    std::vector<CursorPosition> out;
    for (std::int64_t t = from; t <= to; t += step) {
        out.emplace_back(x0 + speed * static_cast<double>(t - from) / 1e6, y, t);
    }
    return out;
}

std::vector<CursorPosition> join(std::initializer_list<std::vector<CursorPosition>> parts) {
    std::vector<CursorPosition> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The shape debounce walked as plainly as it is described: runs outward from the shown
// sample until one lasts 120 ms, remembering the longest. A reference for the indexed one.
CursorState referenceDebounce(const std::vector<CursorPosition>& s, std::int64_t q) {
    const auto n = static_cast<std::ptrdiff_t>(s.size());
    std::ptrdiff_t lo = 0, hi = n - 1;
    while (lo <= hi) {
        const auto mid = (lo + hi) / 2;
        if (s[mid].timestampMicros() == q) {
            lo = hi = mid;
            break;
        }
        if (s[mid].timestampMicros() < q) lo = mid + 1; else hi = mid - 1;
    }
    const auto i = std::clamp<std::ptrdiff_t>(hi < 0 ? lo : hi, 0, n - 1);
    const auto j = std::clamp<std::ptrdiff_t>(lo == n ? hi : lo, 0, n - 1);
    auto k = j;
    if (i != j && (s[i].timestampMicros() == s[j].timestampMicros() ||
                   double(q - s[i].timestampMicros()) / double(s[j].timestampMicros() - s[i].timestampMicros()) < 0.5)) {
        k = i;
    }
    auto runAround = [&](std::ptrdiff_t x) {
        auto a = x, b = x;
        while (a > 0 && s[a - 1].state() == s[x].state()) --a;
        while (b + 1 < n && s[b + 1].state() == s[x].state()) ++b;
        const auto end = b + 1 < n ? s[b + 1].timestampMicros() : s[b].timestampMicros();
        return std::tuple{a, b, end - s[a].timestampMicros()};
    };
    auto [a, b, len] = runAround(k);
    if (len >= 120 * ms) return s[k].state();
    std::int64_t bestLen = len;
    CursorState best = s[k].state();
    for (auto x = a - 1; x >= 0;) {
        auto [ra, rb, rl] = runAround(x);
        if (rl >= 120 * ms) return s[x].state();
        if (rl > bestLen) { bestLen = rl; best = s[x].state(); }
        x = ra - 1;
    }
    for (auto x = b + 1; x < n;) {
        auto [ra, rb, rl] = runAround(x);
        if (rl >= 120 * ms) return s[x].state();
        if (rl > bestLen) { bestLen = rl; best = s[x].state(); }
        x = rb + 1;
    }
    return best;
}

}  // namespace

TEST(CursorSampling, EndFreezeHoldsPositionAndTime) {
    const CursorRecording rec(line(0, 10'000 * ms, 10 * ms, 0.0, 100.0));
    const auto pp = options({.endFreezeMs = 500});
    const auto at = cursorAtFiltered(rec, Duration(9'500 * ms), pp);
    ASSERT_TRUE(at);
    EXPECT_DOUBLE_EQ(at->x(), 950.0);
    for (const std::int64_t t : {9'600 * ms, 10'000 * ms, 12'000 * ms}) {
        const auto later = cursorAtFiltered(rec, Duration(t), pp);
        ASSERT_TRUE(later);
        EXPECT_DOUBLE_EQ(later->x(), 950.0);
        EXPECT_EQ(later->timestampMicros(), 9'500 * ms);
    }
    EXPECT_DOUBLE_EQ(cursorAtFiltered(rec, Duration(5'000 * ms), pp)->x(), 500.0);
    EXPECT_FALSE(cursorAtFiltered(CursorRecording(), Duration(0), pp));
}

TEST(CursorSampling, RemoveShakesReplacesLoneSpikesOnly) {
    const auto pp = options({.removeShakes = true, .shakeThresholdPx = 20.0});
    // Neighbours 2 px apart, middle sample 30 px off their line.
    const CursorRecording spike({{100, 100, 0}, {101, 130, 10 * ms, true}, {102, 100, 20 * ms}, {103, 100, 30 * ms}});
    const auto s = cursorAtFiltered(spike, Duration(10 * ms), pp);
    EXPECT_DOUBLE_EQ(s->x(), 101.0);
    EXPECT_DOUBLE_EQ(s->y(), 100.0);
    EXPECT_TRUE(s->isClicked());
    EXPECT_DOUBLE_EQ(cursorAtFiltered(spike, Duration(10 * ms), CursorPostProcess())->y(), 130.0);
    // A fast straight move with a 30 px swerve: the neighbours lie 100 px apart.
    const CursorRecording fast({{0, 100, 0}, {50, 130, 10 * ms}, {100, 100, 20 * ms}});
    EXPECT_DOUBLE_EQ(cursorAtFiltered(fast, Duration(10 * ms), pp)->y(), 130.0);
    // Ends are never replaced.
    const CursorRecording ends({{0, 500, 0}, {1, 100, 10 * ms}, {2, 100, 20 * ms}});
    EXPECT_DOUBLE_EQ(cursorAtFiltered(ends, Duration(0), pp)->y(), 500.0);
}

TEST(CursorSampling, RemoveShakesCleansJitteryPath) {
    // A slow drift at 50 px/s sampled at 100 Hz, with a 25–40 px one-sample jolt every
    // 150 ms: each filtered read at a jolt lies on the drift line again.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> size(25.0, 40.0);
    std::vector<CursorPosition> samples;
    std::vector<std::int64_t> jolts;
    for (int i = 0; i <= 300; ++i) {
        const std::int64_t t = i * 10 * ms;
        double y = 200.0;
        if (i % 15 == 7) {
            y += (i % 2 ? 1 : -1) * size(random);
            jolts.push_back(t);
        }
        samples.emplace_back(100.0 + 0.5 * i, y, t);
    }
    const CursorRecording rec(samples);
    const auto pp = options({.removeShakes = true});
    for (const auto t : jolts) {
        EXPECT_NEAR(cursorAtFiltered(rec, Duration(t), pp)->y(), 200.0, 1e-9) << t;
        EXPECT_NEAR(cursorAtFiltered(rec, Duration(t + 3 * ms), pp)->y(), 200.0, 1e-9) << t;
    }
    double worst = 0.0;
    for (std::int64_t t = 0; t <= 3000 * ms; t += 1 * ms) {
        worst = std::max(worst, std::abs(cursorAtFiltered(rec, Duration(t), pp)->y() - 200.0));
    }
    EXPECT_LT(worst, 1e-9);
}

TEST(CursorSampling, OptimizeChangesDebouncesShapeFlashes) {
    auto track = [](std::int64_t flash) {
        std::vector<CursorPosition> s;
        for (std::int64_t t = 0; t <= 1000 * ms; t += 10 * ms) {
            const bool in = t >= 400 * ms && t < 400 * ms + flash;
            s.emplace_back(0, 0, t, false, in ? CursorState::iBeam : CursorState::arrow);
        }
        return CursorRecording(s);
    };
    const auto pp = options({.optimizeChanges = true});
    EXPECT_EQ(cursorAtFiltered(track(50 * ms), Duration(420 * ms), pp)->state(), CursorState::arrow);
    EXPECT_EQ(cursorAtFiltered(track(50 * ms), Duration(420 * ms), CursorPostProcess())->state(), CursorState::iBeam);
    EXPECT_EQ(cursorAtFiltered(track(150 * ms), Duration(420 * ms), pp)->state(), CursorState::iBeam);
}

TEST(CursorSampling, DebounceAgreesWithPlainWalk) {
    // Random tracks of short and long shape runs, including tracks where no run reaches
    // 120 ms and the longest run wins.
    std::mt19937 random(11);
    for (int trial = 0; trial < 40; ++trial) {
        std::uniform_int_distribution<int> runLen(1, trial % 2 ? 5 : 16);
        std::uniform_int_distribution<int> shape(0, 3);
        std::vector<CursorPosition> s;
        std::int64_t t = 0;
        while (s.size() < 200) {
            const auto state = static_cast<CursorState>(shape(random));
            for (int k = runLen(random); k > 0; --k) {
                s.emplace_back(0, 0, t, false, state);
                t += 10 * ms;
            }
        }
        const CursorRecording rec(s);
        const auto pp = options({.optimizeChanges = true});
        for (std::int64_t q = -5 * ms; q <= t; q += 3 * ms) {
            ASSERT_EQ(cursorAtFiltered(rec, Duration(q), pp)->state(), referenceDebounce(s, q)) << trial << " " << q;
        }
    }
}

TEST(CursorSampling, LoopPositionGlidesBackToStart) {
    const CursorRecording rec(join({line(0, 4000 * ms, 10 * ms, 0.0, 100.0)}));  // 0 → 400 px over 4 s
    const auto pp = options({.loopPosition = true});
    struct Case {
        std::int64_t t;
        std::optional<Duration> loopEnd;
        double x;
    };
    const Case cases[] = {
        {2000 * ms, std::nullopt, 200.0},   // before the window: the track
        {3000 * ms, std::nullopt, 300.0},   // window start w = end − 1 s: A
        {3500 * ms, std::nullopt, 150.0},   // halfway: smoothstep 0.5 between 300 and 0
        {3250 * ms, std::nullopt, 300.0 - 300.0 * 0.15625},
        {4000 * ms, std::nullopt, 0.0},     // at the end: the first sample's position
        {9000 * ms, std::nullopt, 0.0},     // and after it
        {0, Duration(0), 0.0},              // loop end at the first sample: no glide
        {300 * ms, Duration(0), 30.0},
        {300 * ms, Duration(500 * ms), 0.0},  // window clipped to the first sample: it glides nowhere
        {2500 * ms, Duration(3000 * ms), 200.0 - 200.0 * 0.5},  // an explicit loop end
    };
    for (const auto& c : cases) {
        const auto at = cursorAtFiltered(rec, Duration(c.t), pp, c.loopEnd);
        ASSERT_TRUE(at);
        EXPECT_NEAR(at->x(), c.x, 1e-9) << c.t;
    }
    const auto end = cursorAtFiltered(rec, Duration(9000 * ms), pp);
    EXPECT_EQ(end->timestampMicros(), 9000 * ms);
    EXPECT_FALSE(end->isClicked());
}

TEST(CursorSampling, SmoothedCursorAt) {
    // A linear path stays where it is; a step is spread out over time.
    const CursorRecording linear(line(0, 2000 * ms, 10 * ms, 0.0, 100.0));
    const CursorPostProcess none;
    EXPECT_NEAR(smoothedCursorAt(linear, Duration(1000 * ms), none, millis(80), {}, {}, {})->x(), 100.0, 1e-9);
    std::vector<CursorPosition> step = line(0, 1000 * ms, 10 * ms, 0.0, 0.0);
    const auto after = line(1010 * ms, 2000 * ms, 10 * ms, 100.0, 0.0);
    step.insert(step.end(), after.begin(), after.end());
    const CursorRecording stepRec(step);
    const auto mid = smoothedCursorAt(stepRec, Duration(1005 * ms), none, millis(80), {}, {}, {});
    EXPECT_NEAR(mid->x(), 50.0, 1e-9);  // symmetric kernel across a symmetric step
    const auto early = smoothedCursorAt(stepRec, Duration(950 * ms), none, millis(80), {}, {}, {});
    EXPECT_GT(early->x(), 1.0);
    EXPECT_LT(early->x(), 50.0);

    // Zero-width windows give the filtered sample unchanged.
    EXPECT_DOUBLE_EQ(smoothedCursorAt(stepRec, Duration(0), none, millis(80), {}, {}, {})->x(), 0.0);
    EXPECT_DOUBLE_EQ(
        smoothedCursorAt(stepRec, Duration(1000 * ms), none, millis(80), {}, Duration(1000 * ms), {})->x(),
        cursorAtFiltered(stepRec, Duration(1000 * ms), none)->x());
    // The kernel never reads before the clip start: 20 ms in, it reaches back only 20 ms.
    const auto nearClip =
        smoothedCursorAt(stepRec, Duration(1030 * ms), none, millis(80), {}, Duration(1010 * ms), {});
    EXPECT_DOUBLE_EQ(nearClip->x(), 100.0);
    EXPECT_FALSE(smoothedCursorAt(stepRec, Duration(500 * ms), none, millis(80), {}, Duration(600 * ms), {}));
    EXPECT_FALSE(smoothedCursorAt(stepRec, Duration(700 * ms), none, millis(80), {}, {}, Duration(600 * ms)));
    EXPECT_DOUBLE_EQ(smoothedCursorAt(stepRec, Duration(950 * ms), none, Duration(0), {}, {}, {})->x(), 0.0);
}

TEST(CursorSampling, HideWhenIdleVisibilityAndReveal) {
    // Still at (100, 100) until 2 s, a move to 300 px over 2 s … 2.5 s, still again until 6 s.
    const CursorRecording rec(join({line(0, 2000 * ms, 10 * ms, 100.0, 0.0), line(2010 * ms, 2500 * ms, 10 * ms, 104.0, 400.0),
                                    line(2510 * ms, 6000 * ms, 10 * ms, 300.0, 0.0)}));
    const auto pp = options({.hideWhenIdle = true});
    auto visible = [&](std::int64_t t) { return cursorVisibleAt(rec, Duration(t), pp, Duration(0), {}, {}, {}); };
    auto reveal = [&](std::int64_t t) { return cursorRevealAt(rec, Duration(t), pp, Duration(0), {}, {}, {}); };

    EXPECT_TRUE(visible(1000 * ms));   // the first second always shows
    EXPECT_FALSE(visible(1000 * ms + 1));
    EXPECT_TRUE(visible(2200 * ms));
    EXPECT_TRUE(visible(3400 * ms));
    EXPECT_FALSE(visible(3600 * ms));
    EXPECT_TRUE(cursorVisibleAt(rec, Duration(3600 * ms), pp, millis(300), {}, {}, {}));  // delay looks back
    EXPECT_TRUE(cursorVisibleAt(rec, Duration(3600 * ms), CursorPostProcess(), Duration(0), {}, {}, {}));
    EXPECT_FALSE(cursorVisibleAt(CursorRecording(), Duration(0), pp, Duration(0), {}, {}, {}));

    // Hiding at 1 s + 1 µs: 140 ms later u³ = 0.125, 280 ms later exactly 0.
    EXPECT_NEAR(reveal(1000 * ms + 1 + 140 * ms), 0.125, 1e-12);
    EXPECT_EQ(reveal(1000 * ms + 1 + 280 * ms), 0.0);
    // Appearing: find the first visible microsecond by a plain scan.
    std::int64_t shown = 2000 * ms;
    while (!visible(shown)) {
        ++shown;
    }
    EXPECT_LT(shown, 2010 * ms);
    EXPECT_NEAR(reveal(shown + 140 * ms), 0.875, 1e-12);
    EXPECT_EQ(reveal(shown + 280 * ms), 1.0);
    EXPECT_EQ(reveal(shown - 1), 0.0);
    EXPECT_EQ(cursorRevealAt(rec, Duration(0), CursorPostProcess(), Duration(0), {}, {}, {}), 1.0);

    EXPECT_DOUBLE_EQ(cursorIdleScaleForReveal(0.0), 1.28);
    EXPECT_DOUBLE_EQ(cursorIdleScaleForReveal(1.0), 1.0);
    EXPECT_DOUBLE_EQ(cursorIdleScaleForReveal(-3.0), 1.28);
}

TEST(CursorSampling, PressKeepsIdleCursorVisible) {
    std::vector<CursorPosition> s = line(0, 5000 * ms, 10 * ms, 100.0, 0.0);
    s[300] = CursorPosition(100, 100, 3000 * ms, true);  // a click without moving
    const CursorRecording rec(s);
    const auto pp = options({.hideWhenIdle = true});
    EXPECT_TRUE(cursorVisibleAt(rec, Duration(3900 * ms), pp, Duration(0), {}, {}, {}));
    EXPECT_FALSE(cursorVisibleAt(rec, Duration(4100 * ms), pp, Duration(0), {}, {}, {}));
    EXPECT_FALSE(cursorVisibleAt(rec, Duration(2900 * ms), pp, Duration(0), {}, {}, {}));
}

TEST(CursorSampling, ScreenToVideoSpace) {
    const QPointF p = screenToVideoSpace(QPointF(1440, 450), QSizeF(2880, 1800), QSizeF(1920, 1200));
    EXPECT_DOUBLE_EQ(p.x(), 960.0);
    EXPECT_DOUBLE_EQ(p.y(), 300.0);
}

TEST(CursorSettlePlan, DetectsRestsAndPressesInMoves) {
    // Rest at (100, 100) for 1 s, a fast move with a press at 1.5 s, rest at (600, 100).
    std::vector<CursorPosition> s = line(0, 1000 * ms, 10 * ms, 100.0, 0.0);
    for (std::int64_t t = 1010 * ms; t < 2000 * ms; t += 10 * ms) {
        s.emplace_back(100.0 + 500.0 * double(t - 1000 * ms) / 1e6, 100, t, t >= 1500 * ms && t < 1540 * ms);
    }
    const auto rest = line(2000 * ms, 3000 * ms, 10 * ms, 600.0, 0.0);
    s.insert(s.end(), rest.begin(), rest.end());
    const auto settles = CursorSettlePlan::detect(s, 8.0);
    ASSERT_EQ(settles.size(), 3u);
    EXPECT_EQ(settles[0].start, Duration(0));
    EXPECT_GE(settles[0].end, Duration(1000 * ms));
    EXPECT_NEAR(settles[0].point.x(), 100.0, 8.0);
    EXPECT_EQ(settles[1], (CursorSettle{Duration(1500 * ms), Duration(1500 * ms), QPointF(350, 100)}));
    EXPECT_EQ(settles[2].end, Duration(3000 * ms));
    EXPECT_NEAR(settles[2].point.x(), 600.0, 8.0);
    EXPECT_TRUE(CursorSettlePlan::detect({}, 8.0).empty());

    const CursorSettlePlan plan(settles, 1, 8.0);
    struct Case {
        std::int64_t q;
        std::int64_t horizon;
        std::optional<std::int64_t> limit;
        std::optional<std::int64_t> start;
    };
    const Case cases[] = {
        {500 * ms, 0, {}, 0},                          // inside a settle
        {1400 * ms, 200 * ms, {}, 1500 * ms},          // the press ahead within the horizon
        {1400 * ms, 50 * ms, {}, std::nullopt},        // beyond the horizon
        {1400 * ms, 200 * ms, 1450 * ms, std::nullopt},  // beyond the limit
        {3500 * ms, 1000 * ms, {}, std::nullopt},      // after the last settle
    };
    for (const auto& c : cases) {
        const auto d = plan.destinationAt(Duration(c.q), Duration(c.horizon),
                                          c.limit ? std::optional<Duration>(*c.limit) : std::nullopt);
        ASSERT_EQ(d.has_value(), c.start.has_value()) << c.q;
        if (d) {
            EXPECT_EQ(d->start, Duration(*c.start));
        }
    }
}

TEST(CursorSettlePlan, CachedPerRecordingRadiusAndChange) {
    CursorRecording rec(line(0, 1000 * ms, 10 * ms, 100.0, 0.0));
    const auto a = CursorSettlePlan::of(rec, 8.0);
    EXPECT_EQ(CursorSettlePlan::of(rec, 8.0), a);
    const auto b = CursorSettlePlan::of(rec, 12.0);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->radius(), 12.0);
    rec.addPosition(CursorPosition(100, 100, 1500 * ms));
    const auto c = CursorSettlePlan::of(rec, 12.0);
    EXPECT_NE(c, b);
    EXPECT_EQ(c->settles().back().end, Duration(1500 * ms));

    // A later recording in the same storage never inherits the earlier one's plan.
    std::optional<CursorRecording> slot;
    slot.emplace(line(0, 1000 * ms, 10 * ms, 100.0, 0.0));
    const auto first = CursorSettlePlan::of(*slot, 8.0);
    EXPECT_EQ(first->settles().size(), 1u);
    slot.reset();
    slot.emplace(line(0, 1000 * ms, 10 * ms, 0.0, 2000.0));
    const auto second = CursorSettlePlan::of(*slot, 8.0);
    EXPECT_TRUE(second->settles().empty());
}

TEST(EmaVelocityFilter, SmoothsOverTimeConstant) {
    EmaVelocityFilter f;
    EXPECT_EQ(f.filter(QPointF(100, -50), Duration(0)), QPointF(100, -50));
    const QPointF a = f.filter(QPointF(0, 0), Duration(60 * ms));
    EXPECT_NEAR(a.x(), 100.0 * std::exp(-1.0), 1e-9);  // moved 1 − e⁻¹ of the way
    EXPECT_NEAR(a.y(), -50.0 * std::exp(-1.0), 1e-9);
    EXPECT_EQ(f.filter(QPointF(500, 500), Duration(60 * ms)), a);  // repeated time: no move
    EXPECT_EQ(f.filter(QPointF(7, 8), Duration(660 * ms)), QPointF(7, 8));  // long gap: the input
    const QPointF back = f.filter(QPointF(0, 0), Duration(600 * ms));       // time runs backwards: |dt|
    EXPECT_NEAR(back.x(), 7.0 * std::exp(-1.0), 1e-9);
    f.reset();
    EXPECT_EQ(f.filter(QPointF(1, 2), Duration(0)), QPointF(1, 2));
}

// A capture writes nothing while the pointer stands still: across a four-minute gap the
// cursor holds where it was and moves only in the last 100 ms before the next sample, for
// every reader built on the sampler (raw, nearest, filtered, smoothed, settles, and the
// drawn cursor of the motion controller).
TEST(CursorSampling, AnIdleGapHoldsTheCursor) {
    const std::int64_t gapEnd = 241'000 * ms;
    std::vector<CursorPosition> s = line(0, 1000 * ms, 10 * ms, 100.0, 0.0);  // rests at (100, 100)
    s.emplace_back(900, 700, gapEnd);
    const auto after = line(gapEnd + 10 * ms, gapEnd + 1000 * ms, 10 * ms, 900.0, 0.0, 700.0);
    s.insert(s.end(), after.begin(), after.end());
    const CursorRecording rec(s);
    const CursorPostProcess plain;
    const CursorPostProcess cleaned = options({.endFreezeMs = 0, .removeShakes = true, .optimizeChanges = true});
    struct Case {
        std::int64_t t;
        double x;
    };
    const Case cases[] = {{1000 * ms, 100}, {120'000 * ms, 100}, {gapEnd - 100 * ms, 100}, {gapEnd - 50 * ms, 500},
                          {gapEnd, 900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(cursorAt(rec, Duration(c.t))->x(), c.x, 1e-9);
        EXPECT_NEAR(cursorAtFiltered(rec, Duration(c.t), cleaned)->x(), c.x, 1e-9);
    }
    EXPECT_FALSE(cursorAt(rec, Duration(120'000 * ms))->isClicked());
    EXPECT_EQ(cursorAtNearest(rec, Duration(gapEnd - 60 * ms))->x(), 100.0);
    EXPECT_EQ(cursorAtNearest(rec, Duration(gapEnd - 40 * ms))->x(), 900.0);
    // Smoothing over 80 ms sees only the held position mid-gap.
    EXPECT_NEAR(smoothedCursorAt(rec, Duration(120'000 * ms), plain, millis(80), {}, {}, {})->x(), 100.0, 1e-9);
    // The rest spans the gap.
    const auto settles = CursorSettlePlan::detect(s, 8.0);
    ASSERT_FALSE(settles.empty());
    EXPECT_EQ(settles.front().end, Duration(gapEnd - 100 * ms));

    // The drawn cursor stays put at 60 Hz through the gap, until the smoothing (±2 × 80 ms)
    // sees the glide coming at the spring's next knot (up to 16 ms after the frame).
    CursorMotionController controller;
    double drift = 0;
    for (std::int64_t t = 1000 * ms; t < gapEnd - 280 * ms; t += 16'667) {
        const auto u = controller.update(CursorAnimationConfig(CursorAnimationStyle::smooth), rec, Duration(t));
        drift = std::max(drift, std::hypot(u->position.x() - 100.0, u->position.y() - 100.0));
        ASSERT_EQ(u->velocity, QPointF(0, 0)) << t;
    }
    EXPECT_LT(drift, 1e-6);
}
