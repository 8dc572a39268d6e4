/*
 * Streams one HTTP download into a file and turns each way it can fail into a typed exception.
 * httpDownload() checks the address, opens the file, starts the request and then sleeps until the
 * reply's finished signal wakes it. In between, the signal handlers do the work: they vet
 * redirects and headers, write chunks and record the first refusal in a shared Transfer. After the
 * wake the outcome is sorted in a fixed order: cancel, refusal, Qt's error, missing headers, file
 * error, short body. That order matters because a cancel, a refusal and a stall can all look like
 * the same aborted reply to Qt.
 */
#include "quorvane_engine/captions/model_download.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>
#include <memory>

#include "quorvane_engine/captions/caption_errors.h"
#include "quorvane_engine/export/coroutine_waiters.h"
#include "quorvane_engine/utils/app_logger.h"

namespace quorvane {

bool isAllowedModelUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    if (url.scheme() != QLatin1String("http")) {
        return false;
    }
    // Unencrypted only where nothing leaves the computer.
    return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
}

namespace {

// What the transfer's own checks decided, before Qt's error.
struct Transfer {
    bool finished = false;
    // Set once by the first check that fails; from then on arriving data is thrown away.
    std::optional<QString> refusal;
    ModelDownloadFailure refusalKind = ModelDownloadFailure::unreachable;
    std::int64_t received = 0;
    // -1 while the length is unknown; the space check, the progress reports and the final length
    // check are then skipped.
    std::int64_t announced = -1;
    // Starts below 0 so that a first report of 0 per mille still goes out.
    int reportedPerMille = -1;
    bool checkedHeaders = false;
    CoroutineWaiters waiters;
};

// Decimal megabytes with one digit: 487601967 bytes give "487.6".
QString megabytes(std::int64_t bytes) { return QString::number(double(bytes) / 1e6, 'f', 1); }

}  // namespace

QCoro::Task<void> httpDownload(QString url, QString file, std::function<void(double)> onProgress,
                               std::optional<CancelToken> token, ModelDownloadOptions options) {
    // Strict mode makes a malformed address invalid instead of repairing it, so the check below
    // sees what the caller wrote.
    const QUrl address(url, QUrl::StrictMode);
    if (!isAllowedModelUrl(address)) {
        throw ModelDownloadException(ModelDownloadFailure::refusedAddress,
                                     QStringLiteral("model download refused: the speech model address must use https"));
    }
    if (token && token->isCancelled()) {
        throw CaptionCancelledException();
    }
    std::function<std::int64_t(const QString&)> freeBytes = options.freeBytes;
    if (!freeBytes) {
        freeBytes = [](const QString& folder) -> std::int64_t { return QStorageInfo(folder).bytesAvailable(); };
    }
    // Opened before the request, so a path that cannot be written fails without any network
    // traffic. Earlier content of the file is dropped.
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw ModelDownloadException(ModelDownloadFailure::fileError,
                                     QStringLiteral("model download could not write %1: %2").arg(file, out.errorString()));
    }

    QNetworkAccessManager network;
    QNetworkRequest request(address);
    request.setTransferTimeout(int(options.transferTimeout.count()));
    // With this policy Qt holds each redirect until redirectAllowed is emitted, which gives the
    // handler below its chance to refuse.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // QPointer turns null once the reply is destroyed; the token's callback, which may run later
    // than that, tests it.
    const QPointer<QNetworkReply> reply = network.get(request);
    auto state = std::make_shared<Transfer>();
    const auto refuse = [state, reply](ModelDownloadFailure kind, const QString& why) {
        // The first reason wins; later failures must not replace it.
        if (state->refusal) {
            return;
        }
        state->refusal = why;
        state->refusalKind = kind;
        // Aborted on a later turn: aborting inside the reply's own signal makes Qt report the
        // error twice.
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    };

    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, refuse](const QUrl& target) {
        if (isAllowedModelUrl(target)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            refuse(ModelDownloadFailure::refusedAddress, QStringLiteral("model download refused: redirected to an address without https"));
        }
    });
    // The final answer's headers: its status and announced length, checked before any byte
    // is written.
    const auto checkHeaders = [state, reply, refuse, freeBytes, file]() -> bool {
        // This is also true after a refusal made by the checks below, so callers look at
        // state->refusal as well.
        if (state->checkedHeaders) {
            return true;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || (status.toInt() >= 300 && status.toInt() < 400)) {
            return false;  // a redirect still being followed
        }
        // Set only once a final status is there, so that a call made during a redirect leaves the
        // check to be done later.
        state->checkedHeaders = true;
        // Other success codes are refused too: a 206 would bring only part of the file.
        if (status.toInt() != 200) {
            refuse(ModelDownloadFailure::httpStatus, QStringLiteral("model download HTTP %1").arg(status.toInt()));
            return false;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        state->announced = length.isValid() ? length.toLongLong() : -1;
        if (state->announced > 0) {
            const std::int64_t available = freeBytes(QFileInfo(file).absolutePath());
            if (state->announced > available) {
                refuse(ModelDownloadFailure::noSpace, QStringLiteral("Not enough free space for the speech model: it needs %1 MB, %2 MB are free.")
                           .arg(megabytes(state->announced), megabytes(available)));
                return false;
            }
        }
        return true;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [checkHeaders] { checkHeaders(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [state, reply, refuse, checkHeaders, &out, onProgress, maxBytes = options.maxBytes] {
                         if (state->refusal || !checkHeaders()) {
                             // Drains the data without writing it, so the body of an error page or
                             // redirect does not end up in the model file.
                             reply->readAll();
                             return;
                         }
                         const QByteArray chunk = reply->readAll();
                         state->received += chunk.size();
                         // Counted before writing, so the file does not grow past the limit. A
                         // body of exactly maxBytes still passes.
                         if (state->received > maxBytes) {
                             refuse(ModelDownloadFailure::tooLarge, QStringLiteral("model download aborted: larger than %1 MB").arg(megabytes(maxBytes)));
                             return;
                         }
                         if (out.write(chunk) != chunk.size()) {
                             refuse(ModelDownloadFailure::fileError,
                                    QStringLiteral("model download could not write the file: ") + out.errorString());
                             return;
                         }
                         // At most a thousand reports: the model arrives in tens of thousands of chunks.
                         if (state->announced > 0 && onProgress) {
                             // Whole thousandths: 250000000 of 487601967 bytes give 512. The cap
                             // covers a body longer than announced.
                             const int perMille = int(std::min<std::int64_t>(1000, state->received * 1000 / state->announced));
                             if (perMille > state->reportedPerMille) {
                                 state->reportedPerMille = perMille;
                                 onProgress(double(state->received) / double(state->announced));
                             }
                         }
                     });
    QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply] {
        state->finished = true;
        // Resumed on a later turn, never inside the reply's own signal.
        QMetaObject::invokeMethod(reply, [state] { state->waiters.wakeAll(); }, Qt::QueuedConnection);
    });
    if (token) {
        token->onCancelled([reply] {
            if (reply) {
                reply->abort();
            }
        });
    }
    // The flag is set before the wake is queued, so a transfer that has already finished is not
    // waited for, and any other wake just leads to another wait.
    while (!state->finished) {
        co_await state->waiters.wait();
    }
    // Closing flushes what QFile still buffers, so a full disk may show up only here; out.error()
    // is tested further down for that reason.
    out.close();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorString = reply->errorString();
    // Checks the headers now if no signal has done so. This call can itself record a refusal,
    // which is why the refusal is tested after it.
    const bool headersOk = state->refusal ? false : checkHeaders();
    reply->deleteLater();
    // Comes first because the token's abort also leaves OperationCanceledError, which would
    // otherwise be reported as a stall.
    if (token && token->isCancelled()) {
        throw CaptionCancelledException();
    }
    // Ahead of Qt's own error, so a 404 is reported as an HTTP status and not as an unreachable
    // server.
    if (state->refusal) {
        throw ModelDownloadException(state->refusalKind, *state->refusal);
    }
    // With cancel and refusal ruled out, an aborted reply means that the transfer timeout ran out;
    // 30000 ms is shown as 30 s.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
        throw ModelDownloadException(ModelDownloadFailure::stalled, QStringLiteral("model download stalled: no data for %1 s")
                                      .arg(double(options.transferTimeout.count()) / 1000.0));
    }
    if (error != QNetworkReply::NoError) {
        throw ModelDownloadException(ModelDownloadFailure::unreachable, QStringLiteral("model download failed: ") + errorString);
    }
    if (!headersOk) {
        throw ModelDownloadException(ModelDownloadFailure::unreachable,
                                     QStringLiteral("model download failed: no answer from the server"));
    }
    if (out.error() != QFileDevice::NoError) {
        throw ModelDownloadException(ModelDownloadFailure::fileError,
                                     QStringLiteral("model download could not write the file: ") + out.errorString());
    }
    // Catches a body that differs from the announced length although Qt reported no error.
    if (state->announced > 0 && state->received != state->announced) {
        throw ModelDownloadException(ModelDownloadFailure::unreachable, QStringLiteral("model download ended early"));
    }
}

}  // namespace quorvane
