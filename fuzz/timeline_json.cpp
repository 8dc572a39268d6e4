// Feeds arbitrary text to the timeline reader: it must never throw, and what it writes
// must read back without losing an element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quorvane_engine/models/timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const quorvane::Json input =
        quorvane::Json::parse(std::string(reinterpret_cast<const char*>(data), size), nullptr, false);
    if (input.is_discarded()) {
        return 0;
    }
    const quorvane::Timeline first = quorvane::Timeline::fromJson(input);
    const quorvane::Timeline second = quorvane::Timeline::fromJson(quorvane::Json::parse(first.toJson().dump()));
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
    if (second.clips().size() != first.clips().size() || regionCount(second) != regionCount(first) ||
        second.music().has_value() != first.music().has_value()) {
        std::abort();
    }
    return 0;
}
