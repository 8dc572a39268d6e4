// Feeds arbitrary text to the timeline reader: it must never throw, and what it writes
// must read back without losing an element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/input_cap.h"
#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/models/json_write.h"
#include "quorvane_engine/models/timeline.h"

// Parses the input within the project file limits, builds a timeline from it, writes that out and
// reads it back, then compares the two. The try block covers just the first parse, so text that is
// refused ends the run quietly, while an exception from fromJson() or from the second parse
// escapes and stops the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace json = quorvane::json;
    quorvane::Json input;
    try {
        input = json::parseLimited(std::string_view(reinterpret_cast<const char*>(data), size),
                                   json::projectFileLimits, "fuzz");
    } catch (const quorvane::FormatException&) {
        return 0;
    }
    const quorvane::Timeline first = quorvane::Timeline::fromJson(input);
    const quorvane::Timeline second = quorvane::Timeline::fromJson(
        json::parseLimited(json::dumpText(first.toJson()), json::projectFileLimits, "fuzz"));
    const auto regionCount = [](const quorvane::Timeline& t) {
        std::size_t n = 0;
        for (const auto& track : t.zoomTracks()) {
            n += track.regions().size();
        }
        for (const auto& track : t.cameraTracks()) {
            n += track.regions().size();
        }
        for (const auto& track : t.captionTracks()) {
            n += track.segments().size();
        }
        return n;
    };
    // The baseline is what fromJson() made of the input, not the raw text. Two zoom regions and
    // one caption segment, for example, count as 3.
    if (second.clips().size() != first.clips().size() || regionCount(second) != regionCount(first) ||
        second.music().has_value() != first.music().has_value()) {
        std::abort();
    }
    return 0;
}
