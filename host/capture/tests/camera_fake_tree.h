/*
 * Stands in for the camera side of a Linux system in tests. FakeTree keeps real files in a
 * temporary directory for whatever is scanned, and a map of answers for whatever would be asked of
 * a device; system() bundles both for CameraDevices and CameraMonitor. The free functions build
 * the capability answers and the raw bytes of device messages. Tree and messages are independent,
 * so a test has to change the one and send the other itself.
 */
#pragma once

// A made-up camera world for the camera tests: /dev and sysfs trees, and the device
// messages the kernel and udev send as cameras come and go.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <map>
#include <variant>

#include "host/capture/camera_devices.h"

namespace camera_testing {

using host::CameraDevices;

// A made-up /dev and sysfs: nodes as plain files, by-id links, names and indexes, and
// what VIDIOC_QUERYCAP answers for each node.
struct FakeTree {
    QTemporaryDir dir;
    // Keyed by the node's full path, as queryCap is asked. The value is either the capabilities or
    // the errno with which the query fails.
    std::map<QString, std::variant<CameraDevices::Capabilities, int>> answers;

    QString dev() const { return dir.filePath("dev"); }
    QString sys() const { return dir.filePath("sys"); }

    // An empty sysName or index leaves that sysfs file out altogether. Adding a name again
    // replaces its answer.
    void node(const QString& name, std::variant<CameraDevices::Capabilities, int> answer, const QString& sysName = {},
              const QString& index = {}) {
        QDir().mkpath(dev());
        QFile(dev() + "/" + name).open(QIODevice::WriteOnly);
        QDir().mkpath(sys() + "/" + name);
        // The newline is there because sysfs attributes end in one, so a reader has to trim it.
        if (!sysName.isEmpty()) write(sys() + "/" + name + "/name", sysName + "\n");
        if (!index.isEmpty()) write(sys() + "/" + name + "/index", index + "\n");
        answers[dev() + "/" + name] = std::move(answer);
    }
    // The device unplugged: its node, its sysfs directory and its links go.
    void unplug(const QString& name) {
        QFile::remove(dev() + "/" + name);
        QDir(sys() + "/" + name).removeRecursively();
        // The node is already removed, so its links dangle, and Qt lists broken links only with
        // QDir::System. Comparing the whole file name keeps unplugging video1 from taking the
        // links of video10.
        for (const QFileInfo& link : QDir(dev() + "/v4l/by-id").entryInfoList(QDir::System | QDir::Files)) {
            if (QFileInfo(link.symLinkTarget()).fileName() == name) QFile::remove(link.filePath());
        }
        answers.erase(dev() + "/" + name);
    }
    void byId(const QString& link, const QString& node) {
        QDir().mkpath(dev() + "/v4l/by-id");
        // The link is relative, as udev makes them: from v4l/by-id, "../../video0" leads back to
        // the node in dev. An existing link is not replaced, so a name has to be freed by unplug
        // before it can point to another node.
        QFile::link("../../" + node, dev() + "/v4l/by-id/" + link);
    }
    static void write(const QString& path, const QString& text) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    }
    CameraDevices::System system() const {
        CameraDevices::System s;
        s.devDir = dev();
        s.sysDir = sys();
        // Captures the tree by pointer, so the tree must outlive every copy of the System, and
        // nodes added or unplugged later are seen at once. error must point to a valid int; it is
        // written only on failure.
        s.queryCap = [this](const QString& path, int* error) -> std::optional<CameraDevices::Capabilities> {
            const auto it = answers.find(path);
            // A node that was never added, or has been unplugged, fails like a missing file.
            if (it == answers.end()) {
                *error = ENOENT;
                return std::nullopt;
            }
            if (const int* e = std::get_if<int>(&it->second)) {
                *error = *e;
                return std::nullopt;
            }
            return std::get<CameraDevices::Capabilities>(it->second);
        };
        return s;
    }
};

// The driver-wide flags claim both video and metadata capture for every node, as they do for a
// camera that has both. Only deviceCaps tells the nodes apart, so code that went by the first set
// would list metadata nodes as cameras.
inline CameraDevices::Capabilities caps(const QString& card, std::uint32_t deviceCaps) {
    return {card, V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING,
            deviceCaps};
}

inline constexpr std::uint32_t capture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
inline constexpr std::uint32_t metadata = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;

// Ends every field with a NUL, the last one too. The pointers are read only during the call, which
// lets callers pass constData() of temporaries.
inline QByteArray properties(std::initializer_list<const char*> fields) {
    QByteArray b;
    for (const char* f : fields) {
        b += f;
        b += '\0';
    }
    return b;
}

// What the kernel sends: "action@devpath", then the properties.
inline QByteArray kernelMessage(const char* action, const char* subsystem, const char* node) {
    // The path runs through video4linux whatever the subsystem argument says, so only the
    // SUBSYSTEM property tells a usb message from a camera's.
    const QByteArray path = QByteArray("/devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/video4linux/") + node;
    QByteArray b = QByteArray(action) + "@" + path;
    b += '\0';
    return b + properties({("ACTION=" + QByteArray(action)).constData(), ("DEVPATH=" + path).constData(),
                           ("SUBSYSTEM=" + QByteArray(subsystem)).constData(), "MAJOR=81", "MINOR=0",
                           ("DEVNAME=" + QByteArray(node)).constData(), "SEQNUM=4711"});
}

// What udev sends once it has handled the device: its 40-byte header, then the properties.
inline QByteArray udevMessage(const char* action, const char* subsystem, const char* node, std::uint32_t magic = 0xfeedcafe,
                       std::uint32_t extraOffset = 0) {
    const QByteArray props = properties({("ACTION=" + QByteArray(action)).constData(),
                                         ("SUBSYSTEM=" + QByteArray(subsystem)).constData(),
                                         ("DEVNAME=/dev/" + QByteArray(node)).constData(), "ID_V4L_CAPABILITIES=:capture:",
                                         "TAGS=:uaccess:seat:"});
    QByteArray header(40, '\0');
    // Copies eight bytes, the seven letters and the closing NUL.
    std::memcpy(header.data(), "libudev", 8);
    // The magic goes out in big-endian order whatever the host's, so the default becomes the bytes
    // fe ed ca fe.
    const unsigned char big[4] = {static_cast<unsigned char>(magic >> 24), static_cast<unsigned char>(magic >> 16),
                                  static_cast<unsigned char>(magic >> 8), static_cast<unsigned char>(magic)};
    std::memcpy(header.data() + 8, big, 4);
    // Header size, properties offset and properties length, in the host's byte order. With
    // extraOffset 1 the header claims the properties start at 41 while they still start at 40, so
    // they seem to run one byte past the end.
    const std::uint32_t words[3] = {40, 40 + extraOffset, static_cast<std::uint32_t>(props.size())};
    std::memcpy(header.data() + 12, words, sizeof words);
    return header + props;
}

}  // namespace camera_testing
