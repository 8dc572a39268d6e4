/*
 * Loads the device frame catalogue through one function-local static loader, so every call goes to
 * the same loader object.
 */
#include "quorvane_engine/services/standard_device_frame_catalog.h"

#include "quorvane_engine/services/asset_bundle.h"

namespace quorvane {

QCoro::Task<std::shared_ptr<const DeviceFrameCatalog>> loadDeviceFrameCatalog() {
    static DeviceFrameCatalogLoader loader(
        [] { return AssetBundle::standard().loadString(DeviceFrameCatalog::manifestAsset); });
    co_return co_await loader.load();
}

}  // namespace quorvane
