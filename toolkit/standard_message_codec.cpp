/*
 * Turns an EncodableValue into bytes and back. A value is one type byte followed by its payload,
 * with a count in front where the length varies. encodeMessage and decodeMessage handle one whole
 * message, while writeValue and readValue call themselves for the contents of lists and maps. The
 * write and read sides mirror each other byte for byte, padding included, so a change to one needs
 * the same change in the other. Reading checks counts, nesting and text, and reports bad input as
 * MessageCorruptedException.
 */
#include "toolkit/standard_message_codec.h"

#include <string>

namespace toolkit {

namespace {

// These numbers are the type bytes in the message, so renumbering one makes existing peers misread
// it. 5 is unassigned and is rejected on reading like any unknown type.
enum Type : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::uint8_t* s, std::size_t n) {
    // i always stands on the first byte of a sequence; ASCII bytes advance it by one, longer
    // sequences by their full length once checked.
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        std::uint32_t min;
        // The lead byte sets the sequence length, the first payload bits and the smallest code
        // point that needs this length. A stray continuation byte such as 0x80 matches no branch
        // and fails.
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // Must come before the loop below, which reads up to s[i + len - 1].
        if (n - i < len) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 130, then 8364,
            // which is U+20AC.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // min catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes require.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

// Writes the element count, not the byte count, then padding, then the elements exactly as they
// lie in memory. An empty list with alignment above 1 still gets its padding step, and
// readTypedList repeats it.
template <typename T>
void writeTypedList(ByteWriter& writer, const std::vector<T>& values, std::size_t alignment) {
    StandardMessageCodec::writeSize(writer, values.size());
    if (alignment > 1) {
        writer.writeAlignment(alignment);
    }
    writer.writeBytes(values.data(), values.size() * sizeof(T));
}

template <typename T>
std::vector<T> readTypedList(ByteReader& reader, std::size_t alignment, const char* what) {
    const std::size_t count = StandardMessageCodec::readSize(reader);
    // Padding is skipped before the size check, so that remaining() covers only bytes that can
    // hold elements.
    if (alignment > 1) {
        reader.readAlignment(alignment);
    }
    // The size check happens before allocating, so a forged count cannot exhaust memory.
    if (count > reader.remaining() / sizeof(T)) {
        throw MessageCorruptedException("Message corrupted: " + std::string(what) + " of " +
                                        std::to_string(count) + " elements at offset " +
                                        std::to_string(reader.position()) + " runs past the end");
    }
    // The product cannot overflow, because the check divided instead of multiplying: with 20 bytes
    // left, 3 doubles fail as 3 > 20 / 8 = 2.
    const std::uint8_t* p = reader.readBytes(count * sizeof(T), what);
    std::vector<T> out(count);
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (count > 0) {
        std::memcpy(out.data(), p, count * sizeof(T));
    }
    return out;
}

// Every element takes at least one byte, so a count above the bytes left is corrupt.
void checkElementCount(const ByteReader& reader, std::size_t count, std::size_t minBytesEach, const char* what) {
    // Only rules out impossible counts; a list that passes can still run out of bytes while its
    // elements are read. With 10 bytes left, a map of 6 entries at 2 bytes each fails, since 6 >
    // 5.
    if (count > reader.remaining() / minBytesEach) {
        throw MessageCorruptedException("Message corrupted: " + std::string(what) + " of " +
                                        std::to_string(count) + " elements at offset " +
                                        std::to_string(reader.position()) + " runs past the end");
    }
}

}  // namespace

// One const instance can serve all callers because the nesting depth lives in the ByteReader, not
// in the codec.
const StandardMessageCodec& StandardMessageCodec::instance() {
    static const StandardMessageCodec codec;
    return codec;
}

ByteBuffer StandardMessageCodec::encodeMessage(const EncodableValue& value) const {
    ByteBuffer out;
    ByteWriter writer(out);
    writeValue(writer, value);
    return out;
}

EncodableValue StandardMessageCodec::decodeMessage(const ByteBuffer& message) const {
    return decodeMessage(message.data(), message.size());
}

EncodableValue StandardMessageCodec::decodeMessage(const std::uint8_t* data, std::size_t size) const {
    // An empty message reads as null, although encodeMessage writes null as a single type byte.
    if (size == 0) {
        return {};
    }
    ByteReader reader(data, size);
    EncodableValue value = readValue(reader);
    // A message holds exactly one value, so leftover bytes mean that the two ends disagree about
    // the format.
    if (reader.hasRemaining()) {
        throw MessageCorruptedException("Message corrupted: " + std::to_string(reader.remaining()) +
                                        " unexpected bytes after the value at offset " +
                                        std::to_string(reader.position()));
    }
    return value;
}

// Sizes up to 253 take one byte; 254 and 255 are markers for a 16-bit or 32-bit size that follows.
// So 253 takes one byte, 300 takes three (254, then the 16-bit value) and 70000 takes five.
void StandardMessageCodec::writeSize(ByteWriter& writer, std::size_t size) {
    if (size < 254) {
        writer.writeByte(static_cast<std::uint8_t>(size));
    } else if (size <= 0xFFFF) {
        writer.writeByte(254);
        writer.writeScalar<std::uint16_t>(static_cast<std::uint16_t>(size));
    } else {
        if (size > 0xFFFFFFFFu) {
            throw std::length_error("StandardMessageCodec: a value of " + std::to_string(size) +
                                    " elements is too large to encode");
        }
        writer.writeByte(255);
        writer.writeScalar<std::uint32_t>(static_cast<std::uint32_t>(size));
    }
}

// Accepts a size in a longer form than writeSize would choose: 254 followed by a 16-bit 5 reads as
// 5.
std::size_t StandardMessageCodec::readSize(ByteReader& reader) {
    const std::uint8_t b = reader.readByte();
    if (b < 254) {
        return b;
    }
    if (b == 254) {
        return reader.readScalar<std::uint16_t>();
    }
    return reader.readScalar<std::uint32_t>();
}

// Picks the branch at compile time from the type the variant holds. An exception from a nested
// element leaves the bytes already written in the writer; encodeMessage drops its buffer in that
// case.
void StandardMessageCodec::writeValue(ByteWriter& writer, const EncodableValue& value) const {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                writer.writeByte(kNull);
            } else if constexpr (std::is_same_v<T, bool>) {
                writer.writeByte(v ? kTrue : kFalse);
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                writer.writeByte(kInt32);
                writer.writeScalar(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                writer.writeByte(kInt64);
                writer.writeScalar(v);
            } else if constexpr (std::is_same_v<T, double>) {
                writer.writeByte(kFloat64);
                // A float64 is padded after its type byte, whereas the int32 and int64 scalars are
                // not; the reader relies on the same difference.
                writer.writeAlignment(8);
                writer.writeScalar(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                writer.writeByte(kString);
                // The length counts bytes, not characters: "é" in UTF-8 is written with length 2.
                writeSize(writer, v.size());
                writer.writeBytes(v.data(), v.size());
            } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
                writer.writeByte(kUint8List);
                writeTypedList(writer, v, 1);
            } else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>) {
                writer.writeByte(kInt32List);
                writeTypedList(writer, v, 4);
            } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
                writer.writeByte(kInt64List);
                writeTypedList(writer, v, 8);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                writer.writeByte(kFloat64List);
                writeTypedList(writer, v, 8);
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                writer.writeByte(kFloat32List);
                writeTypedList(writer, v, 4);
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                writer.writeByte(kList);
                writeSize(writer, v.size());
                for (const EncodableValue& e : v) {
                    writeValue(writer, e);
                }
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                writer.writeByte(kMap);
                writeSize(writer, v.size());
                // Key and value alternate, and the size counts pairs, so a map of 3 entries is
                // followed by 6 values.
                for (const auto& [key, e] : v) {
                    writeValue(writer, key);
                    writeValue(writer, e);
                }
            } else {
                // A new alternative in the variant stops compilation here until it gets its own
                // branch, instead of being treated as a custom value.
                static_assert(std::is_same_v<T, CustomEncodableValue>);
                throw std::invalid_argument(std::string("StandardMessageCodec cannot write a custom value of type ") +
                                            v.type().name());
            }
        },
        value.variant());
}

EncodableValue StandardMessageCodec::readValue(ByteReader& reader) const {
    // Taken before the type byte is consumed, so the error points at the value itself.
    const std::size_t at = reader.position();
    const std::uint8_t type = reader.readByte();
    // Bounds the recursion, so deeply nested input ends in an exception rather than a stack
    // overflow. The check precedes the increment, so a refusal leaves the depth unchanged.
    if (reader.depth >= kMaxDepth) {
        throw MessageCorruptedException("Message corrupted: values nested deeper than " +
                                        std::to_string(kMaxDepth) + " at offset " + std::to_string(at));
    }
    ++reader.depth;
    // Lowers the depth on return and on exceptions alike; without it, siblings would add up and a
    // long flat list would look deeply nested.
    struct Leave {
        ByteReader& r;
        ~Leave() { --r.depth; }
    } leave{reader};
    return readValueOfType(type, reader);
}

EncodableValue StandardMessageCodec::readValueOfType(std::uint8_t type, ByteReader& reader) const {
    switch (type) {
        case kNull:
            return {};
        case kTrue:
            return true;
        case kFalse:
            return false;
        case kInt32:
            return reader.readScalar<std::int32_t>();
        case kInt64:
            return reader.readScalar<std::int64_t>();
        case kFloat64:
            reader.readAlignment(8);
            return reader.readScalar<double>();
        case kString: {
            const std::size_t n = readSize(reader);
            // Offset of the first text byte, after the length, for the error message.
            const std::size_t at = reader.position();
            const std::uint8_t* p = reader.readBytes(n, "string bytes");
            if (!isValidUtf8(p, n)) {
                throw MessageCorruptedException("Message corrupted: invalid UTF-8 in the string at offset " +
                                                std::to_string(at));
            }
            return std::string(reinterpret_cast<const char*>(p), n);
        }
        case kUint8List:
            return readTypedList<std::uint8_t>(reader, 1, "byte list");
        case kInt32List:
            return readTypedList<std::int32_t>(reader, 4, "int32 list");
        case kInt64List:
            return readTypedList<std::int64_t>(reader, 8, "int64 list");
        case kFloat64List:
            return readTypedList<double>(reader, 8, "float64 list");
        case kFloat32List:
            return readTypedList<float>(reader, 4, "float32 list");
        case kList: {
            const std::size_t n = readSize(reader);
            checkElementCount(reader, n, 1, "list");
            EncodableList list;
            // Reserving is reasonable only after the check above, which ties n to the bytes that
            // are really left.
            list.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                list.push_back(readValue(reader));
            }
            return list;
        }
        case kMap: {
            const std::size_t n = readSize(reader);
            checkElementCount(reader, n, 2, "map");
            EncodableMap map;
            for (std::size_t i = 0; i < n; ++i) {
                // Two separate statements fix the order: as arguments of one call, key and value
                // could be read in either order.
                EncodableValue key = readValue(reader);
                EncodableValue value = readValue(reader);
                // A repeated key takes the later value, so the map can end up with fewer than n
                // entries.
                map.insertOrAssign(std::move(key), std::move(value));
            }
            return map;
        }
        default:
            // Nothing has been read since the type byte, so position() - 1 is its offset.
            throw MessageCorruptedException("Message corrupted: unknown type byte " + std::to_string(type) +
                                            " at offset " + std::to_string(reader.position() - 1));
    }
}

}  // namespace toolkit
