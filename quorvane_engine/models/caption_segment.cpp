/*
 * Finds the caption showing at a given time, and copies, stores and hashes single captions.
 * Neither copyWith nor fromJson checks that the end follows the start; a span that is empty or
 * reversed simply contains no time.
 */
#include "quorvane_engine/models/caption_segment.h"

#include "quorvane_engine/utils/json_util.h"

#include <algorithm>

#include "quorvane_engine/models/json_read.h"
#include "quorvane_engine/utils/hashing.h"

namespace quorvane {

// Scans from the front, so with overlapping captions the earlier list entry wins. For spans [0,
// 100) and [100, 200), t = 100 finds the second. The pointer refers into the caller's vector and
// dies when that vector is changed or destroyed.
const CaptionSegment* CaptionSegment::activeAt(std::int64_t tMicros, const std::vector<CaptionSegment>& segments) {
    const auto it = std::find_if(segments.begin(), segments.end(),
                                 [tMicros](const CaptionSegment& s) { return s.contains(tMicros); });
    return it == segments.end() ? nullptr : &*it;
}

CaptionSegment CaptionSegment::copyWith(const Changes& c) const {
    return CaptionSegment(id_, c.startMicros.value_or(startMicros_), c.endMicros.value_or(endMicros_),
                          c.text.value_or(text_));
}

Json CaptionSegment::toJson() const {
    Json j = Json::object();
    j["id"] = id_;
    j["startMicros"] = startMicros_;
    j["endMicros"] = endMicros_;
    j["text"] = text_;
    return j;
}

// An object with none of the keys reads as an empty text over [0, 0), which activeAt does not
// return.
CaptionSegment CaptionSegment::fromJson(const Json& j) {
    constexpr const char* reader = "CaptionSegment.fromJson";
    return CaptionSegment(json::optionalString(j, "id", reader).value_or(""),
                          json::optionalInt(j, "startMicros", reader).value_or(0),
                          json::optionalInt(j, "endMicros", reader).value_or(0),
                          json::optionalString(j, "text", reader).value_or(""));
}

}  // namespace quorvane

std::size_t std::hash<quorvane::CaptionSegment>::operator()(const quorvane::CaptionSegment& s) const noexcept {
    return quorvane::hashValues(s.id(), s.startMicros(), s.endMicros(), s.text());
}
