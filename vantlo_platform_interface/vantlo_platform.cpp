#include "vantlo_platform_interface/vantlo_platform.h"

namespace vantlo {

namespace {

std::shared_ptr<VantloPlatform>& registered() {
    static std::shared_ptr<VantloPlatform> platform;
    return platform;
}

}  // namespace

VantloPlatform& VantloPlatform::instance() {
    if (!registered()) {
        throw UnimplementedError(
            "VantloPlatform has not been implemented. Make sure to register a platform implementation.");
    }
    return *registered();
}

void VantloPlatform::setInstance(std::shared_ptr<VantloPlatform> platform) { registered() = std::move(platform); }

QCoro::Task<std::map<std::string, StockCursorImage>> VantloPlatform::getStockCursorImages() {
    const std::string message = "getStockCursorImages() has not been implemented.";
    throw UnimplementedError(message);
    co_return {};
}

}  // namespace vantlo
