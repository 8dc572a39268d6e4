#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvane {

// Finds the whisper-cli program once and remembers it: the program in the helpers folder
// beside ours, then "whisper-cli" and "whisper-cpp" in each absolute folder of PATH. Only
// executable regular files count; a relative PATH entry would run whatever lies in the
// current folder, and the generic name "main" could be any program.
class WhisperResolver {
public:
    using FileTest = std::function<bool(const QString&)>;

    static const QStringList& programNames();

    // Reads PATH now ("" when unset).
    explicit WhisperResolver(std::optional<QString> bundledPath = std::nullopt);
    // An explicit search path and file test, for tests.
    WhisperResolver(std::optional<QString> bundledPath, QString searchPath, FileTest fileTest = {});

    const std::optional<QString>& bundledPath() const { return bundledPath_; }

    // The candidates in the order they are tried.
    QStringList candidates() const;
    // Throws WhisperNotFoundException; a failed search is not remembered.
    QString resolve();

private:
    std::optional<QString> bundledPath_;
    QString searchPath_;
    FileTest fileTest_;
    std::mutex mutex_;
    std::optional<QString> resolved_;
};

// The process-wide resolver; start-up replaces it when the helpers folder beside the program
// holds whisper-cli.
class Whisper {
public:
    static std::shared_ptr<WhisperResolver> resolver();
    static void setResolver(std::shared_ptr<WhisperResolver> resolver);
    static QString resolve() { return resolver()->resolve(); }
};

}  // namespace quorvane
