/*
 * Scans one fixed array of value and name pairs for lookups both ways, at compile time too.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

// The one name table of an enumeration: stored names in both directions.
template <typename E, std::size_t N>
class EnumNames {
public:
    constexpr explicit EnumNames(std::array<std::pair<E, std::string_view>, N> entries)
        : entries_(entries) {}

    // A value without an entry gives an empty view. The view refers to the characters the table
    // was built from, which must outlive it.
    constexpr std::string_view name(E value) const {
        for (const auto& [v, n] : entries_) {
            if (v == value) {
                return n;
            }
        }
        return {};
    }

    std::string nameString(E value) const { return std::string(name(value)); }

    // The match is exact, case included; of duplicate names the first entry wins.
    constexpr std::optional<E> tryFromName(std::string_view n) const {
        for (const auto& [v, candidate] : entries_) {
            if (candidate == n) {
                return v;
            }
        }
        return std::nullopt;
    }

    // An unknown name reads as the default.
    constexpr E fromName(std::string_view n, E fallback) const {
        return tryFromName(n).value_or(fallback);
    }

    constexpr const auto& entries() const { return entries_; }

private:
    std::array<std::pair<E, std::string_view>, N> entries_;
};

// Deduces both parameters from the array: eight LogZone pairs give EnumNames<LogZone, 8>.
template <typename E, std::size_t N>
EnumNames(std::array<std::pair<E, std::string_view>, N>) -> EnumNames<E, N>;

}  // namespace quorvane
