/*
 * Builds the answer of a stopped capture from one flat map, filling in defaults so that a sparse
 * answer still gives a complete result.
 */
#include "vantlo_platform_interface/recording_result.h"

#include "vantlo_platform_interface/capture_map_reader.h"

namespace vantlo {

RecordingResult RecordingResult::fromMap(const toolkit::EncodableMap& map) {
    const CaptureMapReader r(map);
    // These fallbacks override the member defaults in Fields, so a new default, such as for the
    // 0.82 of the self view, has to be set in both places. perfStats gets the whole map because
    // its keys sit beside the others.
    return RecordingResult(Fields{
        .outputPath = r.optionalString("outputPath").value_or(""),
        .width = r.optionalInteger("width").value_or(0),
        .height = r.optionalInteger("height").value_or(0),
        .perfStats = NativePerfStats::fromMap(map),
        .cameraFrameCount = r.optionalInteger("cameraFrameCount").value_or(0),
        .cameraWidth = r.optionalInteger("cameraWidth").value_or(0),
        .cameraHeight = r.optionalInteger("cameraHeight").value_or(0),
        .cameraOffsetMicros = r.optionalInteger("cameraOffsetMicros").value_or(0),
        .cameraSelfViewX = r.optionalNumber("cameraSelfViewX").value_or(0.82),
        .cameraSelfViewY = r.optionalNumber("cameraSelfViewY").value_or(0.82),
        .durationMicros = r.optionalInteger("durationMicros").value_or(0),
    });
}

}  // namespace vantlo
