#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "quorvane_engine/utils/json_fwd.h"

namespace quorvane {

// The project's music bed. Its times are real seconds: `start` on the edited timeline,
// the trims and the end override in the music file. Two tracks are equal when their JSON
// texts are equal.
class MusicTrack {
public:
    struct Options {
        double sourceDuration = 0.0;
        std::optional<std::string> preset;
        double start = 0.0;
        double trimStart = 0.0;
        std::optional<double> trimEnd;
        std::optional<double> endOverride;
        double volume = 0.3;
        bool muted = false;
        bool loop = true;
        double fadeIn = 0.5;
        double fadeOut = 1.0;
        bool duck = false;
    };

    struct Changes {
        std::optional<std::string> path;
        std::optional<std::string> name;
        std::optional<double> sourceDuration;
        std::optional<std::string> preset;
        bool clearPreset = false;
        std::optional<double> start;
        std::optional<double> trimStart;
        std::optional<double> trimEnd;
        bool clearTrimEnd = false;
        std::optional<double> endOverride;
        bool clearEndOverride = false;
        std::optional<double> volume;
        std::optional<bool> muted;
        std::optional<bool> loop;
        std::optional<double> fadeIn;
        std::optional<double> fadeOut;
        std::optional<bool> duck;
    };

    // (Two overloads: a defaulted Options argument cannot be used inside its own class.)
    MusicTrack(std::string path, std::string name);
    MusicTrack(std::string path, std::string name, const Options& options);

    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    double sourceDuration() const { return o_.sourceDuration; }
    const std::optional<std::string>& preset() const { return o_.preset; }
    double start() const { return o_.start; }
    double trimStart() const { return o_.trimStart; }
    std::optional<double> trimEnd() const { return o_.trimEnd; }
    std::optional<double> endOverride() const { return o_.endOverride; }
    double volume() const { return o_.volume; }
    bool muted() const { return o_.muted; }
    bool loop() const { return o_.loop; }
    double fadeIn() const { return o_.fadeIn; }
    double fadeOut() const { return o_.fadeOut; }
    bool duck() const { return o_.duck; }

    // File time where the used part ends: trimEnd, else the whole file, within trimStart..sourceDuration.
    double end() const;
    // One pass through the used part.
    double segmentDuration() const { return end() - trimStart(); }
    // Seconds the music sounds on an edited timeline `timelineSeconds` long.
    double length(double timelineSeconds) const;

    // A clear flag wins over a value given for the same field.
    MusicTrack copyWith(const Changes& changes) const;

    // Fourteen keys; absent values written as null.
    Json toJson() const;
    // Clamps every number into its range (an unusable one takes its default); throws
    // FormatException when path or name is not text or preset is neither text nor null.
    static MusicTrack fromJson(const Json& json);

    bool operator==(const MusicTrack& other) const;

private:
    std::string path_;
    std::string name_;
    Options o_;
};

}  // namespace quorvane

template <>
struct std::hash<quorvane::MusicTrack> {
    std::size_t operator()(const quorvane::MusicTrack& m) const noexcept;
};
