#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace vantlo {

// Callbacks without arguments, called in the order they were added. One removed while
// the others are being called is not called any more.
class ListenerList {
public:
    std::uint64_t add(std::function<void()> listener) {
        const std::uint64_t id = nextId_++;
        entries_.emplace(id, std::make_shared<std::function<void()>>(std::move(listener)));
        return id;
    }
    void remove(std::uint64_t id) { entries_.erase(id); }
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    void notify() const {
        const auto snapshot = entries_;
        for (const auto& [id, listener] : snapshot) {
            if (entries_.contains(id)) (*listener)();
        }
    }

private:
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> entries_;
    std::uint64_t nextId_ = 1;
};

}  // namespace vantlo
