// The program as a user's system has it: installed into a prefix of its own far from the
// checkout, started from there under an X server of the test's own. It must find its assets
// and helpers from its prefix alone, and its desktop entry and AppStream data must pass the
// desktop's own validators.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "program_rig.h"
#include "test_support/test_support.h"
#include "quorvane_test_paths.h"

namespace {

using host::testing::json;
using host::testing::Program;
using host::testing::Xvfb;

// Runs a program to its end: its exit code (-1 when it did not run or crashed) and output.
int run(const QString& program, const QStringList& args, QString* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted() || !p.waitForFinished(300'000) || p.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    if (output != nullptr) *output = QString::fromUtf8(p.readAll());
    return p.exitCode();
}

class InstalledProgram : public ::testing::Test {
protected:
    // One install for the whole suite: copying the program and its assets takes a while.
    static void SetUpTestSuite() {
        prefix_ = new QTemporaryDir();
        QString output;
        installed_ = run(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(QUORVANE_BUILD_DIR),
                                                   QStringLiteral("--prefix"), prefix_->filePath("usr")},
                         &output) == 0;
        installLog_ = new QString(output);
    }
    static void TearDownTestSuite() {
        delete prefix_;
        delete installLog_;
        prefix_ = nullptr;
        installLog_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(installed_) << installLog_->toStdString(); }

    static QString usr(const QString& path) { return prefix_->filePath("usr/" + path); }

    static inline QTemporaryDir* prefix_ = nullptr;
    static inline QString* installLog_ = nullptr;
    static inline bool installed_ = false;
};

TEST_F(InstalledProgram, TheLayoutHoldsTheProgramItsHelpersAssetsAndDesktopEntries) {
    const QStringList files{
        "bin/quorvane",
        "libexec/quorvane/quorvane_export",
        "share/quorvane/assets/device_frames/manifest.json",
        "share/quorvane/assets/onboarding/beat-zoom.mp4",
        "share/quorvane/assets/wallpapers/abstract/01_purple_glow.jpg",
        "share/applications/com.quorvane.app.desktop",
        "share/metainfo/com.quorvane.app.metainfo.xml",
        "share/icons/hicolor/scalable/apps/com.quorvane.app.svg",
        "share/icons/hicolor/48x48/apps/com.quorvane.app.png",
        "share/icons/hicolor/128x128/apps/com.quorvane.app.png",
        "share/icons/hicolor/256x256/apps/com.quorvane.app.png",
        "share/doc/quorvane/copyright",
        "share/doc/quorvane/changelog.gz",
    };
    for (const QString& f : files) {
        EXPECT_TRUE(QFileInfo(usr(f)).isFile()) << f.toStdString();
    }
    EXPECT_TRUE(QFileInfo(usr("bin/quorvane")).isExecutable());
    EXPECT_TRUE(QFileInfo(usr("libexec/quorvane/quorvane_export")).isExecutable());
    // Nothing of the build's own bookkeeping comes along.
    QDirIterator all(usr(""), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QString name = QFileInfo(all.next()).fileName();
        EXPECT_FALSE(name.startsWith('.') || name == "CMakeLists.txt") << name.toStdString();
    }
    for (int size : {48, 128, 256}) {
        const QImage icon(usr(QStringLiteral("share/icons/hicolor/%1x%1/apps/com.quorvane.app.png").arg(size)));
        EXPECT_EQ(icon.size(), QSize(size, size));
        icon.save(QStringLiteral(QUORVANE_TEST_OUTPUT_DIR "/installed-icon-%1.png").arg(size));
    }
}

TEST_F(InstalledProgram, TheDesktopEntryAndAppStreamDataPassTheirValidators) {
    if (!host::testing::haveProgram("desktop-file-validate") || !host::testing::haveProgram("appstreamcli")) {
        GTEST_SKIP() << "needs desktop-file-validate and appstreamcli (scripts/setup installs them)";
    }
    QString said;
    EXPECT_EQ(run("desktop-file-validate", {usr("share/applications/com.quorvane.app.desktop")}, &said), 0)
        << said.toStdString();
    EXPECT_EQ(run("appstreamcli", {"validate", "--no-net", usr("share/metainfo/com.quorvane.app.metainfo.xml")}, &said),
              0)
        << said.toStdString();
}

// First start from the prefix: onboarding shows its wallpaper and plays its clips, which only
// the installed assets can give. Then "quorvane <movie>", as the file manager's "Open with"
// runs it, opens the movie in the editor; the window carries the desktop entry's class.
TEST_F(InstalledProgram, StartsFromItsPrefixAndOpensAMovieGivenOnItsCommandLine) {
    using host::testing::haveProgram;
    if (!haveProgram("Xvfb") || !haveProgram("xdotool") || !haveProgram("ffmpeg")) {
        GTEST_SKIP() << "needs Xvfb, xdotool and ffmpeg";
    }
    Xvfb x;
    ASSERT_TRUE(x.start());
    Program p;
    p.showOn(x);
    p.program = usr("bin/quorvane");
    // Started from a folder that holds assets of its own, the checkout: they must not be used.
    p.process.setWorkingDirectory(QStringLiteral(QUORVANE_SOURCE_DIR));
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.waitEvent("painted panel")) << "onboarding opens in the panel";
    ASSERT_FALSE(p.waitWidget({{"text", "Get started"}}).is_null());
    p.click(p.waitWidget({{"text", "Get started"}}));
    ASSERT_FALSE(p.waitWidget({{"objectName", "clipView"}, {"where", {{"framesPainted", {{"atLeast", 3}}}}}}).is_null())
        << "the tour's clip plays from the installed assets";
    p.screenshot("installed-onboarding.png");
    QByteArray classes;
    EXPECT_EQ(p.run("xdotool", {"search", "--class", "^quorvane$"}, &classes), 0)
        << "the window's class is the desktop entry's StartupWMClass";
    ASSERT_TRUE(p.quit());

    const QString movie = p.home.filePath("Videos/phone take.mp4");
    QDir().mkpath(QFileInfo(movie).path());
    ASSERT_EQ(p.run("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2",
                               "-c:v", "libx264", "-pix_fmt", "yuv420p", movie}),
              0);
    p.arguments = {movie};
    ASSERT_TRUE(p.start());
    EXPECT_FALSE(p.waitWidget("playbackCanvas").is_null()) << "the movie opens in the editor";
    p.screenshot("installed-editor.png");
    EXPECT_TRUE(p.quit());
}

}  // namespace
