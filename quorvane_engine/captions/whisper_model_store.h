#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/captions/model_download.h"
#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/export/coroutine_waiters.h"

class QSettings;

namespace quorvane {

// Where the speech model comes from: the address is fetched only when a caption job needs
// the model; an empty address means the user places the file by hand.
struct SpeechModelSettings {
    static constexpr const char* kUrlKey = "speech/modelUrl";
    static constexpr const char* kSha256Key = "speech/modelSha256";
    static constexpr const char* kDefaultUrl = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin";
    // ggml-small.bin, 487,601,967 bytes.
    static constexpr const char* kDefaultSha256 = "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b";

    QString url;
    QString sha256;

    static SpeechModelSettings fromSettings(const QSettings& settings);
    static SpeechModelSettings fromSettings();
};

// The whisper model in "<support folder>/whisper/ggml-small.bin": downloaded into a ".part"
// file when missing, proven by its SHA-256, and remembered as checked by a ".verified"
// marker holding the digest, so later jobs skip hashing the whole file. One download runs at
// a time; a second caller waits for it and then uses its result.
class WhisperModelStore : public std::enable_shared_from_this<WhisperModelStore> {
public:
    static constexpr const char* kModelName = "ggml-small.bin";

    using Progress = std::function<void(double)>;
    using Downloader = std::function<QCoro::Task<void>(QString url, QString file, Progress onProgress,
                                                       std::optional<CancelToken> token)>;

    // The folder is made with its parents when needed. Without a downloader the store uses
    // httpDownload.
    WhisperModelStore(QString folder, QString expectedSha256, QString url, Downloader downloader = {});
    // "<support folder>/whisper" and the settings' address and digest.
    static std::shared_ptr<WhisperModelStore> fromSettings();

    const QString& folder() const { return folder_; }
    QString modelPath() const;

    // The verified model's path. Throws CaptionJobException (no model and no address, a
    // failed download, a wrong digest) or CaptionCancelledException; a cancelled or failed
    // download leaves no ".part" behind.
    QCoro::Task<QString> ensureModel(Progress onProgress, std::optional<CancelToken> token = std::nullopt);

    // Whether the file's SHA-256 is the expected one; false on any error. Hashes on a worker.
    QCoro::Task<bool> matchesSha(QString file) const;
    bool markerMatches(const QString& marker) const;

private:
    // replacesWrongModel: a model whose digest failed lies in place; it goes when the download fails.
    QCoro::Task<QString> download(Progress onProgress, std::optional<CancelToken> token, bool replacesWrongModel);

    QString folder_;
    QString expectedSha256_;
    QString url_;
    Downloader downloader_;
    bool downloading_ = false;
    CoroutineWaiters downloadEnded_;
};

}  // namespace quorvane
