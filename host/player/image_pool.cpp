/*
 * Stores spare images as a stack: buffers go on and come off at the back.
 */
#include "host/player/image_pool.h"

#include <algorithm>

namespace host {

std::vector<QImage> ImagePool::take(std::size_t n) {
    n = std::min(n, images_.size());
    std::vector<QImage> out(std::make_move_iterator(images_.end() - static_cast<std::ptrdiff_t>(n)),
                            std::make_move_iterator(images_.end()));
    images_.resize(images_.size() - n);
    return out;
}

void ImagePool::give(QImage image) {
    // An image still shared elsewhere is dropped, since writing to it would force a copy.
    if (image.isNull() || !image.isDetached() || images_.size() >= capacity_) {
        return;
    }
    images_.push_back(std::move(image));
}

}  // namespace host
