// The host's video player against a plain libav loop doing the same work in the same run,
// on a generated 1080p60 H.264 + AAC clip (made once beside this program):
//   open to first picture (plain: open, decode, convert)            goal <= 1.5x
//   paused exact seek to the picture before a keyframe                goal <= 1.3x
//   decoding on CPUs 0 and 1: >= 2x real time and >= 0.8x the plain loop
//   A/V drift while playing 60 s (says whether a sound sink or the silent clock ran)
//   resident memory growth from 10 s to 60 s of playback and over 100 create/dispose cycles
// Timed by hand, not by the tests: build/bench/bench_video_player [--quick] [--open | --decode | --play | --cycles]
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTimer>
#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "host/player/audio_output.h"
#include "host/player/libav_player.h"
#include "host/player/picture_buffer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFps = 60;
constexpr int kSeconds = 65;
constexpr int kGop = 120;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long rssKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

QString makeClip() {
    const QString path = QCoreApplication::applicationDirPath() + "/video_player_1080p60.mp4";
    if (QFileInfo::exists(path)) {
        return path;
    }
    std::printf("making the 1080p60 clip (once)...\n");
    std::fflush(stdout);
    QProcess p;
    p.start("ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i",
                       QString("testsrc2=size=1920x1080:rate=%1:duration=%2").arg(kFps).arg(kSeconds), "-f", "lavfi",
                       "-i", QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(kSeconds), "-c:v",
                       "libx264", "-preset", "veryfast", "-g", QString::number(kGop), "-pix_fmt", "yuv420p", "-c:a",
                       "aac", "-shortest", path});
    p.waitForFinished(-1);
    if (p.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAllStandardError().constData());
        std::exit(1);
    }
    return path;
}

// --- the plain loop --------------------------------------------------------------------

struct Plain {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* sws = nullptr;
    int stream = -1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    explicit Plain(const QString& path) {
        avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr);
        avformat_find_stream_info(format, nullptr);
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
        codec->thread_count = 0;
        codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        avcodec_open2(codec, decoder, nullptr);
    }
    ~Plain() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
    void convert() {
        // One output buffer for the whole run, as the player keeps its buffers: fresh
        // pages would cost their first-touch faults on every open.
        static QImage shared;
        if (shared.size() != QSize(frame->width, frame->height)) {
            // Rows padded as the player pads them: libswscale stores whole pixel blocks.
            shared = host::newPictureBuffer(QSize(frame->width, frame->height));
        }

        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        std::uint8_t* dst[4] = {shared.bits(), nullptr, nullptr, nullptr};
        const int stride[4] = {static_cast<int>(shared.bytesPerLine()), 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
    }
    // Decodes the next picture; false at the end.
    bool next() {
        while (true) {
            if (avcodec_receive_frame(codec, frame) == 0) {
                return true;
            }
            if (av_read_frame(format, packet) < 0) {
                avcodec_send_packet(codec, nullptr);
                return avcodec_receive_frame(codec, frame) == 0;
            }
            if (packet->stream_index == stream) {
                avcodec_send_packet(codec, packet);
            }
            av_packet_unref(packet);
        }
    }
    std::int64_t micros(std::int64_t pts) const {
        return av_rescale_q(pts, format->streams[stream]->time_base, AVRational{1, 1000000});
    }
    void seekExact(std::int64_t target) {
        av_seek_frame(format, stream, av_rescale_q(target, AVRational{1, 1000000}, format->streams[stream]->time_base),
                      AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec);
        const std::int64_t step = 1000000 / kFps;
        while (next()) {
            if (micros(frame->best_effort_timestamp) + step > target) {
                convert();
                return;
            }
        }
    }
};

// --- the player ------------------------------------------------------------------------

template <typename P>
void pumpUntil(P done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 5);
    }
}

// One pool for all players, as the plug-in has.
host::LibavPlayerOptions quiet() {
    static const auto pool = std::make_shared<host::ImagePool>();
    host::LibavPlayerOptions o;
    o.audioOutput = false;
    o.imagePool = pool;
    return o;
}

void openFirstFrame(host::LibavPlayer& player, const QString& path) {
    player.open(QUrl::fromLocalFile(path).toString());
    pumpUntil([&] { return !player.frameForItemTime(0).image.isNull(); });
}

void seekAndWait(host::LibavPlayer& player, std::int64_t target) {
    bool done = false;
    player.seek(target, [&](bool) { done = true; });
    pumpUntil([&] { return done; });
    player.frameForItemTime(target);
}

void onCpus(std::initializer_list<int> cpus, const std::function<void()>& work) {
    cpu_set_t before, set;
    sched_getaffinity(0, sizeof before, &before);
    CPU_ZERO(&set);
    for (int c : cpus) {
        CPU_SET(c, &set);
    }
    sched_setaffinity(0, sizeof set, &set);
    work();
    sched_setaffinity(0, sizeof before, &before);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool quick = app.arguments().contains("--quick");
    const QString path = makeClip();
    const int reps = 7;

    const bool onlyPlay = app.arguments().contains("--play");
    const bool onlyCycles = app.arguments().contains("--cycles");
    const bool onlyDecode = app.arguments().contains("--decode");

    // 1. Open to first picture.
    if (!onlyPlay && !onlyCycles) {
    std::vector<double> plainOpen, playerOpen, playerReady;
    for (int i = 0; i < reps; ++i) {
        auto t = Clock::now();
        {
            Plain plain(path);
            plain.next();
            plain.convert();
            plainOpen.push_back(msSince(t));
        }
        t = Clock::now();
        host::LibavPlayer player(quiet());
        player.open(QUrl::fromLocalFile(path).toString());
        pumpUntil([&] { return player.status() != host::LibavPlayer::Status::unknown; });
        playerReady.push_back(msSince(t));
        pumpUntil([&] { return !player.frameForItemTime(0).image.isNull(); });
        playerOpen.push_back(msSince(t));
    }
    std::printf("open to first picture: plain %.1f ms, player %.1f ms (ready after %.1f ms), ratio %.2f (goal <= 1.5)\n",
                median(plainOpen), median(playerOpen), median(playerReady), median(playerOpen) / median(plainOpen));
    std::fflush(stdout);

    if (app.arguments().contains("--open")) {
        return 0;
    }

    // 2. Paused exact seek to the picture just before the keyframe at 10 s.
    if (!onlyDecode) {
    const std::int64_t target = static_cast<std::int64_t>((10 * kFps - 1 + 0.5) * 1e6 / kFps);
    std::vector<double> plainSeek, playerSeek;
    {
        Plain plain(path);
        host::LibavPlayer player(quiet());
        openFirstFrame(player, path);
        for (int i = 0; i < reps; ++i) {
            plain.seekExact(0);
            auto t = Clock::now();
            plain.seekExact(target);
            plainSeek.push_back(msSince(t));
            seekAndWait(player, 0);
            t = Clock::now();
            seekAndWait(player, target);
            playerSeek.push_back(msSince(t));
        }
        const auto shown = player.currentFrame();
        std::printf("exact seek before a keyframe: plain %.1f ms, player %.1f ms, ratio %.2f (goal <= 1.3); "
                    "shown picture at %.4f s for target %.4f s\n",
                    median(plainSeek), median(playerSeek), median(playerSeek) / median(plainSeek), shown.pts / 1e6,
                    target / 1e6);
    }
    }

    // 3. Decoding the whole clip as fast as it goes, on two CPUs.
    const int seconds = quick ? 10 : kSeconds;
    double plainDecode = 0, playerDecode = 0;
    onCpus({0, 1}, [&] {
        {
            Plain plain(path);
            const auto t = Clock::now();
            int n = 0;
            while (n < seconds * kFps && plain.next()) {
                plain.convert();
                ++n;
            }
            plainDecode = msSince(t);
        }
        host::LibavPlayer player(quiet());
        openFirstFrame(player, path);
        const auto t = Clock::now();
        const std::uint64_t start = player.convertedFrames() + player.droppedFrames();
        pumpUntil([&] {
            player.frameForItemTime(std::numeric_limits<std::int64_t>::max() / 2);
            return player.convertedFrames() + player.droppedFrames() - start >= static_cast<std::uint64_t>(seconds * kFps - 1);
        });
        playerDecode = msSince(t);
    });
    std::printf("decoding %d s on CPUs 0,1: plain %.2fx real time, player %.2fx real time (goal >= 2), "
                "player / plain %.2f (goal >= 0.8)\n",
                seconds, seconds * 1000.0 / plainDecode, seconds * 1000.0 / playerDecode, plainDecode / playerDecode);
    std::fflush(stdout);
    }
    if (onlyDecode) {
        return 0;
    }

    // 4. Playing: drift between the clock and the picture shown, memory from 10 s on.
    if (!onlyCycles) {
        host::LibavPlayerOptions withSound;
        withSound.imagePool = quiet().imagePool;
        host::LibavPlayer player{withSound};
        openFirstFrame(player, path);
        player.setRate(1.0);
        const double playFor = quick ? 15.0 : 60.0;
        std::vector<double> lags;
        long rssAt10 = 0;
        QElapsedTimer wall;
        wall.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(16);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const std::int64_t now = player.currentTime();
            const auto f = player.frameForItemTime(now);
            if (wall.elapsed() > 1000) {
                lags.push_back((now - f.pts) / 1000.0);
            }
            if (rssAt10 == 0 && wall.elapsed() >= 10000) {
                rssAt10 = rssKb();
            }
        });
        tick.start();
        pumpUntil([&] { return wall.elapsed() >= playFor * 1000; });
        tick.stop();
        const long rssAtEnd = rssKb();
        std::sort(lags.begin(), lags.end());
        const double frame = 1000.0 / kFps;
        std::printf("playing %.0f s with %s: picture behind the clock median %.1f ms, p99 %.1f ms, max %.1f ms "
                    "(a picture is up to %.1f ms old by design; drift goal < 40 ms); dropped %llu pictures\n",
                    playFor, player.usesSilentClock() ? "the silent clock (no sound device)" : "a sound sink",
                    lags[lags.size() / 2], lags[lags.size() * 99 / 100], lags.back(), frame,
                    static_cast<unsigned long long>(player.droppedFrames()));
        if (const host::AudioOutput* sound = player.audioOutput()) {
            std::printf("sound: the sink played %.2f s; the clock was moved to the heard sample %d times, "
                        "by at most %.1f ms; clock at %.2f s\n",
                        sound->playedMicros() / 1e6, sound->clockCorrections(), sound->largestCorrection() / 1000.0,
                        player.currentTime() / 1e6);
        }
        std::printf("resident memory from 10 s to %.0f s: %+ld KB (goal < 10 MB)\n", playFor, rssAtEnd - rssAt10);
        std::fflush(stdout);
    }
    if (onlyPlay) {
        return 0;
    }

    // 5. Create and dispose 100 players.
    {
        for (int i = 0; i < 5; ++i) {
            host::LibavPlayer player(quiet());
            openFirstFrame(player, path);
        }
        malloc_trim(0);
        const long before = rssKb();
        const int cycles = quick ? 20 : 100;
        for (int i = 0; i < cycles; ++i) {
            host::LibavPlayer player(quiet());
            openFirstFrame(player, path);
        }
        const long after = rssKb();
        // Memory the allocator keeps for reuse is not a leak: shown apart.
        malloc_trim(0);
        std::printf("resident memory over %d create/dispose cycles: %+ld KB, %+ld KB after returning the "
                    "allocator's free memory (goal < 10 MB)\n",
                    cycles, after - before, rssKb() - before);
    }
    return 0;
}
