#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace vantlo {

// One HTTP exchange with a size limit on the answer and a limit on its whole duration:
// what the maker's services send is read into memory, so neither may grow without bound.
struct BoundedAnswer {
    enum class Failure { none, network, timeout, tooLarge };
    Failure failure = Failure::none;
    int status = 0;
    QByteArray body;
    QByteArray contentType;

    bool ok() const { return failure == Failure::none; }
};

// GET when body is null, else POST of body. The answer fails with tooLarge as soon as more
// than maxBytes arrive (the transfer is aborted then).
QCoro::Task<BoundedAnswer> sendBounded(QNetworkAccessManager& network, QNetworkRequest request,
                                       std::optional<QByteArray> body, qint64 maxBytes,
                                       std::chrono::milliseconds timeout);

// The charset named by a Content-Type value ("application/json; charset=utf-8" gives "utf-8"),
// empty when none.
QByteArray charsetOf(const QByteArray& contentType);

}  // namespace vantlo
