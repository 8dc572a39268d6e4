#pragma once

#include <cstddef>
#include <string>

namespace quorvane {

// The unreadable entries of a sample list (cursor samples, key presses). A few damaged
// entries are skipped and the rest of the list kept; a list made mostly of them is no
// recording of ours, and refusing it as soon as that is clear keeps a hostile file within
// its size limit from costing minutes of work.
class MalformedEntries {
public:
    // Tolerated whatever their share...
    static constexpr std::size_t limit = 1000;
    // ...and beyond that only while they stay within this share of the entries read.
    static constexpr std::size_t percent = 1;

    // Notes one unreadable entry (what names it and why), after entriesRead entries in all
    // counting this one. Returns true when the list must now be refused.
    bool note(std::size_t entriesRead, const std::string& what) {
        if (count_ == 0) {
            first_ = what;
        }
        ++count_;
        return count_ > limit && count_ * 100 > entriesRead * percent;
    }

    std::size_t count() const { return count_; }
    const std::string& first() const { return first_; }

    // Why the list is refused, naming the first unreadable entry.
    std::string refusal(const std::string& entries, std::size_t entriesRead) const {
        return std::to_string(count_) + " of the first " + std::to_string(entriesRead) + " " + entries +
               " are unreadable (more than " + std::to_string(limit) + " and more than " + std::to_string(percent) +
               " %); the first: " + first_;
    }

private:
    std::size_t count_ = 0;
    std::string first_;
};

}  // namespace quorvane
