#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "quorvane_engine/export/ffmpeg_resolver.h"

namespace quorvane::testing {

// The installed ffmpeg the tests drive, and its ffprobe.
inline QString installedFfmpeg() {
    FfmpegResolver resolver;
    return resolver.resolve();
}

// Writes an executable shell script.
inline QString writeScript(const QString& folder, const QString& name, const QString& body) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("#!/bin/sh\n");
    file.write(body.toUtf8());
    file.write("\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Runs the installed ffmpeg to completion (test set-up only); fails the test on error.
inline void runFfmpeg(const QStringList& args) {
    QProcess process;
    process.start(installedFfmpeg(), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
    ASSERT_TRUE(process.waitForFinished(-1));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// A small test clip: testsrc2 at 30 fps with optional extra inputs/args before the output.
inline QString makeTestClip(const QString& folder, const QString& name, int width, int height, double seconds,
                            const QStringList& extra = {}) {
    const QString path = QDir(folder).filePath(name);
    runFfmpeg(QStringList{"-f", "lavfi", "-i",
                          QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3").arg(width).arg(height).arg(seconds)} +
              extra + QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
    return path;
}

// Installs a resolver for the test's lifetime and puts the old one back afterwards.
class ScopedResolver {
public:
    explicit ScopedResolver(std::shared_ptr<FfmpegResolver> resolver) : previous_(Ffmpeg::resolver()) {
        Ffmpeg::setResolver(std::move(resolver));
    }
    // A folder whose "ffmpeg" is the given program.
    static std::shared_ptr<FfmpegResolver> bundled(const QString& ffmpegPath) {
        return std::make_shared<FfmpegResolver>(ffmpegPath, QStringList{}, QString());
    }
    ~ScopedResolver() { Ffmpeg::setResolver(previous_); }

private:
    std::shared_ptr<FfmpegResolver> previous_;
};

}  // namespace quorvane::testing
