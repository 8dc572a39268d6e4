/*
 * Decodes the stock cursor answer, a map from cursor names to image maps, by handing each inner
 * map to fromMap and collecting the results by name.
 */
#include "vantlo_platform_interface/stock_cursor_image.h"

#include "vantlo_platform_interface/capture_map_reader.h"

namespace vantlo {

StockCursorImage StockCursorImage::fromMap(const toolkit::EncodableMap& map) {
    const CaptureMapReader r(map);
    StockCursorImage image(r.requiredBytes("png"), r.requiredNumber("hotX"), r.requiredNumber("hotY"),
                           r.requiredNumber("imageWidth"), r.requiredNumber("imageHeight"));
    // Called only for the check: a missing or non-numeric pixel size throws, and the value is
    // dropped.
    r.requiredNumber("pixelWidth");
    r.requiredNumber("pixelHeight");
    return image;
}

std::map<std::string, StockCursorImage> StockCursorImage::fromAnswer(const toolkit::EncodableValue& answer) {
    std::map<std::string, StockCursorImage> images;
    if (answer.isNull()) {
        return images;
    }
    const toolkit::EncodableMap* map = answer.map();
    if (map == nullptr) {
        // This call has to throw, as the loop below dereferences map.
        CaptureMapReader::wrongType("getStockCursorImages", answer, "Map");
    }
    for (const auto& [key, value] : *map) {
        // The value is tested before the key, so a non-map entry is passed over even when its key
        // is not a String.
        if (value.map() == nullptr) {
            continue;
        }
        const auto* name = key.string();
        if (name == nullptr) {
            throw TypeError("getStockCursorImages: a key is a " + key.typeName() + ", not a String");
        }
        images.insert_or_assign(*name, fromMap(CaptureMapReader::stringKeyedMap(value, *name)));
    }
    return images;
}

}  // namespace vantlo
