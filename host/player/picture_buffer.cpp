/*
 * Allocates 64-byte-aligned 32-bit images whose rows are padded to whole blocks of 32 pixels, with
 * the padding hidden from the image's reported width.
 */
#include "host/player/picture_buffer.h"

#include <cstdlib>

namespace host {

namespace {

constexpr int kRowPixels = 32;
constexpr std::size_t kAlignment = 64;

}  // namespace

// Rounds the width up to 32 pixels, then takes 4 bytes each: 100 pixels become 128, so 512 bytes.
int paddedRowBytes(int width) { return (width + kRowPixels - 1) / kRowPixels * kRowPixels * 4; }

QImage newPictureBuffer(QSize size) {
    if (size.isEmpty()) {
        return {};
    }
    const int stride = paddedRowBytes(size.width());
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(size.height());
    // aligned_alloc wants a multiple of the alignment; a padded row already is one.
    void* data = std::aligned_alloc(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment);
    // Callers get a null image for a failed allocation as well as for an empty size.
    if (!data) {
        return {};
    }
    return QImage(static_cast<uchar*>(data), size.width(), size.height(), stride, QImage::Format_RGB32,
                  [](void* p) { std::free(p); }, data);
}

}  // namespace host
