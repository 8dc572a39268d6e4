#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/json_util.h"

namespace quorvane::json {

// Typed reads for records whose readers fail on a value of the wrong type. "Optional"
// reads give none for an absent key or a null; a present value of another type throws
// FormatException, which the enclosing reader catches to drop or default the record.

[[noreturn]] inline void throwWrongType(std::string_view reader, std::string_view key, std::string_view expected) {
    throw FormatException(std::string(reader) + ": \"" + std::string(key) + "\" must be " + std::string(expected));
}

inline bool isAbsent(const Json* v) { return v == nullptr || v->is_null(); }

inline std::optional<double> optionalReal(const Json& j, std::string_view key, std::string_view reader) {
    const Json* v = field(j, key);
    if (isAbsent(v)) {
        return std::nullopt;
    }
    if (!v->is_number()) {
        throwWrongType(reader, key, "a number");
    }
    return v->get<double>();
}

inline double requireReal(const Json& j, std::string_view key, std::string_view reader) {
    const auto v = optionalReal(j, key, reader);
    if (!v) {
        throwWrongType(reader, key, "a number");
    }
    return *v;
}

// A number truncated toward zero.
inline std::optional<std::int64_t> optionalInt(const Json& j, std::string_view key, std::string_view reader) {
    const Json* v = field(j, key);
    if (isAbsent(v)) {
        return std::nullopt;
    }
    const auto i = asTruncatedInt(v);
    if (!i) {
        throwWrongType(reader, key, "a number");
    }
    return i;
}

inline std::int64_t requireInt(const Json& j, std::string_view key, std::string_view reader) {
    const auto v = optionalInt(j, key, reader);
    if (!v) {
        throwWrongType(reader, key, "a number");
    }
    return *v;
}

inline std::optional<bool> optionalBool(const Json& j, std::string_view key, std::string_view reader) {
    const Json* v = field(j, key);
    if (isAbsent(v)) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        throwWrongType(reader, key, "a boolean");
    }
    return v->get<bool>();
}

inline std::optional<std::string> optionalString(const Json& j, std::string_view key, std::string_view reader) {
    const Json* v = field(j, key);
    if (isAbsent(v)) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        throwWrongType(reader, key, "a text");
    }
    return v->get<std::string>();
}

inline std::string requireString(const Json& j, std::string_view key, std::string_view reader) {
    auto v = optionalString(j, key, reader);
    if (!v) {
        throwWrongType(reader, key, "a text");
    }
    return std::move(*v);
}

}  // namespace quorvane::json
