#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/music_track.h"

namespace quorvane {

class AssetBundle;

// A file-system failure of the library: no room for the copy, a copy or rename that failed,
// a preset missing from the installation. The message is for the user.
class MusicLibraryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One of the built-in music beds, in the order the audio tab lists them.
struct MusicPreset {
    std::string_view id;       // also the track's name and preset
    std::string_view assetKey;  // "assets/music/" + id in lower case, spaces as "-", ".m4a"
    double leadIn;             // seconds of silence before the music starts
};

inline constexpr std::array<MusicPreset, 3> kMusicPresets{{
    {"Vaporware", "assets/music/vaporware.m4a", 1.7},
    {"Synthwave 4k", "assets/music/synthwave-4k.m4a", 0.61},
    {"Contemplation", "assets/music/contemplation.m4a", 0.19},
}};

const MusicPreset* findMusicPreset(std::string_view id);
std::string musicPresetAssetKey(std::string_view id);

// The library's file names of preset files that are no longer shipped (lower-case SHA-256
// hex + ".m4a").
const std::array<QString, 7>& retiredGeneratedMusicNames();

inline constexpr const char* kMusicNotEnoughSpace = "Not enough disk space to add this audio.";
inline constexpr const char* kMusicPresetMissing = "This music preset is missing. Run scripts/setup again.";
inline constexpr const char* kMusicUnreadable = "This audio file could not be read.";
inline constexpr const char* kMusicInvalidDuration = "Choose an audio file with a valid duration (up to 24 hours).";

// Where the library keeps its copies and how it touches the disk; every field left empty
// takes the program's own (tests point them elsewhere).
struct MusicLibraryPlaces {
    // The library folder; empty: "music" in the application's support folder.
    QString folder;
    // The bundle the presets come from; null: AssetBundle::standard().
    const AssetBundle* assets = nullptr;
    // Free bytes on the disk of a folder; empty: QStorageInfo.
    std::function<std::int64_t(const QString& folder)> freeBytes;
    // Copies one file to a new one, throwing on failure; empty: a streamed copy. Runs on
    // a worker thread.
    std::function<void(const QString& from, const QString& to)> copyFile;
};

// "music" in the application's support folder.
QString defaultMusicLibraryFolder();

// Probes the file, then (on a worker) checks the room, hashes it and copies it into the
// library under its content hash unless that copy exists. Throws FormatException for a file
// ffprobe cannot read or without audio of a usable duration, MusicLibraryException for disk
// trouble, and the probe's own errors (program missing, output not JSON) unchanged.
QCoro::Task<MusicTrack> importMusic(QString path, std::optional<std::string> preset = std::nullopt,
                                    MusicLibraryPlaces places = {});

// Imports a built-in preset (not looping, volume 0.2, lead-in skipped). Throws
// std::invalid_argument for an unknown id and MusicLibraryException when the asset is missing.
QCoro::Task<MusicTrack> loadMusicPreset(QString id, MusicLibraryPlaces places = {});

// The preset track with its silent lead-in trimmed off, unless the user trimmed it or the
// used part ends within the lead-in; any other track unchanged.
MusicTrack skipPresetLeadingSilence(const MusicTrack& track);

// Whether a preset track's file is one of the retired preset files.
bool isRetiredGeneratedMusic(const std::optional<MusicTrack>& track);

// The duration and whether there is an audio stream, from ffprobe's JSON; throws on text that
// is not JSON.
struct MusicProbe {
    std::optional<double> duration;
    bool hasAudio = false;
};
MusicProbe parseMusicProbe(const QByteArray& json);

}  // namespace quorvane
