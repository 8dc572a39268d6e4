/*
 * Tests of a whole recording, from the start to the finished movie, along with the key labels and
 * the ffmpeg arguments it uses. The recording tests start one through a Harness, mostly on an Xvfb
 * screen, move the pointer and paint with xdotool or an XScene, then stop and decode the movie.
 * They compare the picture times with the pointer samples gathered in the harness, as both count
 * microseconds or seconds from the recording's start with pauses left out. Waiting for
 * encodedMicros to pass a sample before a pause or stop makes sure that its picture is in the
 * movie.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>


#include "capture_harness.h"
#include "host/capture/capture_join.h"
#include "host/capture/cursor_names.h"
#include "host/capture/fragment_join.h"
#include "host/capture/key_labels.h"

#include <X11/keysym.h>

using namespace capture_testing;
using quorvane::testing::runTask;
using vantlo::RecordingSource;

namespace {

// Waits until the movie holds what was shown at a sample's time, and a little more.
bool encodedPast(const Harness& h, const quorvane::CursorPosition* sample) {
    // A missing sample gives false at once instead of a wait. The margin is 0.3 seconds, which is
    // nine frames at 30 per second.
    return sample != nullptr && waitUntil([&] {
               return h.plugin->encodedMicros() > sample->timestampMicros() + 300'000;
           });
}

// Compares coordinates exactly, which works because the tests move the pointer to whole pixels.
bool hasSampleAt(const std::vector<quorvane::CursorPosition>& samples, double x, double y) {
    return std::any_of(samples.begin(), samples.end(),
                       [&](const quorvane::CursorPosition& p) { return p.x() == x && p.y() == y; });
}

// Gives the earliest match, the moment the pointer arrived, even if later samples repeat the
// place; null when there is none.
const quorvane::CursorPosition* firstSampleAt(const std::vector<quorvane::CursorPosition>& samples, double x,
                                              double y) {
    for (const auto& p : samples) {
        if (p.x() == x && p.y() == y) {
            return &p;
        }
    }
    return nullptr;
}

// The time of the first frame whose pixel (x, y) has the colour.
std::optional<double> firstFrameWith(const Frames& frames, int x, int y, int r, int g, int b) {
    // Stops at the shorter of the two lists, so a picture without a time is not looked at. Colours
    // are compared with near because the lossy encoding shifts them a little.
    for (std::size_t i = 0; i < frames.images.size() && i < frames.times.size(); ++i) {
        if (near(frames.images[i].pixelColor(x, y), r, g, b)) {
            return frames.times[i];
        }
    }
    return std::nullopt;
}

// Saves the frame shown at a sample's time with the sample drawn as a cross.
QImage sampleOnFrame(const QString& movie, const quorvane::CursorPosition& p, const QString& name) {
    QImage frame = frameAt(movie, static_cast<double>(p.timestampMicros()) / 1e6);
    // The cross goes onto a separate image, so the frame returned still has its own colours under
    // the pointer for the caller to check.
    QImage marked = frame.convertToFormat(QImage::Format_RGB32);
    QPainter painter(&marked);
    painter.setPen(QPen(QColor(255, 255, 255), 1));
    painter.drawLine(QPointF(p.x() - 12, p.y()), QPointF(p.x() + 12, p.y()));
    painter.drawLine(QPointF(p.x(), p.y() - 12), QPointF(p.x(), p.y() + 12));
    // The painter has to let go of the image before it is saved.
    painter.end();
    marked.save(quorvane::testing::outputDir() + "/" + name);
    return frame;
}

// Frames whose time is off the frame grid starting at `zero`, between `from` and `to`.
std::vector<double> offTheGrid(const Frames& frames, double zero, double from, double to, double fps) {
    std::vector<double> off;
    for (const double t : frames.times) {
        // The distance from the grid in frames. At 30 fps a picture 0.5 s after zero is at 15.0
        // and fits; one at 0.51 s is at 15.3, which is 0.3 * 1000 / 30 = 10 ms off and is
        // reported.
        const double frameSlots = (t - zero) * fps;
        // The start counts and the end does not, with a microsecond of slack for rounding, so a
        // picture exactly at a resume belongs to the second stretch. Up to 1 ms off the grid is
        // accepted.
        if (t >= from - 1e-6 && t < to - 1e-6 && std::abs(frameSlots - std::round(frameSlots)) * 1000 / fps > 1.0) {
            off.push_back(t);
        }
    }
    return off;
}

}  // namespace

TEST(CaptureKeysTest, LabelsFollowHeldModifiersAndHideTyping) {
    using host::HeldModifiers;
    const HeldModifiers none;
    const HeldModifiers ctrl{.control = true};
    const HeldModifiers shift{.shift = true};
    const HeldModifiers ctrlShift{.control = true, .shift = true};
    const HeldModifiers all{.control = true, .alt = true, .shift = true, .super = true};
    // An empty label is a key press that is reported without saying which key it was, while
    // nullopt means that nothing is reported. Modifier signs keep the fixed order control, alt,
    // shift, super, as the case with all four shows.
    const std::vector<std::tuple<unsigned long, HeldModifiers, std::optional<std::string>>> cases = {
        {XK_s, ctrl, "\u2303S"},
        {XK_a, none, ""},  // typing
        {XK_a, shift, ""},
        {XK_Return, none, "\u21A9"},
        {XK_Return, shift, "\u21E7\u21A9"},
        {XK_KP_Enter, none, "\u2324"},
        {XK_F5, none, "F5"},
        {XK_F12, ctrl, "\u2303F12"},
        {XK_space, none, "Space"},
        {XK_Prior, none, "\u21DE"},
        {XK_z, all, "\u2303\u2325\u21E7\u2318Z"},
        {XK_adiaeresis, ctrl, "\u2303\u00C4"},
        {XK_Control_L, ctrl, std::nullopt},       // a modifier alone
        {XK_ISO_Level3_Shift, none, std::nullopt},  // AltGr
        {XK_1, ctrlShift, std::nullopt},          // our own hotkeys
        {XK_p, ctrlShift, std::nullopt},
        {XK_3, ctrlShift, "\u2303\u21E73"},
    };
    for (const auto& [sym, held, label] : cases) {
        EXPECT_EQ(host::keyLabel(sym, held), label) << "keysym " << sym;
    }
    EXPECT_EQ(host::cursorStateForXName("xterm"), "iBeam");
    EXPECT_EQ(host::cursorStateForXName("pointer"), "pointingHand");
    EXPECT_EQ(host::cursorStateForXName("nwse-resize"), "resizeNWSE");
    // A cursor name that is not known falls back to the arrow.
    EXPECT_EQ(host::cursorStateForXName("something-new"), "arrow");
}

TEST(CapturePluginTest, WithoutADisplayRecordsTheSyntheticSourceAndRefusesWhatItCannotDo) {
    QTemporaryDir dir;
    host::CapturePlugin::Options options;
    options.cameraDevices.devDir = dir.filePath(QStringLiteral("no-dev"));  // no camera, whatever this computer has
    Harness h(QStringLiteral(":65000"), options);  // no server there
    EXPECT_EQ(runTask(h.platform->getScreenRecordingPermission()), vantlo::PermissionStatus::unsupported);
    EXPECT_EQ(runTask(h.platform->getCameraPermission()), vantlo::PermissionStatus::unsupported);
    EXPECT_TRUE(runTask(h.platform->showCameraMenu(std::nullopt)).cancelled());
    EXPECT_TRUE(runTask(h.platform->getStockCursorImages()).empty());
    // Error texts begin with their code, so just that many characters are compared; the rest of
    // the text is free to change.
    EXPECT_EQ(errorCode([&] { runTask(h.platform->startDeviceRecording("ipad", std::nullopt, "/tmp/x.mp4")); })
                  .substr(0, 11),
              "UNSUPPORTED");
    EXPECT_EQ(errorCode([&] { h.stop(); }).substr(0, 13), "NOT_RECORDING");
    EXPECT_EQ(errorCode([&] { runTask(h.platform->pauseRecording()); }).substr(0, 13), "NOT_RECORDING");
    // The folders do not exist, so the output cannot be created. The start further down also shows
    // that this failure leaves the plugin able to record.
    const QString unwritable = dir.filePath(QStringLiteral("missing/folder/r.mp4"));
    EXPECT_EQ(errorCode([&] { h.start(settings(RecordingSource::screen), unwritable); }).substr(0, 14),
              "CAPTURE_FAILED");

    const QString movie = dir.filePath(QStringLiteral("synthetic.mp4"));
    h.start(settings(RecordingSource::screen), movie);
    // The second start must be refused without disturbing the recording under way, which is
    // stopped and checked below.
    EXPECT_EQ(errorCode([&] { h.start(settings(RecordingSource::screen), movie); }).substr(0, 4), "BUSY");
    ASSERT_TRUE(waitUntil([&] { return h.cursor.size() >= 5; }));
    const auto result = h.stop();
    EXPECT_EQ(result.outputPath(), movie.toStdString());
    EXPECT_EQ(result.width(), 1920);
    EXPECT_EQ(result.height(), 1080);
    const auto p = probe(movie);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->streams, std::vector<std::string>{"video"});
    EXPECT_GT(p->duration, 0.0);
    // The first sample opens the recording's clock at zero, and later ones may share a time but
    // must not go back.
    EXPECT_EQ(h.cursor.front().timestampMicros(), 0);
    for (std::size_t i = 1; i < h.cursor.size(); ++i) {
        EXPECT_GE(h.cursor[i].timestampMicros(), h.cursor[i - 1].timestampMicros());
    }
}


// Run without and with sound: the sound encoder's priming must not move the pictures away
// from the pointer's clock in either stretch.
class AreaCaptureWithAPause : public ::testing::TestWithParam<bool> {};

// Gives the two runs readable names in place of an index.
INSTANTIATE_TEST_SUITE_P(CapturePluginTest, AreaCaptureWithAPause, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithSound" : "WithoutSound");
                         });

TEST_P(AreaCaptureWithAPause, KeepsSamplesKeysAndFramesTogether) {
    const bool sound = GetParam();
    // Declared before the harness and so destroyed after it, which keeps the sound server alive
    // for as long as the recording can use it.
    std::optional<PulseServer> pulse;
    if (sound) {
        pulse.emplace();
        if (!pulse->ok()) {
            GTEST_SKIP() << "no PulseAudio server could be started";
        }
    }
    // Added to the names of the saved files so that the run with sound does not overwrite those of
    // the run without.
    const std::string tag = sound ? "_sound" : "";
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    XScene scene(xvfb.display());
    ASSERT_TRUE(scene.ok());
    scene.background(0x000000);
    // The area is (100, 50) 401×251: recorded as 400×250, one video pixel per screen pixel.
    const int ax = 100;
    const int ay = 50;
    // Four squares of 60 pixels, one colour for each stop of the pointer. The stops lie at their
    // centres: the red one spans 150 to 210 and 100 to 160, so its centre is (180, 130).
    scene.square(150, 100, 60, 0xff0000);
    scene.square(300, 100, 60, 0x00ff00);
    scene.square(150, 200, 60, 0x0000ff);
    scene.square(300, 200, 60, 0xffff00);

    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("area.mp4"));
    Harness h(xvfb.display());
    EXPECT_EQ(runTask(h.platform->getScreenRecordingPermission()), vantlo::PermissionStatus::granted);
    // A refused region must leave the plugin idle, or the start below would fail as busy.
    EXPECT_EQ(errorCode([&] {
                  h.start(settings(RecordingSource::area), movie, vantlo::RegionSelection("", 500, 300, 400, 200));
              }).substr(0, 13),
              "BAD_ARGUMENTS");
    const auto mic = sound ? std::optional(vantlo::MicrophoneConfig("tone.monitor", "Tone")) : std::nullopt;
    h.start(settings(RecordingSource::area, 30, mic), movie, vantlo::RegionSelection("", ax, ay, 401, 251));

    auto sampleAt = [&](double x, double y) {
        return waitUntil([&] { return hasSampleAt(h.cursor, x, y); });
    };
    xvfb.x(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("180"), QStringLiteral("130")});
    // Samples count from the area's corner: (180 - 100, 130 - 50) = (80, 80).
    ASSERT_TRUE(sampleAt(80, 80));
    xvfb.x(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+s")});
    xvfb.x(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("ab")});
    xvfb.x(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("F5"),
                                       QStringLiteral("ctrl+shift+p"), QStringLiteral("shift")});
    // Ctrl+S, a, b, Return and F5 make five. Ctrl+Shift+P and Shift alone add none, which the
    // comparison of labels after the stop confirms.
    ASSERT_TRUE(waitUntil([&] { return h.keys.size() >= 5; }));
    // The pointer moves onto the green square as the background turns white.
    scene.warpAndPaint(330, 130, 0xffffff);
    ASSERT_TRUE(sampleAt(230, 80));
    // The pause may come only once the white picture is encoded, since the offset before the pause
    // is measured on it.
    ASSERT_TRUE(encodedPast(h, firstSampleAt(h.cursor, 230, 80)));

    runTask(h.platform->pauseRecording());
    // This place is outside the area and gives a sample of (20 - 100, 20 - 50) = (-80, -30). No
    // other move in the test leads there, so it marks the resume without doubt.
    xvfb.x(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("20"), QStringLiteral("20")});
    // Pressed during the pause, so it must not be reported; the labels compared below hold a
    // single Return.
    xvfb.x(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    // Back to black while paused, so the second stretch starts without white and its change to
    // grey stands out.
    scene.background(0x000000);
    runTask(h.platform->resumeRecording());
    // The pointer's place at the resume starts the new segment.
    ASSERT_TRUE(sampleAt(-80, -30));
    ASSERT_TRUE(encodedPast(h, firstSampleAt(h.cursor, -80, -30)));
    // Grey rather than white, so that the first frame with this colour can only come from the
    // second stretch.
    scene.warpAndPaint(180, 230, 0x808080);
    ASSERT_TRUE(sampleAt(80, 180));
    xvfb.x(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("330"), QStringLiteral("230")});
    ASSERT_TRUE(sampleAt(230, 180));
    ASSERT_TRUE(encodedPast(h, firstSampleAt(h.cursor, 230, 180)));
    const auto result = h.stop();
    const QString kept = quorvane::testing::outputDir() + QStringLiteral("/capture_sync_area%1.mp4").arg(tag.c_str());
    // QFile::copy does not overwrite, so a copy left by an earlier run has to go first.
    QFile::remove(kept);
    QFile::copy(movie, kept);

    EXPECT_EQ(result.width(), 400);
    EXPECT_EQ(result.height(), 250);
    // The first stretch's own file must be gone once the stretches are joined.
    EXPECT_FALSE(QFile::exists(movie + ".seg1.mp4"));
    const auto p = probe(movie);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::pair(p->width, p->height), std::pair(400, 250));
    EXPECT_EQ(p->streams, (sound ? std::vector<std::string>{"video", "audio"} : std::vector<std::string>{"video"}));
    // Players read the movie from its start, which the sound's priming must not move.
    const auto start = movieStart(movie);
    ASSERT_TRUE(start);
    EXPECT_NEAR(*start, 0, 1e-6);

    // Nothing of the pause reaches the streams: the pointer's new place comes once, at the resume.
    EXPECT_EQ(std::count_if(h.cursor.begin(), h.cursor.end(),
                            [](const auto& p) { return p.x() == -80 && p.y() == -30; }),
              1);
    EXPECT_GT(firstSampleAt(h.cursor, -80, -30)->timestampMicros(), firstSampleAt(h.cursor, 230, 80)->timestampMicros());
    std::vector<std::string> labels;
    for (const auto& k : h.keys) {
        labels.push_back(k.label());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"\u2303S", "", "", "\u21A9", "F5"}));
    EXPECT_EQ(h.cursor.front().timestampMicros(), 0);
    for (std::size_t i = 1; i < h.cursor.size(); ++i) {
        EXPECT_GE(h.cursor[i].timestampMicros(), h.cursor[i - 1].timestampMicros());
    }

    // Each change of the background lies within a frame of the pointer sample taken with
    // it, before and after the pause.
    const Frames frames = decodeFrames(movie, 80, 50);
    ASSERT_FALSE(frames.images.empty());
    const double frame = 1.0 / 30;
    const auto white = firstFrameWith(frames, 2, 2, 255, 255, 255);
    const auto grey = firstFrameWith(frames, 2, 2, 128, 128, 128);
    // Both are dereferenced below, so a change that was never recorded ends the test here.
    ASSERT_TRUE(white && grey);
    // Every picture sits on its stretch's frame grid as the pointer's clock counts it: from
    // zero, and from the pointer's place at the resume, which starts the second stretch.
    const double resumedAt = static_cast<double>(firstSampleAt(h.cursor, -80, -30)->timestampMicros()) / 1e6;
    // The stretches are checked apart because a pause can end between two slots of the first grid,
    // and the second grid starts at the resume. The end of 1e9 seconds simply means the rest of
    // the movie.
    EXPECT_EQ(offTheGrid(frames, 0, 0, resumedAt, 30), std::vector<double>{});
    EXPECT_EQ(offTheGrid(frames, resumedAt, resumedAt, 1e9, 30), std::vector<double>{});
    EXPECT_TRUE(std::any_of(frames.times.begin(), frames.times.end(),
                            [&](double t) { return std::abs(t - resumedAt) < 1e-3; }))
        << "no picture where the second stretch starts";
    const auto* beforePause = firstSampleAt(h.cursor, 230, 80);
    const auto* afterPause = firstSampleAt(h.cursor, 80, 180);
    // Above zero when the picture comes after its sample, below zero when it comes before.
    const double offsetBefore = *white - static_cast<double>(beforePause->timestampMicros()) / 1e6;
    const double offsetAfter = *grey - static_cast<double>(afterPause->timestampMicros()) / 1e6;
    RecordProperty("offset_before_pause_ms", static_cast<int>(std::lround(offsetBefore * 1000)));
    RecordProperty("offset_after_pause_ms", static_cast<int>(std::lround(offsetAfter * 1000)));
    std::printf("frame minus sample: %.1f ms before the pause, %.1f ms after\n", offsetBefore * 1000,
                offsetAfter * 1000);
    // A frame never shows the change before the sample (beyond the frame's own length);
    // on a busy machine x11grab may take it up to a few frames late, stamped as taken.
    for (const double offset : {offsetBefore, offsetAfter}) {
        // At 30 fps this allows a picture up to 33.3 + 10 = 43.3 ms before its sample, and the
        // next line up to 100 ms after it.
        EXPECT_GE(offset, -(frame + 0.010));
        EXPECT_LE(offset, 3 * frame);
    }

    // Each sample drawn on its frame lies on the square the pointer was moved onto.
    const std::vector<std::tuple<double, double, QColor, const char*>> moves = {
        {80, 80, QColor(255, 0, 0), "capture_sync_area_1_red.png"},
        {230, 80, QColor(0, 255, 0), "capture_sync_area_2_green.png"},
        {80, 180, QColor(0, 0, 255), "capture_sync_area_3_blue.png"},
        {230, 180, QColor(255, 255, 0), "capture_sync_area_4_yellow.png"},
    };
    for (const auto& [x, y, colour, name] : moves) {
        const auto* sample = firstSampleAt(h.cursor, x, y);
        // Puts the tag before the extension, so that capture_sync_area_1_red.png becomes
        // capture_sync_area_1_red_sound.png.
        const QString file = QString::fromLatin1(name).replace(QLatin1String(".png"), QString::fromStdString(tag + ".png"));
        const QImage shown = sampleOnFrame(movie, *sample, file);
        ASSERT_FALSE(shown.isNull()) << name;
        // The sample's coordinates serve as picture coordinates without scaling, since the area is
        // recorded pixel for pixel.
        const QColor under = shown.pixelColor(static_cast<int>(x), static_cast<int>(y));
        EXPECT_TRUE(near(under, colour.red(), colour.green(), colour.blue())) << name << " " << under.name().toStdString();
    }
}

TEST(CapturePluginTest, WindowCaptureFollowsTheWindow) {
    Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    XScene scene(xvfb.display());
    ASSERT_TRUE(scene.ok());
    scene.background(0x000000);
    // The square is a window of its own, and its id is what the recording is started with.
    const unsigned long window = scene.square(40, 60, 120, 0x00ffff);
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("window.mp4"));
    Harness h(xvfb.display());
    // No window has this id, so the start must be refused, and the next one must still work.
    EXPECT_EQ(errorCode([&] {
                  h.start(vantlo::RecordingSettings({.source = RecordingSource::window, .sourceId = "12345"}), movie);
              }).substr(0, 13),
              "BAD_ARGUMENTS");
    h.start(vantlo::RecordingSettings({.source = RecordingSource::window, .sourceId = std::to_string(window),
                                       .frameRate = 30}),
            movie);
    xvfb.x(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("70"), QStringLiteral("80")});
    // Samples count from the window's corner at (40, 60), so the pointer at (70, 80) is reported
    // as (70 - 40, 80 - 60) = (30, 20).
    ASSERT_TRUE(waitUntil([&] { return hasSampleAt(h.cursor, 30, 20); }));
    ASSERT_TRUE(encodedPast(h, firstSampleAt(h.cursor, 30, 20)));
    const auto result = h.stop();
    EXPECT_EQ(result.width(), 120);
    EXPECT_EQ(result.height(), 120);
    const Frames frames = decodeFrames(movie, 12, 12);
    ASSERT_FALSE(frames.images.empty());
    // Checks the middle of the last frame. The screen behind is black, so cyan can only come from
    // the window.
    EXPECT_TRUE(near(frames.images.back().pixelColor(6, 6), 0, 255, 255));
}

TEST(CapturePluginTest, SegmentArgumentsOpenTheSoundBeforeTheScreen) {
    host::CapturePlugin::SegmentPlan plan;
    plan.display = QStringLiteral(":5");
    plan.rect = QRect(100, 50, 400, 250);
    plan.width = 400;
    plan.height = 250;
    plan.fps = 60;
    plan.audioSources = {QStringLiteral("mic"), QStringLiteral("speakers.monitor")};
    plan.path = QStringLiteral("/tmp/a b.mp4");
    // The whole command is compared because the order matters: ffmpeg numbers its inputs as they
    // are listed. The two sounds are 0 and 1 and the screen is 2, which is why the maps read 2:v,
    // 0:a and 1:a.
    EXPECT_EQ(host::CapturePlugin::grabberArguments(plan).join(' ').toStdString(),
              "-hide_banner -nostats "
              "-thread_queue_size 1024 -fragment_size 3840 -f pulse -i mic "
              "-thread_queue_size 1024 -fragment_size 3840 -f pulse -i speakers.monitor "
              "-thread_queue_size 4 -f x11grab -draw_mouse 0 -framerate 60 -video_size 400x250 -i :5+100,50 "
              "-map 2:v -map 0:a -map 1:a -vf showinfo=checksum=0 -c:v rawvideo -pix_fmt yuv420p -c:a pcm_s16le -enc_time_base -1 "
              "-fps_mode passthrough -copyts -max_interleave_delta 100000 -flush_packets 1 -f nut pipe:1");
    // The setpts step moves each picture to the nearest slot of 1/60 s after the given zero:
    // 0.0255 s is 1.53 slots, becomes 2 and is shown at 0.0333 s. The select step then drops a
    // picture whose slot is already taken. The apad filter adds silence without end, so -shortest
    // is needed to finish with the pictures. A key frame is forced every second, and with
    // frag_keyframe each one starts a new fragment.
    EXPECT_EQ(host::CapturePlugin::encoderArguments(plan, QStringLiteral("1797500038.186939")).join(' ').toStdString(),
              "-hide_banner -nostats -nostdin -progress pipe:1 -stats_period 0.25 -copyts -probesize 32 -analyzeduration 0 "
              "-f nut -i pipe:0 -map 0:v:0 -map 0:a:0 -map 0:a:1 "
              "-vf setpts=round((PTS-1797500038.186939/TB)*TB*60)/(60*TB),"
              "select=isnan(prev_selected_pts)+gt(pts\\,prev_selected_pts) "
              "-af asetpts=PTS-1797500038.186939/TB,aresample=async=1:min_hard_comp=0.005:first_pts=0,apad "
              "-c:v libx264 -preset ultrafast -crf 20 -pix_fmt yuv420p -g 60 -force_key_frames expr:gte(t,n_forced) -fps_mode passthrough -r 60 -video_track_timescale 60000 "
              "-c:a aac -shortest -metadata:s:a title=" + host::primingNoteRoom().toStdString() +
                  " -flush_packets 1 -movflags +frag_keyframe+empty_moov+delay_moov -y /tmp/a b.mp4");

    // Without sound the screen becomes input 0. A window is grabbed by its id, 0x400001 or 4194305
    // in decimal, and the input then carries no offset.
    plan.audioSources.clear();
    plan.window = 0x400001;
    const QStringList window = host::CapturePlugin::grabberArguments(plan);
    EXPECT_TRUE(window.join(' ').contains(QStringLiteral("-window_id 4194305 -i :5 -map 0:v")));
    EXPECT_FALSE(window.contains(QStringLiteral("-c:a")));
    const QStringList silent = host::CapturePlugin::encoderArguments(plan, QStringLiteral("0.000000"));
    EXPECT_FALSE(silent.contains(QStringLiteral("-af")));
    // With no endless silence to cut off, -shortest has no purpose and must not appear.
    EXPECT_FALSE(silent.contains(QStringLiteral("-shortest")));
    EXPECT_TRUE(silent.contains(QStringLiteral("+frag_keyframe+empty_moov")));
}

// Two segments and a stop while paused: the join keeps every frame of both, in order,
// and leaves no segment behind; the pointer's times run on across the pause.
TEST(CapturePluginTest, AStopWhilePausedJoinsEverySegment) {
    QTemporaryDir dir;
    // A small screen keeps the encoding light; this test looks at times and counts, not at
    // colours.
    Xvfb xvfb(QStringLiteral("160x90x24"));
    ASSERT_TRUE(xvfb.ok());
    Harness h(xvfb.display());
    const QString movie = dir.filePath(QStringLiteral("paused.mp4"));
    h.start(settings(RecordingSource::screen), movie);
    // At least 0.4 s in each stretch, about twelve frames at 30 per second, so that the join has
    // several pictures on both sides.
    ASSERT_TRUE(waitUntil([&] { return h.plugin->encodedMicros() > 400'000; }));
    runTask(h.platform->pauseRecording());
    // The length of the first stretch, and so the time at which the second one has to begin.
    const std::int64_t first = h.plugin->encodedMicros();
    runTask(h.platform->pauseRecording());  // a second pause changes nothing
    EXPECT_EQ(h.plugin->encodedMicros(), first);
    runTask(h.platform->resumeRecording());
    ASSERT_TRUE(waitUntil([&] { return h.plugin->encodedMicros() > first + 400'000; }));
    // The pointer's place at the resume opens the second segment.
    ASSERT_TRUE(waitUntil([&] { return !h.cursor.empty() && h.cursor.back().timestampMicros() == first; }));
    runTask(h.platform->pauseRecording());
    // Read while paused, when the length stands still, so it can be compared with the finished
    // movie.
    const std::int64_t both = h.plugin->encodedMicros();
    const auto result = h.stop();

    EXPECT_EQ(result.outputPath(), movie.toStdString());
    // Neither the first stretch's file nor the join's working file may stay beside the movie.
    EXPECT_FALSE(QFile::exists(movie + ".seg1.mp4"));
    EXPECT_FALSE(QFile::exists(movie + ".joining.mp4"));
    const Frames frames = decodeFrames(movie, 8, 8);
    const double fps = 30;
    // Without sound the stretches' fragments were appended (no ffmpeg at the stop): the movie
    // is one fragmented movie, its index holding every picture.
    const auto indexed = host::fragmentedSegmentLength(movie, fps);
    ASSERT_TRUE(indexed.has_value());
    EXPECT_EQ(indexed->pictures, static_cast<std::int64_t>(frames.times.size()));
    // At most a frame per slot: a busy machine may have taken some pictures late.
    EXPECT_LE(static_cast<std::int64_t>(frames.times.size()), std::llround(static_cast<double>(both) / 1e6 * fps));
    ASSERT_FALSE(frames.times.empty());
    // The last picture starts one frame before the end, so for 0.9 s it is due at 0.8667 s, give
    // or take half a frame. A second stretch that was lost or misplaced would fail here.
    EXPECT_NEAR(frames.times.back(), static_cast<double>(both) / 1e6 - 1 / fps, 0.5 / fps);
    for (std::size_t i = 1; i < frames.times.size(); ++i) {
        // Strictly later, since two pictures at one time would mean that the stretches overlap at
        // the join. Pointer samples below may share a time.
        EXPECT_GT(frames.times[i], frames.times[i - 1]);
    }
    for (std::size_t i = 1; i < h.cursor.size(); ++i) {
        EXPECT_GE(h.cursor[i].timestampMicros(), h.cursor[i - 1].timestampMicros());
    }
    EXPECT_LE(h.cursor.back().timestampMicros(), both);
}
