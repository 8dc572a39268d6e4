/*
 * Converts a picked screen area from and to a map, with the same five keys in both directions.
 */
#include "vantlo_platform_interface/region_selection.h"

#include "vantlo_platform_interface/capture_map_reader.h"

namespace vantlo {

RegionSelection RegionSelection::fromMap(const toolkit::EncodableMap& map) {
    const CaptureMapReader r(map);
    // A missing key and a real 0 look the same afterwards: an empty map gives a region of 0 by 0
    // instead of an error.
    return RegionSelection(r.optionalString("displayId").value_or(""), r.optionalInteger("x").value_or(0),
                           r.optionalInteger("y").value_or(0), r.optionalInteger("width").value_or(0),
                           r.optionalInteger("height").value_or(0));
}

// The order of insertion is the order the keys have on the wire.
toolkit::EncodableMap RegionSelection::toMap() const {
    toolkit::EncodableMap map;
    map.insertOrAssign("displayId", displayId_);
    map.insertOrAssign("x", toolkit::EncodableValue::integer(x_));
    map.insertOrAssign("y", toolkit::EncodableValue::integer(y_));
    map.insertOrAssign("width", toolkit::EncodableValue::integer(width_));
    map.insertOrAssign("height", toolkit::EncodableValue::integer(height_));
    return map;
}

}  // namespace vantlo
