// Ways out of a take and ways into one, on the real program under its own X server: a
// SIGTERM during a take, Ctrl+Shift+1 on a fresh start, and Ctrl+Shift+1 over the editor.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "program_rig.h"
#include "test_support/test_support.h"

namespace host {
namespace {

using namespace host::testing;

bool canRun() { return haveProgram("Xvfb") && haveProgram("xdotool") && haveProgram("ffmpeg") && haveProgram("ffprobe"); }

class RecordingWaysEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!canRun()) GTEST_SKIP() << "needs Xvfb, xdotool, ffmpeg and ffprobe";
        ASSERT_TRUE(x.start());
        p.showOn(x);
    }

    // The take in Documents once two whole fragments (two seconds) are on disk.
    QString waitForTwoSeconds() {
        if (!waitForChange({p.documents()}, [&] { return p.movies().size() >= 1; })) return {};
        const QString movie = p.documents() + "/" + p.movies().back();
        if (!waitForChange({movie}, [&] { return readFile(movie).count("moof") >= 2; })) return {};
        return movie;
    }

    Xvfb x{"1280x720"};
    Program p;  // after the server: the program ends first
};

TEST_F(RecordingWaysEndToEnd, SigtermDuringATakeSavesItAsFinishDoes) {
    p.prepare({.countdownSeconds = 0});
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    p.click(p.waitWidget("bar-mode-screen"));
    ASSERT_FALSE(p.waitWidget("recordingPill").is_null());
    const QString movie = waitForTwoSeconds();
    ASSERT_FALSE(movie.isEmpty());
    p.xdotool({"mousemove", "400", "300", "mousemove", "420", "310"});

    ASSERT_TRUE(p.quit()) << "a clean end with 0";
    EXPECT_TRUE(QFileInfo::exists(movie + ".meta.json"));
    EXPECT_TRUE(QFileInfo::exists(movie + ".cursor.json"));
    EXPECT_FALSE(QFileInfo::exists(movie + ".cursor.ndjson"));
    EXPECT_TRUE(readFile(p.config()).contains(QFileInfo(movie).fileName().toUtf8())) << "a recents entry";
    EXPECT_FALSE(readFile(p.data() + "/current_sessions.json").contains("recording_"))
        << "the next start must not take it for a crash";
    EXPECT_FALSE(QFileInfo::exists(p.data() + "/diagnostics/session.json"));
    // The movie is whole: a decoder reads it to its end.
    QByteArray out;
    EXPECT_EQ(p.run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", movie}, &out), 0);
    EXPECT_GE(out.trimmed().toDouble(), 2.0);
}

TEST_F(RecordingWaysEndToEnd, CtrlShift1RecordsTheScreenOnAFreshStartAndOverTheEditorShowsTheRealPill) {
    p.prepare({.countdownSeconds = 0});
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted bar"));
    // Nothing chosen in the bar yet: the display under the pointer.
    p.keys({"ctrl+shift+1"});
    ASSERT_FALSE(p.waitWidget("recordingPill").is_null());
    EXPECT_EQ(p.state()["mode"], "pill");
    ASSERT_FALSE(waitForTwoSeconds().isEmpty());
    p.click(p.waitWidget("pill-stop"));
    ASSERT_FALSE(p.waitWidget("PlaybackScreen").is_null());
    ASSERT_TRUE(p.waitEvent("painted panel"));
    ASSERT_EQ(p.movies().size(), 1);

    // Over the editor: the window becomes the pill with its time, Pause and Finish.
    p.keys({"ctrl+shift+1"});
    ASSERT_FALSE(p.waitWidget("pill-stop").is_null());
    ASSERT_FALSE(p.waitWidget("pill-pause").is_null());
    EXPECT_EQ(p.state()["mode"], "pill");
    EXPECT_TRUE(p.waitGone("PlaybackScreen")) << "no piece of the editor in the pill";
    p.screenshot("recording-pill-over-editor.png", "crop=400:100:440:0");
    ASSERT_TRUE(waitForChange({p.documents()}, [&] { return p.movies().size() == 2; }));
    const QString second = p.documents() + "/" + p.movies().back();
    ASSERT_TRUE(waitForChange({second}, [&] { return readFile(second).count("moof") >= 1; }));
    p.click(p.waitWidget("pill-stop"));
    ASSERT_TRUE(p.waitEvent("painted panel"));
    ASSERT_FALSE(p.waitWidget("PlaybackScreen").is_null());
}

}  // namespace
}  // namespace host
