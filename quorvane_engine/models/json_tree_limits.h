#pragma once

#include <cstddef>
#include <string_view>

#include "quorvane_engine/models/json_read.h"

namespace quorvane::json {

// What the tree built from a text may take, beyond ReadLimits. A value costs 16 to 80 bytes
// of memory however short its text: a file of a million "[]," would otherwise take sixteen
// times its size. And a key is looked up among those before it (objects keep their order),
// so an object of a million keys would take hours to build.
struct TreeLimits {
    // The tree may take at most this many times the text's size, plus allowance.
    std::size_t maxTreeFactor;
    std::size_t allowance = 16 * mebibyte;
    // Keys one object may hold; 0 leaves it unbounded.
    std::size_t maxObjectMembers = 0;
};

// A long edit is a few MB, and its tree about five times that; its objects have a few
// dozen keys.
inline constexpr TreeLimits projectTreeLimits{5, 16 * mebibyte, 256};

// parseLimited that also stops at the first value past tree: throws FormatException
// "<owner>: the file holds more values than its size allows" or "<owner>: an object holds
// more than N keys" besides parseLimited's own.
Json parseLimited(std::string_view text, const ReadLimits& limits, std::string_view owner, const TreeLimits& tree);

// Frees value's tree, leaving null-like empty containers, without the extra memory the
// library's own destructor takes for a large container. Recursive: only for a tree whose
// depth a parse has bounded.
void release(Json& value);

}  // namespace quorvane::json
