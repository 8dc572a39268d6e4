#pragma once

#include <QPainter>
#include <QPointF>

#include <cstdint>
#include <optional>

#include "quorvane_engine/models/click_spring.h"
#include "quorvane_engine/models/cursor_click_effect.h"
#include "quorvane_engine/models/cursor_event_index.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/cursor_state.h"
#include "quorvane_engine/models/cursor_style.h"

namespace quorvane {

// A press's look in the video and the cursor's drop shadow. Ages are µs since the latest press
// or release (absent when there is none); callers pass times already shifted by the cursor
// delay. UI thread only.

// The click ring at one moment, in canvas units.
struct RippleState {
    double radius;
    double opacity;
    double strokeWidth;

    bool operator==(const RippleState&) const = default;
};

// The glyph's scale: it springs towards 0.86 while the button is down and back to 1 after the
// release, keeping its velocity.
double pressPulseMultiplier(std::optional<std::int64_t> pressAge, std::optional<std::int64_t> releaseAge,
                            const ClickSpring& spring);

struct PulseOptions {
    double shadowIntensity = 0.0;
    std::optional<std::int64_t> releaseAge;
    ClickSpring clickSpring{350.0, 1.0, 1.0};
};

// The shadow (when its intensity is above 0) and the glyph, both scaled by the press pulse.
void paintCursorGlyphWithPulse(QPainter& canvas, std::optional<std::int64_t> pressAge, QPointF hotSpot,
                               CursorState state, CursorStyle style, double size);
void paintCursorGlyphWithPulse(QPainter& canvas, std::optional<std::int64_t> pressAge, QPointF hotSpot,
                               CursorState state, CursorStyle style, double size, const PulseOptions& options);

// A blurred black copy of the glyph dropped a little below it; stronger with `intensity`.
// The blurred picture is cached per look, size and raster scale.
void paintCursorShadow(QPainter& canvas, QPointF hotSpot, CursorState state, CursorStyle style, double size,
                       double intensity);

// The white ring of a press that grows and fades over 350 ms (only for the ripple effect).
void paintCursorRipple(QPainter& canvas, CursorClickEffect effect, std::optional<std::int64_t> pressAge,
                       QPointF centre, double size);

// The painter's scale from canvas units to device pixels (1 for a degenerate transform), which
// is the resolution off-screen layers and cached shadows are rasterised at.
double painterRasterScale(const QPainter& canvas);

std::optional<RippleState> rippleAt(std::int64_t pressAge, double size);

// The latest press at or before t.
std::optional<CursorClickEvent> mostRecentClickEvent(const CursorRecording& recording, std::int64_t t);

// The time since the latest release at or before t.
std::optional<std::int64_t> microsSinceRelease(const CursorRecording& recording, std::int64_t t);

}  // namespace quorvane
