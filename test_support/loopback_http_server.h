#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <deque>

class QTcpSocket;

namespace quorvane::testing {

// A tiny HTTP/1.1 server on 127.0.0.1 (free port) for tests of network clients: records
// every request and answers as scripted (default 200 with an empty body).
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    enum class Reply { ok, unavailable, hang };

    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    // "http://127.0.0.1:<port>".
    QString url() const;

    // Answers for the next requests, in order; when none is left the default is used.
    void script(std::initializer_list<Reply> replies);
    void setDefaultReply(Reply reply) { defaultReply_ = reply; }
    // Body served with 200 answers.
    void setBody(QByteArray body) { body_ = std::move(body); }

    const QList<Request>& requests() const { return requests_; }

Q_SIGNALS:
    void requestReceived();

private:
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket);

    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    std::deque<Reply> script_;
    Reply defaultReply_ = Reply::ok;
    QByteArray body_;
    QList<Request> requests_;
};

}  // namespace quorvane::testing
