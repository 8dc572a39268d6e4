#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/json_util.h"

namespace quorvane::json {

// What a reader accepts of a file before it builds anything from it. A hostile file could
// otherwise nest a value deep enough to overflow the stack of every recursive walk that
// follows (copy, compare, write), or cost many times its size in memory.
struct ReadLimits {
    std::size_t maxBytes;
    int maxDepth = 512;
};

// One limit per kind of file, each far above what a real file of that kind reaches.
inline constexpr std::size_t mebibyte = std::size_t{1} << 20;
inline constexpr ReadLimits projectFileLimits{64 * mebibyte};      // a long edit is a few MB
inline constexpr ReadLimits cursorSidecarLimits{256 * mebibyte};   // an hour at 120 Hz is ~40 MB
inline constexpr ReadLimits keystrokeSidecarLimits{64 * mebibyte};
inline constexpr ReadLimits keystrokeLineLimits{64 * 1024};        // one event is under 200 bytes
inline constexpr ReadLimits smallFileLimits{mebibyte};             // metadata, camera, preferences

// The limits that hold for any value built by our own readers; walks over a value that did
// not come through them check against this depth first.
inline constexpr int maxNestingDepth = 512;

// Parses text as one JSON value within the limits, refusing while it parses: a document
// that nests more than maxDepth arrays or objects inside one another stops at the first
// container too many. Throws FormatException starting with owner: "<owner>: not JSON: ...",
// "<owner>: the file is larger than N bytes" or "<owner>: values nested deeper than N
// levels".
Json parseLimited(std::string_view text, const ReadLimits& limits, std::string_view owner);

// The same, but the value must be an object ("<owner>: not a JSON object").
Json parseObjectLimited(std::string_view text, const ReadLimits& limits, std::string_view owner);

// Whether value nests more than maxDepth arrays or objects inside one another, the rule
// parseLimited applies. Iterative: safe on a value of any depth.
bool nestedDeeperThan(const Json& value, int maxDepth);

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
