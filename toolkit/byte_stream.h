#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace toolkit {

using ByteBuffer = std::vector<std::uint8_t>;

// Scalars are copied byte for byte; the wire format is little-endian.
static_assert(std::endian::native == std::endian::little);

// Raised for bytes that do not hold a well-formed message; what() says what and where.
class MessageCorruptedException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends little-endian values to a buffer. Alignment is relative to the buffer's start,
// as the wire format requires.
class ByteWriter {
public:
    explicit ByteWriter(ByteBuffer& out) : out_(out) {}

    void writeByte(std::uint8_t b) { out_.push_back(b); }
    void writeBytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + n);
    }
    template <typename T>
    void writeScalar(T v) {
        static_assert(std::is_arithmetic_v<T>);
        std::uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        writeBytes(bytes, sizeof(T));
    }
    void writeAlignment(std::size_t alignment) {
        while (out_.size() % alignment != 0) {
            out_.push_back(0);
        }
    }
    std::size_t size() const { return out_.size(); }

private:
    ByteBuffer& out_;
};

// Reads what ByteWriter wrote; every read checks the bounds and throws
// MessageCorruptedException instead of reading past the end.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit ByteReader(const ByteBuffer& buffer) : ByteReader(buffer.data(), buffer.size()) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }
    bool hasRemaining() const { return pos_ < size_; }

    std::uint8_t readByte() {
        require(1, "a byte");
        return data_[pos_++];
    }
    template <typename T>
    T readScalar() {
        static_assert(std::is_arithmetic_v<T>);
        require(sizeof(T), "a number");
        T v;
        std::memcpy(&v, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    const std::uint8_t* readBytes(std::size_t n, const char* what) {
        require(n, what);
        const std::uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    void readAlignment(std::size_t alignment) {
        const std::size_t mod = pos_ % alignment;
        if (mod != 0) {
            readBytes(alignment - mod, "alignment padding");
        }
    }

    // Nesting depth of the value being read, kept here so that a shared codec stays
    // stateless.
    int depth = 0;

private:
    void require(std::size_t n, const char* what) const {
        if (n > size_ - pos_) {
            throw MessageCorruptedException("Message corrupted: expected " + std::string(what) +
                                            " at offset " + std::to_string(pos_) + " but the message ends at " +
                                            std::to_string(size_));
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace toolkit
