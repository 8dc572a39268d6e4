/*
 * Reads typed values out of a decoded channel map. Each typed read goes through value(), which
 * treats a null entry as absent; a required read then throws, while an optional one returns
 * nullopt or, for a list, an empty vector. A present value of the wrong type ends in wrongType(),
 * so a malformed entry is never replaced by a default. The reader holds a reference to the map,
 * which must outlive it.
 */
#include "vantlo_platform_interface/capture_map_reader.h"

namespace vantlo {

using toolkit::EncodableMap;
using toolkit::EncodableValue;

// Does not return, which lets the readers below end with this call and no return statement. Text
// under "pixelWidth" gives: "pixelWidth": expected number, got, and then the type's name.
void CaptureMapReader::wrongType(const std::string& key, const EncodableValue& v, const char* expected) {
    throw TypeError("\"" + key + "\": expected " + expected + ", got " + v.typeName());
}

// The value is passed in directly, so what serves only to name it in errors. One key that is not
// text refuses the whole map; the entry is not dropped.
EncodableMap CaptureMapReader::stringKeyedMap(const EncodableValue& value, const std::string& what) {
    const EncodableMap* map = value.map();
    if (map == nullptr) {
        wrongType(what, value, "Map");
    }
    for (const auto& [k, v] : *map) {
        if (k.string() == nullptr) {
            throw TypeError("\"" + what + "\": a key is a " + k.typeName() + ", not a String");
        }
    }
    return *map;
}

const EncodableValue* CaptureMapReader::value(const std::string& key) const {
    const EncodableValue* v = map_.find(EncodableValue(key));
    // Groups as (v == nullptr || v->isNull()) ? nullptr : v, so isNull() runs only on an entry
    // that was found.
    return v == nullptr || v->isNull() ? nullptr : v;
}

std::string CaptureMapReader::requiredString(const std::string& key) const {
    const EncodableValue* v = value(key);
    if (v == nullptr) {
        throw TypeError("\"" + key + "\": required String is missing");
    }
    if (const auto* s = v->string()) {
        return *s;
    }
    wrongType(key, *v, "String");
}

std::optional<std::string> CaptureMapReader::optionalString(const std::string& key) const {
    const EncodableValue* v = value(key);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (const auto* s = v->string()) {
        return *s;
    }
    wrongType(key, *v, "String");
}

std::optional<bool> CaptureMapReader::optionalBool(const std::string& key) const {
    const EncodableValue* v = value(key);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (const auto* b = v->getIf<bool>()) {
        return *b;
    }
    wrongType(key, *v, "bool");
}

double CaptureMapReader::requiredNumber(const std::string& key) const {
    const EncodableValue* v = value(key);
    if (v == nullptr) {
        throw TypeError("\"" + key + "\": required number is missing");
    }
    if (!v->isNumber()) {
        wrongType(key, *v, "number");
    }
    return v->numberValue();
}

std::optional<double> CaptureMapReader::optionalNumber(const std::string& key) const {
    const EncodableValue* v = value(key);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->isNumber()) {
        wrongType(key, *v, "number");
    }
    return v->numberValue();
}

std::optional<std::int64_t> CaptureMapReader::optionalInteger(const std::string& key) const {
    const EncodableValue* v = value(key);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->isNumber()) {
        wrongType(key, *v, "number");
    }
    // A real number is accepted too, since the test above asks only for a number.
    return v->integerValue();
}

std::vector<EncodableValue> CaptureMapReader::optionalList(const std::string& key) const {
    const EncodableValue* v = value(key);
    if (v == nullptr) {
        return {};
    }
    // A general list is copied as it is and its elements may differ in type, so callers check each
    // one, as NativePerfStats::fromMap does.
    if (const auto* list = v->list()) {
        return *list;
    }
    // Typed lists arrive from native code as well.
    std::vector<EncodableValue> out;
    if (const auto* d = v->getIf<std::vector<double>>()) {
        out.assign(d->begin(), d->end());
    } else if (const auto* i = v->getIf<std::vector<std::int64_t>>()) {
        out.assign(i->begin(), i->end());
    } else if (const auto* i32 = v->getIf<std::vector<std::int32_t>>()) {
        out.assign(i32->begin(), i32->end());
    } else if (const auto* f = v->getIf<std::vector<float>>()) {
        for (float x : *f) {
            // Widened first, so the elements have the same type as those taken from a list of
            // doubles.
            out.emplace_back(static_cast<double>(x));
        }
    } else {
        // The chain has no case for a byte vector; requiredBytes() reads those.
        wrongType(key, *v, "List");
    }
    return out;
}

std::vector<std::uint8_t> CaptureMapReader::requiredBytes(const std::string& key) const {
    const EncodableValue* v = value(key);
    if (v == nullptr) {
        throw TypeError("\"" + key + "\": required Uint8List is missing");
    }
    // Takes a byte vector only. A list of integers is refused even if each would fit in a byte.
    if (const auto* b = v->getIf<std::vector<std::uint8_t>>()) {
        return *b;
    }
    wrongType(key, *v, "Uint8List");
}

}  // namespace vantlo
