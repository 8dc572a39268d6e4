#pragma once

#include <QSizeF>

#include <optional>
#include <vector>

#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/models/window_frame.h"

namespace quorvane {

enum class RecordingFormFactor { phone, tablet };

// Height at least the width (a square counts as upright).
bool recordingIsPortrait(QSizeF videoSize);
// None for an empty size; a phone when the long side exceeds 1.6 times the short side.
std::optional<RecordingFormFactor> recordingFormFactor(QSizeF videoSize);
// Whether the entry's kind fits the recording's form factor (anything fits an empty size).
bool deviceFrameCompatible(const DeviceFrameEntry& entry, QSizeF videoSize);

// Entries whose upright screen equals the recording's size in whole pixels, turned to the
// recording's orientation; in catalogue order.
std::vector<const DeviceFrameEntry*> perfectMatches(const DeviceFrameCatalog& catalog, QSizeF videoSize);
// Entries compatible with the recording, in catalogue order.
std::vector<const DeviceFrameEntry*> flexibleMatches(const DeviceFrameCatalog& catalog, QSizeF videoSize);
// The first perfect match, or none.
const DeviceFrameEntry* autoSelectDeviceFrame(const DeviceFrameCatalog& catalog, QSizeF videoSize);

// The frame unchanged when it names a device frame already; otherwise, when a perfect
// match with at least one colour exists, a copy naming that entry and its first colour.
WindowFrame windowFrameWithAutoDeviceFrame(const DeviceFrameCatalog& catalog, const WindowFrame& frame,
                                           QSizeF videoSize);

// The device image to draw for a frame, as the preview and the export both pick it: the
// named entry if it fits the recording, the named colour or else the first, upright or
// sideways as the recording is. None means the plain canvas.
const DeviceFrameOrientationAsset* deviceFrameAssetFor(const DeviceFrameCatalog& catalog, const WindowFrame& frame,
                                                       QSizeF videoSize);

}  // namespace quorvane
