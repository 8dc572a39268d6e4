#pragma once

#include <cstdint>
#include <string>

#include "toolkit/encodable_value.h"

namespace vantlo {

// A screen area in the area picker's display coordinates.
class RegionSelection {
public:
    RegionSelection(std::string displayId, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
        : displayId_(std::move(displayId)), x_(x), y_(y), width_(width), height_(height) {}

    const std::string& displayId() const { return displayId_; }
    std::int64_t x() const { return x_; }
    std::int64_t y() const { return y_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    // Every key optional ("" and 0); numbers truncate toward zero; throws TypeError.
    static RegionSelection fromMap(const toolkit::EncodableMap& map);
    toolkit::EncodableMap toMap() const;

private:
    std::string displayId_;
    std::int64_t x_;
    std::int64_t y_;
    std::int64_t width_;
    std::int64_t height_;
};

}  // namespace vantlo
