#pragma once

#include <QImage>
#include <QSize>

namespace host {

// libswscale's vector loops store whole blocks of 8, 16 or 32 pixels, so a row whose width is
// no multiple of the block is written past its last pixel; on the last row of a tightly packed
// buffer that lands in the allocator's bookkeeping of the next block. Rows padded to 32
// pixels keep every store inside the row.
int paddedRowBytes(int width);

// A 32-bit picture of `size` with padded rows, which libswscale may write whole (its own
// allocation, freed with the last copy of the image).
QImage newPictureBuffer(QSize size);

}  // namespace host
