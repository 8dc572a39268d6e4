#include "quorvane_engine/models/json_read.h"

#include "quorvane_engine/models/json_tree_limits.h"

#include <utility>
#include <vector>

namespace quorvane::json {

namespace {

// What the tree takes on the heap, as libstdc++ and glibc lay it out: a container or string
// value holds its vector or string object on the heap; a vector grows by doubling; every
// block carries a header and is rounded to 16 bytes.
constexpr std::size_t blockOf(std::size_t bytes) { return (bytes + 8 + 15) / 16 * 16; }
constexpr std::size_t arraySlot = sizeof(Json);
constexpr std::size_t objectSlot = sizeof(Json::object_t::value_type);
constexpr std::size_t shortString = 15;  // kept inside the string object itself

// nlohmann's own tree builder behind a depth check and a running estimate of the tree's
// memory: both cost a few operations per value, where the parser's callback form would
// build and copy every value before it could be judged.
class LimitedDomBuilder {
public:
    LimitedDomBuilder(Json& root, int maxDepth, std::size_t maxTreeBytes, std::size_t maxMembers)
        : dom_(root, true), maxDepth_(maxDepth), maxTreeBytes_(maxTreeBytes), maxMembers_(maxMembers) {}

    bool null() { return added(0) && dom_.null(); }
    bool boolean(bool v) { return added(0) && dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return added(0) && dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return added(0) && dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) {
        return added(0) && dom_.number_float(v, s);
    }
    bool string(Json::string_t& v) { return added(blockOf(sizeof(Json::string_t)) + textOf(v)) && dom_.string(v); }
    bool binary(Json::binary_t& v) { return added(blockOf(sizeof(Json::binary_t)) + blockOf(v.size())) && dom_.binary(v); }
    bool key(Json::string_t& v) {
        // The member is made when its key is read; its value fills the slot.
        if (maxMembers_ != 0 && counts_.back().count >= maxMembers_) {
            tooManyMembers_ = true;
            return false;
        }
        return grow(textOf(v)) && dom_.key(v);
    }

    bool start_object(std::size_t n) {
        return enter() && added(blockOf(sizeof(Json::object_t))) && open(true) && dom_.start_object(n);
    }
    bool start_array(std::size_t n) {
        return enter() && added(blockOf(sizeof(Json::array_t))) && open(false) && dom_.start_array(n);
    }
    bool end_object() {
        --depth_;
        counts_.pop_back();
        return dom_.end_object();
    }
    bool end_array() {
        --depth_;
        counts_.pop_back();
        return dom_.end_array();
    }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        return dom_.parse_error(position, token, e);
    }

    bool tooDeep() const { return tooDeep_; }
    bool tooLarge() const { return tooLarge_; }
    bool tooManyMembers() const { return tooManyMembers_; }

private:
    struct Open {
        std::size_t count;
        bool object;
    };

    static std::size_t textOf(const Json::string_t& s) { return s.size() > shortString ? blockOf(s.size() + 1) : 0; }

    // A container opened at depth d holds values at depth d + 1.
    bool enter() {
        if (depth_ >= maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    bool open(bool object) {
        counts_.push_back({0, object});
        return true;
    }

    // A value of `own` heap bytes goes into the open container: an array gets a new slot, an
    // object's slot was made with its key.
    bool added(std::size_t own) {
        if (!counts_.empty() && !counts_.back().object) {
            return grow(own);
        }
        return charge(own);
    }

    // One more slot in the innermost container, plus `own` bytes.
    bool grow(std::size_t own) {
        Open& c = counts_.back();
        const std::size_t slot = c.object ? objectSlot : arraySlot;
        std::size_t bytes = own;
        if (c.count == 0) {
            bytes += blockOf(slot);
        } else if ((c.count & (c.count - 1)) == 0) {
            // Doubling: the old block is given back only after the copy, so both are held
            // for a moment.
            const std::size_t before = blockOf(c.count * slot);
            const std::size_t after = blockOf(2 * c.count * slot);
            if (!charge(after)) {
                return false;
            }
            treeBytes_ -= after;
            bytes += after - before;
        }
        ++c.count;
        return charge(bytes);
    }

    bool charge(std::size_t bytes) {
        treeBytes_ += bytes;
        if (maxTreeBytes_ != 0 && treeBytes_ > maxTreeBytes_) {
            tooLarge_ = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int maxDepth_;
    std::size_t maxTreeBytes_;
    std::size_t maxMembers_;
    std::size_t treeBytes_ = 0;
    std::vector<Open> counts_;
    int depth_ = 0;
    bool tooDeep_ = false;
    bool tooLarge_ = false;
    bool tooManyMembers_ = false;
};

}  // namespace

Json parseLimited(std::string_view text, const ReadLimits& limits, std::string_view owner) {
    return parseLimited(text, limits, owner, TreeLimits{0, 0, 0});
}

Json parseLimited(std::string_view text, const ReadLimits& limits, std::string_view owner, const TreeLimits& tree) {
    if (text.size() > limits.maxBytes) {
        throw FormatException(std::string(owner) + ": the file is larger than " + std::to_string(limits.maxBytes) +
                              " bytes");
    }
    Json result;
    const std::size_t maxTreeBytes = tree.maxTreeFactor == 0 ? 0 : tree.maxTreeFactor * text.size() + tree.allowance;
    LimitedDomBuilder builder(result, limits.maxDepth, maxTreeBytes, tree.maxObjectMembers);
    bool complete = false;
    try {
        complete = Json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const Json::exception& e) {
        throw FormatException(std::string(owner) + ": not JSON: " + e.what());
    }
    if (builder.tooDeep()) {
        // The partial tree is released by nlohmann's iterative destructor.
        throw FormatException(std::string(owner) + ": values nested deeper than " +
                              std::to_string(limits.maxDepth) + " levels");
    }
    if (builder.tooManyMembers() || builder.tooLarge()) {
        release(result);
    }
    if (builder.tooManyMembers()) {
        throw FormatException(std::string(owner) + ": an object holds more than " +
                              std::to_string(tree.maxObjectMembers) + " keys");
    }
    if (builder.tooLarge()) {
        throw FormatException(std::string(owner) + ": the file holds more values than its size allows");
    }
    if (!complete) {
        throw FormatException(std::string(owner) + ": not JSON");
    }
    return result;
}

void release(Json& value) {
    // Children first, from the back, each in place: nlohmann's own destructor would first
    // move the children of a container into a list of its own, as large again as the
    // container. Recursion goes no deeper than the parse allowed.
    if (value.is_array()) {
        auto& items = value.get_ref<Json::array_t&>();
        while (!items.empty()) {
            release(items.back());
            items.pop_back();
        }
        Json::array_t().swap(items);
    } else if (value.is_object()) {
        auto& members = value.get_ref<Json::object_t&>();
        for (auto& member : members) {
            release(member.second);
        }
        Json::object_t().swap(members);
    }
}

Json parseObjectLimited(std::string_view text, const ReadLimits& limits, std::string_view owner) {
    Json j = parseLimited(text, limits, owner);
    if (!j.is_object()) {
        throw FormatException(std::string(owner) + ": not a JSON object");
    }
    return j;
}

bool nestedDeeperThan(const Json& value, int maxDepth) {
    // Containers still to visit, with the depth of the values inside them.
    std::vector<std::pair<const Json*, int>> pending;
    if (value.is_structured()) {
        pending.emplace_back(&value, 1);
    }
    while (!pending.empty()) {
        const auto [container, inner] = pending.back();
        pending.pop_back();
        for (const Json& child : *container) {
            if (!child.is_structured()) {
                continue;
            }
            if (inner >= maxDepth) {
                return true;
            }
            pending.emplace_back(&child, inner + 1);
        }
    }
    return false;
}

}  // namespace quorvane::json
