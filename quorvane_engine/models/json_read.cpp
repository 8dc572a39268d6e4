#include "quorvane_engine/models/json_read.h"

#include <utility>
#include <vector>

namespace quorvane::json {

namespace {

// nlohmann's own tree builder behind a depth check: the check costs one comparison per
// container, where the parser's callback form would be called for every value.
class LimitedDomBuilder {
public:
    LimitedDomBuilder(Json& root, int maxDepth) : dom_(root, true), maxDepth_(maxDepth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool key(Json::string_t& v) { return dom_.key(v); }

    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
        return dom_.parse_error(position, token, e);
    }

    bool tooDeep() const { return tooDeep_; }

private:
    // A container opened at depth d holds values at depth d + 1.
    bool enter() {
        if (depth_ >= maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int maxDepth_;
    int depth_ = 0;
    bool tooDeep_ = false;
};

}  // namespace

Json parseLimited(std::string_view text, const ReadLimits& limits, std::string_view owner) {
    if (text.size() > limits.maxBytes) {
        throw FormatException(std::string(owner) + ": the file is larger than " + std::to_string(limits.maxBytes) +
                              " bytes");
    }
    Json result;
    LimitedDomBuilder builder(result, limits.maxDepth);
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
    if (!complete) {
        throw FormatException(std::string(owner) + ": not JSON");
    }
    return result;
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
