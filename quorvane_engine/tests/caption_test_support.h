#pragma once

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "quorvane_engine/captions/whisper_resolver.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "quorvane_test_paths.h"

namespace quorvane::testing {

// The stand-in whisper-cli (tests/fixtures/whisper_stand_in.sh) copied into a temporary
// folder as "whisper-cli", mode 0755, and made the process-wide whisper for the test's
// lifetime. The mode picks its behaviour; its arguments land in args.txt beside it.
class StandInWhisper {
public:
    StandInWhisper() : previous_(Whisper::resolver()) {
        path_ = dir_.filePath("whisper-cli");
        QFile::copy(QStringLiteral(QUORVANE_FIXTURES_DIR "/whisper_stand_in.sh"), path_);
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther);
        Whisper::setResolver(std::make_shared<WhisperResolver>(path_, QString()));
        setMode("good");
    }
    ~StandInWhisper() {
        qunsetenv("QUORVANE_WHISPER_MODE");
        Whisper::setResolver(previous_);
    }

    void setMode(const char* mode) { qputenv("QUORVANE_WHISPER_MODE", mode); }
    const QString& path() const { return path_; }
    QString folder() const { return dir_.path(); }

    // The arguments of the last run, in order.
    QStringList arguments() const {
        QFile file(dir_.filePath("args.txt"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (!lines.isEmpty() && lines.back().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }

private:
    QTemporaryDir dir_;
    QString path_;
    std::shared_ptr<WhisperResolver> previous_;
};

// The installed ffmpeg behind a logging wrapper: each run appends its arguments (one line,
// joined by "|") to runs.log; QUORVANE_FFMPEG_MODE=fail makes it exit 1 and =sleep makes it
// sleep until killed (writing started.pid first). ffprobe is the installed one.
class LoggingFfmpeg {
public:
    LoggingFfmpeg() {
        const QString real = installedFfmpeg();
        const QString probe = FfmpegResolver::probePathFor(real);
        log_ = dir_.filePath("runs.log");
        const QString ffmpeg = writeScript(
            dir_.path(), "ffmpeg",
            QStringLiteral("(IFS='|'; echo \"$*\") >> '%1'\n"
                           "case \"$QUORVANE_FFMPEG_MODE\" in\n"
                           "  fail) echo 'Invalid data found when processing input' >&2; exit 1 ;;\n"
                           "  sleep) echo $$ > '%2.tmp'; mv '%2.tmp' '%2'; exec sleep 600 ;;\n"
                           "esac\n"
                           "exec '%3' \"$@\"")
                .arg(log_, dir_.filePath("started.pid"), real));
        writeScript(dir_.path(), "ffprobe", QStringLiteral("exec '%1' \"$@\"").arg(probe));
        scoped_ = std::make_unique<ScopedResolver>(ScopedResolver::bundled(ffmpeg));
    }
    ~LoggingFfmpeg() { qunsetenv("QUORVANE_FFMPEG_MODE"); }

    QString folder() const { return dir_.path(); }
    // Each run's arguments.
    QList<QStringList> runs() const {
        QFile file(log_);
        QList<QStringList> result;
        if (!file.open(QIODevice::ReadOnly)) {
            return result;
        }
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            result << line.split(QLatin1Char('|'));
        }
        return result;
    }

private:
    QTemporaryDir dir_;
    QString log_;
    std::unique_ptr<ScopedResolver> scoped_;
};

// A private temporary folder (TMPDIR) for the test's lifetime, so that the work folders a
// test leaves or removes are its own, whatever runs beside it.
class ScopedTempFolder {
public:
    ScopedTempFolder() : previous_(qgetenv("TMPDIR")), hadPrevious_(qEnvironmentVariableIsSet("TMPDIR")) {
        qputenv("TMPDIR", dir_.path().toUtf8());
    }
    ~ScopedTempFolder() {
        if (hadPrevious_) {
            qputenv("TMPDIR", previous_);
        } else {
            qunsetenv("TMPDIR");
        }
    }
    QString path() const { return dir_.path(); }
    // The caption work folders in it.
    QStringList workFolders() const {
        return QDir(dir_.path()).entryList({QStringLiteral("quorvane_caption_*")}, QDir::Dirs | QDir::Hidden);
    }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
    bool hadPrevious_;
};

// A tiny recording: 160x90 testsrc2 with the given audio inputs (lavfi sources), each
// mapped as its own stream in order.
inline QString makeRecording(const QString& folder, const QString& name, double seconds,
                             const QStringList& audioSources, const QStringList& extraInputArgs = {}) {
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=160x90:rate=15:duration=%1").arg(seconds)};
    args << extraInputArgs;
    for (const QString& source : audioSources) {
        args << "-f" << "lavfi" << "-i" << source;
    }
    args << "-map" << "0:v";
    for (int i = 0; i < audioSources.size(); ++i) {
        args << "-map" << QStringLiteral("%1:a").arg(i + 1);
    }
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p";
    if (!audioSources.isEmpty()) {
        args << "-c:a" << "aac" << "-b:a" << "64k";
    }
    const QString path = QDir(folder).filePath(name);
    args << path;
    runFfmpeg(args);
    return path;
}

}  // namespace quorvane::testing
