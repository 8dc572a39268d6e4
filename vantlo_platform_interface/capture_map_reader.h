#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/encodable_value.h"

namespace vantlo {

// A capture map that lacks a required key or holds a value of the wrong type.
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typed reads of one map from the capture channel. Absent and null read alike; a value
// of another type is a TypeError naming the key.
class CaptureMapReader {
public:
    explicit CaptureMapReader(const toolkit::EncodableMap& map) : map_(map) {}

    // A nested value as a map with text keys only, as the records read them.
    static toolkit::EncodableMap stringKeyedMap(const toolkit::EncodableValue& value, const std::string& what);

    // Null when absent or null.
    const toolkit::EncodableValue* value(const std::string& key) const;

    std::string requiredString(const std::string& key) const;
    std::optional<std::string> optionalString(const std::string& key) const;
    std::optional<bool> optionalBool(const std::string& key) const;
    // Any number; integers truncate a real toward zero.
    double requiredNumber(const std::string& key) const;
    std::optional<double> optionalNumber(const std::string& key) const;
    std::optional<std::int64_t> optionalInteger(const std::string& key) const;
    std::vector<toolkit::EncodableValue> optionalList(const std::string& key) const;
    std::vector<std::uint8_t> requiredBytes(const std::string& key) const;

    [[noreturn]] static void wrongType(const std::string& key, const toolkit::EncodableValue& v, const char* expected);

private:
    const toolkit::EncodableMap& map_;
};

}  // namespace vantlo
