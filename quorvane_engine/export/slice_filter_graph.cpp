/*
 * Turns the slices of an edit into ffmpeg filter text and does the frame arithmetic behind it.
 * Video is counted in frames: sliceOutputFrameCounts rounds the edited boundaries,
 * sliceFrameRanges derives the input ranges from those counts, and both the video chains and
 * inputFrameForOutputFrame build on the two, so a looked-up frame and the exported one agree.
 * Audio is cut by time instead, one run of slice chains per role, and each slice is forced to its
 * edited length to stay level with the picture. Chains are tied together only by their pad labels,
 * so a label must be spelled alike where it is written and where it is read.
 */
#include "quorvane_engine/export/slice_filter_graph.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

#include "quorvane_engine/export/ffmpeg_decoder.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/timeline/edited_time.h"

namespace quorvane {

namespace {

const QString kAudioFormat = QStringLiteral("aformat=sample_rates=48000:channel_layouts=stereo");

// An index that is not in the list gives 0, the same as a stream that starts with the movie.
std::int64_t startOfStream(const std::vector<AudioStreamInfo>& streams, int audioIndex) {
    for (const AudioStreamInfo& s : streams) {
        if (s.audioIndex() == audioIndex) {
            return s.startMicros();
        }
    }
    return 0;
}

// Frames at `fps` nearest to a time.
std::int64_t framesAt(Duration time, int fps) {
    // Half a frame goes up: 50000 µs at 30 fps is 1.5 frames and gives 2.
    return roundHalfAwayFromZero(double(time.count()) * fps / 1e6);
}

// Below a millionth of a frame a product of speed and frame count is taken as whole.
constexpr double kFrameTolerance = 1e-6;

// Zero, negative and NaN speeds count as normal speed in the frame arithmetic, which divides and
// multiplies by the result.
double speedOf(const ClipSlice& slice) { return slice.playbackSpeed() > 0 ? slice.playbackSpeed() : 1.0; }

// What sets one audio role apart: the prefix keeps its slice labels distinct from the other
// role's, audioIndex picks the stream of input 1, and mic picks which gain and mute of a slice
// apply.
struct Role {
    QString prefix;
    int audioIndex;
    bool mic;
};

// Each slice cuts its own span from the same input pad, and a concat joins the results under
// outputLabel. Two microphone slices give chains ending in [a_mic0] and [a_mic1], then
// [a_mic0][a_mic1]concat=n=2:v=0:a=1 and the label.
QStringList trackBlock(const SourceOrderedClipList& clips, const Role& role, std::int64_t start,
                       const QString& outputLabel) {
    QStringList chains;
    QString pads;
    const QString pad = QStringLiteral("[1:a:%1]").arg(role.audioIndex);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const ClipSlice& s = clips[i];
        chains << buildSliceAudioChain(s, int(i), role.prefix, role.mic ? s.micGainPercent() : s.systemGainPercent(),
                                       role.mic ? s.micMuted() : s.systemMuted(), pad, start);
        // concat plays its inputs in pad order, so this order is the order of the slices in the
        // edit.
        pads += QStringLiteral("[%1%2]").arg(role.prefix).arg(i);
    }
    chains << pads + QStringLiteral("concat=n=%1:v=0:a=1").arg(clips.size()) + outputLabel;
    return chains;
}

}  // namespace

// Rounds the boundaries between slices, not their lengths, so rounding errors do not pile up.
// Three slices of 50 ms at 30 fps have boundaries 0, 1.5, 3 and 4.5, rounded to 0, 2, 3 and 5,
// which gives 2, 1 and 2 frames; rounding each length alone would give 6 in all. A slice whose two
// ends round to the same frame gets 0.
std::vector<std::int64_t> sliceOutputFrameCounts(const SourceOrderedClipList& clips, int fps) {
    std::vector<std::int64_t> counts;
    counts.reserve(clips.size());
    // Edited starts of the slices, the total last.
    const std::vector<std::int64_t>& editedStarts = clips.prepared().prefix;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        counts.push_back(std::max<std::int64_t>(
            0, framesAt(Duration(editedStarts[i + 1]), fps) - framesAt(Duration(editedStarts[i]), fps)));
    }
    return counts;
}

std::int64_t sliceInputFrameOffset(std::int64_t n, double speed) {
    // The negated comparison also catches NaN.
    if (!(speed > 0) || speed == 1.0) {
        return n;
    }
    // The tolerance makes up for products that land just below a whole number: 100 × 1.15 is
    // 114.99999999999999 in floating point and must give 115, not 114.
    return std::int64_t(std::floor(double(n) * speed + kFrameTolerance));
}

std::vector<FrameRange> sliceFrameRanges(const SourceOrderedClipList& clips, ExportFrameGrid grid) {
    std::vector<FrameRange> ranges;
    ranges.reserve(clips.size());
    const std::vector<std::int64_t> outputs = sliceOutputFrameCounts(clips, grid.fps);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const ClipSlice& slice = clips[i];
        const std::int64_t outputFrames = outputs[i];
        const double speed = speedOf(slice);
        // Three output frames at speed 1.5 make 4.5 and keep 5 input frames.
        std::int64_t kept = speed == 1.0 ? outputFrames : roundHalfAwayFromZero(double(outputFrames) * speed);
        // Never fewer than the frame rule reaches for the last output frame.
        if (outputFrames > 0) {
            // One output frame at speed 0.25 rounds to 0 input frames above, yet it shows offset
            // 0, so 1 is kept.
            kept = std::max(kept, sliceInputFrameOffset(outputFrames - 1, speed) + 1);
        }
        // Source frames are renumbered to input 0: a trim start of 2 s at 30 fps is frame 60,
        // which is number 15 when the grid starts at frame 45. A trim start before the grid begins
        // is held at 0.
        const std::int64_t begin = std::max<std::int64_t>(0, framesAt(slice.trimStart(), grid.fps) - grid.firstFrame);
        ranges.push_back({begin, begin + std::max<std::int64_t>(0, kept)});
    }
    return ranges;
}

// Walks the slices with `first` as the output frame each one starts at. With counts 2, 1 and 2,
// output frame 3 lies in the third slice at offset 0. A slice of 0 frames is passed over. Both
// vectors are rebuilt on each call, so a lookup costs time in proportion to the number of slices.
std::optional<std::int64_t> inputFrameForOutputFrame(const SourceOrderedClipList& clips, ExportFrameGrid grid,
                                                     std::int64_t outputFrame) {
    if (outputFrame < 0) {
        return std::nullopt;
    }
    const std::vector<std::int64_t> outputs = sliceOutputFrameCounts(clips, grid.fps);
    const std::vector<FrameRange> ranges = sliceFrameRanges(clips, grid);
    std::int64_t first = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (outputFrame < first + outputs[i]) {
            return ranges[i].begin + sliceInputFrameOffset(outputFrame - first, speedOf(clips[i]));
        }
        first += outputs[i];
    }
    return std::nullopt;
}

std::int64_t editedFrameCount(const SourceOrderedClipList& clips, int fps) {
    return framesAt(totalEditedDuration(clips), fps);
}

// The order of the steps matters: the first trim counts input frames, setpts renumbers what is
// left from 0, and the fades come last because their times count from the start of the finished
// slice.
QString buildSliceVideoChain(const ClipSlice& slice, int index, FrameRange frames, std::int64_t outputFrames, int fps,
                             const QString& inputPad) {
    QStringList steps;
    // Trimmed by frame number: the frames are on a fixed grid, and a time trim keeps every
    // frame that starts inside the slice, a frame too many at most cuts.
    steps << QStringLiteral("trim=start_frame=%1:end_frame=%2").arg(frames.begin).arg(frames.end);
    // Input frame i goes to the first output frame whose rule reaches it, on whole frame
    // times, so the resampling that follows repeats (slow) or skips (fast) exactly as the rule
    // says instead of by the rounding of fractional times.
    steps << QStringLiteral("settb=1/%1").arg(fps);
    const double speed = speedOf(slice);
    // The time base is one frame, so a timestamp is an output frame number and N alone is right at
    // normal speed.
    if (speed == 1.0) {
        steps << QStringLiteral("setpts=N");
    } else {
        // At speed 0.5 frames 0, 1, 2 go to 0, 2, 4 and the gaps are filled by repeats. At speed 2
        // frames 1 and 2 both go to 1, where the later one wins, matching floor(1 × 2). The small
        // subtraction stops a quotient just above a whole number from moving on a frame.
        steps << QStringLiteral("setpts=ceil(N/%1-0.000001)").arg(ffSpeedText(speed));
    }
    const std::int64_t count = std::max<std::int64_t>(0, outputFrames);
    steps << QStringLiteral("fps=%1").arg(fps);
    // A picture that ends early holds its last frame: the slice keeps its length and the
    // slices after it stay with their sound.
    steps << QStringLiteral("tpad=stop_mode=clone:stop=%1").arg(count);
    // The padding adds `count` frames whatever has arrived, so 8 of 10 frames become 18 and are
    // cut back to 10 here.
    steps << QStringLiteral("trim=end_frame=%1").arg(count);
    const Duration length = slice.editedLength();
    if (slice.fadeIn() > Duration(0)) {
        steps << QStringLiteral("fade=t=in:st=%1:d=%2").arg(ffSeconds(Duration(0)), ffSeconds(slice.fadeIn()));
    }
    // The fade ends with the slice: 0.5 s on a 3 s slice starts at 2.5. One longer than the slice
    // starts at 0 and is cut off before it completes.
    if (slice.fadeOut() > Duration(0)) {
        steps << QStringLiteral("fade=t=out:st=%1:d=%2")
                     .arg(ffSeconds(std::max(Duration(0), length - slice.fadeOut())), ffSeconds(slice.fadeOut()));
    }
    return inputPad + steps.join(QLatin1Char(',')) + QStringLiteral("[v%1]").arg(index);
}

QString ffSeconds(Duration duration) { return ffmpegSeconds(duration); }

QString ffVolumeText(double value) {
    // QString::number ignores the user's locale. A decimal comma would be read as the end of the
    // filter.
    QString text = QString::number(value, 'f', 3);
    while (text.contains(QLatin1Char('.')) && text.endsWith(QLatin1Char('0'))) {
        text.chop(1);
    }
    // 1.000 has been cut down to "1." here and becomes "1.0", while 0.750 stopped at "0.75".
    if (text.endsWith(QLatin1Char('.'))) {
        text += QLatin1Char('0');
    }
    return text;
}

QString ffSpeedText(double speed) {
    QString text = QString::number(speed, 'g', QLocale::FloatingPointShortest);
    // A text with an exponent, such as 1e-05, is left alone, since ".0" after it would not be a
    // number.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

// The product of the factors is the speed: 5 gives 2, 2 and 1.25, and 0.2 gives 0.5, 0.5 and 0.8.
// Exactly 2 or 0.5 stays a single factor.
std::vector<double> atempoChain(double speed) {
    std::vector<double> factors;
    // Without this exit, zero would keep the second loop running forever, as doubling it changes
    // nothing.
    if (!(speed > 0)) {
        return {1.0};
    }
    while (speed > 2.0) {
        factors.push_back(2.0);
        speed /= 2.0;
    }
    while (speed < 0.5) {
        factors.push_back(0.5);
        speed *= 2.0;
    }
    factors.push_back(speed);
    return factors;
}

// Speed 5 becomes atempo=2.0,atempo=2.0,atempo=1.25.
QString speedAtempo(double speed) {
    QStringList parts;
    for (double f : atempoChain(speed)) {
        parts << QStringLiteral("atempo=") + ffSpeedText(f);
    }
    return parts.join(QLatin1Char(','));
}

QString buildSliceAudioChain(const ClipSlice& slice, int index, const QString& labelPrefix, int gainPercent,
                             bool muted, const QString& inputPad, std::int64_t streamStartMicros) {
    const double speed = slice.playbackSpeed();
    QStringList steps;
    steps << QStringLiteral("atrim=start=%1:end=%2").arg(ffSeconds(slice.trimStart()), ffSeconds(slice.trimEnd()));
    // atrim keeps the source timestamps, while the fades below expect the slice to begin at 0.
    steps << QStringLiteral("asetpts=PTS-STARTPTS");
    if (speed != 1.0) {
        steps << speedAtempo(speed);
    }
    // Sound above four times speed is unintelligible: silent, but the chain keeps its length.
    const double gain = (muted || speed > 4.0) ? 0.0 : gainPercent / 100.0;
    steps << QStringLiteral("volume=") + ffVolumeText(gain);
    // One sample rate and layout for each slice and role, so that the parts fit together in concat
    // and amix.
    steps << kAudioFormat;
    const Duration length = slice.editedLength();
    // A stream that starts after the movie loses that lead at the trim: put it back as silence.
    const std::int64_t lead = streamStartMicros - slice.trimStart().count();
    std::int64_t delay = 0;
    if (lead > 0) {
        // The lead is source time, but the delay comes after the tempo change, so it is divided by
        // the speed: a stream starting at 1.5 s under a trim start of 0.5 s at speed 2 needs 0.5
        // s. A stream that starts after the slice ends gives a whole slice of silence at most.
        delay = std::clamp<std::int64_t>(roundHalfAwayFromZero(double(lead) / speed), 0, length.count());
    }
    const std::int64_t ms = roundHalfAwayFromZero(double(delay) / 1000.0);
    if (ms > 0) {
        // adelay takes milliseconds, and all=1 applies the one value to both channels instead of
        // the first alone.
        steps << QStringLiteral("adelay=%1:all=1").arg(ms);
    }
    // apad only lengthens and the atrim after it only cuts, so together they give exactly the
    // edited length. A slice off by a little would shift the sound of all later slices.
    steps << QStringLiteral("apad=whole_dur=") + ffSeconds(length);
    steps << QStringLiteral("atrim=duration=") + ffSeconds(length);
    if (slice.fadeIn() > Duration(0)) {
        steps << QStringLiteral("afade=t=in:st=%1:d=%2").arg(ffSeconds(Duration(0)), ffSeconds(slice.fadeIn()));
    }
    if (slice.fadeOut() > Duration(0)) {
        steps << QStringLiteral("afade=t=out:st=%1:d=%2")
                     .arg(ffSeconds(std::max(Duration(0), length - slice.fadeOut())), ffSeconds(slice.fadeOut()));
    }
    return inputPad + steps.join(QLatin1Char(',')) + QStringLiteral("[%1%2]").arg(labelPrefix).arg(index);
}

// An edit without slices gives an empty graph with no labels. Otherwise a label is set only for an
// output the graph really has, so callers can tell from the labels what to map. A muted role still
// gets its chains, because mutes belong to single slices.
NSliceFilterGraph buildExportFilterGraph(const std::vector<AudioStreamInfo>& audioStreams,
                                         const EditorProjectState& project, ExportFilterGraphOptions options) {
    const SourceOrderedClipList& clips = project.timeline().clips();
    if (clips.empty()) {
        return {};
    }
    const std::map<AudioRole, int> roles = inferAudioRoles(audioStreams);
    const auto mic = roles.find(AudioRole::microphone);
    const auto sys = roles.find(AudioRole::system);

    QStringList chains;
    std::optional<QString> videoLabel;
    if (options.includeVideo) {
        QString pads;
        const std::vector<FrameRange> frames = sliceFrameRanges(clips, options.frames);
        const std::vector<std::int64_t> outputs = sliceOutputFrameCounts(clips, options.frames.fps);
        for (std::size_t i = 0; i < clips.size(); ++i) {
            chains << buildSliceVideoChain(clips[i], int(i), frames[i], outputs[i], options.frames.fps);
            pads += QStringLiteral("[v%1]").arg(i);
        }
        chains << pads + QStringLiteral("concat=n=%1:v=1:a=0[outv]").arg(clips.size());
        videoLabel = QStringLiteral("[outv]");
    }

    std::optional<QString> audioLabel;
    const QString out = QStringLiteral("[outa]");
    if (mic != roles.end() && sys != roles.end()) {
        chains << trackBlock(clips, {QStringLiteral("a_mic"), mic->second, true},
                             startOfStream(audioStreams, mic->second), QStringLiteral("[mic_track]"));
        chains << trackBlock(clips, {QStringLiteral("a_sys"), sys->second, false},
                             startOfStream(audioStreams, sys->second), QStringLiteral("[sys_track]"));
        // normalize=0 keeps amix from scaling its inputs down, so the gains set per slice hold.
        chains << QStringLiteral("[mic_track][sys_track]amix=inputs=2:normalize=0") + out;
        audioLabel = out;
    } else if (mic != roles.end()) {
        // With one role there is nothing to mix, and its concat writes the final label itself.
        chains << trackBlock(clips, {QStringLiteral("a_mic"), mic->second, true},
                             startOfStream(audioStreams, mic->second), out);
        audioLabel = out;
    } else if (sys != roles.end()) {
        chains << trackBlock(clips, {QStringLiteral("a_sys"), sys->second, false},
                             startOfStream(audioStreams, sys->second), out);
        audioLabel = out;
    }
    return NSliceFilterGraph(chains.join(QLatin1Char(';')), videoLabel, audioLabel);
}

// Works on whole streams, without slices. A role that is absent, muted or at gain 0 or below is
// left out, and with none left the plan has no values at all.
AudioMixPlan buildAudioMixArgs(const std::vector<AudioStreamInfo>& audioStreams, const AudioMix& mix) {
    const std::map<AudioRole, int> roles = inferAudioRoles(audioStreams);
    struct Usable {
        int audioIndex;
        double gain;
    };
    std::vector<Usable> usable;
    if (auto it = roles.find(AudioRole::microphone); it != roles.end() && !mix.micMuted && mix.micGainPercent > 0) {
        usable.push_back({it->second, mix.micGainPercent / 100.0});
    }
    if (auto it = roles.find(AudioRole::system); it != roles.end() && !mix.systemMuted && mix.systemGainPercent > 0) {
        usable.push_back({it->second, mix.systemGainPercent / 100.0});
    }
    if (usable.empty()) {
        return AudioMixPlan();
    }
    auto chain = [](const Usable& u, const QString& label) {
        return QStringLiteral("[1:a:%1]volume=%2,").arg(u.audioIndex).arg(ffVolumeText(u.gain)) + kAudioFormat + label;
    };
    QString filter;
    // Only the two blocks above add entries, so the other branch has exactly two.
    if (usable.size() == 1) {
        filter = chain(usable[0], QStringLiteral("[aout]"));
    } else {
        filter = QStringList{chain(usable[0], QStringLiteral("[a0]")), chain(usable[1], QStringLiteral("[a1]")),
                             QStringLiteral("[a0][a1]amix=inputs=2:normalize=0[aout]")}
                     .join(QLatin1Char(';'));
    }
    return AudioMixPlan(filter, QStringLiteral("[aout]"), 192);
}

}  // namespace quorvane
