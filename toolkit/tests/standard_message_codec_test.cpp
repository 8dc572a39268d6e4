/*
 * Pins the binary encoding down byte by byte, then checks round trips, refusal of malformed input,
 * custom types and the method codec built on top. Expected messages are spelled out as bytes, so a
 * change that kept encoder and decoder in step with each other but altered the format would still
 * fail. Malformed cases also check parts of the error text, since the offset or reason is what
 * makes a bad message traceable.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "toolkit/standard_message_codec.h"
#include "toolkit/standard_method_codec.h"

using namespace toolkit;

namespace {

// Takes plain ints and character literals and keeps the low eight bits of each. An empty list
// gives an empty message.
ByteBuffer bytes(std::initializer_list<int> values) {
    ByteBuffer out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

const StandardMessageCodec& codec() { return StandardMessageCodec::instance(); }

}  // namespace

TEST(StandardMessageCodecTest, WritesTheWireFormat) {
    struct Case {
        const char* name;
        EncodableValue value;
        ByteBuffer expected;
    };
    // A type byte comes first, then a size where the length varies, then the payload with its low
    // byte first: int32 -2 is 3, fe, ff, ff, ff. A string's size counts UTF-8 bytes, so "hé" has
    // size 3. The int32 list has its count at offset 1 and two padding bytes, so that its elements
    // start at offset 4.
    const std::vector<Case> cases = {
        {"null", EncodableValue(), bytes({0})},
        {"true", true, bytes({1})},
        {"false", false, bytes({2})},
        {"int32", std::int32_t{-2}, bytes({3, 0xfe, 0xff, 0xff, 0xff})},
        {"int64", std::int64_t{1} << 40, bytes({4, 0, 0, 0, 0, 0, 1, 0, 0})},
        // The double is aligned to 8 from the message's start: 7 padding bytes.
        {"float64", 1.0, bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
        {"string", "hé", bytes({7, 3, 'h', 0xc3, 0xa9})},
        {"bytes", std::vector<std::uint8_t>{1, 2}, bytes({8, 2, 1, 2})},
        {"int32 list", std::vector<std::int32_t>{1}, bytes({9, 1, 0, 0, 1, 0, 0, 0})},
        {"float32 list", std::vector<float>{1.0f}, bytes({14, 1, 0, 0, 0, 0, 0x80, 0x3f})},
        {"list", EncodableList{1, EncodableValue()}, bytes({12, 2, 3, 1, 0, 0, 0, 0})},
        {"map", EncodableMap{{"a", true}}, bytes({13, 1, 7, 1, 'a', 1})},
    };
    // Each case is checked in both directions against the same bytes, so an error made alike in
    // writing and reading cannot cancel out.
    for (const Case& c : cases) {
        EXPECT_EQ(codec().encodeMessage(c.value), c.expected) << c.name;
        EXPECT_EQ(codec().decodeMessage(c.expected), c.value) << c.name;
    }
}

TEST(StandardMessageCodecTest, SizesUseOneThreeOrFiveBytes) {
    // The lengths sit on both sides of each switch: 253 is the last to fit in one byte, 254 the
    // first to need three, and 65536 the first to need five.
    for (std::size_t n : {std::size_t{0}, std::size_t{253}, std::size_t{254}, std::size_t{65535}, std::size_t{65536}}) {
        const EncodableValue value(std::string(n, 'x'));
        const ByteBuffer encoded = codec().encodeMessage(value);
        // Type byte plus size field. A string of 254 bytes takes 1 + 3 + 254 = 258 bytes in all.
        const std::size_t header = n < 254 ? 2 : n <= 0xffff ? 4 : 6;
        EXPECT_EQ(encoded.size(), header + n) << n;
        // In the longer forms the first size byte is a marker, 254 before a 16-bit size and 255
        // before a 32-bit one, which is why a length of 254 no longer fits in a single byte.
        if (n >= 254) {
            EXPECT_EQ(encoded[1], n <= 0xffff ? 254 : 255) << n;
        }
        EXPECT_EQ(codec().decodeMessage(encoded), value) << n;
    }
}

TEST(StandardMessageCodecTest, RoundTripsNestedValues) {
    // Holds typed arrays with elements of one, four and eight bytes, which need different padding.
    EncodableMap inner{
        {"png", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}},
        {"hotX", 4.5},
        {"samples", std::vector<double>{0.5, -1.25}},
        {"ids", std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 7}},
        {"floats", std::vector<float>{0.25f, 3.0f}},
        {"ints", std::vector<std::int32_t>{-1, 2, 3}},
    };
    // Keys may be of any encodable type, here a string, an integer, a list, a double and null.
    EncodableMap outer{
        {"arrow", inner},
        {42, EncodableList{EncodableList{}, EncodableMap{}, "", std::int64_t{-1}, false}},
        {EncodableList{1, 2}, EncodableValue()},
        {2.5, std::numeric_limits<double>::infinity()},
        {EncodableValue(), "null key"},
    };
    // Misalign what follows so the padding of nested doubles and lists is exercised.
    const EncodableValue value = EncodableList{true, outer, "tail", -0.0};
    const ByteBuffer encoded = codec().encodeMessage(value);
    const EncodableValue decoded = codec().decodeMessage(encoded);
    EXPECT_EQ(decoded, value);
    // Encoding again compares the exact bytes, which also covers the sign of -0.0, since doubles
    // compare -0.0 and 0.0 as equal.
    EXPECT_EQ(codec().encodeMessage(decoded), encoded);

    // Insertion order survives, so maps written in a fixed key order arrive in it.
    const EncodableMap& map = decoded.list()->at(1).get<EncodableMap>();
    std::vector<EncodableValue> keys;
    for (const auto& [k, v] : map) {
        keys.push_back(k);
    }
    // The first and last keys are those of the outer map as it was written, "arrow" and null.
    EXPECT_EQ(keys.front(), EncodableValue("arrow"));
    EXPECT_EQ(keys.back(), EncodableValue());
}

TEST(StandardMessageCodecTest, MalformedBytesGiveAClearError) {
    struct Case {
        const char* name;
        ByteBuffer message;
        const char* expectedText;
    };
    // Offsets name where the failing read began. In {12, 2, 0, 3, 1} the list's second element has
    // its type byte at 3, so its cut-off int32 payload is reported at offset 4. A count is checked
    // against the bytes left: {13, 1, 0} promises a pair but has one byte for it. The bytes c0 80
    // are an overlong form of NUL, and ed a0 80 encodes the surrogate U+D800; neither is valid
    // UTF-8.
    const std::vector<Case> cases = {
        {"truncated int32", bytes({3, 1, 2}), "at offset 1"},
        {"truncated double padding", bytes({6, 0, 0}), "alignment padding"},
        {"unknown type byte", bytes({12, 1, 99}), "unknown type byte 99 at offset 2"},
        {"legacy big integer type", bytes({5, 0}), "unknown type byte 5"},
        {"string past the end", bytes({7, 5, 'a'}), "string bytes"},
        {"invalid UTF-8", bytes({7, 2, 0xc0, 0x80}), "invalid UTF-8"},
        {"surrogate in UTF-8", bytes({7, 3, 0xed, 0xa0, 0x80}), "invalid UTF-8"},
        {"forged list count", bytes({12, 255, 0xff, 0xff, 0xff, 0xff}), "runs past the end"},
        {"forged float64 list count", bytes({11, 255, 0xff, 0xff, 0xff, 0x7f, 0, 0}), "runs past the end"},
        {"map missing its value", bytes({13, 1, 0}), "runs past the end"},
        {"nested value cut short", bytes({12, 2, 0, 3, 1}), "at offset 4"},
        {"trailing bytes", bytes({0, 0}), "unexpected bytes"},
        {"missing uint16 size", bytes({8, 254, 1}), "at offset 2"},
    };
    for (const Case& c : cases) {
        try {
            codec().decodeMessage(c.message);
            // Reached only when the bytes decoded without an error, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const MessageCorruptedException& e) {
            // Only a fragment of the text is compared, so the rest of the wording may change
            // freely.
            EXPECT_NE(std::string(e.what()).find(c.expectedText), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

TEST(StandardMessageCodecTest, RefusesNestingDeeperThanTheLimit) {
    // Each pair 12, 1 opens a list of one element, so these 200001 bytes are well formed apart
    // from their depth. The limit has to stop the recursion, because no bytes are missing.
    ByteBuffer deep;
    for (int i = 0; i < 100000; ++i) {
        deep.push_back(12);
        deep.push_back(1);
    }
    deep.push_back(0);
    EXPECT_THROW(codec().decodeMessage(deep), MessageCorruptedException);

    // Starts as null and is wrapped 511 times. Counting the null itself, that is 512 nested
    // values, exactly kMaxDepth, and must still be accepted.
    EncodableValue ok;
    for (int i = 0; i < StandardMessageCodec::kMaxDepth - 1; ++i) {
        ok = EncodableList{ok};
    }
    EXPECT_EQ(codec().decodeMessage(codec().encodeMessage(ok)), ok);
}

TEST(StandardMessageCodecTest, DuplicateMapKeysKeepTheLastValue) {
    // Two entries with the key "k", first the int32 1 and then false. The declared count is 2, but
    // the decoded map has one entry.
    const EncodableValue decoded = codec().decodeMessage(bytes({13, 2, 7, 1, 'k', 3, 1, 0, 0, 0, 7, 1, 'k', 2}));
    const EncodableMap& map = *decoded.map();
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(*map.find("k"), EncodableValue(false));
}

namespace {

struct Point {
    std::int64_t x;
    std::int64_t y;
};

// A codec with one custom type, as later channels add theirs.
class PointCodec : public StandardMessageCodec {
public:
    // Only a custom value holding a Point is handled here: type byte 129, then its coordinates as
    // an ordinary list of two integers. Another custom type falls through to the base class. The
    // base is called by its qualified name because a plain call with the same value would come
    // straight back to this override.
    void writeValue(ByteWriter& writer, const EncodableValue& value) const override {
        if (const auto* custom = value.getIf<CustomEncodableValue>()) {
            if (const Point* p = custom->get<Point>()) {
                writer.writeByte(129);
                StandardMessageCodec::writeValue(writer, EncodableList{p->x, p->y});
                return;
            }
        }
        StandardMessageCodec::writeValue(writer, value);
    }

protected:
    EncodableValue readValueOfType(std::uint8_t type, ByteReader& reader) const override {
        if (type == 129) {
            // The type byte is already consumed, so the reader stands at the list. Reading it
            // through readValue keeps it under the depth guard.
            const EncodableValue fields = readValue(reader);
            const auto* list = fields.list();
            // The order matters: the type is checked before the size, and the size before the
            // elements are indexed. Bytes that decode to something else are reported as
            // corruption.
            if (list == nullptr || list->size() != 2 || !(*list)[0].isInteger() || !(*list)[1].isInteger()) {
                throw MessageCorruptedException("Message corrupted: bad Point");
            }
            return CustomEncodableValue(Point{(*list)[0].integerValue(), (*list)[1].integerValue()});
        }
        // Without this, the built-in types would become unreadable, including the list that
        // carries a Point's own fields.
        return StandardMessageCodec::readValueOfType(type, reader);
    }
};

}  // namespace

TEST(StandardMessageCodecTest, SubclassesAddCustomTypes) {
    const PointCodec points;
    // The Point sits inside a list, so the base class has to come back to the override for nested
    // values. One coordinate is too large for 32 bits.
    const EncodableValue value = EncodableList{CustomEncodableValue(Point{3, std::int64_t{1} << 40}), "x"};
    const ByteBuffer encoded = points.encodeMessage(value);
    // Offset 0 is the list's type byte and offset 1 its count of 2, so the first element's type
    // byte is at offset 2.
    EXPECT_EQ(encoded[2], 129);
    const EncodableValue decoded = points.decodeMessage(encoded);
    const Point* p = decoded.list()->at(0).get<CustomEncodableValue>().get<Point>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, 3);
    EXPECT_EQ(p->y, std::int64_t{1} << 40);
    EXPECT_EQ(decoded.list()->at(1), EncodableValue("x"));

    // The plain codec neither writes nor reads it.
    EXPECT_THROW(codec().encodeMessage(value), std::invalid_argument);
    // To the plain codec 129 is an unknown type byte. Both ends of a channel therefore need the
    // codec that knows the custom type.
    EXPECT_THROW(codec().decodeMessage(encoded), MessageCorruptedException);
}

// Covers a call, a success envelope and an error envelope. The error comes back as an exception,
// so its fields are checked in the catch block.
TEST(StandardMethodCodecTest, CallsAndEnvelopesRoundTrip) {
    const StandardMethodCodec& methods = StandardMethodCodec::instance();
    const MethodCall call = methods.decodeMethodCall(
        methods.encodeMethodCall(MethodCall{"getStockCursorImages", EncodableMap{{"a", 1.5}}}));
    EXPECT_EQ(call.method, "getStockCursorImages");
    EXPECT_EQ(call.arguments, EncodableValue(EncodableMap{{"a", 1.5}}));

    EXPECT_EQ(methods.decodeEnvelope(methods.encodeSuccessEnvelope(EncodableList{1, "two"})),
              EncodableValue(EncodableList{1, "two"}));

    // Runs once without a stack trace and once with one. The absent one must come back as nullopt,
    // not as an empty string.
    for (const auto& stacktrace : {std::optional<std::string>(), std::optional<std::string>("at frame 1")}) {
        try {
            methods.decodeEnvelope(methods.encodeErrorEnvelope("UNAVAILABLE", "no capture", 7, stacktrace));
            ADD_FAILURE() << "no exception";
        } catch (const PlatformException& e) {
            EXPECT_EQ(e.code(), "UNAVAILABLE");
            EXPECT_EQ(e.message(), std::optional<std::string>("no capture"));
            EXPECT_EQ(e.details(), EncodableValue(7));
            EXPECT_EQ(e.stacktrace(), stacktrace);
        }
    }
}

TEST(StandardMethodCodecTest, MalformedCallsAndEnvelopesAreRefused) {
    const StandardMethodCodec& methods = StandardMethodCodec::instance();
    // In order: no bytes at all, an int32 where the name belongs, a name without arguments, and a
    // complete call followed by one surplus byte.
    const std::vector<ByteBuffer> calls = {
        bytes({}), bytes({3, 1, 0, 0, 0, 0}), bytes({7, 1, 'm'}), bytes({7, 1, 'm', 0, 0}),
    };
    for (const ByteBuffer& c : calls) {
        EXPECT_THROW(methods.decodeMethodCall(c), MessageCorruptedException);
    }
    // The first row holds an empty message, an unknown kind, a success envelope without its
    // result, and one with a surplus byte. The others are complete error envelopes with one field
    // of the wrong type: in {1, 7, 1, 'E', 1, 0} the code is "E", the message is true and the
    // details are null.
    const std::vector<ByteBuffer> envelopes = {
        bytes({}),          bytes({2, 0}),          bytes({0}),          bytes({0, 0, 0}),
        bytes({1, 3, 1, 0, 0, 0, 0, 0}),  // code not a string
        bytes({1, 7, 1, 'E', 1, 0}),       // message not a string
        bytes({1, 7, 1, 'E', 0, 0, 1}),    // stack trace not a string
    };
    for (const ByteBuffer& e : envelopes) {
        EXPECT_THROW(methods.decodeEnvelope(e), MessageCorruptedException);
    }
}
