#include "quorvane_engine/rendering/cursor_sampling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "quorvane_engine/rendering/cursor_track_cache.h"

namespace quorvane {

namespace {

using Samples = std::vector<CursorPosition>;

constexpr std::int64_t oneSecond = 1'000'000;
constexpr std::int64_t minStateRun = 120'000;
constexpr std::int64_t revealWindow = 280'000;

// The clean-up options the filtered core reads.
struct CoreOptions {
    int endFreezeMs;
    bool removeShakes;
    double shakeThresholdPx;
    bool optimizeChanges;
};

CoreOptions coreOptions(const CursorPostProcess& p) {
    return {p.endFreezeMs(), p.removeShakes(), p.shakeThresholdPx(), p.optimizeChanges()};
}

// The samples at or just before (i) and just after (j) q; both the same index on an
// exact hit (the last of a run of equal times, the newest word on where the pointer was),
// and clamped to the track at its ends.
struct Bracket {
    std::size_t i;
    std::size_t j;
};

// The first sample later than q. Frames ask about neighbouring times one after another, so
// the search gallops out from where the last one ended before it bisects: a long
// recording then costs a few probes near the playhead instead of a walk down from its
// middle through memory the cache no longer holds. The hint is per thread.
std::size_t firstLaterThan(const Samples& s, std::int64_t q) {
    thread_local const CursorPosition* hintData = nullptr;
    thread_local std::size_t hint = 0;
    const std::size_t n = s.size();
    auto later = [&](std::size_t i) { return s[i].timestampMicros() > q; };
    std::size_t h = hintData == s.data() && hint <= n ? hint : n / 2;
    // The answer lies in [lo, hi].
    std::size_t lo = 0;
    std::size_t hi = n;
    if (h == n || later(h)) {  // (past the end counts as later)
        hi = h;
        for (std::size_t step = 1;; step *= 2) {
            if (hi < step) {
                lo = 0;
                break;
            }
            const std::size_t i = hi - step;
            if (!later(i)) {
                lo = i + 1;
                break;
            }
            hi = i;
        }
    } else {
        lo = h + 1;
        for (std::size_t step = 1; lo < n; step *= 2) {
            const std::size_t i = std::min(n - 1, lo + step - 1);
            if (later(i)) {
                hi = i;
                break;
            }
            lo = i + 1;
            hi = n;
        }
    }
    const auto it = std::upper_bound(s.begin() + static_cast<std::ptrdiff_t>(lo),
                                     s.begin() + static_cast<std::ptrdiff_t>(std::max(lo, hi)), q,
                                     [](std::int64_t v, const CursorPosition& p) { return v < p.timestampMicros(); });
    hintData = s.data();
    hint = static_cast<std::size_t>(it - s.begin());
    return hint;
}

Bracket bracket(const Samples& s, std::int64_t q) {
    const std::size_t j = firstLaterThan(s, q);
    if (j == 0) {
        return {0, 0};
    }
    if (j == s.size() || s[j - 1].timestampMicros() == q) {
        return {j - 1, j - 1};
    }
    return {j - 1, j};
}

// Sample i, or the point on its neighbours' line at its time when it lies off that line
// by more than the threshold and more than the neighbours lie apart: a lone spike.
CursorPosition despike(const Samples& s, std::size_t i, double threshold) {
    const CursorPosition& S = s[i];
    if (i == 0 || i + 1 >= s.size()) {
        return S;
    }
    const CursorPosition& P = s[i - 1];
    const CursorPosition& N = s[i + 1];
    const std::int64_t span = N.timestampMicros() - P.timestampMicros();
    if (span <= 0) {
        return S;
    }
    const double g = static_cast<double>(S.timestampMicros() - P.timestampMicros()) / static_cast<double>(span);
    const double ex = P.x() + (N.x() - P.x()) * g;
    const double ey = P.y() + (N.y() - P.y()) * g;
    const double d2 = (S.x() - ex) * (S.x() - ex) + (S.y() - ey) * (S.y() - ey);
    if (d2 <= threshold * threshold) {
        return S;
    }
    const double gap2 = (N.x() - P.x()) * (N.x() - P.x()) + (N.y() - P.y()) * (N.y() - P.y());
    if (d2 <= gap2) {
        return S;
    }
    return CursorPosition(ex, ey, S.timestampMicros(), S.isClicked(), S.state());
}

// Runs of equal cursor shape, with what the debounce needs precomputed so that a lookup
// is constant work after one binary search, however long the track.
struct StateRuns {
    struct Run {
        std::int64_t length;
        CursorState state;
    };
    static constexpr std::ptrdiff_t none = -1;

    std::vector<Run> runs;
    std::vector<std::uint32_t> runOfSample;
    // Nearest earlier / later run at least minStateRun long.
    std::vector<std::ptrdiff_t> prevLong;
    std::vector<std::ptrdiff_t> nextLong;
    // Longest earlier run (the nearest of equals) / longest later run (the nearest).
    std::vector<std::ptrdiff_t> bestBefore;
    std::vector<std::ptrdiff_t> bestAfter;

    explicit StateRuns(const Samples& s) {
        runOfSample.resize(s.size());
        std::size_t first = 0;
        while (first < s.size()) {
            std::size_t last = first;
            while (last + 1 < s.size() && s[last + 1].state() == s[first].state()) {
                ++last;
            }
            const std::int64_t endTime = last + 1 < s.size() ? s[last + 1].timestampMicros() : s[last].timestampMicros();
            for (std::size_t k = first; k <= last; ++k) {
                runOfSample[k] = static_cast<std::uint32_t>(runs.size());
            }
            runs.push_back({endTime - s[first].timestampMicros(), s[first].state()});
            first = last + 1;
        }
        const auto count = static_cast<std::ptrdiff_t>(runs.size());
        prevLong.assign(runs.size(), none);
        nextLong.assign(runs.size(), none);
        bestBefore.assign(runs.size(), none);
        bestAfter.assign(runs.size(), none);
        for (std::ptrdiff_t r = 1; r < count; ++r) {
            const auto prev = static_cast<std::size_t>(r - 1);
            prevLong[r] = runs[prev].length >= minStateRun ? r - 1 : prevLong[r - 1];
            const std::ptrdiff_t b = bestBefore[r - 1];
            bestBefore[r] = (b == none || runs[prev].length >= runs[b].length) ? r - 1 : b;
        }
        for (std::ptrdiff_t r = count - 2; r >= 0; --r) {
            const auto next = static_cast<std::size_t>(r + 1);
            nextLong[r] = runs[next].length >= minStateRun ? r + 1 : nextLong[r + 1];
            const std::ptrdiff_t b = bestAfter[r + 1];
            bestAfter[r] = (b == none || runs[next].length >= runs[b].length) ? r + 1 : b;
        }
    }
};

std::shared_ptr<const StateRuns> stateRunsOf(const CursorRecording& recording) {
    static CursorTrackCache<StateRuns> cache;
    return cache.get(
        recording, [](const StateRuns&) { return true; },
        [&] { return std::make_shared<const StateRuns>(recording.positions()); });
}

// The shape a viewer should see at q: that of the run shown there when it lasts at least
// 120 ms, otherwise of the nearest run that does (earlier runs first), otherwise of the
// longest run.
std::optional<CursorState> debouncedStateAt(const CursorRecording& recording, std::int64_t q) {
    const Samples& s = recording.positions();
    if (s.empty()) {
        return std::nullopt;
    }
    const auto [i, j] = bracket(s, q);
    std::size_t k = j;
    if (i != j) {
        if (cursorSegmentFraction(Duration(s[i].timestampMicros()), Duration(s[j].timestampMicros()), Duration(q)) <
            0.5) {
            k = i;
        }
    }
    const auto runs = stateRunsOf(recording);
    const auto r = static_cast<std::ptrdiff_t>(runs->runOfSample[k]);
    if (runs->runs[r].length >= minStateRun) {
        return runs->runs[r].state;
    }
    std::ptrdiff_t best = r;
    if (runs->prevLong[r] != StateRuns::none) {
        return runs->runs[runs->prevLong[r]].state;
    }
    if (const auto b = runs->bestBefore[r]; b != StateRuns::none && runs->runs[b].length > runs->runs[best].length) {
        best = b;
    }
    if (runs->nextLong[r] != StateRuns::none) {
        return runs->runs[runs->nextLong[r]].state;
    }
    if (const auto b = runs->bestAfter[r]; b != StateRuns::none && runs->runs[b].length > runs->runs[best].length) {
        best = b;
    }
    return runs->runs[best].state;
}

// The raw track at t: the sample itself on an exact hit or beyond the ends, else the
// interpolation of its neighbours (held across an idle gap).
std::optional<CursorPosition> rawAt(const Samples& s, std::int64_t t) {
    if (s.empty()) {
        return std::nullopt;
    }
    const auto [i, j] = bracket(s, t);
    const CursorPosition& a = s[i];
    const CursorPosition& b = s[j];
    const double f = i == j ? 0.0
                            : cursorSegmentFraction(Duration(a.timestampMicros()), Duration(b.timestampMicros()),
                                                    Duration(t));
    if (f <= 0.0) {
        return i == j ? a : CursorPosition(a.x(), a.y(), t, a.isClicked(), a.state());
    }
    return CursorPosition(a.x() + (b.x() - a.x()) * f, a.y() + (b.y() - a.y()) * f, t, a.isClicked() || b.isClicked(),
                          f >= 0.5 ? b.state() : a.state());
}

std::optional<CursorPosition> filteredCore(const CursorRecording& recording, std::int64_t t, const CoreOptions& o) {
    const Samples& s = recording.positions();
    if (o.endFreezeMs < 1 && !o.removeShakes && !o.optimizeChanges) {
        return rawAt(s, t);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    std::int64_t q = t;
    if (o.endFreezeMs > 0) {
        q = std::min(q, s.back().timestampMicros() - static_cast<std::int64_t>(o.endFreezeMs) * 1000);
    }
    const auto [i, j] = bracket(s, q);
    const CursorPosition a = o.removeShakes ? despike(s, i, o.shakeThresholdPx) : s[i];
    const CursorPosition b = o.removeShakes ? despike(s, j, o.shakeThresholdPx) : s[j];

    double x = a.x();
    double y = a.y();
    bool clicked = a.isClicked();
    CursorState state = a.state();
    const double f =
        i == j ? 0.0
               : cursorSegmentFraction(Duration(a.timestampMicros()), Duration(b.timestampMicros()), Duration(q));
    if (f > 0.0) {
        x = a.x() + (b.x() - a.x()) * f;
        y = a.y() + (b.y() - a.y()) * f;
        clicked = a.isClicked() || b.isClicked();
        state = f >= 0.5 ? b.state() : a.state();
    }
    if (o.optimizeChanges) {
        if (const auto d = debouncedStateAt(recording, q)) {
            state = *d;
        }
    }
    return CursorPosition(x, y, q, clicked, state);
}

std::int64_t clampToClip(std::int64_t q, std::optional<std::int64_t> clipStart, std::optional<std::int64_t> clipEnd) {
    if (clipStart && q < *clipStart) {
        q = *clipStart;
    }
    if (clipEnd && q > *clipEnd) {
        q = *clipEnd;
    }
    return q;
}

// Times as the samples store them (µs counts).
std::optional<std::int64_t> count(std::optional<Duration> d) {
    return d ? std::optional(d->count()) : std::nullopt;
}

double distance2(const CursorPosition& a, const CursorPosition& b) {
    return (a.x() - b.x()) * (a.x() - b.x()) + (a.y() - b.y()) * (a.y() - b.y());
}

}  // namespace

double cursorSegmentFraction(Duration t0, Duration t1, Duration t) {
    if (t1 <= t0) {
        return t >= t1 ? 1.0 : 0.0;
    }
    // The capture writes a sample only when the pointer changes: across a long gap it stood
    // still, and moved only in the last stretch before the later sample.
    if (t1 - t0 > maxCursorInterpolationGap) {
        t0 = t1 - maxCursorInterpolationGap;
    }
    return std::clamp(static_cast<double>((t - t0).count()) / static_cast<double>((t1 - t0).count()), 0.0, 1.0);
}

std::optional<CursorPosition> cursorAt(const CursorRecording& recording, Duration t) {
    return rawAt(recording.positions(), t.count());
}

std::optional<CursorPosition> cursorAtNearest(const CursorRecording& recording, Duration t) {
    const Samples& s = recording.positions();
    if (s.empty()) {
        return std::nullopt;
    }
    const auto [i, j] = bracket(s, t.count());
    if (i == j) {
        return s[i];
    }
    // Nearest along the held path: the later sample once the glide towards it is half done.
    return cursorSegmentFraction(Duration(s[i].timestampMicros()), Duration(s[j].timestampMicros()), t) > 0.5
               ? s[j]
               : s[i];
}

std::optional<CursorPosition> cursorAtFiltered(const CursorRecording& recording, Duration at,
                                               const CursorPostProcess& postProcess,
                                               std::optional<Duration> loopEndAt) {
    const std::int64_t t = at.count();
    const std::optional<std::int64_t> loopEnd = count(loopEndAt);
    const CoreOptions options = coreOptions(postProcess);
    if (!postProcess.loopPosition()) {
        return filteredCore(recording, t, options);
    }
    const Samples& s = recording.positions();
    if (s.empty()) {
        return std::nullopt;
    }
    const std::int64_t first = s.front().timestampMicros();
    const std::int64_t end = loopEnd.value_or(s.back().timestampMicros());
    if (first < end) {
        const std::int64_t w = std::max(first, end - oneSecond);
        if (t >= w) {
            // Glide from where the cursor was when the last second began (a fixed point)
            // to where the recording started.
            const auto a = filteredCore(recording, w, options);
            CoreOptions atStart = options;
            atStart.endFreezeMs = 0;
            const auto b = filteredCore(recording, first, atStart);
            if (!a || !b) {
                return a ? a : b;
            }
            if (t == w) {
                return a;
            }
            const double f =
                std::clamp(static_cast<double>(t - w) / static_cast<double>(end - w), 0.0, 1.0);
            const double e = f * f * (3.0 - 2.0 * f);
            return CursorPosition(a->x() + (b->x() - a->x()) * e, a->y() + (b->y() - a->y()) * e, t, false,
                                  e >= 0.5 ? b->state() : a->state());
        }
    }
    return filteredCore(recording, t, options);
}

std::optional<CursorPosition> smoothedCursorAt(const CursorRecording& recording, Duration at,
                                               const CursorPostProcess& postProcess, Duration sigma,
                                               std::optional<Duration> loopEnd,
                                               std::optional<Duration> clipStartAt,
                                               std::optional<Duration> clipEndAt) {
    const std::int64_t t = at.count();
    const std::optional<std::int64_t> clipStart = count(clipStartAt);
    const std::optional<std::int64_t> clipEnd = count(clipEndAt);
    if ((clipStart && t < *clipStart) || (clipEnd && t > *clipEnd)) {
        return std::nullopt;
    }
    const auto base = cursorAtFiltered(recording, at, postProcess, loopEnd);
    if (!base) {
        return std::nullopt;
    }
    const Samples& s = recording.positions();
    if (sigma.count() <= 0 || s.empty()) {
        return base;
    }
    std::int64_t lo = s.front().timestampMicros();
    if (clipStart) {
        lo = std::max(lo, *clipStart);
    }
    std::int64_t hi = s.back().timestampMicros();
    if (clipEnd) {
        hi = std::min(hi, *clipEnd);
    }
    // The kernel narrows so that ±2 deviations stay inside the track and the clip.
    const double width = std::min({static_cast<double>(sigma.count()),
                                   static_cast<double>(std::max<std::int64_t>(t - lo, 0)) / 2.0,
                                   static_cast<double>(std::max<std::int64_t>(hi - t, 0)) / 2.0});
    if (width <= 0.0) {
        return base;
    }
    double sumW = 0.0;
    double sumX = 0.0;
    double sumY = 0.0;
    for (int i = -4; i <= 4; ++i) {
        const std::int64_t ti = t + roundHalfAwayFromZero(width / 2.0 * i);
        if (ti < lo || ti > hi) {
            continue;
        }
        std::optional<CursorPosition> sample =
            i == 0 ? base : cursorAtFiltered(recording, Duration(ti), postProcess, loopEnd);
        if (!sample) {
            continue;
        }
        const double w = std::exp(-static_cast<double>(i * i) / 8.0);
        sumW += w;
        sumX += w * sample->x();
        sumY += w * sample->y();
    }
    if (!(sumW > 0.0)) {
        return base;
    }
    return CursorPosition(sumX / sumW, sumY / sumW, base->timestampMicros(), base->isClicked(), base->state());
}

bool cursorVisibleAt(const CursorRecording& recording, Duration at, const CursorPostProcess& postProcess,
                     Duration cursorDelay, std::optional<Duration> loopEnd,
                     std::optional<Duration> clipStartAt, std::optional<Duration> clipEndAt) {
    const std::int64_t t = at.count();
    const std::optional<std::int64_t> clipStart = count(clipStartAt);
    const std::optional<std::int64_t> clipEnd = count(clipEndAt);
    if (!postProcess.hideWhenIdle()) {
        return true;
    }
    const Samples& s = recording.positions();
    if (s.empty()) {
        return false;
    }
    const std::int64_t q = clampToClip(t - cursorDelay.count(), clipStart, clipEnd);
    std::int64_t start = s.front().timestampMicros();
    if (clipStart && start < *clipStart) {
        start = *clipStart;
    }
    if (q <= start + oneSecond) {
        return true;
    }
    const std::int64_t w = q - oneSecond;
    if (const auto press = recording.eventIndex()->lastClickAtOrBefore(q); press && press->timestampMicros >= w) {
        return true;
    }
    const auto r = cursorAtFiltered(recording, Duration(w), postProcess, loopEnd);
    if (!r) {
        return false;
    }
    if (r->isClicked()) {
        return true;
    }
    // Every recorded sample strictly inside (w, q).
    auto it = std::upper_bound(s.begin(), s.end(), w,
                               [](std::int64_t v, const CursorPosition& p) { return v < p.timestampMicros(); });
    for (; it != s.end() && it->timestampMicros() < q; ++it) {
        const auto f = cursorAtFiltered(recording, Duration(it->timestampMicros()), postProcess, loopEnd);
        if (f && (f->isClicked() || distance2(*f, *r) >= 4.0)) {
            return true;
        }
    }
    const auto e = cursorAtFiltered(recording, Duration(q), postProcess, loopEnd);
    if (!e) {
        return false;
    }
    return e->isClicked() || distance2(*e, *r) >= 4.0;
}

double cursorRevealAt(const CursorRecording& recording, Duration at, const CursorPostProcess& postProcess,
                      Duration cursorDelay, std::optional<Duration> loopEnd,
                      std::optional<Duration> clipStart, std::optional<Duration> clipEnd) {
    const std::int64_t t = at.count();
    if (!postProcess.hideWhenIdle()) {
        return 1.0;
    }
    if (recording.positions().empty()) {
        return 0.0;
    }
    const auto visible = [&](std::int64_t when) {
        return cursorVisibleAt(recording, Duration(when), postProcess, cursorDelay, loopEnd, clipStart, clipEnd);
    };
    const bool v = visible(t);
    const bool p = visible(t - revealWindow);
    if (v == p) {
        return v ? 1.0 : 0.0;
    }
    std::int64_t a = t - revealWindow;
    std::int64_t b = t;
    while (b - a > 1) {
        const std::int64_t mid = a + (b - a) / 2;
        if (visible(mid) == p) {
            a = mid;
        } else {
            b = mid;
        }
    }
    const double progress = std::clamp(static_cast<double>(t - b) / static_cast<double>(revealWindow), 0.0, 1.0);
    const double u = 1.0 - progress;
    return v ? 1.0 - u * u * u : u * u * u;
}

double cursorIdleScaleForReveal(double reveal) { return 1.0 + 0.28 * (1.0 - std::clamp(reveal, 0.0, 1.0)); }

QPointF screenToVideoSpace(const QPointF& p, const QSizeF& screenSize, const QSizeF& videoSize) {
    return {p.x() * videoSize.width() / screenSize.width(), p.y() * videoSize.height() / screenSize.height()};
}

}  // namespace quorvane
