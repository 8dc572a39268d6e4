// The host's video player against a plain libav loop doing the same work in the same run,
// on a generated 1080p60 H.264 + AAC clip (made once beside this program):
//   open to first picture (plain: open, decode, convert)            goal <= 1.5x
//   paused exact seek to the picture before a keyframe                goal <= 1.3x
//   decoding as fast as it goes: >= 2x real time on two CPUs and >= 1.0x the plain loop
//   A/V drift while playing 60 s (says whether a sound sink or the silent clock ran)
//   resident memory growth from 10 s to 60 s of playback and over 100 create/dispose cycles
// The first three run on CPUs 0 and 1 and on every CPU the bench was given, each figure the
// median and spread of --runs N runs (5 by default).
// Timed by hand, not by the tests: build/bench/bench_video_player [--quick] [--runs N] [--open | --seek | --decode | --play | --cycles]
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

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
#include <QStringList>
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

// Sleeps in the event loop until `done`, as the editor's thread does: the player posts an event
// for every change it reports. A spinning loop here would take a CPU from the player's threads.
// The timer is only a backstop against a notice that never comes.
template <typename P>
void pumpUntil(P done) {
    QTimer backstop;
    backstop.start(20);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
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

void onCpus(const std::vector<int>& cpus, const std::function<void()>& work) {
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

std::vector<int> allowedCpus() {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> out;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &set)) {
            out.push_back(c);
        }
    }
    return out;
}

std::string cpuList(const std::vector<int>& cpus) {
    std::string out;
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) {
            ++j;
        }
        out += (out.empty() ? "" : ",") + std::to_string(cpus[i]);
        if (j > i) {
            out += (j == i + 1 ? "," : "-") + std::to_string(cpus[j]);
        }
        i = j;
    }
    return out;
}

// The machine's load, printed with the figures: on a busy machine the spread widens, and the
// side with more threads ready to run gets the larger share of the contended CPUs.
std::string loadText() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    char text[400];
    std::snprintf(text, sizeof text, "Load average (runnable threads over 1, 5, 15 min): %.2f %.2f %.2f on %ld CPUs%s",
                  one, five, fifteen, online,
                  one > 0.5 * static_cast<double>(online)
                      ? ": BUSY. Other programs share these CPUs, so times are long and scattered, and a side with "
                        "more threads ready to run gets more of the CPUs than it would alone; measure again on a "
                        "quiet machine."
                      : ".");
    return text;
}

// "median (lowest..highest)"
std::string spread(std::vector<double> v, const char* format) {
    std::sort(v.begin(), v.end());
    const auto one = [&](double x) {
        char text[32];
        std::snprintf(text, sizeof text, format, x);
        return std::string(text);
    };
    return one(v[v.size() / 2]) + " (" + one(v.front()) + ".." + one(v.back()) + ")";
}

// CPU time of every thread of this process.
double cpuMsNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct DecodeRun {
    double wallMs = 0;
    double cpuMs = 0;
};

DecodeRun decodePlain(const QString& path, int pictures) {
    Plain plain(path);
    // The first picture before the clock starts, as the player's comes with its open.
    plain.next();
    plain.convert();
    const double cpu = cpuMsNow();
    const auto t = Clock::now();
    int n = 1;
    while (n < pictures && plain.next()) {
        plain.convert();
        ++n;
    }
    return {msSince(t), cpuMsNow() - cpu};
}

DecodeRun decodePlayer(const QString& path, int pictures) {
    host::LibavPlayer player(quiet());
    openFirstFrame(player, path);
    const double cpu = cpuMsNow();
    const auto t = Clock::now();
    // The player decodes ahead once its first picture is out: on many CPUs several more were
    // made before the clock started. Counting PICTURES more than those waited past the clip's
    // end for good, so the whole clip is counted from the open, and the times are scaled to
    // the PICTURES - 1 pictures the plain loop times.
    const std::uint64_t early = player.convertedFrames() + player.droppedFrames();
    pumpUntil([&] {
        player.frameForItemTime(std::numeric_limits<std::int64_t>::max() / 2);
        return player.convertedFrames() + player.droppedFrames() >= static_cast<std::uint64_t>(pictures);
    });
    const double timed = static_cast<double>(pictures) - static_cast<double>(std::max<std::uint64_t>(early, 1));
    const double scale = timed > 0 ? (pictures - 1) / timed : 1.0;
    return {msSince(t) * scale, (cpuMsNow() - cpu) * scale};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains("--quick");
    const QString path = makeClip();
    int reps = 5;
    if (const int at = static_cast<int>(args.indexOf("--runs")); at >= 0 && at + 1 < args.size()) {
        reps = std::max(1, args[at + 1].toInt());
    }

    const bool onlyPlay = args.contains("--play");
    const bool onlyCycles = args.contains("--cycles");
    const bool onlyDecode = args.contains("--decode");
    const bool onlyOpen = args.contains("--open");
    const bool onlySeek = args.contains("--seek");
    const bool any = onlyPlay || onlyCycles || onlyDecode || onlyOpen || onlySeek;
    const bool runOpen = !any || onlyOpen;
    const bool runSeek = !any || onlySeek;
    const bool runDecode = !any || onlyDecode;

    const std::vector<int> given = allowedCpus();
    std::vector<std::vector<int>> cpuSets = {{0, 1}};
    if (given != cpuSets.front()) {
        cpuSets.push_back(given);
    }
    std::printf("bench_video_player: 1080p60 H.264 clip, %d runs per figure, each figure as the median with the "
                "spread (lowest..highest) of its runs; player and plain loop take turns within a run, so the "
                "ratio compares runs made seconds apart on the same CPUs.\n"
                "The bench's CPUs: %s of %d online. %s\n",
                reps, cpuList(given).c_str(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), loadText().c_str());
    std::fflush(stdout);

    // 1. Open to first picture.
    if (runOpen) {
        for (const auto& cpus : cpuSets) {
            onCpus(cpus, [&] {
                std::vector<double> plainOpen, playerOpen, playerReady, ratio;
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
                    ratio.push_back(playerOpen.back() / plainOpen.back());
                }
                std::printf("open to first picture on CPUs %s: plain %s ms, player %s ms (ready after %s ms); "
                            "player / plain %s (goal <= 1.5)\n",
                            cpuList(cpus).c_str(), spread(plainOpen, "%.1f").c_str(), spread(playerOpen, "%.1f").c_str(),
                            spread(playerReady, "%.1f").c_str(), spread(ratio, "%.2f").c_str());
                std::fflush(stdout);
            });
        }
    }

    // 2. Paused exact seek to the picture just before the keyframe at 10 s.
    if (runSeek) {
        const std::int64_t target = static_cast<std::int64_t>((10 * kFps - 1 + 0.5) * 1e6 / kFps);
        for (const auto& cpus : cpuSets) {
            onCpus(cpus, [&] {
                std::vector<double> plainSeek, playerSeek, ratio;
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
                    ratio.push_back(playerSeek.back() / plainSeek.back());
                }
                const auto shown = player.currentFrame();
                std::printf("exact seek before a keyframe on CPUs %s: plain %s ms, player %s ms; player / plain %s "
                            "(goal <= 1.3); shown picture at %.4f s for target %.4f s\n",
                            cpuList(cpus).c_str(), spread(plainSeek, "%.1f").c_str(), spread(playerSeek, "%.1f").c_str(),
                            spread(ratio, "%.2f").c_str(), shown.pts / 1e6, target / 1e6);
                std::fflush(stdout);
            });
        }
    }

    // 3. Decoding the clip's first seconds as fast as they go: both deliver every picture as an
    // upright BGRA picture of the stored size into padded rows, with the decoder's automatic
    // thread count. The player is paused and drained whenever it says a picture waits, as the
    // editor's view does; the plain loop converts each picture as it comes.
    if (runDecode) {
        const int seconds = quick ? 10 : kSeconds;
        const int pictures = seconds * kFps;
        for (const auto& cpus : cpuSets) {
            onCpus(cpus, [&] {
                std::vector<double> plainSpeed, playerSpeed, ratio, plainCpu, playerCpu, plainBusy, playerBusy;
                for (int i = 0; i < reps; ++i) {
                    DecodeRun plain, player;
                    // Turns alternate, so a machine growing busier does not favour one side.
                    if (i % 2 == 0) {
                        plain = decodePlain(path, pictures);
                        player = decodePlayer(path, pictures);
                    } else {
                        player = decodePlayer(path, pictures);
                        plain = decodePlain(path, pictures);
                    }
                    plainSpeed.push_back(seconds * 1000.0 / plain.wallMs);
                    playerSpeed.push_back(seconds * 1000.0 / player.wallMs);
                    ratio.push_back(plain.wallMs / player.wallMs);
                    plainCpu.push_back(plain.cpuMs / pictures);
                    playerCpu.push_back(player.cpuMs / pictures);
                    plainBusy.push_back(plain.cpuMs / plain.wallMs);
                    playerBusy.push_back(player.cpuMs / player.wallMs);
                }
                std::printf("decoding %d s on CPUs %s: plain %s real time, player %s real time%s; player / plain "
                            "%s (goal >= 1.0)\n"
                            "  CPU time per picture, all threads: plain %s ms, player %s ms; CPUs kept busy: "
                            "plain %s, player %s (of %zu)\n",
                            seconds, cpuList(cpus).c_str(), spread(plainSpeed, "%.2fx").c_str(),
                            spread(playerSpeed, "%.2fx").c_str(), cpus.size() == 2 ? " (goal >= 2)" : "",
                            spread(ratio, "%.2f").c_str(),
                            spread(plainCpu, "%.2f").c_str(), spread(playerCpu, "%.2f").c_str(),
                            spread(plainBusy, "%.2f").c_str(), spread(playerBusy, "%.2f").c_str(), cpus.size());
                std::fflush(stdout);
            });
        }
    }
    if (runOpen || runSeek || runDecode) {
        std::printf("%s\n", loadText().c_str());
        std::fflush(stdout);
    }
    if (onlyOpen || onlySeek || onlyDecode) {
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
