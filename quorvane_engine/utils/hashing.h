#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace quorvane {

// Mixes the hash of each value into seed (boost's combine with a 64-bit constant).
template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename... Ts>
std::size_t hashValues(const Ts&... values) {
    std::size_t seed = 0;
    (hashCombine(seed, values), ...);
    return seed;
}

template <typename T>
std::size_t hashRange(const std::vector<T>& values) {
    std::size_t seed = values.size();
    for (const auto& v : values) {
        hashCombine(seed, v);
    }
    return seed;
}

}  // namespace quorvane
