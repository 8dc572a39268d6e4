/*
 * Turns a JSON value into compact text, leaving out numbers JSON cannot express: NaN and the
 * infinities. A first walk measures depth and looks for such numbers, so a value without them is
 * written directly and never copied. Otherwise they are removed from a copy and their JSON
 * pointers go into the caller's report.
 */
#include "quorvane_engine/models/json_write.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "quorvane_engine/models/json_read.h"

namespace quorvane::json {

namespace {

bool nonFinite(const Json& v) { return v.is_number_float() && !std::isfinite(v.get<double>()); }

// "~" and "/" escaped as JSON pointers escape them.
std::string pointerToken(const std::string& key) {
    // Each source character is handled once, so an escape is not escaped again: "a/b~c" becomes
    // "a~1b~0c".
    std::string out;
    for (const char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

// When tooDeep is set the walk stopped early, so nonFinite may not cover the whole value.
struct Survey {
    bool tooDeep = false;
    bool nonFinite = false;
};

// One iterative walk (safe at any depth) for what dumpText must know before it writes.
Survey survey(const Json& value) {
    Survey found;
    // The loop below looks at children, so the root is tested here.
    found.nonFinite = nonFinite(value);
    std::vector<std::pair<const Json*, int>> pending;
    if (value.is_structured()) {
        pending.emplace_back(&value, 1);
    }
    while (!pending.empty()) {
        const auto [container, inner] = pending.back();
        pending.pop_back();
        for (const Json& child : *container) {
            if (nonFinite(child)) {
                found.nonFinite = true;
            } else if (child.is_structured()) {
                // The root has inner 1, so 512 nested containers pass and the 513th is refused.
                if (inner >= maxNestingDepth) {
                    found.tooDeep = true;
                    return found;
                }
                pending.emplace_back(&child, inner + 1);
            }
        }
    }
    return found;
}

// Removes non-finite numbers from value in place, noting their pointers.
void dropNonFinite(Json& value, std::vector<std::string>& dropped) {
    std::vector<std::pair<Json*, std::string>> pending{{&value, ""}};
    while (!pending.empty()) {
        auto [container, path] = std::move(pending.back());
        pending.pop_back();
        if (container->is_object()) {
            for (auto it = container->begin(); it != container->end();) {
                const std::string here = path + "/" + pointerToken(it.key());
                if (nonFinite(*it)) {
                    dropped.push_back(here);
                    it = container->erase(it);
                    continue;
                }
                if (it->is_structured()) {
                    // This pointer stays good while the loop goes on: erasing a later member
                    // doesn't move the earlier ones.
                    pending.emplace_back(&*it, here);
                }
                ++it;
            }
        } else if (container->is_array()) {
            std::size_t index = 0;
            // The index also advances after an erase, so pointers name positions in the caller's
            // value: [1, NaN, inf, 2] reports "/1" and "/2" and is left as [1, 2].
            for (auto it = container->begin(); it != container->end(); ++index) {
                const std::string here = path + "/" + std::to_string(index);
                if (nonFinite(*it)) {
                    dropped.push_back(here);
                    it = container->erase(it);
                    continue;
                }
                if (it->is_structured()) {
                    pending.emplace_back(&*it, here);
                }
                ++it;
            }
        }
    }
}

// Invalid UTF-8 in a string is written as the replacement character, where the default handler
// would throw.
std::string dumpReplacing(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string dumpText(const Json& value, WriteReport* report) {
    // Every value we build is shallow; dump recurses, so a deep one (which only a bug
    // could build) is refused rather than allowed to overflow the stack.
    const Survey found = survey(value);
    if (found.tooDeep) {
        throw std::invalid_argument("JSON value nested deeper than " + std::to_string(maxNestingDepth) + " levels");
    }
    if (!found.nonFinite) {
        return dumpReplacing(value);
    }
    // Here the root itself is the non-finite number. It has no container to be erased from, so
    // null is written and its pointer is the empty one.
    if (value.is_primitive()) {
        if (report != nullptr) {
            report->droppedNumbers.emplace_back("");
        }
        return "null";
    }
    Json copy = value;
    std::vector<std::string> dropped;
    dropNonFinite(copy, dropped);
    if (report != nullptr) {
        // Appended, so one report can gather the drops of several calls.
        report->droppedNumbers.insert(report->droppedNumbers.end(), dropped.begin(), dropped.end());
    }
    return dumpReplacing(copy);
}

}  // namespace quorvane::json
