#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

namespace host {

// A portal request's answer: its code (0 done, 1 cancelled, 2 failed) and results.
struct PortalAnswer {
    std::uint32_t code = 2;
    QVariantMap results;
};

// The desktop's screen-cast portal (org.freedesktop.portal.ScreenCast): a session, its
// sources (the portal shows its own picker), and the PipeWire connection its streams are
// read through. Every request answers through a Response signal on a request object whose
// path we name ourselves, listened to before the call so that no answer is missed.
class PortalScreenCast : public QObject {
    Q_OBJECT
public:
    enum SourceType : std::uint32_t { monitor = 1, window = 2, virtualScreen = 4 };
    enum CursorMode : std::uint32_t { hidden = 1, embedded = 2, metadata = 4 };

    struct Stream {
        std::uint32_t node = 0;
        QRect rect;  // position (when the portal gives it) and size
        std::uint32_t sourceType = 0;
    };

    struct Opened {
        std::vector<Stream> streams;
        QDBusUnixFileDescriptor remote;
        std::uint32_t cursorMode = 0;
        QString restoreToken;  // for the next session of the same source, empty when none
    };

    explicit PortalScreenCast(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PortalScreenCast() override;

    // The interface's version and what it offers; nullopt when there is no portal.
    struct Offer {
        std::uint32_t version = 0;
        std::uint32_t sourceTypes = 0;
        std::uint32_t cursorModes = 0;
    };
    std::optional<Offer> offer();

    // Runs CreateSession, SelectSources, Start and OpenPipeWireRemote. sourceType: monitor or
    // window (monitor when the portal offers no windows). On failure the reason is in *failure
    // ("cancelled" when the user closed the picker).
    QCoro::Task<std::optional<Opened>> open(std::uint32_t sourceType, QString restoreToken, QString* failure);
    // Ends the session (the desktop stops showing that the screen is shared).
    void close();

signals:
    // The desktop ended the session (its "stop sharing").
    void closed();

private slots:
    void onSessionClosed() {
        session_.clear();
        emit closed();
    }

public:
    // How long a request may wait for its answer (the picker waits on the user).
    int responseTimeoutMs = 120'000;

private:
    using Answer = PortalAnswer;
    QCoro::Task<std::optional<Answer>> request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                               QString* failure);

    QDBusConnection bus_;
    QString session_;
    int tokens_ = 0;
};

// Holds one request's answer until it is read.
class PortalResponse : public QObject {
    Q_OBJECT
public:
    bool received = false;
    bool timedOut = false;
    std::uint32_t code = 2;
    QVariantMap results;
public slots:
    void onResponse(uint response, const QVariantMap& answer) {
        if (received) {
            return;
        }
        received = true;
        code = response;
        results = answer;
        emit done();
    }
signals:
    void done();
};

// Calls a method of one of the desktop's portal interfaces that answers through a request
// object (named from token), and waits up to timeoutMs for that answer. On failure the
// reason is in *failure ("cancelled" when the user said no).
QCoro::Task<std::optional<PortalAnswer>> portalRequest(QDBusConnection bus, QString interface, QString method,
                                                       QList<QVariant> arguments, QVariantMap options, QString token,
                                                       int timeoutMs, QString* failure);

// Reads the streams of a Start response (a(ua{sv})); exposed for the tests.
std::vector<PortalScreenCast::Stream> parsePortalStreams(const QVariant& streams);

}  // namespace host
