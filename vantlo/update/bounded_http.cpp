/*
 * Sends one GET or POST through Qt's network classes and gathers the answer in shared buffers
 * while the coroutine waits for the finished signal. The timer and the readyRead handler can each
 * end the transfer early; they record the reason and then abort. The code after the wait looks at
 * that reason to decide whether the body is handed over. A small parser picks the charset out of a
 * Content-Type value.
 */
#include "vantlo/update/bounded_http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace vantlo {

QCoro::Task<BoundedAnswer> sendBounded(QNetworkAccessManager& network, QNetworkRequest request,
                                       std::optional<QByteArray> body, qint64 maxBytes,
                                       std::chrono::milliseconds timeout) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Released with deleteLater(), because the coroutine may resume while the reply is still
    // emitting its signal.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        body ? network.post(request, *body) : network.get(request), [](QNetworkReply* r) { r->deleteLater(); });
    auto outcome = std::make_shared<BoundedAnswer>();
    auto buffer = std::make_shared<QByteArray>();
    QTimer timer;
    timer.setSingleShot(true);
    QNetworkReply* raw = reply.get();
    QObject::connect(&timer, &QTimer::timeout, raw, [raw, outcome] {
        // Set before abort(), which emits finished: the code after the wait must already find the
        // reason.
        outcome->failure = BoundedAnswer::Failure::timeout;
        raw->abort();
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, outcome, buffer, maxBytes] {
        buffer->append(raw->readAll());
        if (buffer->size() > maxBytes && outcome->failure == BoundedAnswer::Failure::none) {
            outcome->failure = BoundedAnswer::Failure::tooLarge;
            raw->abort();
        }
    });
    timer.start(timeout);
    // A reply that has already finished does not emit the signal again, and waiting for it would
    // never end.
    if (!raw->isFinished()) {
        co_await qCoro(raw, &QNetworkReply::finished);
    }
    timer.stop();
    if (outcome->failure == BoundedAnswer::Failure::none) {
        buffer->append(raw->readAll());
        if (buffer->size() > maxBytes) {
            outcome->failure = BoundedAnswer::Failure::tooLarge;
        } else if (raw->error() != QNetworkReply::NoError &&
                   raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull()) {
            // An answer such as 404 also sets error(), but it carries a status code and counts as
            // an answer.
            outcome->failure = BoundedAnswer::Failure::network;
        }
    }
    outcome->status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    outcome->contentType = raw->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (outcome->failure == BoundedAnswer::Failure::none) {
        outcome->body = std::move(*buffer);
    }
    co_return *outcome;
}

QByteArray charsetOf(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset=")) {
            QByteArray value = trimmed.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

}  // namespace vantlo
