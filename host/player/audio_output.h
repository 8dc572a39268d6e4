#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QAudioSink;

namespace host {

class PlaybackClock;
class RingDevice;

// Sound through the default output device: the audio thread writes samples (at most
// half a second ahead), the sink pulls them on the GUI thread, and the samples it has
// played move the player's clock. Made only when a device exists and starts.
class AudioOutput {
public:
    // Null when there is no device or the sink fails: the clock then runs silently.
    static std::unique_ptr<AudioOutput> create(PlaybackClock& clock);
    ~AudioOutput();

    int sampleRate() const { return rate_; }
    int channels() const { return channels_; }
    int sampleFormat() const { return format_; }  // an AVSampleFormat, interleaved

    // Audio thread: queues samples that start at item time pts and were played
    // faster by tempo. Waits while half a second is queued; drops them when a seek
    // (another serial) or abort() intervenes.
    void write(const std::uint8_t* data, std::size_t bytes, std::int64_t pts, double tempo, int serial);
    void abort();

    // GUI thread.
    void clear(int serial);
    void setVolume(float volume);
    void setRunning(bool running);
    // Moves the clock to the item time of the sample being heard now.
    void syncClock();

    // What the sink has played, and how often the clock was moved to it (for measurements).
    std::int64_t playedMicros() const;
    int clockCorrections() const { return corrections_; }
    std::int64_t largestCorrection() const { return largestCorrection_; }

    // For the sink's device (GUI thread).
    std::int64_t read(char* data, std::int64_t max);

private:
    AudioOutput(PlaybackClock& clock, int rate, int channels, int format);

    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        std::int64_t pts = 0;
        double tempo = 1.0;
    };

    PlaybackClock& clock_;
    int rate_;
    int channels_;
    int format_;
    int bytesPerFrame_;
    std::unique_ptr<RingDevice> device_;
    std::unique_ptr<QAudioSink> sink_;

    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Chunk> chunks_;
    std::size_t queuedBytes_ = 0;
    int serial_ = 0;
    bool aborted_ = false;
    std::int64_t headTime_ = -1;  // item time of the next byte the sink reads; -1 unknown
    double headTempo_ = 1.0;
    double offset_ = 0.0;  // smoothed: heard sample minus clock, microseconds
    int corrections_ = 0;
    std::int64_t largestCorrection_ = 0;
};

}  // namespace host
