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

// A 1920 x 1080 session polled at 120 Hz the way the capture polls the pointer, where the
// hand throws the pointer into the corners: X stops it at the screen's edge, so it arrives
// at full speed and sits on the edge pixel while the hand still pushes. It clicks in the
// top-right corner, dashes across the screen to click near the left edge (x = 42), then in
// the bottom-right and top-left corners, each a second after the throw towards it starts,
// and glides back to the middle. `jiggle` nudges the
// pointer by a pixel or two while it rests, as a hand on a mouse does.
inline CursorRecording cornerClickSession(bool jiggle = true) {
    struct Key {
        std::int64_t ms;
        double x, y;
        bool ease;  // eased in and out (a glide); otherwise thrown (full speed to the end)
    };
    const Key keys[] = {{0, 600, 500, true},      {800, 600, 500, true},    {1050, 2300, -250, false},
                        {1500, 2300, -250, true},  {1750, 42, 620, false},   {2700, 42, 620, true},
                        {2900, 2150, 1300, false}, {3900, 2150, 1300, true}, {4150, -200, -150, false},
                        {5300, -200, -150, true},  {6000, 960, 540, true},   {6500, 960, 540, true}};
    // Each click a second after the throw towards it starts.
    const std::int64_t presses[][2] = {{1250, 1330}, {2500, 2570}, {3700, 3780}, {4900, 4970}};
    auto pressedAt = [&](std::int64_t us) {
        return std::any_of(std::begin(presses), std::end(presses),
                           [&](const auto& p) { return us >= p[0] * 1000 && us < p[1] * 1000; });
    };
    std::vector<CursorPosition> samples;
    double lastX = -1, lastY = -1;
    bool lastDown = false;
    const std::int64_t end = keys[std::size(keys) - 1].ms * 1000;
    for (std::int64_t t = 0, poll = 0; t <= end; t = (++poll * 25'000) / 3) {
        const double ms = static_cast<double>(t) / 1000.0;
        std::size_t i = 0;
        while (i + 2 < std::size(keys) && keys[i + 1].ms <= ms) {
            ++i;
        }
        const Key& a = keys[i];
        const Key& b = keys[i + 1];
        double f = std::clamp((ms - static_cast<double>(a.ms)) / static_cast<double>(b.ms - a.ms), 0.0, 1.0);
        f = b.ease ? f * f * (3.0 - 2.0 * f) : f * (2.0 - f) * 0.5 + f * 0.5;
        // The start point of a throw is where the pointer stopped, clamped to the screen.
        const double ax = std::clamp(a.x, 0.0, 1919.0);
        const double ay = std::clamp(a.y, 0.0, 1079.0);
        double x = std::clamp(std::round(ax + (b.x - ax) * f), 0.0, 1919.0);
        double y = std::clamp(std::round(ay + (b.y - ay) * f), 0.0, 1079.0);
        if (jiggle && b.ease && f >= 1.0) {
            x = std::clamp(x + std::round(std::sin(ms / 70.0)), 0.0, 1919.0);
        }
        const bool down = pressedAt(t);
        if (x != lastX || y != lastY || down != lastDown || t == 0 || t == end) {
            samples.emplace_back(x, y, t, down, CursorState::arrow);
        }
        lastX = x;
        lastY = y;
        lastDown = down;
    }
    return CursorRecording(std::move(samples));
}

}  // namespace quorvane::testing
