/*
 * Defines the kinds of capture source together with the names that carry them over the channel and
 * into readable text.
 */
#pragma once

#include <string>

#include "quorvane_engine/utils/enum_names.h"

namespace vantlo {

// The kind of capture source; travels by name.
enum class RecordingSource { screen, window, area, device };

inline constexpr quorvane::EnumNames recordingSourceNames{std::array{
    std::pair{RecordingSource::screen, std::string_view("screen")},
    std::pair{RecordingSource::window, std::string_view("window")},
    std::pair{RecordingSource::area, std::string_view("area")},
    std::pair{RecordingSource::device, std::string_view("device")},
}};

// Puts the type before the wire name, as in "RecordingSource.area"; the wire itself takes the bare
// name.
inline std::string toString(RecordingSource source) {
    return "RecordingSource." + recordingSourceNames.nameString(source);
}

}  // namespace vantlo
