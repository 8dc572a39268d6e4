/*
 * Accepts loopback connections, gathers each socket's bytes in its own buffer and cuts complete
 * requests out of it. Each request is recorded, answered from the shared script or the default,
 * and then announced by a signal. Everything is driven by socket signals, so the thread's event
 * loop must run.
 */
#include "test_support/loopback_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace quorvane::testing {

LoopbackHttpServer::LoopbackHttpServer() {
    // Port 0 lets the system pick a free port, which url() then reports.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                buffers_.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

QString LoopbackHttpServer::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

void LoopbackHttpServer::script(std::initializer_list<Reply> replies) {
    script_.insert(script_.end(), replies.begin(), replies.end());
}

void LoopbackHttpServer::onReadyRead(QTcpSocket* socket) {
    // The buffer outlives this call because a request may arrive in pieces, or several in one
    // read.
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
        }
        // A missing or unreadable length counts as 0, so the request ends at its blank line.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // With headerEnd at 40 and a length of 5, 49 bytes are needed: 40, the 4 of the blank
        // line, and the body. Until then nothing is removed, and the next read parses the headers
        // again.
        if (buffer.size() < headerEnd + 4 + length) {
            return;
        }
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        // Recorded before the signal, so a listener already finds it in requests().
        requests_.append(request);
        answer(socket);
        Q_EMIT requestReceived();
    }
}

void LoopbackHttpServer::answer(QTcpSocket* socket) {
    Reply reply = defaultReply_;
    if (!script_.empty()) {
        // One entry is used up per request, whichever socket it came on.
        reply = script_.front();
        script_.pop_front();
    }
    switch (reply) {
    case Reply::ok:
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
        break;
    case Reply::unavailable:
        socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
        break;
    case Reply::hang:
        break;  // the client's time-out ends it
    }
}

}  // namespace quorvane::testing
