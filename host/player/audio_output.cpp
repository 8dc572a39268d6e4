/*
 * Plays queued samples through a QAudioSink and steers the playback clock by what is heard.
 * write() adds chunks on the audio thread; the sink draws them out through RingDevice and read(),
 * which also notes the item time reached. syncClock() takes off what the sink still buffers and
 * moves the clock when the averaged difference grows too large. mutex_ guards the queue, the
 * serial, the abort flag and the head values.
 */
#include "host/player/audio_output.h"

#include <algorithm>
#include <cstring>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "host/player/playback_clock.h"

namespace host {

class RingDevice : public QIODevice {
public:
    explicit RingDevice(AudioOutput& output) : output_(output) {}
    bool isSequential() const override { return true; }
    // A constant, whatever the queue holds: a read that finds less returns a smaller count, or 0
    // when the queue is empty.
    qint64 bytesAvailable() const override { return 1 << 16; }

protected:
    qint64 readData(char* data, qint64 max) override { return output_.read(data, max); }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioOutput& output_;
};

std::unique_ptr<AudioOutput> AudioOutput::create(PlaybackClock& clock) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        return nullptr;
    }
    QAudioFormat format = device.preferredFormat();
    format.setChannelCount(std::clamp(format.channelCount(), 1, 2));
    format.setSampleFormat(QAudioFormat::Int16);
    if (format.sampleRate() <= 0) {
        format.setSampleRate(48000);
    }
    if (!device.isFormatSupported(format)) {
        return nullptr;
    }
    std::unique_ptr<AudioOutput> output(
        new AudioOutput(clock, format.sampleRate(), format.channelCount(), AV_SAMPLE_FMT_S16));
    output->device_ = std::make_unique<RingDevice>(*output);
    output->device_->open(QIODevice::ReadOnly);
    output->sink_ = std::make_unique<QAudioSink>(device, format);
    output->sink_->setBufferSize(format.bytesForDuration(100000));
    // start() returns nothing here, so a failure shows only in error(). A sink that did start is
    // suspended until setRunning(true).
    output->sink_->start(output->device_.get());
    if (output->sink_->error() != QAudio::NoError) {
        return nullptr;
    }
    output->sink_->suspend();
    return output;
}

AudioOutput::AudioOutput(PlaybackClock& clock, int rate, int channels, int format)
    : clock_(clock),
      rate_(rate),
      channels_(channels),
      format_(format),
      bytesPerFrame_(av_get_bytes_per_sample(static_cast<AVSampleFormat>(format)) * channels) {}

AudioOutput::~AudioOutput() {
    // Releases a writer blocked in write() before the sink stops. sink_ is declared after device_
    // and so is destroyed first, while the device it reads from still exists.
    abort();
    if (sink_) {
        sink_->stop();
    }
}

void AudioOutput::write(const std::uint8_t* data, std::size_t bytes, std::int64_t pts, double tempo, int serial) {
    if (bytes == 0) {
        return;
    }
    std::unique_lock lock(mutex_);
    // Half a second in bytes: at 48000 Hz in 16-bit stereo, 24000 frames of 4 bytes give 96000.
    // The test comes before the new chunk is added, so the queue can pass the limit by one chunk.
    const std::size_t limit = static_cast<std::size_t>(rate_ / 2) * bytesPerFrame_;
    room_.wait(lock, [&] { return aborted_ || serial != serial_ || queuedBytes_ < limit; });
    if (aborted_ || serial != serial_) {
        return;
    }
    Chunk chunk;
    chunk.bytes.assign(data, data + bytes);
    chunk.pts = pts;
    chunk.tempo = tempo;
    queuedBytes_ += bytes;
    chunks_.push_back(std::move(chunk));
}

void AudioOutput::abort() {
    const std::lock_guard lock(mutex_);
    // Nothing sets this back, so later writes are dropped as well.
    aborted_ = true;
    room_.notify_all();
}

void AudioOutput::clear(int serial) {
    const std::lock_guard lock(mutex_);
    serial_ = serial;
    chunks_.clear();
    queuedBytes_ = 0;
    // Until read() takes from a new chunk the head is unknown and syncClock() leaves the clock
    // alone. The average starts afresh, as it described the old position.
    headTime_ = -1;
    offset_ = 0.0;
    room_.notify_all();
}

void AudioOutput::setVolume(float volume) {
    if (sink_) {
        sink_->setVolume(volume);
    }
}

void AudioOutput::setRunning(bool running) {
    if (!sink_) {
        return;
    }
    if (running) {
        sink_->resume();
    } else {
        sink_->suspend();
    }
}

std::int64_t AudioOutput::read(char* data, std::int64_t max) {
    const std::lock_guard lock(mutex_);
    std::int64_t written = 0;
    // Whole frames only: with 4-byte frames a request for 10 bytes is served as 8.
    max -= max % bytesPerFrame_;
    while (written < max && !chunks_.empty()) {
        Chunk& c = chunks_.front();
        const std::size_t n = std::min<std::size_t>(c.bytes.size() - c.offset, static_cast<std::size_t>(max - written));
        std::memcpy(data + written, c.bytes.data() + c.offset, n);
        c.offset += n;
        written += static_cast<std::int64_t>(n);
        queuedBytes_ -= n;
        const std::int64_t frames = static_cast<std::int64_t>(c.offset) / bytesPerFrame_;
        // Item time advances by tempo times the sound's length: 24000 frames at 48000 Hz last half
        // a second, and at tempo 2 they move the head by 1000000 microseconds.
        headTime_ = c.pts + static_cast<std::int64_t>(static_cast<double>(frames) * 1e6 * c.tempo / rate_);
        headTempo_ = c.tempo;
        if (c.offset >= c.bytes.size()) {
            chunks_.pop_front();
        }
    }
    room_.notify_all();
    return written;
}

void AudioOutput::syncClock() {
    if (!sink_ || sink_->state() != QAudio::ActiveState) {
        return;
    }
    std::int64_t head;
    double tempo;
    {
        const std::lock_guard lock(mutex_);
        head = headTime_;
        tempo = headTempo_;
    }
    if (head < 0) {
        return;
    }
    // The head is ahead of the ear by what the sink still holds. With 9600 bytes of 4-byte frames
    // at 48000 Hz that is 50000 microseconds of sound, or 100000 of item time at tempo 2.
    const std::int64_t pendingBytes = std::max<std::int64_t>(0, sink_->bufferSize() - sink_->bytesFree());
    const std::int64_t pendingMicros = pendingBytes / bytesPerFrame_ * 1000000 / rate_;
    const std::int64_t heard = head - static_cast<std::int64_t>(static_cast<double>(pendingMicros) * tempo);
    // Small differences are the sink's jitter; larger ones move the clock.
    // The estimate of the sample heard moves in the steps the sink pulls in, tens of
    // milliseconds either way: the clock follows its average, not each reading.
    const std::int64_t now = clock_.now();
    // With a steady difference of 100000 the average goes 5000, 9750, 14262, 18549, 22622, so the
    // fifth reading moves the clock, by 22622. A steady difference of 20000 or less does not move
    // it.
    offset_ += 0.05 * (static_cast<double>(heard - now) - offset_);
    if (std::abs(offset_) > 20000.0) {
        const auto by = static_cast<std::int64_t>(offset_);
        ++corrections_;
        largestCorrection_ = std::max(largestCorrection_, std::abs(by));
        clock_.setTime(now + by);
        offset_ = 0.0;
    }
}

std::int64_t AudioOutput::playedMicros() const { return sink_ ? sink_->processedUSecs() : 0; }

}  // namespace host
