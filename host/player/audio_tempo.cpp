/*
 * Runs sound through a libavfilter graph that is fixed when the object is made: a buffer source,
 * one or more atempo filters and a buffer sink. push() copies samples into a frame, gives it to
 * the source and lets pull() append whatever is ready, which may be nothing yet. drain() signals
 * the end to get the rest; after that the source takes no more samples, so a new stream needs a
 * new object.
 */
#include "host/player/audio_tempo.h"

#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace host {

std::string AudioTempo::chainFor(double tempo) {
    std::string chain;
    const auto add = [&chain](double factor) {
        if (!chain.empty()) {
            chain += ",";
        }
        chain += "atempo=" + std::to_string(factor);
    };
    // Each pass takes out one factor and leaves the remainder: 0.3 gives
    // atempo=0.500000,atempo=0.600000 and 250 gives atempo=100.000000,atempo=2.500000. The factor
    // has to be above zero for this loop to end.
    while (tempo < 0.5) {
        add(0.5);
        tempo /= 0.5;
    }
    while (tempo > 100.0) {
        add(100.0);
        tempo /= 100.0;
    }
    add(tempo);
    return chain;
}

AudioTempo::AudioTempo(int sampleRate, int sampleFormat, int channels, double tempo)
    : tempo_(tempo),
      sampleRate_(sampleRate),
      sampleFormat_(sampleFormat),
      channels_(channels),
      bytesPerFrame_(av_get_bytes_per_sample(static_cast<AVSampleFormat>(sampleFormat)) * channels) {
    graph_ = avfilter_graph_alloc();
    frame_ = av_frame_alloc();
    if (!graph_ || !frame_) {
        throw std::runtime_error("AudioTempo: out of memory");
    }
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    char layoutName[64] = {};
    av_channel_layout_describe(&layout, layoutName, sizeof layoutName);
    av_channel_layout_uninit(&layout);
    // The time base is one sample, which lets push() use a plain sample count as the timestamp.
    const std::string args = "sample_rate=" + std::to_string(sampleRate) + ":sample_fmt=" +
                             av_get_sample_fmt_name(static_cast<AVSampleFormat>(sampleFormat)) +
                             ":channel_layout=" + layoutName + ":time_base=1/" + std::to_string(sampleRate);
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr,
                                     graph_) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph_) <
            0) {
        throw std::runtime_error("AudioTempo: cannot make the filter ends");
    }
    // Asks for output in the input's sample format, as pull() measures it with the same
    // bytesPerFrame_.
    const AVSampleFormat formats[] = {static_cast<AVSampleFormat>(sampleFormat), AV_SAMPLE_FMT_NONE};
    av_opt_set_int_list(sink_, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    // The names are seen from the chain: the source's open output feeds the chain's input,
    // labelled in, and the chain's out leads to the sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    const std::string chain = chainFor(tempo);
    const int parsed = avfilter_graph_parse_ptr(graph_, chain.c_str(), &inputs, &outputs, nullptr);
    // Parsing may leave entries in either list, so both are freed whether it worked or not.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0 || avfilter_graph_config(graph_, nullptr) < 0) {
        // The destructor does not run when a constructor throws, so graph and frame are released
        // here.
        avfilter_graph_free(&graph_);
        av_frame_free(&frame_);
        throw std::runtime_error("AudioTempo: cannot build " + chain);
    }
}

AudioTempo::~AudioTempo() {
    avfilter_graph_free(&graph_);
    av_frame_free(&frame_);
}

void AudioTempo::push(const std::uint8_t* interleaved, int sampleCount, std::vector<std::uint8_t>& out) {
    if (sampleCount <= 0) {
        return;
    }
    AVFrame* in = av_frame_alloc();
    in->format = sampleFormat_;
    av_channel_layout_default(&in->ch_layout, channels_);
    in->sample_rate = sampleRate_;
    in->nb_samples = sampleCount;
    // Timestamps continue from call to call: pushes of 1024 and then 512 samples start at 0 and
    // 1024.
    in->pts = nextPts_;
    nextPts_ += sampleCount;
    if (av_frame_get_buffer(in, 0) < 0) {
        av_frame_free(&in);
        throw std::runtime_error("AudioTempo: out of memory");
    }
    std::memcpy(in->data[0], interleaved, static_cast<std::size_t>(sampleCount) * bytesPerFrame_);
    const int pushed = av_buffersrc_add_frame(source_, in);
    // On success the source has taken over the buffer and only the empty frame is freed; on
    // failure the buffer goes with it. Freeing before the test covers both.
    av_frame_free(&in);
    if (pushed < 0) {
        throw std::runtime_error("AudioTempo: the filter refused samples");
    }
    pull(out);
}

void AudioTempo::drain(std::vector<std::uint8_t>& out) {
    if (av_buffersrc_add_frame(source_, nullptr) < 0) {
        return;
    }
    pull(out);
}

void AudioTempo::pull(std::vector<std::uint8_t>& out) {
    // A negative result ends the loop, whether nothing is ready yet or the stream is over. frame_
    // is reused, hence the unref after each copy.
    while (av_buffersink_get_frame(sink_, frame_) >= 0) {
        const std::size_t bytes = static_cast<std::size_t>(frame_->nb_samples) * bytesPerFrame_;
        out.insert(out.end(), frame_->data[0], frame_->data[0] + bytes);
        av_frame_unref(frame_);
    }
}

}  // namespace host
