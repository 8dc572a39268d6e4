// Recording as a person does it: the real program under its own X server, the bar's
// buttons pressed and the area dragged with a real pointer (xdotool), the device menus
// filled by a PulseAudio server of the test's own, and a take cut off by kill -9.
#include <algorithm>

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QImage>
#include <QSet>

#include "program_rig.h"
#include "test_support/test_support.h"

namespace host {
namespace {

using namespace host::testing;

bool canRun() { return haveProgram("Xvfb") && haveProgram("xdotool") && haveProgram("ffmpeg") && haveProgram("ffprobe"); }

// "width,height" of a movie's first video stream.
QString movieSize(const Program& p, const QString& movie) {
    QByteArray out;
    p.run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                      "csv=p=0", movie},
          &out);
    return QString::fromLatin1(out.trimmed());
}

// Decodes a movie to its end: the number of video frames, or -1 when the decoder complains.
int decodedFrames(const QString& movie) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", movie, "-map", "0:v:0", "-f", "framemd5", "-"});
    ffmpeg.waitForFinished(kWaitMs);
    const QByteArray errors = ffmpeg.readAllStandardError().trimmed();
    if (ffmpeg.exitCode() != 0 || !errors.isEmpty()) {
        ADD_FAILURE() << movie.toStdString() << ": " << errors.toStdString();
        return -1;
    }
    int frames = 0;
    for (const QByteArray& line : ffmpeg.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#')) ++frames;
    }
    return frames;
}

// Where the movie's last picture starts, in seconds (-1 without pictures). A capture that
// cannot keep up keeps the previous picture on screen longer, so under load a stretch of
// movie holds fewer pictures than its rate: its length is what was kept.
double lastPictureSeconds(const QString& movie) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                              "csv=p=0", movie});
    ffprobe.waitForFinished(kWaitMs);
    double last = -1;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const double t = line.trimmed().toDouble(&ok);
        if (ok) last = std::max(last, t);
    }
    return last;
}

json settingsOf(const Program& p) {
    return json::parse(readFile(p.recordingSettings()).toStdString(), nullptr, false);
}

std::vector<std::string> actionTexts(const json& menu) {
    std::vector<std::string> texts;
    for (const json& a : menu.value("actions", json::array())) {
        texts.push_back(a["text"].get<std::string>() + (a["checked"].get<bool>() ? " [x]" : "") +
                        (a["enabled"].get<bool>() ? "" : " (disabled)"));
    }
    return texts;
}

json actionNamed(const json& menu, const std::string& text) {
    for (const json& a : menu.value("actions", json::array())) {
        if (a["text"] == text) return a;
    }
    return json();
}

// The window in panel mode lies wholly on the 1280 × 720 screen.
void expectPanelOnScreen(Program& p) {
    const json s = p.state();
    ASSERT_TRUE(s.is_object()) << "the program answers";
    EXPECT_EQ(s["mode"], "panel");
    EXPECT_GE(s.value("x", -1), 0);
    EXPECT_GE(s.value("y", -1), 0);
    EXPECT_LE(s.value("x", 0) + s.value("width", 0), 1280);
    EXPECT_LE(s.value("y", 0) + s.value("height", 0), 720);
}

// Each test: its own 1280 × 720 X server and a program with a home of its own on it.
class RecordingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!canRun()) GTEST_SKIP() << "needs Xvfb, xdotool, ffmpeg and ffprobe";
        ASSERT_TRUE(x.start());
        p.showOn(x);
    }

    Xvfb x{"1280x720"};
    Program p;  // after the server: the program ends first
};

TEST_F(RecordingEndToEnd, AnAreaDraggedWithThePointerIsWhatIsRecorded) {
    p.prepare({.countdownSeconds = 3});
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    const json area = p.waitWidget("bar-mode-area");
    ASSERT_FALSE(area.is_null());

    // Abandoned picks answer nothing: the bar stays and nothing starts.
    const std::vector<std::pair<const char*, QStringList>> abandoned = {
        {"Escape", {"key", "Escape"}},
        {"the right button", {"mousemove", "600", "400", "click", "3"}},
        {"a drag 11 px wide", {"mousemove", "300", "200", "mousedown", "1", "mousemove", "305", "240", "mousemove",
                               "310", "260", "mouseup", "1"}},
    };
    for (const auto& [what, keys] : abandoned) {
        SCOPED_TRACE(what);
        p.click(area);
        ASSERT_FALSE(p.waitWidget("regionOverlay").is_null());
        p.xdotool(keys);
        ASSERT_TRUE(p.waitGone("regionOverlay"));
        EXPECT_EQ(p.state()["mode"], "bar");
    }

    // A drag from (300, 200) to (499, 319): 200 × 120 pixels, shown beside the rectangle.
    p.click(area);
    ASSERT_FALSE(p.waitWidget("regionOverlay").is_null());
    p.xdotool({"mousemove", "300", "200", "mousedown", "1", "mousemove", "420", "260", "mousemove", "499", "319"});
    ASSERT_FALSE(p.waitWidget("regionOverlay", {{"sizeLabel", "200 × 120"}}).is_null());
    p.screenshot("recording-area-drag.png");
    p.xdotool({"mouseup", "1"});
    ASSERT_TRUE(p.waitGone("regionOverlay"));

    // The countdown over the bar, then the pill.
    ASSERT_FALSE(p.waitWidget("countdownOverlay").is_null());
    p.screenshot("recording-countdown-over-bar.png", "crop=760:110:260:0");
    ASSERT_FALSE(p.waitWidget("recordingPill").is_null());
    EXPECT_EQ(p.state()["mode"], "pill");

    // A second of picture on disk (a fragment ends at each keyframe, one a second).
    ASSERT_TRUE(waitForChange({p.documents()}, [&] { return p.movies().size() == 1; }));
    const QString movie = p.documents() + "/" + p.movies().front();
    ASSERT_TRUE(waitForChange({movie}, [&] { return readFile(movie).count("moof") >= 1; }));

    // Ctrl+Shift+P pauses (a grabbed key, whatever has the focus); the pill resumes and finishes.
    p.xdotool({"key", "ctrl+shift+p"});
    const json resume = p.waitWidget("pill-resume");
    ASSERT_FALSE(resume.is_null());
    p.screenshot("recording-pill-paused.png", "crop=560:100:360:0");
    p.click(resume);
    const json finish = p.waitWidget("pill-stop");
    ASSERT_FALSE(p.waitWidget("pill-pause").is_null());
    p.click(finish);

    // The editor opens on the saved take, which holds exactly the dragged area.
    ASSERT_FALSE(p.waitWidget("PlaybackScreen").is_null());
    // Its page covers the whole window; the panel's first frame is reported all the same.
    ASSERT_TRUE(p.waitEvent("painted panel"));
    const QStringList movies = p.movies();
    ASSERT_EQ(movies.size(), 1) << movies.join(", ").toStdString();
    EXPECT_EQ(movieSize(p, movie), "200,120");
    // The second on disk before the pause is in the movie. Under load a capture keeps fewer
    // pictures than its rate (each stays on screen until the next), so it is the length that
    // is counted, not the pictures.
    EXPECT_GT(decodedFrames(movie), 0);
    EXPECT_GE(lastPictureSeconds(movie), 0.95);
    // The panel is mapped again after its flags changed and its frame is out.
    p.screenshot("recording-editor-after-take.png");
    // With the take open the program keeps running, and the screen shows the editor: far
    // more colours than a bare X screen's black and its cursor.
    EXPECT_FALSE(p.state().is_null()) << "the program ended";
    const QImage shot =
        QImage(quorvane::testing::outputDir() + "/recording-editor-after-take.png").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4) {
        for (int x = 0; x < shot.width(); x += 4) colours.insert(shot.pixel(x, y));
    }
    EXPECT_GE(colours.size(), 16);
}

TEST_F(RecordingEndToEnd, MenusWithNothingToOfferSayWhyAndChangeNothing) {
    p.prepare({.countdownSeconds = 0});
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    // No audio server, no window manager, no phone: each menu holds one disabled line.
    const std::vector<std::pair<std::string, std::string>> menus = {
        {"bar-mic", "No audio server"},
        {"bar-system-audio", "No audio server"},
        {"bar-mode-window", "Window capture needs a window manager"},
        {"bar-mode-device", "Phone and tablet capture is not available on Linux"},
    };
    for (const auto& [button, line] : menus) {
        SCOPED_TRACE(button);
        p.click(p.waitWidget(button));
        const json menu = p.waitWidget("captureMenu");
        ASSERT_FALSE(menu.is_null());
        EXPECT_EQ(actionTexts(menu), std::vector<std::string>{line + " (disabled)"});
        if (button == "bar-mode-window") p.screenshot("recording-window-menu-without-manager.png", "crop=760:160:260:0");
        p.xdotool({"key", "Escape"});
        ASSERT_TRUE(p.waitGone("captureMenu"));
    }
    EXPECT_EQ(p.state()["mode"], "bar");
    EXPECT_EQ(p.widget("bar-mic")["toolTip"], "Microphone off");
    EXPECT_EQ(p.widget("bar-system-audio")["toolTip"], "System audio off");
    EXPECT_TRUE(p.movies().isEmpty());
    EXPECT_EQ(settingsOf(p), (json{{"countdownSeconds", 0}})) << "nothing chosen, nothing written";
}

TEST_F(RecordingEndToEnd, DeviceMenusListTheAudioServersDevicesAndTheChoiceIsKept) {
    if (!haveProgram("pulseaudio") || !haveProgram("pactl") || !haveProgram("parec")) {
        GTEST_SKIP() << "needs PulseAudio's programs";
    }
    p.prepare({.countdownSeconds = 0});
    PulseServer pulse(p);
    ASSERT_TRUE(pulse.start());
    const auto sine = pulse.pactl({"load-module", "module-sine-source", "source_name=desk_mic", "frequency=440"});
    ASSERT_TRUE(sine);
    ASSERT_TRUE(pulse.pactl({"load-module", "module-null-source", "source_name=spare_mic", "description='Spare Mic'"}));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));

    // The microphones, sink monitors left out; "No microphone" is the current choice.
    p.click(p.waitWidget("bar-mic"));
    json menu = p.waitWidget("captureMenu");
    ASSERT_FALSE(menu.is_null());
    EXPECT_EQ(actionTexts(menu),
              (std::vector<std::string>{"Sine source at 440 Hz", "Spare Mic", "No microphone [x]"}));
    p.screenshot("recording-microphone-menu.png", "crop=760:260:260:0");
    p.click(actionNamed(menu, "Sine source at 440 Hz"));
    ASSERT_TRUE(p.waitGone("captureMenu"));
    ASSERT_FALSE(p.waitWidget("bar-mic", {{"toolTip", "Microphone: Sine source at 440 Hz"}})
                     .is_null());
    ASSERT_TRUE(waitForChange({p.data()}, [&] { return settingsOf(p).contains("microphone"); }));
    const json microphone = settingsOf(p)["microphone"];
    EXPECT_EQ(microphone.value("deviceUid", ""), "desk_mic");
    EXPECT_EQ(microphone.value("deviceLabel", ""), "Sine source at 440 Hz");

    // The bar's meter follows the source through the monitor.
    ASSERT_FALSE(p.waitWidget("micLevelMeter", {{"shown", {{"above", 0.1}}}}).is_null());
    p.screenshot("recording-bar-meter.png", "crop=760:110:260:0");

    // The source goes: the warning shows (the server would move the monitor to another
    // device; that must not pass for the microphone). A tapped menu keeps the choice.
    ASSERT_TRUE(pulse.pactl({"unload-module", QString::fromLatin1(*sine)}));
    ASSERT_FALSE(p.waitWidget("mic-warning").is_null());
    EXPECT_EQ(p.widget("micLevelMeter", {"problem"})["properties"]["problem"], true);
    EXPECT_EQ(p.widget("bar-mic")["toolTip"], "Microphone: Sine source at 440 Hz");
    p.screenshot("recording-bar-microphone-lost.png", "crop=760:110:260:0");

    // System audio: all apps or off.
    p.click(p.waitWidget("bar-system-audio"));
    menu = p.waitWidget("captureMenu");
    ASSERT_FALSE(menu.is_null());
    EXPECT_EQ(actionTexts(menu), (std::vector<std::string>{"All apps", "Off [x]"}));
    p.click(actionNamed(menu, "All apps"));
    ASSERT_FALSE(
        p.waitWidget("bar-system-audio", {{"toolTip", "System audio"}}).is_null());
    ASSERT_TRUE(waitForChange({p.data()}, [&] { return settingsOf(p).contains("systemAudio"); }));
    EXPECT_EQ(settingsOf(p)["systemAudio"].value("mode", ""), "allApps");

    // No camera here: one disabled line; dismissing it changes nothing.
    p.click(p.waitWidget("bar-camera"));
    menu = p.waitWidget("captureMenu");
    ASSERT_FALSE(menu.is_null());
    EXPECT_EQ(actionTexts(menu), (std::vector<std::string>{"No camera (disabled)"}));
    p.xdotool({"key", "Escape"});
    ASSERT_TRUE(p.waitGone("captureMenu"));
    EXPECT_EQ(p.widget("bar-camera")["toolTip"], "Camera off");
}

TEST_F(RecordingEndToEnd, ATakeCutOffByKillIsOfferedAtTheNextStartAndRecovers) {
    p.prepare({.countdownSeconds = 0});
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    p.click(p.waitWidget("bar-mode-screen"));
    ASSERT_FALSE(p.waitWidget("recordingPill").is_null());
    // Two whole fragments on disk (a keyframe a second starts each): two seconds of picture.
    ASSERT_TRUE(waitForChange({p.documents()}, [&] { return p.movies().size() == 1; }));
    const QString movie = p.documents() + "/" + p.movies().front();
    ASSERT_TRUE(waitForChange({movie}, [&] { return readFile(movie).count("moof") >= 2; }));
    // The grabber and the encoder it feeds.
    const std::vector<qint64> ffmpegs = childrenNamed(p.process.processId(), "ffmpeg");
    ASSERT_EQ(ffmpegs.size(), 2u);
    p.killHard();
    // The grabber learns of its parent's death and stops; the encoder then reads to the end
    // of its pipe and ends the movie on its own.
    for (qint64 pid : ffmpegs) ASSERT_TRUE(waitForExit(pid));
    ASSERT_EQ(p.movies().size(), 1);

    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    ASSERT_FALSE(p.waitWidget("recoveryModal").is_null());
    expectPanelOnScreen(p);
    // The size the take was recorded at, not the one asked for.
    const std::string row = p.widget("rowText").value("text", "");
    EXPECT_TRUE(QString::fromStdString(row).endsWith(" · 60 fps · 1280×720")) << row;
    p.screenshot("recording-recovery-offered.png");
    p.click(p.waitWidget("recoverButton"));
    ASSERT_FALSE(p.waitWidget("rowStatus", {{"text", "Recovered"}}).is_null());
    p.screenshot("recording-recovery-done.png");

    QStringList recovered;
    for (QDirIterator it(p.documents(), {"*.mp4"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        recovered << it.next();
    }
    ASSERT_EQ(recovered.size(), 1) << recovered.join(", ").toStdString();
    EXPECT_EQ(movieSize(p, recovered.front()), "1280,720");
    // At least the two fragments written before the kill: two seconds of picture, decodable.
    EXPECT_GT(decodedFrames(recovered.front()), 0);
    EXPECT_GE(lastPictureSeconds(recovered.front()), 1.9);
}

}  // namespace
}  // namespace host
