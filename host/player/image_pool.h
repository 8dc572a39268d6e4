#pragma once

#include <cstddef>
#include <vector>

#include <QImage>
#include <QSize>

namespace host {

// Picture buffers handed from disposed players to new ones. A fresh 1080p buffer costs
// two thousand page faults on first write, which made a new player's first pictures
// several times slower than later ones. GUI thread only: a player takes its share when
// it opens and gives its buffers back after its threads have ended.
class ImagePool {
public:
    explicit ImagePool(std::size_t capacity = 8) : capacity_(capacity) {}

    // Up to n buffers, the most recently given first.
    std::vector<QImage> take(std::size_t n);
    // Keeps buffers nobody else holds, up to the capacity.
    void give(QImage image);

    std::size_t size() const { return images_.size(); }

private:
    std::size_t capacity_;
    std::vector<QImage> images_;
};

}  // namespace host
