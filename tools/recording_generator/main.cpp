// Scripted recordings: the movie and sounds from ffmpeg's lavfi sources, everything else
// through the project's own writers, so an export reads exactly what a real recording leaves.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <iostream>

#include "quorvane_engine/export/child_process.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/utils/iso_date_time.h"
#include "quorvane_engine/utils/run_task.h"

using namespace quorvane;

namespace {

// What one run is asked to make; a field keeps its default when its option is absent. Layout,
// pointer and zoom areas all scale by width / 1920, so height changes the frame but not their
// size.
struct Spec {
    QString folder;
    QString scenario = QStringLiteral("person");
    double seconds = 12;
    int width = 1920;
    int height = 1080;
    int fps = 30;
};

// Puts the common options in front of the caller's and turns a failed exit into an exception, so a
// caller that awaits it never goes on with a missing file. Prepending works backwards: the final
// order is -loglevel error -y, then args. -y lets a rerun overwrite the files of the last one.
QCoro::Task<void> ffmpeg(QStringList args) {
    args.prepend(QStringLiteral("-y"));
    args.prepend(QStringLiteral("error"));
    args.prepend(QStringLiteral("-loglevel"));
    const auto run = co_await ChildProcess::run(QStringLiteral("ffmpeg"), Ffmpeg::resolve(), args);
    if (!run.exit.success()) {
        throw ChildProcessException(QStringLiteral("ffmpeg"), run.exit.code, run.errorText);
    }
}

// A desktop: top bar, two still windows with text lines, and a window (a moving test
// picture) gliding across it. Sizes are those of 1920 x 1080, scaled.
QString desktopGraph(const Spec& s) {
    // Scaling by width alone keeps shapes in proportion. At width 1280, k is 2/3 and px(40) gives
    // 27.
    const double k = s.width / 1920.0;
    auto px = [k](double v) { return QString::number(int(std::lround(v * k))); };
    QStringList boxes;
    boxes << QStringLiteral("drawbox=x=0:y=0:w=iw:h=%1:color=0x282C34:t=fill").arg(px(40));
    // The windows start at x = 120 and 1220; the second ends at 1780, inside the 1920 layout.
    for (int i = 0; i < 2; ++i) {
        const double x = 120 + i * 1100;
        const double y = 160 + i * 80;
        boxes << QStringLiteral("drawbox=x=%1:y=%2:w=%3:h=%4:color=white:t=fill").arg(px(x), px(y), px(560), px(700));
        boxes << QStringLiteral("drawbox=x=%1:y=%2:w=%3:h=%4:color=0x%5:t=fill")
                     .arg(px(x), px(y), px(560), px(52), i == 0 ? QStringLiteral("5B8DEF") : QStringLiteral("E0A040"));
        for (int line = 0; line < 14; ++line) {
            boxes << QStringLiteral("drawbox=x=%1:y=%2:w=%3:h=%4:color=0x3C3C46:t=fill")
                         .arg(px(x + 32), px(y + 88 + line * 40), px(120 + (line * 37 + i * 53) % 340), px(16));
        }
    }
    // The arg() calls fill the lowest free number first, so their order must follow the numbering;
    // %3, the frame rate, serves both sources. The moving window has no duration of its own, so
    // shortest=1 ends the overlay with the desktop. In the 1920 layout its x is 300 + 60t, which
    // is 1020 after 12 s.
    return QStringLiteral("color=c=0xE8ECF2:s=%1x%2:r=%3:d=%4,%5[bg];testsrc2=s=%6x%7:r=%3[win];"
                          "[bg][win]overlay=x='%8+%9*t':y='%10+%11*sin(t)':shortest=1")
        .arg(s.width)
        .arg(s.height)
        .arg(s.fps)
        .arg(s.seconds)
        .arg(boxes.join(QLatin1Char(',')))
        .arg(px(640))
        .arg(px(400))
        .arg(px(300))
        .arg(px(60))
        .arg(px(420))
        .arg(px(40));
}

// The pointer: glides between points, clicks, rests, and types (a text cursor with a small
// jitter), on a 60 Hz clock, in the recording's pixels.
CursorRecording scriptedCursor(const Spec& s) {
    struct Key {
        double t, x, y;
    };
    const double k = s.width / 1920.0;
    // Key points in the 1920 layout. Times must rise strictly, because the gap between two keys is
    // a divisor below; two keys at the same place make a rest.
    const std::vector<Key> keys = {{0, 300, 300},    {1.5, 1400, 350}, {2.5, 1450, 360}, {3.0, 1450, 360},
                                   {4.0, 900, 700},  {6.0, 930, 705},  {7.0, 930, 705},  {8.5, 400, 900},
                                   {9.0, 380, 910},  {10.5, 1500, 500}, {12.0, 1520, 520}};
    const double span = keys.back().t;
    std::vector<CursorPosition> samples;
    // Whole microseconds keep the timestamps exact and rising. A 12 s recording gets 720 samples.
    for (std::int64_t us = 0; us <= std::int64_t(s.seconds * 1e6); us += 16'667) {
        // Recordings longer than the 12 s script repeat it, with a jump from the last key back to
        // the first.
        const double t = std::fmod(double(us) / 1e6, span);
        std::size_t i = 0;
        while (i + 2 < keys.size() && keys[i + 1].t <= t) ++i;
        const Key& a = keys[i];
        const Key& b = keys[i + 1];
        // Eases in and out of each key. At t = 0.375 the raw fraction 0.25 becomes 0.156, so x is
        // about 472 on the way from 300 to 1400.
        double f = std::clamp((t - a.t) / (b.t - a.t), 0.0, 1.0);
        f = f * f * (3 - 2 * f);
        double x = a.x + (b.x - a.x) * f;
        double y = a.y + (b.y - a.y) * f;
        // This second lies between two keys at the same place, so the jitter is the only movement
        // while typing.
        const bool typing = t >= 6.0 && t < 7.0;
        if (typing) x += std::sin(t * 27) * 1.5;
        // Each press lasts several samples; the shortest, 0.08 s, covers five of them.
        const bool clicked = (t >= 2.6 && t < 2.7) || (t >= 4.0 && t < 4.08) || (t >= 7.2 && t < 7.3) ||
                             (t >= 10.0 && t < 10.1);
        samples.emplace_back(x * k, y * k, us, clicked, typing ? CursorState::iBeam : CursorState::arrow);
    }
    return CursorRecording(std::move(samples));
}

EditorProjectState personProject(const Spec& s, const QString& musicPath) {
    // Brings the zoom rectangles, written for 1920 x 1080, into the recording's pixels. They cover
    // the middle half of that layout in each direction.
    const double k = s.width / 1920.0;
    // Three slices: 0-4 s (fade in), a 1 s gap, 5-9 s at 2x, then 9-12 s (fade out).
    std::vector<ClipSlice> clips{
        ClipSlice(Duration(0), fromSeconds(4), {.fadeIn = millis(500)}),
        ClipSlice(fromSeconds(5), fromSeconds(9), {.playbackSpeed = 2.0}),
        ClipSlice(fromSeconds(9), fromSeconds(12), {.fadeOut = millis(1000)}),
    };
    // The 4.0 has to match the length of the tone that generate() renders into this file, since
    // the track is looped.
    const MusicTrack music(musicPath.toStdString(), "Generated bed",
                           {.sourceDuration = 4.0, .volume = 0.5, .loop = true, .duck = true});
    const EditorProjectState withTimeline = EditorProjectState().copyWith(
        {.timeline = Timeline::defaults().copyWith({.clips = std::move(clips), .music = music})});
    // Zoom regions take a start and a length: the second runs from 9.5 to 11.5 s. The caption's
    // bounds are microseconds, 5.2 to 8.8 s, around the typing that scriptedCursor() plays at 6 to
    // 7 s.
    return withTimeline.copyWith({
        .zoomRegions = std::vector{
            ZoomRegion(Rect::fromLTWH(480 * k, 270 * k, 960 * k, 540 * k), fromSeconds(1), fromSeconds(2.5), 2.0),
            ZoomRegion(Rect::fromLTWH(480 * k, 270 * k, 960 * k, 540 * k), fromSeconds(9.5), fromSeconds(2), 2.0)},
        .cameraRegions = std::vector{CameraRegion(Duration(0), fromSeconds(s.seconds), 0.86, 0.8, 0.2)},
        .captionSegments = std::vector{CaptionSegment("generated-1", 5'200'000, 8'800'000, "Typing into the editor")},
    }).copyWith({.captionStyle = CaptionStyle().copyWith({.enabled = true})});
}

EditorProjectState benchProject(const Spec& s) {
    const double k = s.width / 1920.0;
    // Zooms follow the recording's length here, unlike the fixed times of personProject(). For 12
    // s they run from 2 to 5.2 s and from 7.2 to 10.4 s, and they cannot overlap at any positive
    // length.
    const double third = s.seconds / 3;
    return EditorProjectState().copyWith({
        .zoomRegions = std::vector{
            ZoomRegion(Rect::fromLTWH(480 * k, 270 * k, 960 * k, 540 * k), fromSeconds(third * 0.5), fromSeconds(third * 0.8), 2.0),
            ZoomRegion(Rect::fromLTWH(480 * k, 270 * k, 960 * k, 540 * k), fromSeconds(third * 1.8), fromSeconds(third * 0.8), 2.0)},
    });
}

// Takes its Spec by value, so the coroutine owns its copy across every suspension. The movie comes
// first, then the sidecars named after it, and the project last.
QCoro::Task<int> generate(Spec s) {
    QDir().mkpath(s.folder);
    const QString video = QDir(s.folder).absoluteFilePath(QStringLiteral("rec.mp4"));
    const QString duration = QString::number(s.seconds);
    const bool person = s.scenario == QStringLiteral("person");
    std::cerr << "movie " << video.toStdString() << "\n";
    // Microphone: a mono tone in bursts (its own stream); system audio: a quieter stereo tone.
    {
        // Inputs 0, 1 and 2 are picture, microphone and system audio, and the -map order makes the
        // microphone the first audio stream, which the per-stream -ac options rely on. The quotes
        // keep the commas of between() from splitting the filter chain, and eval=frame makes the
        // volume follow t instead of being worked out once. -g equal to the frame rate allows at
        // most one second between keyframes. The file: prefix stops a colon in the path from being
        // read as a protocol.
        const QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), desktopGraph(s),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1,"
                                    "volume='0.6*(between(t,1,2.5)+between(t,6,8)+between(t,10,11.5))':eval=frame")
                         .arg(duration),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=220:sample_rate=48000:duration=%1,volume=0.15,pan=stereo|c0=c0|c1=c0")
                         .arg(duration),
                     QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a"),
                     QStringLiteral("-map"), QStringLiteral("2:a"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                     QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-crf"), QStringLiteral("18"),
                     QStringLiteral("-g"), QString::number(s.fps), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                     QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ac:a:0"), QStringLiteral("1"),
                     QStringLiteral("-ac:a:1"), QStringLiteral("2"), QStringLiteral("file:") + video};
        co_await ffmpeg(args);
    }

    const Duration length = fromSeconds(s.seconds);
    const RecordingMetadata metadata(true, nowTimestamp(), s.width, s.height, s.fps, length, false);
    co_await metadata.saveForVideo(video);
    const CursorRecording cursor = scriptedCursor(s);
    co_await cursor.saveToFile(CursorRecording::sidecarPathFor(video));

    // The bench edit is the fallback for every scenario except person, which replaces it below.
    EditorProjectState project = benchProject(s);
    if (person) {
        // The camera: a test picture of its own, described by its sidecar.
        const QString camera = CameraSidecarMeta::moviePathForVideo(video);
        {
        // The container is forced with -f mov, so it does not depend on the extension the sidecar
        // class picks for the path.
        const QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc=size=640x360:rate=%1:duration=%2").arg(s.fps).arg(duration),
                         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                         QStringLiteral("veryfast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                         QStringLiteral("-f"), QStringLiteral("mov"), QStringLiteral("file:") + camera};
        co_await ffmpeg(args);
    }
        // Size and frame count must agree with the test picture rendered above: 12 s at 30 fps
        // gives 360 frames.
        const CameraSidecarMeta cameraMeta("Generated camera", 640, 360, int(s.seconds * s.fps), 0);
        co_await cameraMeta.saveForVideo(video);
        // The music bed: 4 s of an 880 Hz tone with a slow swell, looped and ducked by the edit.
        const QString music = QDir(s.folder).absoluteFilePath(QStringLiteral("music.m4a"));
        {
        // The swell has a period of 2 s, so 4 s hold two whole swells and 3520 whole cycles of the
        // tone; the signal ends at the phase where it began and can loop.
        const QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("aevalsrc=(0.35+0.1*sin(2*PI*0.5*t))*sin(2*PI*880*t):s=48000:d=4"),
                         QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                         QStringLiteral("file:") + music};
        co_await ffmpeg(args);
    }
        project = personProject(s, music);
    }
    EditorProjectStore store(video);
    co_await store.save(project);
    // Standard output carries only the movie's path, so a script can capture it; progress and
    // errors go to standard error.
    std::cout << video.toStdString() << "\n";
    co_return 0;
}

}  // namespace

// Exit codes: 0 when everything was written, 1 when generation threw, 2 when no folder was given.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::cerr << "usage: recording_generator <folder> [--scenario person|bench] [--seconds N] [--size WxH] [--fps N]\n";
        return 2;
    }
    Spec spec;
    spec.folder = args[0];
    // Options are read as name and value pairs after the folder; the bound keeps args[i + 1]
    // valid.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--scenario") spec.scenario = args[i + 1];
        else if (args[i] == "--seconds") spec.seconds = args[i + 1].toDouble();
        else if (args[i] == "--fps") spec.fps = args[i + 1].toInt();
        else if (args[i] == "--size") {
            // "1280x720" splits into 1280 and 720. value() yields an empty string for an absent
            // part instead of reading past the list.
            const QStringList wh = args[i + 1].split('x');
            spec.width = wh.value(0).toInt();
            spec.height = wh.value(1).toInt();
        }
    }
    try {
        return runTask(generate(spec));
    } catch (const std::exception& error) {
        std::cerr << "generation failed: " << error.what() << "\n";
        return 1;
    }
}
