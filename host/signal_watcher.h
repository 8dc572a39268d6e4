#pragma once

#include <QObject>

class QSocketNotifier;

namespace host {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop: the handler only writes a
// byte to a pipe, which is all a signal handler may safely do.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace host
