/*
 * Plays a local movie file with libav on up to four threads per item. The demuxer opens the file
 * and fills two packet queues; the decoder turns video packets into pictures, a converter makes
 * them upright images, and an audio thread resamples and stretches sound for the output. The GUI
 * thread picks the picture due at a given time and receives results through queued calls. A serial
 * number, raised by each seek, marks packets and pictures, so that what was made for an older
 * position is dropped. The threads are joined before the pipeline they share is freed.
 */
#include "host/player/libav_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QMetaObject>
#include <QUrl>
#include <QtDebug>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "host/player/audio_output.h"
#include "host/player/audio_tempo.h"
#include "host/player/picture_buffer.h"

namespace host {

namespace {

constexpr std::int64_t kMicros = 1000000;
// Reading ahead stops at whichever limit is met first: two seconds of packets, or 64 MiB for
// movies with a high bit rate.
constexpr std::int64_t kPacketQueueSpan = 2 * kMicros;
constexpr std::size_t kPacketQueueBytes = 64u << 20;
// Converted pictures waiting to be shown; a full queue holds up the converter and, through it, the
// decoder.
constexpr std::size_t kFrameQueueLength = 4;
// Decoded pictures waiting for the converter: enough that the decoder never waits for one
// conversion, few enough to hold little of the decoder's memory.
constexpr std::size_t kDecodedQueueLength = 2;
constexpr std::size_t kImagePoolSize = 8;
// A picture this far behind the clock means the decoder is a group of pictures behind.
constexpr std::int64_t kJumpAheadLag = kMicros / 2;

QString avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Named for profilers and debuggers (at most 15 characters).
void nameThread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Rounds to the nearest microsecond: 3003 ticks of a 1/90000 s time base become 33367.
std::int64_t toMicros(std::int64_t value, AVRational tb) {
    return av_rescale_q(value, tb, AVRational{1, static_cast<int>(kMicros)});
}

// A plain handle: copying or destroying it leaves the AVPacket alone. Whoever pops one must free
// it; clear() frees those still queued.
struct Packet {
    AVPacket* packet = nullptr;  // null marks the end of the stream
    int serial = 0;
};

// Packets in decoding order with running totals of their time and size. It has no lock of its own:
// the pipeline's threads touch it under packetMutex.
struct PacketQueue {
    std::deque<Packet> items;
    std::int64_t span = 0;
    std::size_t bytes = 0;

    void push(Packet p, std::int64_t duration) {
        if (p.packet) {
            bytes += static_cast<std::size_t>(p.packet->size);
        }
        span += duration;
        items.push_back(p);
    }
    // The queue must not be empty, and `duration` must be the value given to push() for this
    // packet, or `span` drifts away from what is queued.
    Packet pop(std::int64_t duration) {
        Packet p = items.front();
        items.pop_front();
        if (p.packet) {
            bytes -= static_cast<std::size_t>(p.packet->size);
        }
        span = std::max<std::int64_t>(0, span - duration);
        return p;
    }
    bool full() const { return span >= kPacketQueueSpan || bytes >= kPacketQueueBytes; }
    void clear() {
        for (Packet& p : items) {
            av_packet_free(&p.packet);
        }
        items.clear();
        span = 0;
        bytes = 0;
    }
};

struct QueuedFrame {
    QImage image;
    std::int64_t pts = 0;
    int serial = 0;
    bool forced = false;  // the answer to a seek: shown whatever the clock says
};

// A decoded picture on its way to the converter.
struct DecodedFrame {
    // Owned by whoever holds this entry; once emptied it goes back to spareFrames instead of being
    // freed.
    AVFrame* frame = nullptr;
    std::int64_t pts = 0;
    int serial = 0;
    bool forced = false;
};

}  // namespace

// Everything the threads share. Made by open(), joined and freed by replaceItemWithNone().
struct LibavPlayer::Pipeline {
    LibavPlayer* owner = nullptr;  // reached only through queued calls
    PlaybackClock* clock = nullptr;
    AudioOutput* audio = nullptr;  // set before the audio thread starts; lives longer
    std::string path;
    bool wantAudio = false;

    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* sound = nullptr;
    int videoIndex = -1;
    int audioIndex = -1;
    AVRational videoBase{1, 1};
    AVRational audioBase{1, 1};
    // Stream timestamps have this subtracted, so times outside the demuxer count from 0 at the
    // movie's start.
    std::int64_t startTime = 0;  // microseconds of the first sample
    ItemInfo info;

    std::atomic<bool> quit{false};

    // Guards the packet queues and the seek request. It is never held together with frameMutex, so
    // the two need no locking order.
    std::mutex packetMutex;
    std::condition_variable packetsReady;
    std::condition_variable demuxWake;
    PacketQueue videoPackets;
    PacketQueue audioPackets;
    // Number of the latest seek. A packet gets the value current when it is queued, and its
    // pictures inherit it.
    int serial = 0;
    std::int64_t seekTarget = 0;  // of `serial`; the open counts as a seek to 0
    bool seekPending = false;

    // Pictures cross threads under this one mutex: decoded ones from the decoder to the
    // converter, converted ones from the converter to the GUI thread.
    std::mutex frameMutex;
    std::condition_variable frameRoom;  // room in either queue, or a seek made waiting stale
    std::condition_variable decodedReady;
    std::deque<DecodedFrame> decoded;
    std::vector<AVFrame*> spareFrames;  // emptied AVFrames, reused rather than reallocated
    std::deque<QueuedFrame> frames;
    // Copy of `serial` for the picture side, so that waiting for room can be tested without taking
    // packetMutex.
    int frameSerial = 0;
    Frame current;
    // Buffers nobody else refers to, ready to be overwritten.
    std::vector<QImage> freeImages;
    // Buffers already shown or discarded by a seek. The GUI may still share their pixels, so
    // frameForItemTime() moves them to freeImages only once they are detached.
    std::vector<QImage> retiredImages;
    // Set while a notice is on its way to the GUI thread, so that a burst of pictures posts one
    // call and not one each.
    std::atomic<bool> frameNoticePending{false};
    std::atomic<bool> firstPictureOut{false};

    std::thread demuxThread;
    std::thread videoThread;
    std::thread convertThread;
    std::thread audioThread;

    // Runs after stop(): a thread still alive would use the contexts freed here. dropDecoded()
    // comes first because it moves its AVFrames into spareFrames, which the loop then frees.
    ~Pipeline() {
        dropDecoded();
        for (AVFrame*& f : spareFrames) {
            av_frame_free(&f);
        }
        videoPackets.clear();
        audioPackets.clear();
        avcodec_free_context(&video);
        avcodec_free_context(&sound);
        avformat_close_input(&format);
    }

    template <typename F>
    void post(F&& f) {
        // The call runs later in the owner's event loop, when this pipeline may be gone. Functions
        // posted here therefore capture the owner and plain values, never `this`.
        QMetaObject::invokeMethod(owner, std::forward<F>(f), Qt::QueuedConnection);
    }

    // Ends and joins the threads. Calling it again does no harm, as joined threads are no longer
    // joinable.
    void stop() {
        quit = true;
        {
            // `quit` is set without the lock, so the lock is taken before notifying: a thread that
            // has just tested its condition is then either waiting already or will see the flag.
            // Without it the wake-up could be lost and the join would hang.
            const std::lock_guard lock(packetMutex);
            packetsReady.notify_all();
            demuxWake.notify_all();
        }
        {
            const std::lock_guard lock(frameMutex);
            frameRoom.notify_all();
            decodedReady.notify_all();
        }
        if (audio) {
            audio->abort();
        }
        // The demuxer is joined first because it is the one that starts the other three; after
        // that their thread objects no longer change.
        for (std::thread* t : {&demuxThread, &videoThread, &convertThread, &audioThread}) {
            if (t->joinable()) {
                t->join();
            }
        }
    }

    // --- opening and demuxing -------------------------------------------------------

    bool openInput(QString& error) {
        AVDictionary* options = nullptr;
        // A file can refer to other resources, as playlists do; with this list libav opens those
        // through the file protocol only.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (opened < 0) {
            error = avError(opened);
            return false;
        }
        const int found = avformat_find_stream_info(format, nullptr);
        if (found < 0) {
            error = avError(found);
            return false;
        }
        // A negative index means that the movie has no such stream. The same value is used below
        // for a stream whose decoder can't be opened, so later code has a single test for both.
        videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // One stream that can't be decoded does not fail the movie: the other is played alone, and
        // only the loss of both is an error.
        if (videoIndex >= 0 && !openDecoder(videoIndex, video, true)) {
            videoIndex = -1;
        }
        if (audioIndex >= 0 && !openDecoder(audioIndex, sound, false)) {
            audioIndex = -1;
        }
        if (videoIndex < 0 && audioIndex < 0) {
            error = avError(AVERROR_DECODER_NOT_FOUND);
            return false;
        }
        // The container's start time is already in microseconds, so it needs no rescaling.
        startTime = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
        // A recording is as long as its picture: a sound running on past the last frame is not
        // played, as the export does not keep it.
        if (const std::int64_t pictureEnd = videoIndex >= 0 ? streamEnd(format->streams[videoIndex]) : 0; pictureEnd > 0) {
            info.duration = pictureEnd;
        } else if (format->duration > 0) {
            info.duration = format->duration;
        } else {
            for (int i : {videoIndex, audioIndex}) {
                if (i >= 0 && format->streams[i]->duration > 0) {
                    info.duration = std::max(info.duration, toMicros(format->streams[i]->duration,
                                                                      format->streams[i]->time_base));
                }
            }
        }
        // With an unknown length the clock gets no real limit, seeks are not clamped to an end,
        // and didPlayToEnd() is not emitted.
        info.durationKnown = info.duration > 0;
        if (videoIndex >= 0) {
            AVStream* st = format->streams[videoIndex];
            videoBase = st->time_base;
            info.hasVideo = true;
            // The size as coded, before the turn or flip the display matrix asks for;
            // presentationSize is the size after it.
            info.storedSize = QSize(video->width, video->height);
            const auto* matrix = reinterpret_cast<const std::int32_t*>(
                av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
            info.orientation = orientationFromDisplayMatrix(matrix).value_or(VideoOrientation{});
            info.presentationSize = info.orientation.uprightSize(info.storedSize);
            // The average rate is preferred; the stream's base rate stands in when there is no
            // average.
            AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
            if (rate.num > 0) {
                // The inverse of the rate: 30000/1001 pictures per second give 33367 microseconds.
                // It is used wherever a packet or picture does not state its own length.
                info.frameDuration = av_rescale(kMicros, rate.den, rate.num);
            } else {
                info.frameDuration = kMicros / 30;
                qWarning("Warning: the frame rate of the input video is unknown; 1/30 s per picture is assumed. "
                         "Please report this to the Quorvane developers with the video attached.");
            }
        }
        if (audioIndex >= 0) {
            audioBase = format->streams[audioIndex]->time_base;
            info.hasAudio = true;
        }
        // Streams that are not played are not read at all.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            // Sound is skipped as well when there is no output to play it, though info.hasAudio
            // still reports that the movie has it.
            const bool used = static_cast<int>(i) == videoIndex || (wantAudio && static_cast<int>(i) == audioIndex);
            format->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
        return true;
    }

    // Where a stream ends, from the movie's start, in microseconds: its start plus its length,
    // or the end Matroska's "DURATION" tag states; 0 when unknown.
    std::int64_t streamEnd(const AVStream* st) const {
        if (st->duration > 0) {
            const std::int64_t start =
                st->start_time != AV_NOPTS_VALUE ? toMicros(st->start_time, st->time_base) : startTime;
            // The stream may start later than the movie: with the movie at 1.4 s, the stream at
            // 1.5 s and a length of 10 s, the end is 0.1 + 10 = 10.1 s.
            return std::max<std::int64_t>(0, start - startTime) + toMicros(st->duration, st->time_base);
        }
        if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
            int h = 0;
            int m = 0;
            double sec = 0;
            // The tag reads like "00:01:02.500", which gives 62.5 s; a text without all three
            // parts, or with a negative one, is ignored.
            if (std::sscanf(tag->value, "%d:%d:%lf", &h, &m, &sec) == 3 && h >= 0 && m >= 0 && sec >= 0) {
                const std::int64_t end = std::llround((h * 3600.0 + m * 60.0 + sec) * double(kMicros));
                // The tag is taken as an end on the file's own time line, so the movie's start is
                // subtracted, where the branch above works from a length.
                return std::max<std::int64_t>(0, end - std::max<std::int64_t>(0, startTime));
            }
        }
        return 0;
    }

    // On success the pipeline owns the new context through `context`. On failure it is null again,
    // so that the destructor has nothing to free and the caller only has to clear its index.
    bool openDecoder(int index, AVCodecContext*& context, bool isVideo) {
        AVStream* st = format->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) {
            return false;
        }
        context = avcodec_alloc_context3(codec);
        if (!context || avcodec_parameters_to_context(context, st->codecpar) < 0) {
            avcodec_free_context(&context);
            return false;
        }
        // Tells the decoder in which unit the packets' timestamps are counted.
        context->pkt_timebase = st->time_base;
        if (isVideo) {
            context->thread_count = 0;  // as many as the machine has
            context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        }
        if (avcodec_open2(context, codec, nullptr) < 0) {
            avcodec_free_context(&context);
            return false;
        }
        return true;
    }

    // Must give the same answer when a packet is pushed and when it is popped, as both change the
    // queue's span by it. Without a stated length a sound packet counts as 20 ms, so a hundred of
    // them fill the two seconds.
    std::int64_t packetDuration(const AVPacket* p, bool isVideo) const {
        if (p->duration > 0) {
            return toMicros(p->duration, isVideo ? videoBase : audioBase);
        }
        return isVideo ? info.frameDuration : 20000;
    }

    // Body of the demuxer thread. Opening happens here too, so a slow disk does not hold up the
    // GUI thread; the outcome is posted to onOpened(). After a failed opening it returns before
    // any other thread exists.
    void runDemux() {
        QString error;
        if (!openInput(error)) {
            post([o = owner, error] { o->onOpened(false, error, {}); });
            return;
        }
        post([o = owner, i = info] { o->onOpened(true, {}, i); });
        // The other threads start only now, because openInput() has to fill in the decoders, time
        // bases and `info` that they read without a lock.
        if (videoIndex >= 0) {
            videoThread = std::thread([this] {
                nameThread("player decode");
                runVideo();
            });
            convertThread = std::thread([this] {
                nameThread("player convert");
                runConverter();
            });
        }
        // audioIndex first: the GUI thread may drop `audio` for items without sound.
        if (audioIndex >= 0 && audio) {
            audioThread = std::thread([this] {
                nameThread("player sound");
                runAudio();
            });
        }
        // Set after the last packet so that the loop sleeps instead of reading on; a seek clears
        // it.
        bool atEnd = false;
        AVPacket* packet = av_packet_alloc();
        while (!quit) {
            {
                std::unique_lock lock(packetMutex);
                demuxWake.wait(lock, [&] {
                    // Until the first picture is out the decoder gets the machine to itself:
                    // only a few packets are read ahead.
                    const bool starting = !firstPictureOut.load(std::memory_order_relaxed) &&
                                          videoPackets.items.size() >= 16;
                    // Reading goes on only while both queues have room. A seek gets through
                    // whatever the queues hold, and also after the end of the file.
                    return quit || seekPending ||
                           (!atEnd && !starting && !videoPackets.full() && !audioPackets.full());
                });
                if (quit) {
                    break;
                }
                if (seekPending) {
                    // Cleared before the file is moved: a further seek made meanwhile sets it
                    // again and is handled in the next round.
                    seekPending = false;
                    const std::int64_t target = seekTarget + startTime;
                    // Seeking in the file can be slow, so the lock is released to let the GUI
                    // thread and the decoders reach the queues.
                    lock.unlock();
                    int done;
                    if (videoIndex >= 0) {
                        // Lands on the keyframe at or before the target, because decoding can only
                        // begin at one. The video thread then decodes forward and holds back the
                        // pictures before the target.
                        done = av_seek_frame(format, videoIndex, av_rescale_q(target, AVRational{1, 1000000}, videoBase),
                                             AVSEEK_FLAG_BACKWARD);
                    } else {
                        // With no video stream the position is given in microseconds for the file
                        // as a whole. The upper bound keeps the landing point at or before the
                        // target, and runAudio() cuts off the surplus samples.
                        done = avformat_seek_file(format, -1, INT64_MIN, target, target, 0);
                    }
                    // A failed seek is only logged; reading goes on from where the file stands.
                    if (done < 0) {
                        qWarning("LibavPlayer: seek failed: %s", qPrintable(avError(done)));
                    }
                    atEnd = false;
                    // With video, the seek is answered once its picture is out. Sound alone has no
                    // picture to wait for, so it is answered here.
                    if (videoIndex < 0) {
                        const int s = serialNow();
                        post([o = owner, s] { o->onSeekReady(s); });
                    }
                    continue;
                }
            }
            // Read without the lock, as this may wait for the disk. The lock is then taken for the
            // test and the push together, so that a seek can't slip in between and leave an old
            // packet under a new serial.
            const int read = av_read_frame(format, packet);
            const std::lock_guard lock(packetMutex);
            if (seekPending) {
                // Read before the seek: belongs to the old position.
                av_packet_unref(packet);
                continue;
            }
            // A read error ends the movie just as its real end does: what was read before it is
            // still played.
            if (read < 0) {
                if (read != AVERROR_EOF) {
                    qWarning("LibavPlayer: reading stopped: %s", qPrintable(avError(read)));
                }
                atEnd = true;
                // Each queue gets an end marker, which makes its decoder give out the pictures or
                // samples it still holds. Markers have no duration and no bytes, so they don't
                // count towards a full queue.
                videoPackets.push({nullptr, serial}, 0);
                audioPackets.push({nullptr, serial}, 0);
                packetsReady.notify_all();
                continue;
            }
            if (packet->stream_index == videoIndex) {
                const std::int64_t d = packetDuration(packet, true);
                // The clone holds its own reference to the data, so `packet` can be emptied below
                // and used for the next read.
                videoPackets.push({av_packet_clone(packet), serial}, d);
            } else if (audioIndex >= 0 && packet->stream_index == audioIndex && audio) {
                const std::int64_t d = packetDuration(packet, false);
                audioPackets.push({av_packet_clone(packet), serial}, d);
            }
            av_packet_unref(packet);
            packetsReady.notify_all();
        }
        av_packet_free(&packet);
    }

    // Takes packetMutex itself, so calling it with that lock held would deadlock.
    int serialNow() {
        const std::lock_guard lock(packetMutex);
        return serial;
    }

    // Waits for the next packet of a queue; false when quitting.
    bool nextPacket(PacketQueue& queue, bool isVideo, Packet& out, std::int64_t& targetOut) {
        std::unique_lock lock(packetMutex);
        packetsReady.wait(lock, [&] { return quit || !queue.items.empty(); });
        if (quit) {
            return false;
        }
        const Packet& front = queue.items.front();
        // The duration is worked out before pop() runs, since `front` refers to an entry that
        // pop() removes. The caller now owns the packet.
        out = queue.pop(front.packet ? packetDuration(front.packet, isVideo) : 0);
        // The target travels with the packet, read under the same lock as the serial, so a decoder
        // can't pair one seek's packets with another seek's target.
        targetOut = out.serial == serial ? seekTarget : kNoTime;
        // The demuxer, waiting on a full queue, is woken once a quarter has drained rather
        // than for every packet.
        if (queue.span < kPacketQueueSpan * 3 / 4 && queue.bytes < kPacketQueueBytes * 3 / 4) {
            // That is below 1.5 s and below 48 MiB. The demuxer still tests its whole condition,
            // so it sleeps on if the other queue is full.
            demuxWake.notify_all();
        }
        return true;
    }

    // Drops queued packets up to the last keyframe at or before `until`; true when it did.
    bool jumpToKeyframe(std::int64_t until, int ofSerial) {
        const std::lock_guard lock(packetMutex);
        // Index of the last suitable keyframe found so far; -1 while there is none.
        std::ptrdiff_t keep = -1;
        for (std::size_t i = 0; i < videoPackets.items.size(); ++i) {
            const Packet& p = videoPackets.items[i];
            // The search ends at the end marker or at another seek's packets, because neither may
            // be dropped.
            if (!p.packet || p.serial != ofSerial) {
                break;
            }
            const std::int64_t pts = p.packet->pts != AV_NOPTS_VALUE ? p.packet->pts : p.packet->dts;
            if (toMicros(pts, videoBase) - startTime > until) {
                break;
            }
            if (p.packet->flags & AV_PKT_FLAG_KEY) {
                keep = static_cast<std::ptrdiff_t>(i);
            }
        }
        // At 0 the keyframe is already next in line, and at -1 there is none in reach; either way
        // nothing is gained. With keyframes at 0 and 30 and a time reached at packet 35, packets 0
        // to 29 go and 30 comes next.
        if (keep <= 0) {
            return false;
        }
        for (std::ptrdiff_t i = 0; i < keep; ++i) {
            // pop() keeps the totals right but frees nothing, so the packet is freed here.
            Packet p = videoPackets.pop(packetDuration(videoPackets.items.front().packet, true));
            av_packet_free(&p.packet);
        }
        demuxWake.notify_all();
        return true;
    }

    // --- video ---------------------------------------------------------------------

    QImage takeImage(QSize size) {
        const std::lock_guard lock(frameMutex);
        for (auto it = freeImages.begin(); it != freeImages.end(); ++it) {
            if (it->size() == size && it->bytesPerLine() >= paddedRowBytes(size.width())) {
                // The row length is tested as well as the size: the converter writes padded rows,
                // and a buffer with shorter ones would be overrun.
                QImage image = std::move(*it);
                freeImages.erase(it);
                return image;
            }
        }
        // Buffers of another size (from an earlier movie) are of no use to this one.
        if (!freeImages.empty()) {
            // One goes for each miss, and the caller makes a new buffer for each miss, so old
            // buffers leave as new ones arrive.
            freeImages.pop_back();
        }
        // A null image means that there was no match; convert() then allocates.
        return {};
    }

    // Converts a decoded picture to an upright 32-bit image. Outside the frame mutex.
    QImage convert(const AVFrame* f, SwsContext*& scaler, std::vector<std::uint8_t>& scratch) {
        // Taken from the picture itself and not from `info`, as the size can change within a
        // stream.
        const QSize upright = info.orientation.uprightSize(QSize(f->width, f->height));
        QImage image = takeImage(upright);
        if (image.isNull()) {
            image = newPictureBuffer(upright);
        }
        if (image.isNull()) {
            return image;  // out of memory: the picture is skipped
        }
        // Keeps the scaler while size and format stay the same and replaces it when they change.
        // Source and target sizes are equal, so only the pixel format is converted.
        scaler = sws_getCachedContext(scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                      f->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler) {
            // A picture that can't be converted is shown as black, so that it keeps its place in
            // time and a seek waiting for it is still answered.
            image.fill(Qt::black);
            return image;
        }
        if (info.orientation.isIdentity()) {
            // bits() copies an image that is shared. Buffers from freeImages are detached, so
            // libav writes straight into the reused memory.
            std::uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
            const int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
            sws_scale(scaler, f->data, f->linesize, 0, f->height, dst, dstStride);
        } else {
            // A picture that needs turning or flipping takes two steps: libav converts it as
            // stored into `scratch`, then writeUpright() places the pixels in the image. `scratch`
            // keeps its memory from one picture to the next.
            const int stride = paddedRowBytes(f->width);
            scratch.resize(static_cast<std::size_t>(stride) * f->height);
            std::uint8_t* dst[4] = {scratch.data(), nullptr, nullptr, nullptr};
            const int dstStride[4] = {stride, 0, 0, 0};
            sws_scale(scaler, f->data, f->linesize, 0, f->height, dst, dstStride);
            writeUpright(scratch.data(), f->width, f->height, stride, info.orientation, image);
        }
        owner->converted_.fetch_add(1, std::memory_order_relaxed);
        return image;
    }

    // Queues a picture, waiting for room; false when a seek or the end made it stale.
    bool pushFrame(QueuedFrame frame) {
        {
            std::unique_lock lock(frameMutex);
            // A seek also ends the wait. Otherwise a paused player with a full queue would hold
            // the converter on a picture that is no longer wanted.
            frameRoom.wait(lock, [&] {
                return quit || frameSerial != frame.serial || frames.size() < kFrameQueueLength;
            });
            if (quit || frameSerial != frame.serial) {
                if (freeImages.size() < kImagePoolSize) {
                    // The buffer was never shown, so nobody shares it and it can be used again at
                    // once.
                    freeImages.push_back(std::move(frame.image));
                }
                return false;
            }
            frames.push_back(std::move(frame));
        }
        // Only the very first picture passes this test; it lifts the demuxer's limit of 16
        // packets. The lock is taken before notifying, because the flag is not set under it and
        // the wake-up could otherwise be missed.
        if (!firstPictureOut.exchange(true)) {
            const std::lock_guard lock(packetMutex);
            demuxWake.notify_all();
        }
        if (!frameNoticePending.exchange(true)) {
            post([o = owner] {
                if (o->pipeline_) {
                    // Cleared before the signal is emitted: a picture queued while the receivers
                    // are at work then posts a notice of its own.
                    o->pipeline_->frameNoticePending = false;
                }
                emit o->newFrameAvailable();
            });
        }
        return true;
    }

    // Empties the converter's queue (frameMutex held, or no other thread left).
    void dropDecoded() {
        for (DecodedFrame& d : decoded) {
            av_frame_unref(d.frame);
            spareFrames.push_back(d.frame);
        }
        decoded.clear();
    }

    // Hands a decoded picture (its reference moves) to the converter, waiting for room; false
    // when a seek or the end made it stale.
    bool queueDecoded(AVFrame* f, std::int64_t pts, int ofSerial, bool forced) {
        std::unique_lock lock(frameMutex);
        // Two kinds of wait share frameRoom, this one and pushFrame()'s, and each tests its own
        // queue.
        frameRoom.wait(lock, [&] { return quit || frameSerial != ofSerial || decoded.size() < kDecodedQueueLength; });
        if (quit || frameSerial != ofSerial) {
            return false;
        }
        // An empty AVFrame to carry the picture across. A used one is taken first; failing to
        // allocate one is reported like a stale picture.
        AVFrame* shell = nullptr;
        if (!spareFrames.empty()) {
            shell = spareFrames.back();
            spareFrames.pop_back();
        } else if (!(shell = av_frame_alloc())) {
            return false;
        }
        // Moves the picture without copying pixels and leaves `f` empty. When false was returned
        // above, `f` still holds its picture and the caller must release it.
        av_frame_move_ref(shell, f);
        decoded.push_back({shell, pts, ofSerial, forced});
        decodedReady.notify_one();
        return true;
    }

    // Converts on a thread of its own, so that the decoder reads on while a picture is
    // converted: a loop doing both in turn leaves the decoder's threads idle meanwhile.
    void runConverter() {
        SwsContext* scaler = nullptr;
        std::vector<std::uint8_t> scratch;
        while (true) {
            DecodedFrame d;
            {
                std::unique_lock lock(frameMutex);
                decodedReady.wait(lock, [&] { return quit || !decoded.empty(); });
                // Pictures still queued are left for the destructor.
                if (quit) {
                    break;
                }
                d = decoded.front();
                decoded.pop_front();
                // The entry has left the queue, so the decoder may add the next one while this one
                // is converted.
                frameRoom.notify_all();
                if (d.serial != frameSerial) {
                    av_frame_unref(d.frame);
                    spareFrames.push_back(d.frame);
                    continue;
                }
            }
            // The slow step runs without the lock, so the GUI thread can fetch pictures meanwhile.
            QImage image = convert(d.frame, scaler, scratch);
            av_frame_unref(d.frame);
            {
                const std::lock_guard lock(frameMutex);
                spareFrames.push_back(d.frame);
            }
            if (!image.isNull()) {
                // The result is not needed: if a seek made the picture stale, pushFrame() has
                // taken the buffer back.
                pushFrame({std::move(image), d.pts, d.serial, d.forced});
            }
            if (d.forced) {
                // The seek's picture is out (or could not be made): the seek is done.
                const int s = d.serial;
                post([o = owner, s] { o->onSeekReady(s); });
            }
        }
        sws_freeContext(scaler);
    }

    // Body of the decoder thread. Each packet goes to libav, and each picture that comes out is
    // held, dropped or passed to the converter by `handle`. A change of serial starts afresh at
    // the new position.
    void runVideo() {
        AVFrame* frame = av_frame_alloc();
        AVFrame* held = av_frame_alloc();  // the last picture before a seek target, unconverted
        // No packet has this serial, so the first packet already counts as a new position. Opening
        // thus works as a seek to 0, and the first picture is shown whatever the clock says.
        int mySerial = -1;
        std::int64_t target = kNoTime;
        bool seeking = false;
        bool corruptLogged = false;
        std::int64_t lastPts = 0;

        const auto deliver = [&](AVFrame* f, std::int64_t pts, bool forced) {
            // Only a forced picture has a seek waiting for it; one that plays on as usual may
            // vanish without an answer.
            if (!queueDecoded(f, pts, mySerial, forced) && forced) {
                // Stale: answered at once, as a picture nobody will see.
                const int s = mySerial;
                post([o = owner, s] { o->onSeekReady(s); });
            }
        };
        // The converter completes a seek once its picture is out; without a picture, this does.
        const auto finishSeek = [&](bool delivered) {
            seeking = false;
            if (!delivered) {
                const int s = mySerial;
                post([o = owner, s] { o->onSeekReady(s); });
            }
        };
        // Returns false when the decoder must be flushed (jumped ahead).
        const auto handle = [&](AVFrame* f) -> bool {
            std::int64_t pts = f->best_effort_timestamp;
            const std::int64_t duration = f->pkt_duration > 0 ? toMicros(f->pkt_duration, videoBase) : info.frameDuration;
            // Without a timestamp the picture is placed one duration after the one before it:
            // after 400000, at 40000 each, it gets 440000.
            const std::int64_t us = pts != AV_NOPTS_VALUE ? toMicros(pts, videoBase) - startTime : lastPts + duration;
            lastPts = us;
            if (seeking) {
                // Compares the picture's end, as the one wanted is on screen at the target. For a
                // target of 1000000 and a duration of 40000, the picture at 960000 ends just there
                // and is held; the one at 1000000 is delivered.
                if (us + duration <= target) {
                    // Only the latest is kept, for a target past the end. The old one must be
                    // released first, since moving a reference into a filled AVFrame would leak
                    // it.
                    av_frame_unref(held);
                    av_frame_move_ref(held, f);
                    owner->dropped_.fetch_add(1, std::memory_order_relaxed);
                    return true;
                }
                av_frame_unref(held);
                deliver(f, us, true);
                finishSeek(true);
                return true;
            }
            // Lateness counts only while playing. On pause each picture is delivered and the
            // queues simply fill up.
            if (clock->rate() > 0) {
                const std::int64_t now = clock->now();
                // Dropped only when its whole time on screen has passed; a picture that started
                // late but still runs is delivered.
                if (us + duration < now) {
                    owner->dropped_.fetch_add(1, std::memory_order_relaxed);
                    // Dropping alone saves the conversion but not the decoding. More than half a
                    // second behind, such as a picture of 4.4 s at 5.0 s, packets are skipped up
                    // to a keyframe. If none is queued, this picture alone is dropped.
                    if (now - us > kJumpAheadLag && jumpToKeyframe(now, mySerial)) {
                        return false;
                    }
                    return true;
                }
            }
            deliver(f, us, false);
            return true;
        };

        Packet p;
        std::int64_t packetTarget = kNoTime;
        while (nextPacket(videoPackets, true, p, packetTarget)) {
            if (p.serial != mySerial) {
                // The decoder still holds reference pictures and delayed output from the old
                // position; without the flush they would mix with the new one.
                avcodec_flush_buffers(video);
                av_frame_unref(held);
                mySerial = p.serial;
                target = packetTarget;
                seeking = target != kNoTime;
            }
            if (!p.packet) {
                // A null packet asks the decoder for the pictures it delays, of which there are
                // several when it decodes frames in parallel.
                avcodec_send_packet(video, nullptr);
                while (avcodec_receive_frame(video, frame) == 0) {
                    handle(frame);
                    av_frame_unref(frame);
                }
                if (seeking) {
                    // Past the last picture: the last one answers.
                    const bool any = held->buf[0] != nullptr;
                    if (any) {
                        // The timestamp is worked out again because only the AVFrame was kept.
                        const std::int64_t pts = held->best_effort_timestamp != AV_NOPTS_VALUE
                                                     ? toMicros(held->best_effort_timestamp, videoBase) - startTime
                                                     : lastPts;
                        deliver(held, pts, true);
                        av_frame_unref(held);
                    }
                    // With no picture at all, `any` is false and the seek is answered here, so its
                    // completion does not wait for ever.
                    finishSeek(any);
                }
                // A drained decoder refuses further packets until it is flushed, and a later seek
                // will bring some.
                avcodec_flush_buffers(video);
                continue;
            }
            const int sent = avcodec_send_packet(video, p.packet);
            av_packet_free(&p.packet);
            // A damaged packet is skipped and decoding goes on with the next. The log gets one
            // line per movie, not one per packet.
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                if (!corruptLogged) {
                    qWarning("LibavPlayer: skipping a video packet the decoder refused: %s", qPrintable(avError(sent)));
                    corruptLogged = true;
                }
                continue;
            }
            bool flush = false;
            // A packet can yield no picture or several, so the decoder is emptied before it gets
            // the next.
            while (!flush && avcodec_receive_frame(video, frame) == 0) {
                flush = !handle(frame);
                av_frame_unref(frame);
            }
            if (flush) {
                // The next packet is the keyframe jumped to; pictures still in the decoder come
                // from before the gap.
                avcodec_flush_buffers(video);
            }
        }
        av_frame_free(&frame);
        av_frame_free(&held);
    }

    // --- audio ---------------------------------------------------------------------

    void runAudio() {
        AVFrame* frame = av_frame_alloc();
        SwrContext* resampler = nullptr;
        std::unique_ptr<AudioTempo> tempo;
        std::vector<std::uint8_t> converted;
        std::vector<std::uint8_t> stretched;
        int mySerial = -1;
        std::int64_t target = kNoTime;
        bool corruptLogged = false;
        const int outRate = audio->sampleRate();
        const int outChannels = audio->channels();
        const auto outFormat = static_cast<AVSampleFormat>(audio->sampleFormat());
        // One sample for each channel: four bytes and two channels make 8. The buffers here are
        // single planes, so the output's format must be an interleaved one.
        const int bytesPerFrame = av_get_bytes_per_sample(outFormat) * outChannels;

        const auto play = [&](const AVFrame* f) {
            // Made from the first decoded frame, whose layout, format and rate are known by then.
            // If that fails, the next frame tries again.
            if (!resampler) {
                AVChannelLayout outLayout;
                av_channel_layout_default(&outLayout, outChannels);
                swr_alloc_set_opts2(&resampler, &outLayout, outFormat, outRate, const_cast<AVChannelLayout*>(&f->ch_layout),
                                    static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
                av_channel_layout_uninit(&outLayout);
                if (!resampler || swr_init(resampler) < 0) {
                    swr_free(&resampler);
                    return;
                }
            }
            // An upper bound, as the resampler may hold samples from earlier frames; `got` below
            // is the true number.
            const int capacity = swr_get_out_samples(resampler, f->nb_samples);
            converted.resize(static_cast<std::size_t>(std::max(capacity, 0)) * bytesPerFrame);
            std::uint8_t* out[1] = {converted.data()};
            const int got = swr_convert(resampler, out, capacity, const_cast<const std::uint8_t**>(f->extended_data),
                                        f->nb_samples);
            if (got <= 0) {
                return;
            }
            std::int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE
                                   ? toMicros(f->best_effort_timestamp, audioBase) - startTime
                                   : kNoTime;
            std::size_t skip = 0;
            // Seeking lands before the target, so the first sound is too early. For a target of
            // 1000000, a start of 990000 and 48000 samples per second, 10000 * 48000 / 1000000 =
            // 480 samples go and the start becomes 1000000.
            if (target != kNoTime && pts != kNoTime && pts < target) {
                // Samples before an exact seek's target are not heard.
                skip = static_cast<std::size_t>(std::min<std::int64_t>(got, (target - pts) * outRate / kMicros));
                pts += static_cast<std::int64_t>(skip) * kMicros / outRate;
                // The whole frame lies before the target. `target` stays set, so the next frame is
                // trimmed too.
                if (static_cast<int>(skip) >= got) {
                    return;
                }
            }
            // The target has been reached; later frames are played whole.
            target = kNoTime;
            const std::uint8_t* data = converted.data() + skip * bytesPerFrame;
            const int count = got - static_cast<int>(skip);
            // On pause the rate is 0, which can't be a tempo; sound decoded then is prepared for
            // normal speed.
            const double rate = clock->rate() > 0 ? clock->rate() : 1.0;
            if (std::abs(rate - 1.0) < 1e-6) {
                // At normal speed the samples go out unchanged, and a stretcher from an earlier
                // rate is given up.
                tempo.reset();
                audio->write(data, static_cast<std::size_t>(count) * bytesPerFrame, pts, 1.0, mySerial);
                return;
            }
            // The tempo is fixed when a stretcher is made, so a new rate needs a new one.
            if (!tempo || tempo->tempo() != rate) {
                try {
                    tempo = std::make_unique<AudioTempo>(outRate, outFormat, outChannels, rate);
                } catch (const std::exception& e) {
                    qWarning("LibavPlayer: %s", e.what());
                    tempo.reset();
                    return;
                }
            }
            stretched.clear();
            tempo->push(data, count, stretched);
            // `pts` is the movie time of the first sample, and the rate goes with it because
            // stretched samples no longer last as long as the movie time they cover. The serial
            // ties them to their seek.
            audio->write(stretched.data(), stretched.size(), pts, rate, mySerial);
        };

        Packet p;
        std::int64_t packetTarget = kNoTime;
        while (nextPacket(audioPackets, false, p, packetTarget)) {
            if (p.serial != mySerial) {
                avcodec_flush_buffers(sound);
                // Both can hold samples from before the seek, which would be heard at the new
                // position; they are made again when needed.
                tempo.reset();
                swr_free(&resampler);
                mySerial = p.serial;
                target = packetTarget;
            }
            if (!p.packet) {
                // Gets the last delayed samples out, as in runVideo(); the flush after the loop
                // makes the decoder usable for a later seek.
                avcodec_send_packet(sound, nullptr);
                while (avcodec_receive_frame(sound, frame) == 0) {
                    play(frame);
                    av_frame_unref(frame);
                }
                avcodec_flush_buffers(sound);
                continue;
            }
            const int sent = avcodec_send_packet(sound, p.packet);
            av_packet_free(&p.packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                if (!corruptLogged) {
                    qWarning("LibavPlayer: skipping an audio packet the decoder refused: %s", qPrintable(avError(sent)));
                    corruptLogged = true;
                }
                continue;
            }
            while (avcodec_receive_frame(sound, frame) == 0) {
                play(frame);
                av_frame_unref(frame);
            }
        }
        swr_free(&resampler);
        av_frame_free(&frame);
    }
};

LibavPlayer::LibavPlayer(LibavPlayerOptions options)
    : options_(std::move(options)), clock_(options_.timeSource) {
    if (!options_.imagePool) {
        // A player without a shared pool gets one of its own, so that the code below can use it
        // without a null test.
        options_.imagePool = std::make_shared<ImagePool>();
    }
    endWatch_.setTimerType(Qt::PreciseTimer);
    // The end is looked for every 15 ms while playing, so didPlayToEnd() comes at most about that
    // long after it.
    endWatch_.setInterval(15);
    connect(&endWatch_, &QTimer::timeout, this, &LibavPlayer::checkEnd);
}

LibavPlayer::~LibavPlayer() { replaceItemWithNone(); }

// Returns at once; the outcome arrives through onOpened(). The rate and volume set before are kept
// for the new item.
void LibavPlayer::open(const QString& url) {
    replaceItemWithNone();
    // Needed although the old item is gone, because replaceItemWithNone() leaves a failed status
    // standing.
    status_ = Status::unknown;
    errorText_.clear();
    const QUrl parsed(url);
    if (!parsed.isLocalFile()) {
        // Answered like any other failure: from the event loop, not from inside open().
        QMetaObject::invokeMethod(
            this, [this] { onOpened(false, QStringLiteral("only local files can be played"), {}); },
            Qt::QueuedConnection);
        return;
    }
    pipeline_ = std::make_unique<Pipeline>();
    pipeline_->owner = this;
    pipeline_->clock = &clock_;
    // The prefix names the protocol, so that a colon in the path can't be taken for one.
    pipeline_->path = "file:" + parsed.toLocalFile().toStdString();
    if (options_.audioOutput) {
        // May yield nothing; the movie is then played without sound and its sound packets are not
        // read.
        audio_ = AudioOutput::create(clock_);
    }
    pipeline_->audio = audio_.get();
    pipeline_->wantAudio = audio_ != nullptr;
    pipeline_->freeImages = options_.imagePool->take(kImagePoolSize);
    clock_.setTime(0);
    Pipeline* p = pipeline_.get();
    // The thread uses the bare pointer: the pipeline is freed only after stop() has joined it. It
    // starts last, when the fields it reads are set.
    p->demuxThread = std::thread([p] {
        nameThread("player demux");
        p->runDemux();
    });
}

// Runs on the GUI thread, either from the demuxer's post or directly from open()'s queued answer,
// in which case there is no pipeline.
void LibavPlayer::onOpened(bool ok, QString error, ItemInfo info) {
    if (!ok) {
        status_ = Status::failed;
        errorText_ = error;
        // Nothing plays: the threads end now rather than at dispose.
        if (pipeline_) {
            pipeline_->stop();
            pipeline_.reset();
        }
        // Released after the threads have ended, as the sound thread works with a bare pointer to
        // it.
        audio_.reset();
        emit statusChanged();
        return;
    }
    info_ = info;
    if (audio_ && !info_.hasAudio) {
        audio_.reset();
        pipeline_->audio = nullptr;
    }
    // The largest value stands for "no limit" when the length is unknown.
    clock_.setLimit(info_.durationKnown ? info_.duration : std::numeric_limits<std::int64_t>::max());
    status_ = Status::readyToPlay;
    if (audio_) {
        // Volume and rate may have been set before the item was ready; they take effect here.
        audio_->setVolume(volume_);
        audio_->setRunning(rate_ > 0);
    }
    // Emitted once the state is complete, so that receivers can read the item's details or start
    // playing at once.
    emit statusChanged();
    emit loadedTimeRangesChanged();
    emit playbackLikelyToKeepUpChanged();
    updateEndWatch();
}

std::vector<std::pair<std::int64_t, std::int64_t>> LibavPlayer::loadedTimeRanges() const {
    if (status_ != Status::readyToPlay) {
        return {};
    }
    // A local file is there as a whole, so the range covers the movie and not just what the queues
    // hold.
    return {{0, info_.duration}};
}

std::int64_t LibavPlayer::currentTime() const { return pipeline_ ? clock_.now() : 0; }

std::int64_t LibavPlayer::itemTimeForHostTime(std::int64_t hostMicros) const {
    return pipeline_ ? clock_.at(hostMicros) : 0;
}

void LibavPlayer::setRate(double rate) {
    // NaN, infinite and negative rates become 0, which is a pause.
    if (!std::isfinite(rate) || rate < 0) {
        rate = 0;
    }
    if (rate == rate_) {
        return;
    }
    rate_ = rate;
    clock_.setRate(rate);
    if (audio_) {
        // Before the item is ready the sound stays stopped; onOpened() starts it if the rate is
        // still above 0.
        audio_->setRunning(rate > 0 && status_ == Status::readyToPlay);
    }
    updateEndWatch();
    emit rateChanged();
}

void LibavPlayer::setVolume(float volume) {
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (audio_) {
        audio_->setVolume(volume_);
    }
}

void LibavPlayer::seek(std::int64_t target, SeekCompletion done) {
    // Earlier seeks are overtaken.
    completeSeeks(false, std::numeric_limits<int>::max());
    // With nothing to move there is nothing to wait for. The answer still comes from the event
    // loop, so that the caller's code after seek() runs first.
    if (!pipeline_ || status_ == Status::failed) {
        if (done) {
            QMetaObject::invokeMethod(this, [done] { done(true); }, Qt::QueuedConnection);
        }
        return;
    }
    // Before the item is ready its duration is unknown: the clock's limit clamps later.
    target = std::max<std::int64_t>(target, 0);
    if (status_ == Status::readyToPlay && info_.durationKnown) {
        target = std::min(target, std::max<std::int64_t>(info_.duration, 0));
    }
    int serial;
    {
        const std::lock_guard lock(pipeline_->packetMutex);
        // The new serial, the target and the emptied queues change under one lock, so the demuxer
        // sees either the old position or the new one, never a mixture.
        serial = ++pipeline_->serial;
        pipeline_->seekTarget = target;
        pipeline_->seekPending = true;
        pipeline_->videoPackets.clear();
        pipeline_->audioPackets.clear();
        pipeline_->demuxWake.notify_all();
        pipeline_->packetsReady.notify_all();
    }
    {
        const std::lock_guard lock(pipeline_->frameMutex);
        // Makes pushFrame() and queueDecoded() give up pictures of the old position, and ends
        // their waits for room.
        pipeline_->frameSerial = serial;
        for (QueuedFrame& f : pipeline_->frames) {
            // Kept for reuse instead of freed; the next frameForItemTime() moves them to
            // freeImages.
            pipeline_->retiredImages.push_back(std::move(f.image));
        }
        pipeline_->frames.clear();
        pipeline_->dropDecoded();
        pipeline_->frameRoom.notify_all();
    }
    if (audio_) {
        audio_->clear(serial);
    }
    // Set at once, so currentTime() gives the target before its picture has been decoded.
    clock_.setTime(target);
    // Lets didPlayToEnd() be emitted again after a seek back from the end.
    ended_ = false;
    updateEndWatch();
    // Adding the entry last is early enough: onSeekReady() arrives as a queued call on this same
    // thread, so it can't run before seek() returns.
    pendingSeeks_.emplace_back(serial, std::move(done));
}

void LibavPlayer::onSeekReady(int serial) { completeSeeks(true, serial); }

// Answers the seeks numbered up to `upToSerial`: with 4 and 5 waiting, an answer for 4 leaves 5
// alone. The largest int means all of them.
void LibavPlayer::completeSeeks(bool finished, int upToSerial) {
    std::vector<SeekCompletion> due;
    std::erase_if(pendingSeeks_, [&](auto& entry) {
        if (entry.first <= upToSerial) {
            due.push_back(std::move(entry.second));
            return true;
        }
        return false;
    });
    // Called only after the entries have left the list, because a completion may itself call
    // seek() and change pendingSeeks_.
    for (auto& done : due) {
        if (done) {
            done(finished);
        }
    }
}

// Ends playback and frees the item. The order matters: first the threads, then the buffers and the
// pipeline they used, then the sound output, and last the completions, which therefore see a
// player without an item.
void LibavPlayer::replaceItemWithNone() {
    endWatch_.stop();
    if (pipeline_) {
        pipeline_->stop();
        // The threads have ended: every buffer nobody else holds goes back for the next player.
        Pipeline& p = *pipeline_;
        ImagePool& pool = *options_.imagePool;
        for (QImage& image : p.freeImages) {
            // give() itself sorts out images that are still shared and those beyond the pool's
            // capacity.
            pool.give(std::move(image));
        }
        for (QImage& image : p.retiredImages) {
            pool.give(std::move(image));
        }
        for (QueuedFrame& f : p.frames) {
            pool.give(std::move(f.image));
        }
        pool.give(std::move(p.current.image));
        pipeline_.reset();
#ifdef __GLIBC__
        // The threads' allocator arenas keep what the decoders freed; a program that opens
        // one movie after another would otherwise grow by tens of megabytes.
        malloc_trim(0);
#endif
    }
    audio_.reset();
    // A failure stays visible through the status until the next open().
    status_ = status_ == Status::failed ? status_ : Status::unknown;
    // Seeks in flight still get their answer.
    completeSeeks(false, std::numeric_limits<int>::max());
}

// Moves on to the newest picture due at `itemTime` and returns it; when none is due, the current
// one is returned again.
LibavPlayer::Frame LibavPlayer::frameForItemTime(std::int64_t itemTime) {
    if (!pipeline_) {
        return {};
    }
    Pipeline& p = *pipeline_;
    const std::lock_guard lock(p.frameMutex);
    // Pictures nobody on this thread holds any more go back to the decoder.
    std::erase_if(p.retiredImages, [&p](QImage& image) {
        if (image.isNull()) {
            return true;
        }
        // Somebody still shares the pixels, so the decoder may not overwrite them yet; the next
        // call looks again.
        if (!image.isDetached()) {
            return false;
        }
        if (p.freeImages.size() < kImagePoolSize) {
            p.freeImages.push_back(std::move(image));
        }
        return true;
    });
    bool popped = false;
    while (!p.frames.empty()) {
        QueuedFrame& f = p.frames.front();
        const bool stale = f.serial != p.frameSerial;
        const bool forced = f.forced;
        // With pictures at 0, 40 and 80 ms and a time of 50, the first is passed over, the one at
        // 40 becomes current and the one at 80 stays queued.
        if (!stale && !forced && f.pts > itemTime) {
            break;
        }
        if (!stale) {
            if (!p.current.image.isNull()) {
                // Shares the pixels with the copies handed out earlier; the buffer can be reused
                // when the last of those is gone.
                p.retiredImages.push_back(p.current.image);
            }
            p.current.image = std::move(f.image);
            p.current.pts = f.pts;
            // Goes up with each new picture, so an unchanged number means the same picture as
            // before.
            ++p.current.sequence;
        }
        p.frames.pop_front();
        popped = true;
        // A seek's picture ends the round even if later ones are due, or it would be replaced
        // before anyone saw it.
        if (!stale && forced) {
            break;
        }
    }
    if (popped) {
        // Wakes every waiter, as frameRoom also serves the decoder: waking a single thread could
        // pick the one whose queue is still full.
        p.frameRoom.notify_all();
    }
    return p.current;
}

LibavPlayer::Frame LibavPlayer::currentFrame() const {
    if (!pipeline_) {
        return {};
    }
    const std::lock_guard lock(pipeline_->frameMutex);
    return pipeline_->current;
}

// Has to follow each change to the rate, the status or `ended_`, as the timer runs only while an
// end can still come.
void LibavPlayer::updateEndWatch() {
    const bool watch = pipeline_ && status_ == Status::readyToPlay && rate_ > 0 && !ended_;
    // A running timer is left alone, because start() would begin its interval anew.
    if (watch && !endWatch_.isActive()) {
        endWatch_.start();
    } else if (!watch) {
        endWatch_.stop();
    }
    if (audio_) {
        audio_->syncClock();
    }
}

void LibavPlayer::checkEnd() {
    if (audio_) {
        audio_->syncClock();
    }
    if (ended_ || !pipeline_ || rate_ <= 0 || !info_.durationKnown) {
        return;
    }
    if (clock_.now() >= info_.duration) {
        // Set before the signal: a receiver that loops the movie calls seek(), which clears the
        // flag, and setting it afterwards would undo that.
        ended_ = true;
        endWatch_.stop();
        emit didPlayToEnd();
    }
}

}  // namespace host
