#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// Readers of single JSON values as the file formats take them. Each returns none when
// the value has the wrong type, so callers can apply their own default.
namespace json {

// The value under key of an object, or nullptr when j is no object or lacks the key.
inline const Json* field(const Json& j, std::string_view key) {
    if (!j.is_object()) {
        return nullptr;
    }
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// Any number as a real (integers converted).
inline std::optional<double> asReal(const Json* v) {
    if (v == nullptr || !v->is_number()) {
        return std::nullopt;
    }
    return v->get<double>();
}

// Any finite number as a real.
inline std::optional<double> asFiniteReal(const Json* v) {
    const auto r = asReal(v);
    if (!r || !std::isfinite(*r)) {
        return std::nullopt;
    }
    return r;
}

// Any number, a real truncated toward zero (saturating; NaN is no number here).
inline std::optional<std::int64_t> asTruncatedInt(const Json* v) {
    if (v == nullptr || !v->is_number()) {
        return std::nullopt;
    }
    if (v->is_number_integer()) {
        if (v->is_number_unsigned()) {
            const auto u = v->get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
        }
        return v->get<std::int64_t>();
    }
    const double d = v->get<double>();
    if (std::isnan(d)) {
        return std::nullopt;
    }
    if (d >= 9.2233720368547758e18) {
        return INT64_MAX;
    }
    if (d <= -9.2233720368547758e18) {
        return INT64_MIN;
    }
    return static_cast<std::int64_t>(std::trunc(d));
}

// Only a JSON integer (a real such as 3.0 is not one).
inline std::optional<std::int64_t> asStrictInt(const Json* v) {
    if (v == nullptr || !v->is_number_integer()) {
        return std::nullopt;
    }
    return asTruncatedInt(v);
}

inline std::optional<bool> asBool(const Json* v) {
    if (v == nullptr || !v->is_boolean()) {
        return std::nullopt;
    }
    return v->get<bool>();
}

inline std::optional<std::string> asString(const Json* v) {
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

inline std::optional<double> real(const Json& j, std::string_view key) { return asReal(field(j, key)); }
inline std::optional<double> finiteReal(const Json& j, std::string_view key) { return asFiniteReal(field(j, key)); }
inline std::optional<std::int64_t> truncatedInt(const Json& j, std::string_view key) { return asTruncatedInt(field(j, key)); }
inline std::optional<std::int64_t> strictInt(const Json& j, std::string_view key) { return asStrictInt(field(j, key)); }
inline std::optional<bool> boolean(const Json& j, std::string_view key) { return asBool(field(j, key)); }
inline std::optional<std::string> string(const Json& j, std::string_view key) { return asString(field(j, key)); }

// A real for writing: keeps the fractional part in the text (1.0, not 1).
inline Json realValue(double v) { return Json(static_cast<double>(v)); }

}  // namespace json
}  // namespace quorvane
