#pragma once

#include <string>
#include <vector>

#include "quorvane_engine/utils/json_util.h"

namespace quorvane::json {

// What was left out of a written document.
struct WriteReport {
    // JSON pointers ("/timeline/clips/0/playbackSpeed") of the non-finite numbers dropped.
    std::vector<std::string> droppedNumbers;
};

// The compact UTF-8 text every file and preference is written with. Text that is not valid
// UTF-8 is written with U+FFFD in place of each bad sequence, so a stray byte in a caption
// can never make every later save fail; a non-finite number, which JSON cannot hold (it
// would be written as null and break the reader), is left out together with its key or
// array slot. Throws std::invalid_argument only for a value nested deeper than
// maxNestingDepth, which no reader of ours lets through.
std::string dumpText(const Json& value, WriteReport* report = nullptr);

}  // namespace quorvane::json
