#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace quorvane {

// No ffmpeg program was found; lists every path tried, in order.
class FfmpegNotFoundException : public std::runtime_error {
public:
    explicit FfmpegNotFoundException(QStringList searched);
    const QStringList& searched() const { return searched_; }

private:
    QStringList searched_;
};

// Finds the ffmpeg program once and remembers it. A candidate counts only when it is an
// executable regular file (after links) named by an absolute path: a relative entry of the
// search path would run whatever "ffmpeg" lies in the current folder.
class FfmpegResolver {
public:
    // The installed places searched after the bundled program and before PATH.
    static QStringList defaultFixedCandidates();

    // Reads PATH now ("" when unset).
    explicit FfmpegResolver(std::optional<QString> bundledPath = std::nullopt);
    // Explicit fixed places and search path, for tests and special set-ups.
    FfmpegResolver(std::optional<QString> bundledPath, QStringList fixedCandidates, QString searchPath);

    const std::optional<QString>& bundledPath() const { return bundledPath_; }

    // Throws FfmpegNotFoundException; a failed search is not remembered.
    QString resolve();
    // The ffprobe beside the resolved ffmpeg; not checked.
    QString resolveProbe();

    // The candidates in the order they are tried.
    QStringList candidates() const;

    // Whether a path names an executable regular file by an absolute path.
    static bool isUsableProgram(const QString& path);
    // ".../ffmpeg" or ".../ffmpeg.exe" with the program name swapped for ffprobe.
    static QString probePathFor(const QString& ffmpegPath);

private:
    std::optional<QString> bundledPath_;
    QStringList fixedCandidates_;
    QString searchPath_;
    std::mutex mutex_;
    std::optional<QString> resolved_;
};

// The process-wide resolver; start-up replaces it when the helpers folder beside the program
// holds the media programs.
class Ffmpeg {
public:
    static std::shared_ptr<FfmpegResolver> resolver();
    static void setResolver(std::shared_ptr<FfmpegResolver> resolver);

    static QString resolve() { return resolver()->resolve(); }
    static QString resolveProbe() { return resolver()->resolveProbe(); }
};

}  // namespace quorvane
