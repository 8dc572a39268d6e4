#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// One caption: its words over the half-open span [startMicros, endMicros) of source
// time. The id comes from the transcription or a split and is kept through edits.
class CaptionSegment {
public:
    struct Changes {
        std::optional<std::int64_t> startMicros;
        std::optional<std::int64_t> endMicros;
        std::optional<std::string> text;
    };

    CaptionSegment(std::string id, std::int64_t startMicros, std::int64_t endMicros, std::string text)
        : id_(std::move(id)), startMicros_(startMicros), endMicros_(endMicros), text_(std::move(text)) {}

    const std::string& id() const { return id_; }
    std::int64_t startMicros() const { return startMicros_; }
    std::int64_t endMicros() const { return endMicros_; }
    const std::string& text() const { return text_; }

    bool contains(std::int64_t tMicros) const { return startMicros_ <= tMicros && tMicros < endMicros_; }

    // The first segment in list order whose span holds t; null when none.
    static const CaptionSegment* activeAt(std::int64_t tMicros, const std::vector<CaptionSegment>& segments);

    // The id is always kept.
    CaptionSegment copyWith(const Changes& changes) const;

    Json toJson() const;
    // Missing or null keys read as "" and 0; throws FormatException on a wrong type.
    static CaptionSegment fromJson(const Json& json);

    bool operator==(const CaptionSegment& other) const = default;

private:
    std::string id_;
    std::int64_t startMicros_;
    std::int64_t endMicros_;
    std::string text_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::CaptionSegment> {
    std::size_t operator()(const quorvane::CaptionSegment& s) const noexcept;
};
