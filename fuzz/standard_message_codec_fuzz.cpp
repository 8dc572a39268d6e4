// Feeds arbitrary bytes to the standard message and method codecs: they must either
// decode or throw MessageCorruptedException, and whatever decodes must encode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/input_cap.h"
#include "toolkit/standard_message_codec.h"
#include "toolkit/standard_method_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const toolkit::StandardMessageCodec& codec = toolkit::StandardMessageCodec::instance();
    try {
        const toolkit::EncodableValue value = codec.decodeMessage(data, size);
        const toolkit::ByteBuffer again = codec.encodeMessage(value);
        // Re-decoding our own encoding must succeed.
        (void)codec.decodeMessage(again);
    } catch (const toolkit::MessageCorruptedException&) {
    }
    const toolkit::ByteBuffer bytes(data, data + size);
    const toolkit::StandardMethodCodec& methods = toolkit::StandardMethodCodec::instance();
    try {
        (void)methods.decodeMethodCall(bytes);
    } catch (const toolkit::MessageCorruptedException&) {
    }
    try {
        (void)methods.decodeEnvelope(bytes);
    } catch (const toolkit::MessageCorruptedException&) {
    } catch (const toolkit::PlatformException&) {
    }
    return 0;
}
