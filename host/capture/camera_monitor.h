#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <vector>

#include "host/capture/camera_devices.h"

class QSocketNotifier;

namespace host {

// Hears webcams come and go while the program runs: the kernel's and udev's device
// messages on a NETLINK_KOBJECT_UEVENT socket, read as they arrive. A video4linux
// message starts a fresh scan a moment later (udev makes the /dev/v4l/by-id link and
// sets the node's permission after the kernel's message), and the differences are
// signalled. Where the socket cannot be opened (a container, a sandbox), nothing is
// heard and devices() scans whenever it is asked.
class CameraMonitor : public QObject {
    Q_OBJECT
public:
    // One device message: the kernel's ("add@/devices/…\0ACTION=add\0…") or udev's
    // ("libudev\0" with a binary header in front of the same properties).
    struct Message {
        QString action;
        QString subsystem;
        QString devName;
        bool fromUdev = false;
    };
    static std::optional<Message> parse(const QByteArray& datagram);
    // A webcam node appeared or went away.
    static bool concernsCameras(const Message& message);

    // listen: open the socket (false in tests, which hand in messages themselves).
    explicit CameraMonitor(CameraDevices::System system, bool listen = true, QObject* parent = nullptr);
    ~CameraMonitor() override;

    bool isListening() const { return fd_ >= 0; }
    // The cameras present: kept current while listening (from the first time they are
    // asked for: a scan opens every node, which may wake a sleeping webcam), else scanned
    // now, with what changed since the last scan signalled.
    std::vector<CameraDevices::Device> devices();
    // How long after a message the scan runs (the kernel's message comes before udev's
    // links; a second scan follows it for the case where no udev message comes at all).
    void setSettleDelays(int firstMs, int lateMs);

    // A datagram as read from the socket; true when it asks for a scan.
    bool handleDatagram(const QByteArray& datagram);
    // Scans now and signals what changed.
    void rescan();

Q_SIGNALS:
    // A video4linux node went away, at once (whether it was a camera is not asked).
    void nodeRemoved(const QString& path);
    void added(const host::CameraDevices::Device& device);
    void removed(const host::CameraDevices::Device& device);
    // Anything in the list changed (a device, its label, id or permission).
    void changed();

private:
    void readSocket();

    CameraDevices::System system_;
    std::vector<CameraDevices::Device> devices_;
    bool known_ = false;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer settle_;
    QTimer late_;
};

}  // namespace host
