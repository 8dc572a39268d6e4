#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quorvane_engine/models/cursor_recording.h"

namespace quorvane::testing {

// A 1920 x 1080 session written the way a capture writes one: the pointer is polled at
// 60 Hz and a sample is stored only when it moved or a button changed, so rests are gaps
// in the track; a press and the move seen in the same poll share one timestamp. The
// pointer glides, dashes into the top-right corner and clicks there, clicks on the bottom
// row, jiggles while typing, clicks in the top-left corner, then rests for `restMs`
// before gliding back to the centre.
inline CursorRecording humanSession(std::int64_t restMs = 2500) {
    struct Key {
        std::int64_t ms;
        double x, y;
    };
    const std::int64_t back = 5500 + restMs;
    const Key keys[] = {{0, 400, 300},        {1000, 400, 300},   {1600, 1300, 500},   {2400, 1300, 500},
                        {2700, 1905, 12},     {3600, 1905, 12},   {4000, 700, 1068},   {4200, 700, 1068},
                        {5000, 820, 1066},    {5350, 10, 10},     {back, 10, 10},      {back + 600, 960, 540},
                        {back + 1500, 960, 540}};
    const std::int64_t presses[][2] = {{2000, 2080}, {2750, 2830}, {4100, 4180}, {5450, 5530}};
    auto pressedAt = [&](std::int64_t ms) {
        return std::any_of(std::begin(presses), std::end(presses),
                           [&](const auto& p) { return ms >= p[0] && ms < p[1]; });
    };
    std::vector<CursorPosition> samples;
    double lastX = -1, lastY = -1;
    bool lastDown = false;
    const std::int64_t end = keys[std::size(keys) - 1].ms * 1000;
    for (std::int64_t t = 0, poll = 0; t <= end; t = (++poll * 50'000) / 3) {
        const double ms = static_cast<double>(t) / 1000.0;
        std::size_t i = 0;
        while (i + 2 < std::size(keys) && keys[i + 1].ms <= ms) {
            ++i;
        }
        const Key& a = keys[i];
        const Key& b = keys[i + 1];
        double f = std::clamp((ms - static_cast<double>(a.ms)) / static_cast<double>(b.ms - a.ms), 0.0, 1.0);
        f = f * f * (3.0 - 2.0 * f);
        double x = std::round(a.x + (b.x - a.x) * f);
        double y = std::round(a.y + (b.y - a.y) * f);
        if (ms >= 4200 && ms < 5000) {  // typing: the hand nudges the mouse
            x += std::round(std::sin(ms / 90.0) * 3.0);
        }
        const bool down = pressedAt(static_cast<std::int64_t>(ms));
        const bool moved = x != lastX || y != lastY;
        if (down != lastDown && moved) {
            // Seen in one poll: the move, then the button.
            samples.emplace_back(x, y, t, lastDown, CursorState::arrow);
        } else if (moved && lastX >= 0 && poll % 5 == 0) {
            // Two motion events read in one poll.
            samples.emplace_back(std::round((x + lastX) / 2), std::round((y + lastY) / 2), t, down, CursorState::arrow);
        }
        if (moved || down != lastDown || t == 0 || t == end) {
            samples.emplace_back(x, y, t, down, CursorState::arrow);
        }
        lastX = x;
        lastY = y;
        lastDown = down;
    }
    return CursorRecording(std::move(samples));
}

}  // namespace quorvane::testing
