/*
 * Pairs each transcription source with its name in text and prints it with the type in front, as
 * in "CaptionAudioSource.mic".
 */
#pragma once

#include <string>

#include "quorvane_engine/utils/enum_names.h"

namespace quorvane {

// Which recorded audio the captions were transcribed from.
enum class CaptionAudioSource { mic, system, mixed };

// A new enumerator needs its own pair here, since toString looks names up in this table.
inline constexpr EnumNames captionAudioSourceNames{std::array{
    std::pair{CaptionAudioSource::mic, std::string_view("mic")},
    std::pair{CaptionAudioSource::system, std::string_view("system")},
    std::pair{CaptionAudioSource::mixed, std::string_view("mixed")},
}};

inline std::string toString(CaptionAudioSource source) {
    return "CaptionAudioSource." + captionAudioSourceNames.nameString(source);
}

}  // namespace quorvane
