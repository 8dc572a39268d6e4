#pragma once

#include <QPointF>
#include <QSizeF>

#include <optional>

#include "quorvane_engine/models/cursor_post_process.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

// How every renderer reads the recorded cursor track at a source time. Preview,
// export and both cursor painters call these with the same arguments for a frame, so they
// all draw the same cursor. Results are new samples except where a recorded sample is
// handed back as is.

// Two samples further apart than this are not interpolated across: the pointer stood
// still, so the earlier sample holds until this long before the later one.
inline constexpr Duration maxCursorInterpolationGap = millis(100);

// Where t lies between samples at t0 and t1 (0 … 1) along the held path: linear for a
// short gap; across a longer one 0 until the last maxCursorInterpolationGap before t1.
double cursorSegmentFraction(Duration t0, Duration t1, Duration t);

// The raw track, interpolated between neighbours (held across idle gaps).
std::optional<CursorPosition> cursorAt(const CursorRecording& recording, Duration t);
// The recorded sample nearest to t along the held path (the earlier on a tie).
std::optional<CursorPosition> cursorAtNearest(const CursorRecording& recording, Duration t);

// The track after the clean-up options: end freeze, shake removal, debounced shape
// changes, and the glide back to the start position during the last second before the
// loop end (loopEnd, or the last sample without one).
std::optional<CursorPosition> cursorAtFiltered(const CursorRecording& recording, Duration t,
                                               const CursorPostProcess& postProcess,
                                               std::optional<Duration> loopEnd = std::nullopt);

// The filtered path smoothed over time by a 9-tap Gaussian of standard deviation sigma,
// narrowed near the ends of the track and of the clip so that it never reads beyond them.
std::optional<CursorPosition> smoothedCursorAt(const CursorRecording& recording, Duration t,
                                               const CursorPostProcess& postProcess, Duration sigma,
                                               std::optional<Duration> loopEnd,
                                               std::optional<Duration> clipStart,
                                               std::optional<Duration> clipEnd);

// With hideWhenIdle: false while the filtered cursor stayed within 2 px of where it was a
// second earlier and no button was pressed or held in that second.
bool cursorVisibleAt(const CursorRecording& recording, Duration t, const CursorPostProcess& postProcess,
                     Duration cursorDelay, std::optional<Duration> loopEnd,
                     std::optional<Duration> clipStart, std::optional<Duration> clipEnd);

// The visibility eased over 280 ms after it changes: 0 hidden … 1 shown.
double cursorRevealAt(const CursorRecording& recording, Duration t, const CursorPostProcess& postProcess,
                      Duration cursorDelay, std::optional<Duration> loopEnd,
                      std::optional<Duration> clipStart, std::optional<Duration> clipEnd);

// The scale painters apply about the cursor while it fades in or out.
double cursorIdleScaleForReveal(double reveal);

// A point scaled from the cursor's coordinate space to the video's (positive sizes).
QPointF screenToVideoSpace(const QPointF& p, const QSizeF& screenSize, const QSizeF& videoSize);

}  // namespace quorvane
