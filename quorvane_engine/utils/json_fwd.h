#pragma once

// The JSON value type by name only, for headers that declare functions taking or returning
// one; sources that build or read values include json_util.h.
#include <nlohmann/json_fwd.hpp>

namespace quorvane {

using Json = nlohmann::ordered_json;

}  // namespace quorvane
