#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace host {

// Sleep and wake from logind's PrepareForSleep signal on the system bus. While a capture
// runs it holds a delay inhibitor, so that the recording can pause before the computer
// sleeps; the inhibitor goes once the pause answered. Without a system bus it stays silent.
class LogindSleepSource : public QObject {
    Q_OBJECT
public:
    explicit LogindSleepSource(QDBusConnection bus, QObject* parent = nullptr);
    ~LogindSleepSource() override;

    // False when there is no bus to listen on.
    bool start();
    bool started() const { return started_; }

    // Asks logind for a delay inhibitor unless one is held or asked for.
    void holdInhibitor();
    void releaseInhibitor();
    bool holdsInhibitor() const { return inhibitor_.isValid(); }

Q_SIGNALS:
    void willSleep();
    void didWake();

private Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    QDBusConnection bus_;
    QDBusUnixFileDescriptor inhibitor_;
    bool started_ = false;
    bool wanted_ = false;
    bool asking_ = false;
};

}  // namespace host
