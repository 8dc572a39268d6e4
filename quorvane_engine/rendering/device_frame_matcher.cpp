/*
 * Pairs a recording's pixel size with device entries from a catalogue and picks the image to draw.
 * Automatic selection demands an exact screen size, whereas drawing a frame that already names a
 * device only needs the same form factor. Both rest on the size alone, and orientation is worked
 * out from it again on each call.
 */
#include "quorvane_engine/rendering/device_frame_matcher.h"

#include <algorithm>

#include "quorvane_engine/utils/duration.h"

namespace quorvane {

bool recordingIsPortrait(QSizeF videoSize) { return videoSize.height() >= videoSize.width(); }

std::optional<RecordingFormFactor> recordingFormFactor(QSizeF videoSize) {
    const double w = videoSize.width();
    const double h = videoSize.height();
    // Written as negated comparisons so that NaN is turned away along with zero and negative
    // sizes, before the division.
    if (!(w > 0) || !(h > 0)) {
        return std::nullopt;
    }
    // Long side over short side, so turning the recording changes nothing: 2340x1080 gives about
    // 2.17, a phone, and 1920x1200 gives exactly 1.6, still a tablet.
    const double ratio = std::max(w, h) / std::min(w, h);
    return ratio > 1.6 ? RecordingFormFactor::phone : RecordingFormFactor::tablet;
}

bool deviceFrameCompatible(const DeviceFrameEntry& entry, QSizeF videoSize) {
    const auto formFactor = recordingFormFactor(videoSize);
    if (!formFactor) {
        return true;
    }
    // Any kind other than "tablet" is treated as a phone.
    const bool tabletEntry = entry.kind == "tablet";
    return (*formFactor == RecordingFormFactor::tablet) == tabletEntry;
}

std::vector<const DeviceFrameEntry*> perfectMatches(const DeviceFrameCatalog& catalog, QSizeF videoSize) {
    const std::int64_t rw = roundHalfAwayFromZero(videoSize.width());
    const std::int64_t rh = roundHalfAwayFromZero(videoSize.height());
    // The catalogue stores screens upright.
    const bool portrait = recordingIsPortrait(videoSize);
    // A 2340x1080 recording is looked up as 1080x2340.
    const std::int64_t uprightW = portrait ? rw : rh;
    const std::int64_t uprightH = portrait ? rh : rw;
    std::vector<const DeviceFrameEntry*> matches;
    for (const auto& e : catalog.entries()) {
        if (e.screenWidth == uprightW && e.screenHeight == uprightH) {
            // Points at the entry itself, so the result must not outlive the catalogue's entries.
            matches.push_back(&e);
        }
    }
    return matches;
}

std::vector<const DeviceFrameEntry*> flexibleMatches(const DeviceFrameCatalog& catalog, QSizeF videoSize) {
    std::vector<const DeviceFrameEntry*> matches;
    for (const auto& e : catalog.entries()) {
        if (deviceFrameCompatible(e, videoSize)) {
            matches.push_back(&e);
        }
    }
    return matches;
}

const DeviceFrameEntry* autoSelectDeviceFrame(const DeviceFrameCatalog& catalog, QSizeF videoSize) {
    const auto matches = perfectMatches(catalog, videoSize);
    return matches.empty() ? nullptr : matches.front();
}

WindowFrame windowFrameWithAutoDeviceFrame(const DeviceFrameCatalog& catalog, const WindowFrame& frame,
                                           QSizeF videoSize) {
    // An existing choice stays even if it does not fit this recording; deviceFrameAssetFor then
    // returns null for it.
    if (frame.deviceFrameId()) {
        return frame;
    }
    const DeviceFrameEntry* entry = autoSelectDeviceFrame(catalog, videoSize);
    if (entry == nullptr || entry->colors.empty()) {
        return frame;
    }
    WindowFrame::Changes changes;
    // The id and colour are set together so that the colour belongs to the chosen entry.
    changes.deviceFrameId = entry->id;
    changes.deviceFrameColor = entry->colors.front().id;
    return frame.copyWith(changes);
}

const DeviceFrameOrientationAsset* deviceFrameAssetFor(const DeviceFrameCatalog& catalog, const WindowFrame& frame,
                                                       QSizeF videoSize) {
    if (!frame.deviceFrameId()) {
        return nullptr;
    }
    const DeviceFrameEntry* entry = catalog.entryById(*frame.deviceFrameId());
    if (entry == nullptr || !deviceFrameCompatible(*entry, videoSize) || entry->colors.empty()) {
        return nullptr;
    }
    const DeviceFrameColorVariant* colour = entry->colorById(frame.deviceFrameColor().value_or(""));
    // The colour is optional and may not belong to this entry; the first one exists because an
    // empty list returned above.
    if (colour == nullptr) {
        colour = &entry->colors.front();
    }
    return recordingIsPortrait(videoSize) ? &colour->portrait : &colour->landscape;
}

}  // namespace quorvane
