#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/export/cancel_token.h"

namespace quorvane {

// Why fetching the speech model failed, so that the interface can say it in words.
enum class ModelDownloadFailure {
    refusedAddress,  // not https (nor http to this computer), or redirected to such an address
    unreachable,     // no connection, unknown host, refused, TLS, or the server stopped answering
    httpStatus,      // the server answered with something other than 200
    stalled,         // no byte for the transfer timeout
    noSpace,         // the announced size does not fit on the disk
    tooLarge,        // larger than any speech model
    fileError,       // the file could not be written or moved into place
    damaged,         // the download does not have the expected SHA-256
};

// A CaptionJobException (same message and text form) that says which failure it was.
class ModelDownloadException : public CaptionJobException {
public:
    ModelDownloadException(ModelDownloadFailure kind, const QString& message)
        : CaptionJobException(message), kind_(kind) {}
    ModelDownloadFailure kind() const { return kind_; }

private:
    ModelDownloadFailure kind_;
};

struct ModelDownloadOptions {
    // No byte for this long ends the transfer.
    std::chrono::milliseconds transferTimeout{30'000};
    // A body beyond this is cut off: no speech model is that large.
    std::int64_t maxBytes = 4LL * 1024 * 1024 * 1024;
    // Free bytes in a folder; the file system's answer unless a test gives its own.
    std::function<std::int64_t(const QString& folder)> freeBytes;
};

// Whether a download may go to this address: https, or http only to this computer.
bool isAllowedModelUrl(const QUrl& url);

// GETs a URL into a file, streaming the body to disk and reporting received / announced
// length. Redirects are followed only to allowed addresses; Qt checks certificates. Throws
// ModelDownloadException ("model download HTTP <status>", a refused address, too little free
// space, a stall, a size past the limit, a network or file error) and
// CaptionCancelledException when the token fires, which aborts the transfer at once. The
// file is left for the caller to remove.
QCoro::Task<void> httpDownload(QString url, QString file, std::function<void(double)> onProgress,
                               std::optional<CancelToken> token, ModelDownloadOptions options = {});

}  // namespace quorvane
