/*
 * Serves canned HTTP answers to tests over loopback. Each accepted socket fills its own buffer
 * until one whole request has arrived; that request is recorded, looked up by its exact path and
 * answered, and then the connection is closed. All of it runs from socket signals, so the owning
 * thread has to turn its event loop before an answer can arrive.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace vantlo::testing {

// A loopback HTTP/1.1 server that answers by path: status, body and content type per path
// (404 for others), or no answer at all. Records every request.
class RoutedHttpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        // The request is still recorded, but nothing is written and the socket stays open, so the
        // client is left waiting.
        bool hang = false;
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    RoutedHttpServer() {
        // Port 0 lets the system pick a free port; url() reads the chosen one back.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(&server_);
                QObject::connect(socket, &QTcpSocket::readyRead, &server_, [this, socket] { onReadyRead(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    // Setting a path again replaces its answer. A query string counts as part of the path, so
    // "/a?x=1" is not found under "/a".
    void route(const QByteArray& path, Answer answer) { routes_[path] = std::move(answer); }
    const QList<Request>& requests() const { return requests_; }
    QList<QByteArray> paths() const {
        QList<QByteArray> all;
        for (const auto& r : requests_) all.append(r.path);
        return all;
    }
    void clear() { requests_.clear(); }

private:
    void onReadyRead(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        // A request may come in several pieces; until it is complete the bytes stay in the buffer
        // and the method returns.
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Names are stored in lower case, so the content-length lookup works however the
            // client spells it. A repeated header keeps its last value.
            if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line's "\r\n\r\n": with headerEnd 50 and a body of 10, 64 bytes are
        // needed.
        if (buffer.size() < headerEnd + 4 + length) return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        requests_.append(request);
        const auto it = routes_.find(request.path);
        const Answer answer = it != routes_.end() ? *it : Answer{404, {}, "text/plain"};
        if (answer.hang) return;
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Type: " + answer.contentType +
                      "\r\nContent-Length: " + QByteArray::number(answer.body.size()) +
                      "\r\nConnection: close\r\n\r\n" + answer.body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QMap<QTcpSocket*, QByteArray> buffers_;
    QMap<QByteArray, Answer> routes_;
    QList<Request> requests_;
};

}  // namespace vantlo::testing
