#pragma once

#include <QImage>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace quorvane {

// A few rendered images kept by value key in least-recently-used order: a hit becomes the
// newest; an insertion beyond the capacity drops the oldest. Keys never hold addresses, so a
// later object cannot inherit an image meant for another. Not thread-safe (UI thread).
template <typename Key>
class LruImageCache {
public:
    explicit LruImageCache(std::size_t capacity) : capacity_(capacity) {}

    // The image for the key, made the newest; nullptr on a miss. The pointer lasts until the
    // next insertion.
    const QImage* find(const Key& key) {
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
        if (it == entries_.end()) return nullptr;
        std::rotate(it, it + 1, entries_.end());
        return &entries_.back().second;
    }

    const QImage& insert(Key key, QImage image) {
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
        if (it != entries_.end()) entries_.erase(it);
        entries_.emplace_back(std::move(key), std::move(image));
        while (entries_.size() > capacity_) entries_.erase(entries_.begin());
        return entries_.back().second;
    }

    std::size_t size() const { return entries_.size(); }
    bool contains(const Key& key) const {
        return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
    }
    // Keys from the oldest to the newest.
    std::vector<Key> keys() const {
        std::vector<Key> keys;
        for (const auto& e : entries_) keys.push_back(e.first);
        return keys;
    }
    void clear() { entries_.clear(); }

private:
    std::size_t capacity_;
    std::vector<std::pair<Key, QImage>> entries_;
};

}  // namespace quorvane
