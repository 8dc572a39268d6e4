/*
 * Reads the source picker's answer map, lenient about the kind but strict about the id.
 */
#include "vantlo_platform_interface/picked_source.h"

#include "vantlo_platform_interface/capture_map_reader.h"

namespace vantlo {

PickedSource PickedSource::fromMap(const toolkit::EncodableMap& map) {
    const CaptureMapReader r(map);
    const toolkit::EncodableValue* kind = r.value("kind");
    // kind may be null, so the null test has to come before the comparison.
    const bool isWindow = kind != nullptr && *kind == toolkit::EncodableValue("window");
    return PickedSource(isWindow ? RecordingSource::window : RecordingSource::screen, r.requiredString("id"));
}

}  // namespace vantlo
