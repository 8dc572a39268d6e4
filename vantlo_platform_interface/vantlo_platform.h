#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <qcoro/qcorotask.h>

#include "vantlo_platform_interface/stock_cursor_image.h"

namespace vantlo {

// Asked for a capture feature that no platform implementation provides.
class UnimplementedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The application's side of the capture plug-in; start-up registers the implementation.
class VantloPlatform {
public:
    virtual ~VantloPlatform() = default;

    // Throws UnimplementedError until an implementation is registered.
    static VantloPlatform& instance();
    static void setInstance(std::shared_ptr<VantloPlatform> platform);

    // Cursor-state wire name to image; fails on a channel error or a malformed entry.
    virtual QCoro::Task<std::map<std::string, StockCursorImage>> getStockCursorImages();
};

}  // namespace vantlo
