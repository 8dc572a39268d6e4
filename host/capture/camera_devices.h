#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace host {

// The webcams of this computer: V4L2 nodes that capture video. A device is known by a
// stable id (its /dev/v4l/by-id name, which survives re-plugging and renumbering) where
// udev made one, else by its node's path; its label is the driver's card name.
class CameraDevices {
public:
    struct Capabilities {
        QString card;
        std::uint32_t capabilities = 0;
        std::uint32_t deviceCaps = 0;
    };
    // One picture format at one size, with the highest frame rate it offers.
    struct Mode {
        std::uint32_t pixelFormat = 0;
        int width = 0;
        int height = 0;
        double fps = 0;
    };
    struct Device {
        QString uid;
        QString path;
        QString label;
        // False when the node exists but may not be opened (no permission).
        bool accessible = true;
    };
    // How the camera is read: ffmpeg's input arguments and what they give.
    struct Choice {
        bool mjpeg = false;
        int width = 0;
        int height = 0;
        int fps = 0;
    };

    // Where the devices are found and how they are asked; tests give a made-up tree.
    struct System {
        QString devDir = QStringLiteral("/dev");
        QString sysDir = QStringLiteral("/sys/class/video4linux");
        // VIDIOC_QUERYCAP on the node; none with errno in *error when it cannot be opened or asked.
        std::function<std::optional<Capabilities>(const QString& path, int* error)> queryCap;
        // The node's capture formats, sizes and best rates; empty when unknown.
        std::function<std::vector<Mode>(const QString& path)> modes;
    };
    static System defaultSystem();

    static constexpr std::uint32_t pixelFormatMjpeg = 0x47504a4d;  // 'MJPG'
    static constexpr std::uint32_t pixelFormatYuyv = 0x56595559;   // 'YUYV'

    // The capture devices, in node order.
    static std::vector<Device> list(const System& system);
    // "granted" when a capture device opens, "denied" when one exists that may not be
    // opened, "unsupported" when there is none.
    static QString permission(const System& system);
    // The device with this id (or node path), if it is present now.
    static std::optional<Device> find(const System& system, const QString& uid);

    // MJPEG at up to 1280×720 and 30 fps where offered (the camera compresses, we copy);
    // else raw YUYV at the largest size it gives at least 24 fps, up to 1280×720; else
    // whatever the device's default is.
    static Choice choose(const std::vector<Mode>& modes);
    static QStringList inputArguments(const QString& path, const Choice& choice);
};

}  // namespace host
