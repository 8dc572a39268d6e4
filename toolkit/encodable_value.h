#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace toolkit {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;

// A value of a type the standard codec does not know, carried for a codec subclass that
// writes it under its own type byte. Copies share the held object and compare equal;
// separately made values compare unequal (compare the held objects instead).
class CustomEncodableValue {
public:
    template <typename T>
    explicit CustomEncodableValue(T value) : value_(std::make_shared<std::any>(std::move(value))) {}

    const std::any& value() const { return *value_; }
    const std::type_info& type() const { return value_->type(); }

    template <typename T>
    const T* get() const {
        return std::any_cast<T>(value_.get());
    }

    bool operator==(const CustomEncodableValue& other) const { return value_ == other.value_; }

private:
    std::shared_ptr<std::any> value_;
};

// A map in insertion order, as the toolkit's maps are; keys are unique (a later insert of
// an equal key replaces the value in place).
class EncodableMap {
public:
    using Entry = std::pair<EncodableValue, EncodableValue>;

    // Out of line: EncodableValue is incomplete here.
    EncodableMap();
    EncodableMap(std::initializer_list<Entry> entries);
    EncodableMap(const EncodableMap&);
    EncodableMap(EncodableMap&&) noexcept;
    EncodableMap& operator=(const EncodableMap&);
    EncodableMap& operator=(EncodableMap&&) noexcept;
    ~EncodableMap();

    std::size_t size() const;
    bool empty() const;

    void insertOrAssign(EncodableValue key, EncodableValue value);
    const EncodableValue* find(const EncodableValue& key) const;
    bool contains(const EncodableValue& key) const { return find(key) != nullptr; }

    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    bool operator==(const EncodableMap& other) const;

private:
    std::vector<Entry> entries_;
    // Key hash -> entry position, so that decoding a large map stays linear.
    std::unordered_multimap<std::size_t, std::size_t> index_;
};

// One value of the standard message encoding: null, bool, 32/64-bit integers, doubles,
// UTF-8 strings, typed numeric lists, lists and maps of these, or a custom value.
class EncodableValue {
public:
    using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double,
                                 std::string, std::vector<std::uint8_t>, std::vector<std::int32_t>,
                                 std::vector<std::int64_t>, std::vector<double>, EncodableList,
                                 EncodableMap, std::vector<float>, CustomEncodableValue>;

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) {}
    EncodableValue(bool v) : v_(v) {}
    // Integers up to 32 bits are held as int32, wider ones as int64.
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    EncodableValue(T v) {
        if constexpr (sizeof(T) <= 4 && std::is_signed_v<T>) {
            v_ = static_cast<std::int32_t>(v);
        } else {
            v_ = static_cast<std::int64_t>(v);
        }
    }
    EncodableValue(double v) : v_(v) {}
    EncodableValue(const char* v) : v_(std::string(v)) {}
    EncodableValue(std::string v) : v_(std::move(v)) {}
    EncodableValue(std::vector<std::uint8_t> v) : v_(std::move(v)) {}
    EncodableValue(std::vector<std::int32_t> v) : v_(std::move(v)) {}
    EncodableValue(std::vector<std::int64_t> v) : v_(std::move(v)) {}
    EncodableValue(std::vector<double> v) : v_(std::move(v)) {}
    EncodableValue(std::vector<float> v) : v_(std::move(v)) {}
    EncodableValue(EncodableList v) : v_(std::move(v)) {}
    EncodableValue(EncodableMap v) : v_(std::move(v)) {}
    EncodableValue(CustomEncodableValue v) : v_(std::move(v)) {}

    // The smallest integer form: int32 when the value fits, else int64 (as the toolkit's
    // own writer chooses for its one integer type).
    static EncodableValue integer(std::int64_t v);

    const Variant& variant() const { return v_; }

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&v_);
    }
    // Throws std::bad_variant_access when the value holds another type.
    template <typename T>
    const T& get() const {
        return std::get<T>(v_);
    }

    bool isInteger() const { return is<std::int32_t>() || is<std::int64_t>(); }
    bool isNumber() const { return isInteger() || is<double>(); }
    // Only meaningful when isInteger() / isNumber().
    std::int64_t integerValue() const;
    double numberValue() const;

    const EncodableMap* map() const { return getIf<EncodableMap>(); }
    const EncodableList* list() const { return getIf<EncodableList>(); }
    const std::string* string() const { return getIf<std::string>(); }

    // Name of the held type, for error messages.
    std::string typeName() const;

    bool operator==(const EncodableValue& other) const;

private:
    Variant v_;
};

std::size_t hashEncodable(const EncodableValue& value);

// Defined here, where EncodableValue is complete.
inline std::size_t EncodableMap::size() const { return entries_.size(); }
inline bool EncodableMap::empty() const { return entries_.empty(); }
inline std::vector<EncodableMap::Entry>::const_iterator EncodableMap::begin() const { return entries_.begin(); }
inline std::vector<EncodableMap::Entry>::const_iterator EncodableMap::end() const { return entries_.end(); }

}  // namespace toolkit

template <>
struct std::hash<toolkit::EncodableValue> {
    std::size_t operator()(const toolkit::EncodableValue& v) const { return toolkit::hashEncodable(v); }
};
