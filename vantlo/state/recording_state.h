/*
 * Holds what is known of a recording at one moment: status, length, movie path, error text and the
 * chosen source. RecordingState has no setters: a change is a new object, made by copyWith or by
 * building a state from an edited copy of fields(). Listeners can therefore compare the status of
 * one state with that of the state before it.
 */
#pragma once

#include <QString>

#include <chrono>
#include <optional>

#include "quorvane_engine/utils/enum_names.h"
#include "vantlo_platform_interface/recording_source.h"
#include "vantlo_platform_interface/region_selection.h"

namespace vantlo {

enum class RecordingStatus { idle, recording, paused, processing, completed, error };

inline constexpr quorvane::EnumNames recordingStatusNames{std::array{
    std::pair{RecordingStatus::idle, std::string_view("idle")},
    std::pair{RecordingStatus::recording, std::string_view("recording")},
    std::pair{RecordingStatus::paused, std::string_view("paused")},
    std::pair{RecordingStatus::processing, std::string_view("processing")},
    std::pair{RecordingStatus::completed, std::string_view("completed")},
    std::pair{RecordingStatus::error, std::string_view("error")},
}};

// The state of the one recording controller.
class RecordingState {
public:
    struct Fields {
        RecordingStatus status = RecordingStatus::idle;
        std::chrono::microseconds duration{0};
        std::optional<QString> videoPath;
        std::optional<QString> error;
        std::optional<QString> selectedSourceId;
        std::optional<RecordingSource> selectedSourceKind;
        std::optional<RegionSelection> selectedRegion;
    };
    // What copyWith can change. The selected source and region are not among it and pass into the
    // copy as they are; changing them takes a state built from Fields.
    struct Changes {
        std::optional<RecordingStatus> status;
        std::optional<std::chrono::microseconds> duration;
        std::optional<QString> videoPath;
        // Cleared whenever not given.
        std::optional<QString> error;
    };

    RecordingState() = default;
    explicit RecordingState(Fields f) : f_(std::move(f)) {}

    RecordingStatus status() const { return f_.status; }
    std::chrono::microseconds duration() const { return f_.duration; }
    const std::optional<QString>& videoPath() const { return f_.videoPath; }
    const std::optional<QString>& error() const { return f_.error; }
    const std::optional<QString>& selectedSourceId() const { return f_.selectedSourceId; }
    const std::optional<RecordingSource>& selectedSourceKind() const { return f_.selectedSourceKind; }
    const std::optional<RegionSelection>& selectedRegion() const { return f_.selectedRegion; }
    const Fields& fields() const { return f_; }

    // An absent status, duration or videoPath keeps the old value, so a path once set cannot be
    // cleared this way. The error is the opposite: a copy that changes just the status of a state
    // with an error loses the message, so one that is to stay must be passed again.
    RecordingState copyWith(const Changes& c) const {
        Fields next = f_;
        if (c.status) next.status = *c.status;
        if (c.duration) next.duration = *c.duration;
        if (c.videoPath) next.videoPath = c.videoPath;
        next.error = c.error;
        return RecordingState(std::move(next));
    }

private:
    Fields f_;
};

}  // namespace vantlo
