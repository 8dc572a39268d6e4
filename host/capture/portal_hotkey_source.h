#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace host {

// The recording shortcuts on Wayland, through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts): a session, the three shortcuts bound with
// Ctrl+Shift+1 / 2 / P as the wished keys (the desktop may ask the user or choose others),
// and its Activated signal. Ids as X11HotkeySource's: 1 start, 2 stop, 3 pause or resume.
class PortalHotkeySource : public QObject {
    Q_OBJECT
public:
    explicit PortalHotkeySource(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~PortalHotkeySource() override;

    // True once the shortcuts are bound; false where the desktop offers no such portal (the
    // shortcuts then work inside the program only) or refused them. Binding again first
    // ends the last session.
    QCoro::Task<bool> bind();
    // Ends the session: the desktop forgets the shortcuts until the next bind.
    void unbind();
    bool bound() const { return !session_.isEmpty(); }

    // How long a request may wait for its answer (the desktop may ask the user).
    int responseTimeoutMs = 120'000;

Q_SIGNALS:
    void activated(int id);

private Q_SLOTS:
    void onActivated(const QDBusMessage& message);
    void onSessionClosed();

private:
    QDBusConnection bus_;
    QString session_;
    int tokens_ = 0;
    // Bumped by every bind and unbind: a bind that an unbind overtook drops its session.
    int generation_ = 0;
};

}  // namespace host
