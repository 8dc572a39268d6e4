#pragma once

#include <QString>

#include <vector>

#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/music_track.h"

namespace quorvane {

// The music bed as ffmpeg filter-graph text: a stereo 48 kHz stream exactly `timelineSeconds`
// long ending in the pad "[music]": the used part of the file, looped (crossfaded when short
// enough to unroll), faded, placed at its start, and ducked under the microphone when asked.
// The music file is input `musicInput`; the recording's audio is input 1.
QString buildMusicGraph(const SourceOrderedClipList& clips, const std::vector<AudioStreamInfo>& streams,
                        const MusicTrack& track, double timelineSeconds, int musicInput = 2);

}  // namespace quorvane
