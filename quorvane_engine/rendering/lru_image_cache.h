#pragma once

#include <QImage>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane {

// A few rendered images (or values holding them) kept by value key in least-recently-used order: a hit becomes the
// newest; an insertion beyond the capacity drops the oldest. Keys never hold addresses, so a
// later object cannot inherit an image meant for another. Not thread-safe (UI thread).
template <typename Key, typename Value = QImage>
class LruImageCache {
public:
    explicit LruImageCache(std::size_t capacity) : capacity_(capacity) {}

    // The image for the key, made the newest; nullptr on a miss. The pointer lasts until the
    // next insertion.
    const Value* find(const Key& key) {
        const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
        if (it == entries_.end()) return nullptr;
        std::rotate(it, it + 1, entries_.end());
        return &entries_.back().second;
    }

    const Value& insert(Key key, Value image) {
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
    std::vector<std::pair<Key, Value>> entries_;
};

// The same for every thread, for pictures a worker makes ahead of the painting thread: values
// are handed out as copies (QImage shares its pixels), and an image is made outside the lock;
// two threads making the same one keep either.
template <typename Key, typename Value = QImage>
class SharedLruImageCache {
public:
    explicit SharedLruImageCache(std::size_t capacity) : entries_(capacity) {}

    std::optional<Value> find(const Key& key) {
        std::lock_guard lock(mutex_);
        if (const Value* hit = entries_.find(key)) return *hit;
        return std::nullopt;
    }
    // The kept value, or make() kept and returned.
    template <typename Make>
    Value get(const Key& key, Make&& make) {
        if (std::optional<Value> hit = find(key)) return std::move(*hit);
        Value made = make();
        std::lock_guard lock(mutex_);
        if (const Value* hit = entries_.find(key)) return *hit;
        return entries_.insert(key, std::move(made));
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    std::vector<Key> keys() {
        std::lock_guard lock(mutex_);
        return entries_.keys();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    std::mutex mutex_;
    LruImageCache<Key, Value> entries_;
};

}  // namespace quorvane
