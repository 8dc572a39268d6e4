/*
 * Gives dynamic values equality, hashing and number conversion, and builds a map on top of them.
 * The map keeps its entries in insertion order in entries_, while index_ leads from a key's hash
 * to positions there. Lookups compare the keys themselves after the hash, so values that compare
 * equal have to hash alike.
 */
#include "toolkit/encodable_value.h"

#include <bit>
#include <cmath>
#include <limits>

namespace toolkit {

namespace {

// The shifted seed makes the result depend on order, so lists holding 1, 2 and 2, 1 can hash
// differently.
void mix(std::size_t& seed, std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Hashes the bit pattern, which works because zero is the only number with two patterns that
// compare equal.
std::size_t hashDouble(double d) {
    if (d == 0.0) {
        d = 0.0;  // -0.0 == 0.0 must hash alike
    }
    return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d));
}

template <typename T>
std::size_t hashVector(const std::vector<T>& values) {
    // Starting from the length lets vectors of different sizes differ even before their elements
    // are mixed in.
    std::size_t seed = values.size();
    for (const auto& v : values) {
        if constexpr (std::is_floating_point_v<T>) {
            mix(seed, hashDouble(v));
        } else {
            mix(seed, std::hash<T>{}(v));
        }
    }
    return seed;
}

}  // namespace

EncodableMap::EncodableMap() = default;
// A memberwise copy is enough: index_ holds positions, not pointers, so they fit the copied
// entries_ too.
EncodableMap::EncodableMap(const EncodableMap&) = default;
EncodableMap::EncodableMap(EncodableMap&&) noexcept = default;
EncodableMap& EncodableMap::operator=(const EncodableMap&) = default;
EncodableMap& EncodableMap::operator=(EncodableMap&&) noexcept = default;
EncodableMap::~EncodableMap() = default;

// A repeated key keeps its first place and takes the last value: a=1, b=2, a=3 gives a=3, b=2.
EncodableMap::EncodableMap(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) {
        insertOrAssign(e.first, e.second);
    }
}

void EncodableMap::insertOrAssign(EncodableValue key, EncodableValue value) {
    const std::size_t h = hashEncodable(key);
    const auto [first, last] = index_.equal_range(h);
    for (auto it = first; it != last; ++it) {
        // Different keys can share a hash, so equality decides. On a match only the value changes,
        // leaving the position in index_ valid.
        if (entries_[it->second].first == key) {
            entries_[it->second].second = std::move(value);
            return;
        }
    }
    // Must come before the append, while size() is still the new entry's position: the third
    // distinct key gets 2.
    index_.emplace(h, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
}

// The pointer leads into entries_, so a later insertion may invalidate it.
const EncodableValue* EncodableMap::find(const EncodableValue& key) const {
    const auto [first, last] = index_.equal_range(hashEncodable(key));
    for (auto it = first; it != last; ++it) {
        if (entries_[it->second].first == key) {
            return &entries_[it->second].second;
        }
    }
    return nullptr;
}

bool EncodableMap::operator==(const EncodableMap& other) const {
    // Equal as maps: same keys with equal values, whatever the insertion order.
    if (size() != other.size()) {
        return false;
    }
    // Keys are unique, so with equal sizes, finding each of these in `other` leaves no room for
    // extra ones there.
    for (const auto& [k, v] : entries_) {
        const EncodableValue* o = other.find(k);
        if (o == nullptr || !(*o == v)) {
            return false;
        }
    }
    return true;
}

// Picks the narrowest type: 2147483647 becomes an int32, 2147483648 an int64. This matters for map
// keys, since the same number in the two types is neither equal nor hashed alike.
EncodableValue EncodableValue::integer(std::int64_t v) {
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) {
        return EncodableValue(static_cast<std::int32_t>(v));
    }
    return EncodableValue(v);
}

// Anything that is not a number gives 0.
std::int64_t EncodableValue::integerValue() const {
    if (const auto* i = getIf<std::int32_t>()) {
        return *i;
    }
    if (const auto* i = getIf<std::int64_t>()) {
        return *i;
    }
    if (const auto* d = getIf<double>()) {
        // Truncated toward zero; NaN and out-of-range values saturate instead of being
        // undefined behaviour.
        if (std::isnan(*d)) {
            return 0;
        }
        // This double is 2^63, one above the largest int64, which a double cannot hold exactly;
        // casting it would overflow.
        if (*d >= 9.2233720368547758e18) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (*d <= -9.2233720368547758e18) {
            return std::numeric_limits<std::int64_t>::min();
        }
        // In range by now, so -2.7 becomes -2.
        return static_cast<std::int64_t>(*d);
    }
    return 0;
}

// An int64 beyond 2^53 may be rounded, and a value that is no number gives 0.
double EncodableValue::numberValue() const {
    if (const auto* d = getIf<double>()) {
        return *d;
    }
    return static_cast<double>(integerValue());
}

std::string EncodableValue::typeName() const {
    static const char* const names[] = {"null",       "bool",       "int32",      "int64",
                                        "double",     "String",     "Uint8List",  "Int32List",
                                        "Int64List",  "Float64List", "List",      "Map",
                                        "Float32List", "custom"};
    // The table must follow the order of the variant's alternatives, as their index selects the
    // name.
    return names[v_.index()];
}

bool EncodableValue::operator==(const EncodableValue& other) const { return v_ == other.v_; }

std::size_t hashEncodable(const EncodableValue& value) {
    // The type index goes in first because equality also needs the same alternative; for null it
    // is the whole hash.
    std::size_t seed = value.variant().index();
    std::visit(
        [&seed](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, double>) {
                mix(seed, hashDouble(v));
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                mix(seed, v.size());
                for (const auto& e : v) {
                    mix(seed, hashEncodable(e));
                }
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                // Order-independent, matching the map's equality.
                std::size_t sum = v.size();
                for (const auto& [k, e] : v) {
                    std::size_t h = hashEncodable(k);
                    // Key and value are mixed in order within an entry, but entries are added up,
                    // since a sum ignores their order; overflow simply wraps.
                    mix(h, hashEncodable(e));
                    sum += h;
                }
                mix(seed, sum);
            } else if constexpr (std::is_same_v<T, CustomEncodableValue>) {
                mix(seed, std::hash<const void*>{}(&v.value()));
            } else if constexpr (requires { v.size(); v.begin(); } && !std::is_same_v<T, std::string>) {
                // Takes the typed number vectors. Lists and maps need their own branches above,
                // and strings go to std::hash below.
                mix(seed, hashVector(v));
            } else {
                mix(seed, std::hash<T>{}(v));
            }
        },
        value.variant());
    return seed;
}

}  // namespace toolkit
