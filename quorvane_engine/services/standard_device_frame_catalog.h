#pragma once

#include <memory>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/device_frame_catalog.h"

namespace quorvane {

// The catalogue of the process, from the standard asset bundle.
QCoro::Task<std::shared_ptr<const DeviceFrameCatalog>> loadDeviceFrameCatalog();

}  // namespace quorvane
