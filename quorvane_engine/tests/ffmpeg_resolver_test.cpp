/*
 * Checks how the resolver picks an ffmpeg from a bundled path, fixed paths and a PATH-style
 * string, tried in that order. Most tests lay out folders and small shell scripts in a temporary
 * directory and ask a resolver for the program, its ffprobe neighbour or the error that lists what
 * was searched. State matters in one of them: a resolver keeps a path it has found but tries again
 * after a failure, so that test depends on the order of file changes and calls.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"

using namespace quorvane;
using quorvane::testing::writeScript;

namespace {

QString at(const QTemporaryDir& root, const QString& relative) { return QDir(root.path()).filePath(relative); }

}  // namespace

TEST(FfmpegResolver, CandidatesKeepOrderAndSkipBlankAndRelativeEntries) {
    // Of the PATH entries, /a, /b/ and /c survive; the blank ones and the relative "bin" and
    // "./tools" are dropped. The slash that ends /b/ is not doubled.
    const FfmpegResolver resolver(QStringLiteral("/opt/q/Helpers/ffmpeg"), {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"},
                                  QStringLiteral("/a:/b/: :/c:bin::./tools"));
    EXPECT_EQ(resolver.candidates(),
              (QStringList{"/opt/q/Helpers/ffmpeg", "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg", "/a/ffmpeg",
                           "/b/ffmpeg", "/c/ffmpeg"}));
    EXPECT_EQ(FfmpegResolver::defaultFixedCandidates(), (QStringList{"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"}));
    // A relative bundled path would depend on the current folder too.
    EXPECT_EQ(FfmpegResolver(QStringLiteral("Helpers/ffmpeg"), {}, QString()).candidates(), QStringList{});
}

TEST(FfmpegResolver, OnlyExecutableRegularFilesCount) {
    QTemporaryDir root;
    QDir(root.path()).mkpath("a");
    QDir(root.path()).mkpath("b/ffmpeg");  // a folder named ffmpeg
    QDir(root.path()).mkpath("c");
    QDir(root.path()).mkpath("d");
    QFile plain(at(root, "a/ffmpeg"));
    plain.open(QIODevice::WriteOnly);
    plain.write("#!/bin/sh\n");
    plain.close();  // not executable
    // The script lies in d, which is not on the path, so the link in c is the one way to reach it.
    const QString real = writeScript(at(root, "d"), "real-ffmpeg", "exit 0");
    QFile::link(real, at(root, "c/ffmpeg"));  // a link to an executable counts

    const QString path = at(root, "a") + ":" + at(root, "b") + "/:" + at(root, "c");
    FfmpegResolver resolver(std::nullopt, {}, path);
    // The link's own path comes back, not its target's, so the probe is looked for beside the
    // link. No ffprobe exists there: its path is derived from the name without a check on disk.
    EXPECT_EQ(resolver.resolve(), at(root, "c/ffmpeg"));
    EXPECT_EQ(resolver.resolveProbe(), at(root, "c/ffprobe"));

    // Both places hold something named ffmpeg, yet neither counts: one file is not executable and
    // the other is a folder. The error lists them in search order.
    FfmpegResolver none(std::nullopt, {at(root, "a/ffmpeg")}, at(root, "b"));
    try {
        none.resolve();
        // FAIL returns from the test and does not throw, so the catch below cannot swallow it.
        FAIL() << "expected FfmpegNotFoundException";
    } catch (const FfmpegNotFoundException& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "FfmpegNotFoundException: ffmpeg binary not found. Searched: " +
                                                   at(root, "a/ffmpeg") + ", " + at(root, "b/ffmpeg"));
        EXPECT_EQ(e.searched(), (QStringList{at(root, "a/ffmpeg"), at(root, "b/ffmpeg")}));
    }
}

TEST(FfmpegResolver, BundledWinsSuccessIsRememberedFailureIsNot) {
    QTemporaryDir root;
    QDir(root.path()).mkpath("bundle");
    QDir(root.path()).mkpath("local");
    const QString local = writeScript(at(root, "local"), "ffmpeg", "exit 0");
    const QString bundledPath = at(root, "bundle/ffmpeg");

    FfmpegResolver resolver(bundledPath, {local}, QString());
    EXPECT_EQ(resolver.resolve(), local);  // the bundle is still empty

    // A new resolver is needed because the first one may hold on to the local path it found.
    FfmpegResolver fresh(bundledPath, {local}, QString());
    writeScript(at(root, "bundle"), "ffmpeg", "exit 0");
    EXPECT_EQ(fresh.resolve(), bundledPath);
    // With the file gone, the same answer shows that a success is kept without looking at the disk
    // again.
    QFile::remove(bundledPath);
    EXPECT_EQ(fresh.resolve(), bundledPath);

    // Here the bundle folder is given as the PATH. The same object fails first and then succeeds,
    // so the failure was not kept.
    FfmpegResolver later(std::nullopt, {}, at(root, "bundle"));
    EXPECT_THROW(later.resolve(), FfmpegNotFoundException);
    writeScript(at(root, "bundle"), "ffmpeg", "exit 0");  // installed while running
    EXPECT_EQ(later.resolve(), bundledPath);
}

TEST(FfmpegResolver, ProbePathSwapsOnlyTheTrailingProgramName) {
    // A versioned name such as ffmpeg-6 comes back unchanged, and a folder called ffmpeg earlier
    // in the path is left alone.
    const std::vector<std::pair<QString, QString>> cases{
        {"/x/ffmpeg", "/x/ffprobe"},
        {"/x/ffmpeg.exe", "/x/ffprobe.exe"},
        {"/x/ffmpeg-6", "/x/ffmpeg-6"},
        {"/ffmpeg/bin/ffmpeg", "/ffmpeg/bin/ffprobe"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(FfmpegResolver::probePathFor(in), out) << in.toStdString();
    }
}
