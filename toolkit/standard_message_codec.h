#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/byte_stream.h"
#include "toolkit/encodable_value.h"

namespace toolkit {

// The toolkit's standard binary encoding of EncodableValue. Subclasses add their own
// types under type bytes of 128 and up by overriding writeValue and readValueOfType and
// deferring to these for every other value.
class StandardMessageCodec {
public:
    virtual ~StandardMessageCodec() = default;

    // The shared instance without custom types.
    static const StandardMessageCodec& instance();

    ByteBuffer encodeMessage(const EncodableValue& value) const;
    // An empty message decodes to null. Throws MessageCorruptedException for bytes that
    // are not exactly one well-formed value.
    EncodableValue decodeMessage(const ByteBuffer& message) const;
    EncodableValue decodeMessage(const std::uint8_t* data, std::size_t size) const;

    virtual void writeValue(ByteWriter& writer, const EncodableValue& value) const;
    EncodableValue readValue(ByteReader& reader) const;

    static void writeSize(ByteWriter& writer, std::size_t size);
    static std::size_t readSize(ByteReader& reader);

    // Nesting deeper than this is refused rather than risking the stack.
    static constexpr int kMaxDepth = 512;

protected:
    // Reads the value of one type byte (already consumed). Nested values must be read
    // through readValue so that the depth guard sees them.
    virtual EncodableValue readValueOfType(std::uint8_t type, ByteReader& reader) const;
};

}  // namespace toolkit
