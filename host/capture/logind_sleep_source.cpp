/*
 * Passes logind's sleep announcements on as Qt signals and holds the descriptor that delays sleep.
 * The inhibitor is asked for without blocking, so wanted_ records what the caller last asked for
 * and asking_ that a reply is still due. A release may therefore come at any moment, even before
 * the reply.
 */
#include "host/capture/logind_sleep_source.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace host {

namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

LogindSleepSource::LogindSleepSource(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

LogindSleepSource::~LogindSleepSource() = default;

bool LogindSleepSource::start() {
    if (started_) {
        return true;
    }
    if (!bus_.isConnected()) {
        return false;
    }
    started_ = bus_.connect(service, path, manager, QStringLiteral("PrepareForSleep"), this,
                            SLOT(onPrepareForSleep(bool)));
    return started_;
}

void LogindSleepSource::onPrepareForSleep(bool start) {
    // logind sends true before the computer sleeps and false after it wakes.
    if (start) {
        Q_EMIT willSleep();
    } else {
        Q_EMIT didWake();
    }
}

void LogindSleepSource::holdInhibitor() {
    // Set before the early return: a hold that follows a release while the first request is still
    // out takes that request's reply.
    wanted_ = true;
    if (!bus_.isConnected() || inhibitor_.isValid() || asking_) {
        return;
    }
    asking_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Quorvane") << QStringLiteral("Pausing the recording")
         << QStringLiteral("delay");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Cleared on an error too, so that a later hold can ask again.
        asking_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // Released meanwhile: the descriptor closes as the reply goes.
        if (!reply.isError() && wanted_) {
            inhibitor_ = reply.value();
        }
    });
}

void LogindSleepSource::releaseInhibitor() {
    wanted_ = false;
    // Dropping our descriptor closes it, which is how logind learns that the delay is over.
    inhibitor_ = QDBusUnixFileDescriptor();
}

}  // namespace host
