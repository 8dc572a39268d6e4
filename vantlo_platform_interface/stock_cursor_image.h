#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "toolkit/encodable_value.h"

namespace vantlo {

// One system cursor image: PNG bytes, the hot spot and the size in points.
class StockCursorImage {
public:
    StockCursorImage(std::vector<std::uint8_t> png, double hotX, double hotY, double imageWidth, double imageHeight)
        : png_(std::move(png)), hotX_(hotX), hotY_(hotY), imageWidth_(imageWidth), imageHeight_(imageHeight) {}

    const std::vector<std::uint8_t>& png() const { return png_; }
    double hotX() const { return hotX_; }
    double hotY() const { return hotY_; }
    double imageWidth() const { return imageWidth_; }
    double imageHeight() const { return imageHeight_; }

    // All keys required, "pixelWidth" and "pixelHeight" too (checked, not kept); throws
    // TypeError.
    static StockCursorImage fromMap(const toolkit::EncodableMap& map);

    // The answer of the stock-images request: null gives no images, entries whose value
    // is not a map are skipped, and one malformed image map fails the whole answer.
    static std::map<std::string, StockCursorImage> fromAnswer(const toolkit::EncodableValue& answer);

private:
    std::vector<std::uint8_t> png_;
    double hotX_;
    double hotY_;
    double imageWidth_;
    double imageHeight_;
};

}  // namespace vantlo
