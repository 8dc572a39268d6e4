/*
 * Finds webcams by walking the video nodes of a device directory and asking each for its V4L2
 * capabilities, and turns a camera's modes into ffmpeg input arguments. Listing, looking up and
 * the permission answer each run a fresh scan, so nothing is cached between calls. The scan takes
 * its directories and its capability query from the System value it is given. The modes read by
 * modesOf() are in the form choose() takes, and its result in turn shapes inputArguments(). Each
 * descriptor is closed by the function that opened it.
 */
#include "host/capture/camera_devices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace host {

namespace {

// Repeats a call that a signal interrupted, so that EINTR is not mistaken for a failed query or
// the end of a list. Other errors come back as -1 with errno set.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ::ioctl(fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// Non-blocking, so that a device busy in another program does not hold us up.
int openNode(const QString& path) {
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

std::optional<CameraDevices::Capabilities> queryCapOf(const QString& path, int* error) {
    const int fd = openNode(path);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    v4l2_capability cap{};
    const int r = xioctl(fd, VIDIOC_QUERYCAP, &cap);
    // close() may overwrite errno, so the query's error is kept first.
    const int saved = errno;
    ::close(fd);
    if (r != 0) {
        *error = saved;
        return std::nullopt;
    }
    CameraDevices::Capabilities c;
    // The card name is a fixed array, so its length is bounded by the array's size in case no zero
    // byte ends it.
    c.card = QString::fromUtf8(reinterpret_cast<const char*>(cap.card),
                               static_cast<qsizetype>(strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card)));
    c.capabilities = cap.capabilities;
    c.deviceCaps = cap.device_caps;
    return c;
}

// Returns the highest frame rate for one format and size, or 0 when the driver lists no usable
// interval. An interval is seconds per frame, so the rate is its inverse: 1/30 gives 30 and
// 1001/30000 gives about 29.97.
double bestRate(int fd, std::uint32_t format, std::uint32_t width, std::uint32_t height) {
    double best = 0;
    v4l2_frmivalenum ival{};
    ival.pixel_format = format;
    ival.width = width;
    ival.height = height;
    for (ival.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
        // The shortest interval is the highest rate; a range gives its minimum.
        const v4l2_fract f = ival.type == V4L2_FRMIVAL_TYPE_DISCRETE ? ival.discrete : ival.stepwise.min;
        if (f.numerator > 0) {
            best = std::max(best, static_cast<double>(f.denominator) / f.numerator);
        }
        // A range is described whole by its first entry, so there is no next index to ask for.
        if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
            break;
        }
    }
    return best;
}

std::vector<CameraDevices::Mode> modesOf(const QString& path) {
    std::vector<CameraDevices::Mode> modes;
    const int fd = openNode(path);
    if (fd < 0) {
        return modes;
    }
    v4l2_fmtdesc fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Each list is read until the driver refuses an index; an error part-way ends it the same way
    // and keeps what was gathered.
    for (fmt.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &fmt) == 0; ++fmt.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = fmt.pixelformat;
        for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                modes.push_back({fmt.pixelformat, static_cast<int>(size.discrete.width),
                                 static_cast<int>(size.discrete.height),
                                 bestRate(fd, fmt.pixelformat, size.discrete.width, size.discrete.height)});
                continue;
            }
            // A range of sizes: the largest up to 1280×720 stands for it.
            const auto w = std::clamp<std::uint32_t>(1280, size.stepwise.min_width, size.stepwise.max_width);
            // A range from 160×120 to 1920×1080 gives 1280×720, and one that ends at 640×480 gives
            // 640×480. Where the smallest size is already larger, that size is listed, and
            // choose() passes over it.
            const auto h = std::clamp<std::uint32_t>(720, size.stepwise.min_height, size.stepwise.max_height);
            modes.push_back({fmt.pixelformat, static_cast<int>(w), static_cast<int>(h), bestRate(fd, fmt.pixelformat, w, h)});
            break;
        }
    }
    ::close(fd);
    return modes;
}

QString readLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.readLine()).trimmed();
}

struct Scan {
    std::vector<CameraDevices::Device> devices;
    bool anyNode = false;
    // Lets permission() tell a camera that may not be opened from no camera at all.
    bool anyDenied = false;
};

Scan scan(const CameraDevices::System& system) {
    Scan s;
    static const QRegularExpression nodeName(QStringLiteral("^video(\\d+)$"));
    // Keyed by number, so that video10 comes after video2; sorted as text it would come before.
    std::map<int, QString> nodes;
    const QDir dev(system.devDir);
    for (const QString& name : dev.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const auto m = nodeName.match(name);
        if (m.hasMatch()) {
            nodes.emplace(m.captured(1).toInt(), dev.filePath(name));
        }
    }
    // Stable names: the by-id links, by the node they point at.
    std::map<QString, QString> stable;
    const QDir byId(dev.filePath(QStringLiteral("v4l/by-id")));
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString target = QFileInfo(link.symLinkTarget()).fileName();
        // Several links may point at one node. The first in name order is kept, so the id does not
        // depend on the order of the directory.
        if (!target.isEmpty() && !stable.contains(target)) {
            stable.emplace(target, link.fileName());
        }
    }
    const auto queryCap = system.queryCap ? system.queryCap : queryCapOf;
    for (const auto& [index, path] : nodes) {
        s.anyNode = true;
        const QString name = QFileInfo(path).fileName();
        const QString sys = system.sysDir + QLatin1Char('/') + name;
        int error = 0;
        const auto caps = queryCap(path, &error);
        CameraDevices::Device d;
        d.path = path;
        d.uid = stable.contains(name) ? stable.at(name) : path;
        if (caps) {
            // The capabilities field describes the whole physical device, device_caps this node
            // alone. Where the driver fills in the second, it must be the one tested, or a
            // metadata node would pass on the strength of its sibling's video capture.
            const std::uint32_t c = (caps->capabilities & V4L2_CAP_DEVICE_CAPS) ? caps->deviceCaps : caps->capabilities;
            // Metadata-only nodes, outputs and multi-planar codecs are not webcams.
            if ((c & V4L2_CAP_VIDEO_CAPTURE) == 0 || (c & V4L2_CAP_STREAMING) == 0) {
                continue;
            }
            d.label = caps->card.isEmpty() ? readLine(sys + QStringLiteral("/name")) : caps->card;
        } else if (error == EACCES || error == EPERM) {
            // Unasked, only the first node of a device is taken for its capture node.
            const QString i = readLine(sys + QStringLiteral("/index"));
            // With video0 at index 0 and video1 at index 1 both refused, one camera is listed, not
            // two. A missing index file reads as empty, and the node is then kept.
            if (!i.isEmpty() && i != QLatin1String("0")) {
                continue;
            }
            s.anyDenied = true;
            d.accessible = false;
            d.label = readLine(sys + QStringLiteral("/name"));
        } else {
            continue;  // busy or gone: not offered now
        }
        if (d.label.isEmpty()) {
            d.label = name;
        }
        s.devices.push_back(std::move(d));
    }
    return s;
}

}  // namespace

CameraDevices::System CameraDevices::defaultSystem() {
    System s;
    s.queryCap = queryCapOf;
    s.modes = modesOf;
    return s;
}

std::vector<CameraDevices::Device> CameraDevices::list(const System& system) { return scan(system).devices; }

// One accessible camera is enough for "granted", whatever else is refused. Nodes that failed for a
// reason other than permission are not in the scan's list, so a lone busy camera gives
// "unsupported".
QString CameraDevices::permission(const System& system) {
    const Scan s = scan(system);
    for (const Device& d : s.devices) {
        if (d.accessible) {
            return QStringLiteral("granted");
        }
    }
    return s.anyDenied ? QStringLiteral("denied") : QStringLiteral("unsupported");
}

std::optional<CameraDevices::Device> CameraDevices::find(const System& system, const QString& uid) {
    for (Device& d : scan(system).devices) {
        // The path is accepted even for a device that has a by-id name, so an id taken before its
        // link existed still finds it.
        if (d.uid == uid || d.path == uid) {
            return std::move(d);
        }
    }
    return std::nullopt;
}

CameraDevices::Choice CameraDevices::choose(const std::vector<Mode>& modes) {
    const auto best = [&](std::uint32_t format, double minFps) -> std::optional<Mode> {
        std::optional<Mode> pick;
        for (const Mode& m : modes) {
            // The size limits also keep the product in the key below within an int. The 0.01
            // absorbs rounding, so 23.995 counts as 24. A mode with an unknown rate of 0 fails
            // even the lowest threshold used here, 1.
            if (m.pixelFormat != format || m.width > 1280 || m.height > 720 || m.width <= 0 || m.height <= 0 ||
                m.fps + 0.01 < minFps) {
                continue;
            }
            // Area decides first, then the rate, with anything above 30 counted as 30. So 1280×720
            // at 24 beats 640×480 at 30, while 1280×720 at 30 and at 60 tie, and the strict
            // comparison keeps the earlier one.
            const auto key = [](const Mode& x) { return std::pair(x.width * x.height, std::min(x.fps, 30.0)); };
            if (!pick || key(m) > key(*pick)) {
                pick = m;
            }
        }
        return pick;
    };
    const auto toChoice = [](const Mode& m, bool mjpeg) {
        // The rate is cut to a whole number from 1 to 30: 29.97 becomes 29, 7.5 becomes 7 and 60
        // becomes 30.
        return Choice{mjpeg, m.width, m.height, static_cast<int>(std::clamp(std::floor(m.fps + 0.01), 1.0, 30.0))};
    };
    if (const auto m = best(pixelFormatMjpeg, 24)) {
        return toChoice(*m, true);
    }
    if (const auto m = best(pixelFormatYuyv, 24)) {
        return toChoice(*m, false);
    }
    // Reached when no mode is fast enough. YUYV with 640×480 at 30 and 1280×720 at 10 has already
    // settled on the smaller size above; with the 10 fps mode alone, it is taken here.
    if (const auto m = best(pixelFormatYuyv, 1)) {
        return toChoice(*m, false);
    }
    // The zero width makes inputArguments() leave out format, size and rate.
    return Choice{};
}

QStringList CameraDevices::inputArguments(const QString& path, const Choice& choice) {
    // "-ts abs" gives the frames wall-clock times (converted from the kernel's monotonic
    // clock where the driver stamps with that), the clock the screen's frames carry.
    QStringList a{QStringLiteral("-thread_queue_size"), QStringLiteral("64"), QStringLiteral("-f"),
                  QStringLiteral("v4l2"), QStringLiteral("-ts"), QStringLiteral("abs")};
    if (choice.width > 0) {
        a << QStringLiteral("-input_format") << (choice.mjpeg ? QStringLiteral("mjpeg") : QStringLiteral("yuyv422"))
          << QStringLiteral("-video_size") << QStringLiteral("%1x%2").arg(choice.width).arg(choice.height)
          << QStringLiteral("-framerate") << QString::number(choice.fps);
    }
    // ffmpeg applies input options to the -i that follows them, so the path has to come last.
    a << QStringLiteral("-i") << path;
    return a;
}

}  // namespace host
