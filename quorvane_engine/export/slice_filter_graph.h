#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "quorvane_engine/export/ffmpeg_probe.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/utils/duration.h"

namespace quorvane {

class EditorProjectState;

// The edit as one ffmpeg filter graph: a video chain per slice joined by a concatenation and,
// per audio role, an audio chain per slice joined the same way, the roles mixed at the end.
// Input 0 is the composed frames (frame 0 at the decode start), input 1 the recording movie.
// The texts hold only numbers and fixed labels.
class NSliceFilterGraph {
public:
    NSliceFilterGraph() = default;
    NSliceFilterGraph(QString graph, std::optional<QString> videoLabel, std::optional<QString> audioLabel)
        : graph_(std::move(graph)), videoLabel_(std::move(videoLabel)), audioLabel_(std::move(audioLabel)) {}

    const QString& graph() const { return graph_; }
    const std::optional<QString>& videoLabel() const { return videoLabel_; }
    const std::optional<QString>& audioLabel() const { return audioLabel_; }

    bool operator==(const NSliceFilterGraph&) const = default;

private:
    QString graph_;
    std::optional<QString> videoLabel_;
    std::optional<QString> audioLabel_;
};

// The project-wide mix of the two roles, whose only use is telling the export dialog whether
// and at what rate audio is encoded.
class AudioMixPlan {
public:
    AudioMixPlan() = default;
    AudioMixPlan(QString filter, QString outputLabel, int audioKbps)
        : filter_(std::move(filter)), outputLabel_(std::move(outputLabel)), audioKbps_(audioKbps) {}

    const std::optional<QString>& filter() const { return filter_; }
    const std::optional<QString>& outputLabel() const { return outputLabel_; }
    std::optional<int> audioKbps() const { return audioKbps_; }

    bool operator==(const AudioMixPlan&) const = default;

private:
    std::optional<QString> filter_;
    std::optional<QString> outputLabel_;
    std::optional<int> audioKbps_;
};

// The project-wide gains (percent) and mutes of the two roles.
struct AudioMix {
    int micGainPercent = 100;
    bool micMuted = false;
    int systemGainPercent = 100;
    bool systemMuted = false;
};

// Input 0's frames: frame k shows the source at (firstFrame + k) ÷ fps.
struct ExportFrameGrid {
    int fps = 30;
    std::int64_t firstFrame = 0;
};

struct ExportFilterGraphOptions {
    bool includeVideo = true;
    ExportFrameGrid frames;
};

// The frames of input 0 each slice keeps, [begin, end). Every slice starts at the frame nearest
// its trim start and is as many frames long as its span of the edited timeline covers, counted
// from the edit's start, so cuts and speeds never add up to more or fewer frames than the edit
// lasts (a sped slice keeps its output frames times its speed).
struct FrameRange {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool operator==(const FrameRange&) const = default;
};
std::vector<FrameRange> sliceFrameRanges(const SourceOrderedClipList& clips, ExportFrameGrid grid);
// Frames of the whole edit at `fps`: its edited length, to the nearest frame.
std::int64_t editedFrameCount(const SourceOrderedClipList& clips, int fps);
// Output frames of each slice at `fps`: the frames its span of the edited timeline covers,
// counted from the edit's start. They add up to editedFrameCount.
std::vector<std::int64_t> sliceOutputFrameCounts(const SourceOrderedClipList& clips, int fps);

// The frame rule, one for the MP4, the GIF and what the preview shows: output frame n of a
// slice (n from 0 at the slice's first output frame) shows the frame on screen at its edited
// time, the slice's input frame floor(n × speed) counted from its range's begin.
std::int64_t sliceInputFrameOffset(std::int64_t n, double speed);
// Which frame of input 0 (numbered as sliceFrameRanges numbers them) output frame `outputFrame`
// of the whole edit shows; none outside the edit.
std::optional<std::int64_t> inputFrameForOutputFrame(const SourceOrderedClipList& clips, ExportFrameGrid grid,
                                                     std::int64_t outputFrame);
// The video chain of one slice, from `inputPad` to "[v" + index + "]": exactly `outputFrames`
// frames at `fps` that follow the frame rule (the last one held when the input runs short),
// then the slice's fades.
QString buildSliceVideoChain(const ClipSlice& slice, int index, FrameRange frames, std::int64_t outputFrames, int fps,
                             const QString& inputPad = QStringLiteral("[0:v]"));

NSliceFilterGraph buildExportFilterGraph(const std::vector<AudioStreamInfo>& audioStreams,
                                         const EditorProjectState& project, ExportFilterGraphOptions options = {});

// The audio chain of one slice, ending in the pad "[" + prefix + index + "]".
QString buildSliceAudioChain(const ClipSlice& slice, int index, const QString& labelPrefix, int gainPercent,
                             bool muted, const QString& inputPad, std::int64_t streamStartMicros);

// ffmpeg's atempo takes 0.5..2: other speeds become a chain of factors.
std::vector<double> atempoChain(double speed);
QString speedAtempo(double speed);
// A duration as seconds with exactly six decimals.
QString ffSeconds(Duration duration);
// A gain with at most three decimals, trailing zeros dropped but one kept after the point.
QString ffVolumeText(double value);
// The shortest decimal that reads back as the value, with ".0" for whole numbers.
QString ffSpeedText(double speed);

AudioMixPlan buildAudioMixArgs(const std::vector<AudioStreamInfo>& audioStreams, const AudioMix& mix);

}  // namespace quorvane
