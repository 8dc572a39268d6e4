/*
 * Turns device messages from a netlink socket into signals about cameras. A datagram passes from
 * readSocket() to handleDatagram(), which parses it, drops what does not concern cameras and
 * starts one or both timers. When a timer runs out, rescan() lists the devices again and signals
 * how they differ from the kept list. That list is first filled by devices(), and until then
 * rescan() does nothing. Without a socket, later calls to devices() rescan instead.
 */
#include "host/capture/camera_monitor.h"

#include <QSocketNotifier>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace host {

namespace {

// The kernel's own messages, and udev's after it has made the links and set permissions.
constexpr std::uint32_t kernelGroup = 1;
constexpr std::uint32_t udevGroup = 2;
// udev's header: "libudev\0", a magic number in network order, then (in the sender's
// order) the header's size and where the properties lie.
constexpr std::size_t udevHeaderSize = 24;
constexpr std::uint32_t udevMagic = 0xfeedcafe;

// Copied rather than read through a cast pointer, since the word may not be aligned within the
// datagram.
std::uint32_t hostWord(const char* at) {
    std::uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

std::uint32_t bigEndianWord(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// Compares all four fields, so that a new label or permission alone counts as a change.
bool sameDevice(const CameraDevices::Device& a, const CameraDevices::Device& b) {
    return a.uid == b.uid && a.path == b.path && a.label == b.label && a.accessible == b.accessible;
}

}  // namespace

std::optional<CameraMonitor::Message> CameraMonitor::parse(const QByteArray& datagram) {
    Message m;
    QByteArray properties;
    // The length of 8 takes in the zero byte after the name, which is part of the prefix.
    if (datagram.startsWith(QByteArray("libudev", 8))) {
        // The size is tested first, so that the header words read at 8, 16 and 20 lie within the
        // datagram.
        if (datagram.size() < static_cast<qsizetype>(udevHeaderSize) || bigEndianWord(datagram.constData() + 8) != udevMagic) {
            return std::nullopt;
        }
        const std::uint64_t offset = hostWord(datagram.constData() + 16);
        const std::uint64_t length = hostWord(datagram.constData() + 20);
        // Both numbers are held in 64 bits, so their sum cannot wrap round. In a datagram of 200
        // bytes, offset 40 with length 160 fits, and length 161 is refused.
        if (offset < udevHeaderSize || offset + length > static_cast<std::uint64_t>(datagram.size())) {
            return std::nullopt;
        }
        properties = datagram.mid(static_cast<qsizetype>(offset), static_cast<qsizetype>(length));
        m.fromUdev = true;
    } else {
        // "action@devpath", then the properties.
        const qsizetype end = datagram.indexOf('\0');
        // An end of -1 means there is no zero byte, and 0 an empty first string; neither is a
        // kernel message.
        if (end <= 0 || !datagram.left(end).contains('@')) {
            return std::nullopt;
        }
        properties = datagram.mid(end + 1);
    }
    for (const QByteArray& field : properties.split('\0')) {
        const qsizetype eq = field.indexOf('=');
        // Skips fields without a name or an equals sign, such as the empty one after the last zero
        // byte. The value begins after the first equals sign and may contain others.
        if (eq <= 0) {
            continue;
        }
        const QByteArray key = field.left(eq);
        const QString value = QString::fromUtf8(field.mid(eq + 1));
        if (key == "ACTION") m.action = value;
        else if (key == "SUBSYSTEM") m.subsystem = value;
        else if (key == "DEVNAME") m.devName = value;
    }
    // A missing device name is accepted: a scan needs none, and handleDatagram() tests for it
    // before it names a node.
    if (m.action.isEmpty() || m.subsystem.isEmpty()) {
        return std::nullopt;
    }
    return m;
}

bool CameraMonitor::concernsCameras(const Message& message) {
    return message.subsystem == QLatin1String("video4linux") &&
           (message.action == QLatin1String("add") || message.action == QLatin1String("remove"));
}

CameraMonitor::CameraMonitor(CameraDevices::System system, bool listen, QObject* parent)
    : QObject(parent), system_(std::move(system)) {
    settle_.setSingleShot(true);
    // Each start begins the wait anew, so a burst of messages ends in one scan 250 ms after the
    // last of them.
    settle_.setInterval(250);
    late_.setSingleShot(true);
    late_.setInterval(2000);
    connect(&settle_, &QTimer::timeout, this, &CameraMonitor::rescan);
    connect(&late_, &QTimer::timeout, this, &CameraMonitor::rescan);
    if (listen) {
        const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = kernelGroup | udevGroup;
        // Unless both steps succeed, fd_ stays -1, which is how isListening() and devices() know
        // that nothing will be heard.
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            fd_ = fd;
            notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, &CameraMonitor::readSocket);
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
}

CameraMonitor::~CameraMonitor() {
    // The notifier watches the descriptor, so it must be gone before the descriptor is closed.
    delete notifier_;
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::vector<CameraDevices::Device> CameraMonitor::devices() {
    // The first call fills the list without any signal, as there is no earlier list to compare
    // with.
    if (!known_) {
        devices_ = CameraDevices::list(system_);
        known_ = true;
    } else if (!isListening()) {
        // Nothing is heard: what changed since the last look is signalled now.
        rescan();
    }
    return devices_;
}

void CameraMonitor::setSettleDelays(int firstMs, int lateMs) {
    settle_.setInterval(firstMs);
    late_.setInterval(lateMs);
}

bool CameraMonitor::handleDatagram(const QByteArray& datagram) {
    const auto message = parse(datagram);
    if (!message || !concernsCameras(*message)) {
        return false;
    }
    // This comes before the test of known_, so a removal is signalled even if nobody has asked for
    // the list. Keeping just the last path part turns both "video0" and "/dev/video0" into
    // "/dev/video0" when devDir is "/dev".
    if (message->action == QLatin1String("remove") && !message->devName.isEmpty()) {
        // The kernel names the node relative to /dev, udev with it.
        emit nodeRemoved(system_.devDir + QLatin1Char('/') + message->devName.section(QLatin1Char('/'), -1));
    }
    if (!known_) {
        return true;  // nothing shown yet to compare with
    }
    settle_.start();
    if (!message->fromUdev) {
        late_.start();
    }
    return true;
}

void CameraMonitor::readSocket() {
    // The kernel's messages are at most a few kilobytes; udev's a little more.
    QByteArray buffer(16384, Qt::Uninitialized);
    // Takes in everything queued; once the queue is empty, recv() fails with EAGAIN and the
    // function returns.
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), static_cast<std::size_t>(buffer.size()), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOBUFS) {
                settle_.start();  // messages were lost: look again
                continue;
            }
            return;
        }
        handleDatagram(buffer.left(n));
    }
}

void CameraMonitor::rescan() {
    if (!known_) {
        return;
    }
    std::vector<CameraDevices::Device> now = CameraDevices::list(system_);
    // A matching id or path is enough. A camera whose id changes from its path to its by-id name
    // once udev has made the link is therefore not signalled as removed and added.
    const auto findIn = [](const std::vector<CameraDevices::Device>& list, const CameraDevices::Device& d) {
        for (const auto& x : list) {
            if (x.uid == d.uid || x.path == d.path) return &x;
        }
        return static_cast<const CameraDevices::Device*>(nullptr);
    };
    bool differs = now.size() != devices_.size();
    for (std::size_t i = 0; !differs && i < now.size(); ++i) {
        differs = !sameDevice(now[i], devices_[i]);
    }
    // The new list is stored before any signal goes out, so that a slot which calls devices() sees
    // it and does not find the same differences again.
    const std::vector<CameraDevices::Device> before = std::exchange(devices_, std::move(now));
    if (!differs) {
        return;
    }
    for (const auto& d : before) {
        if (findIn(devices_, d) == nullptr) emit removed(d);
    }
    for (const auto& d : devices_) {
        if (findIn(before, d) == nullptr) emit added(d);
    }
    emit changed();
}

}  // namespace host
