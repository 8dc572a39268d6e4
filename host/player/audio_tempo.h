#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

namespace host {

// Changes the speed of interleaved sound without changing its pitch: libavfilter's
// atempo, chained where one instance cannot reach the factor (0.5 to 100 each).
class AudioTempo {
public:
    // sampleFormat is an AVSampleFormat of interleaved samples. Throws std::runtime_error
    // when the filter graph cannot be built.
    AudioTempo(int sampleRate, int sampleFormat, int channels, double tempo);
    ~AudioTempo();
    AudioTempo(const AudioTempo&) = delete;
    AudioTempo& operator=(const AudioTempo&) = delete;

    double tempo() const { return tempo_; }

    // The filter description for a factor, e.g. "atempo=0.5,atempo=0.8".
    static std::string chainFor(double tempo);

    // Feeds samples (frames of all channels); appends whatever the filter gives back.
    void push(const std::uint8_t* interleaved, int sampleCount, std::vector<std::uint8_t>& out);
    // Ends the stream: appends the rest.
    void drain(std::vector<std::uint8_t>& out);

private:
    void pull(std::vector<std::uint8_t>& out);

    double tempo_;
    int sampleRate_;
    int sampleFormat_;
    int channels_;
    int bytesPerFrame_;
    std::int64_t nextPts_ = 0;
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* frame_ = nullptr;
};

}  // namespace host
