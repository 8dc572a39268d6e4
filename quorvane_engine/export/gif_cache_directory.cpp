/*
 * Makes, measures and deletes the private folder that holds one GIF run's cache, and sweeps up
 * folders whose run has died. create() writes a marker naming the owning process, and a timer
 * keeps renewing the marker's modification time. The sweep reads that same marker and deletes a
 * folder only when the marker parses, has gone a day without renewal and names no living process,
 * so marker format, heartbeat and sweep must change together. The destructor and the sweep both
 * delete through removeTreeNoFollow, which works from open directory descriptors. The size checks
 * share one limit: checkStart derives it, and the enforce functions compare the cache with it.
 */
#include "quorvane_engine/export/gif_cache_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "quorvane_engine/utils/json_util.h"

namespace quorvane {

namespace {

constexpr std::int64_t kMiB = 1048576;

QByteArray nativeName(const QString& path) { return QFile::encodeName(path); }

// Whole seconds and nanoseconds are added first and then cut to microseconds, the unit in which
// kStaleAgeUs is written.
Timestamp mtimeOf(const struct stat& st) {
    using namespace std::chrono;
    return Timestamp(duration_cast<microseconds>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

// Reads at most `limit` bytes of a regular file without following a link at its name.
std::optional<QByteArray> readSmallFileNoFollow(const QString& path, qsizetype limit) {
    // O_NONBLOCK matters if the name is a FIFO: a plain read-only open would wait there until a
    // writer came. O_NOFOLLOW makes the open fail when the last path component is a link.
    const int fd = ::open(nativeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    // The check runs on the open descriptor, so the object examined is the object read, even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, n);
        // The file can grow after fstat, so the limit is tested again on the bytes really read.
        if (bytes.size() > limit) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return bytes;
}

// Empties the folder open at dirFd; links are removed as names, never followed.
bool removeContents(int dirFd, int depth) {
    // Each level of recursion holds a descriptor open, so the depth is capped. Levels 0 to 64 are
    // emptied; anything deeper is reported as a failure.
    if (depth > 64) {
        return false;
    }
    // closedir() also closes the descriptor given to fdopendir, and dirFd is still needed below
    // and by the caller, so the listing gets a duplicate.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) {
        return false;
    }
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return false;
    }
    bool ok = true;
    // The names are collected before anything is deleted, so the directory does not change while
    // readdir walks it.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    // A failure on one entry is remembered in ok, but the loop goes on and removes as much as it
    // can.
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW is needed again here: the name could have become a link since fstatat
            // looked at it.
            const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ok = false;
                continue;
            }
            // The call stands left of && so that it runs even when ok is already false.
            ok = removeContents(sub, depth + 1) && ok;
            ::close(sub);
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
                ok = false;
            }
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            ok = false;
        }
    }
    return ok;
}

}  // namespace

std::string GifCacheLimitExceededException::describe(std::int64_t requiredBytes, std::int64_t limitBytes) {
    // Integer division rounds both figures down to whole MiB: 540000000 bytes are shown as 514
    // MiB.
    return "GIF lossless cache exceeded its " + std::to_string(limitBytes / kMiB) + " MiB safety limit (currently " +
           std::to_string(requiredBytes / kMiB) +
           " MiB). Shorten the GIF, lower its resolution/frame rate, or export MP4 instead.";
}

GifCacheLimitExceededException::GifCacheLimitExceededException(std::int64_t requiredBytes, std::int64_t limitBytes)
    : std::runtime_error(describe(requiredBytes, limitBytes)), requiredBytes_(requiredBytes), limitBytes_(limitBytes) {}

// The two-argument arg() fills both places in one pass, so a "%2" that happens to occur in the
// message text is not replaced by the path.
GifCacheFileSystemException::GifCacheFileSystemException(const QString& message, const QString& path)
    : std::runtime_error(QStringLiteral("FileSystemException: %1, path = '%2'").arg(message, path).toStdString()),
      message_(message),
      path_(path) {}

namespace gif_cache {

// Taking half leaves the other half of the free space for everything else on the volume. With 1
// GiB free and the default bound of 2 GiB the limit is 512 MiB.
std::int64_t limitFor(std::optional<std::int64_t> freeBytes, std::int64_t upperBound) {
    if (!freeBytes) {
        return upperBound;
    }
    return std::min(upperBound, *freeBytes / 2);
}

// The casts keep the product in 64 bits, since large sizes would overflow int. For 640 × 480 the
// result is 2457600 + 1048576 = 3506176 bytes.
std::int64_t headroomFor(int width, int height) {
    return std::int64_t(width) * std::int64_t(height) * 8 + kMiB;
}

std::optional<std::int64_t> availableBytesAt(const QString& folder) {
    struct statvfs vfs {};
    if (::statvfs(nativeName(folder).constData(), &vfs) != 0) {
        return std::nullopt;
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so space
    // reserved for root is left out.
    return std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
}

// A link at the given name is followed here, unlike links inside a folder. Every failure counts as
// length 0, so a cache that has not been written yet passes as empty.
std::int64_t cacheLength(const QString& file) {
    struct stat st {};
    if (::stat(nativeName(file).constData(), &st) != 0) {
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) {
        return std::int64_t(st.st_size);
    }
    // A cache in several files: the regular files directly inside, links not followed.
    std::int64_t total = 0;
    DIR* dir = ::opendir(nativeName(file).constData());
    if (!dir) {
        return 0;
    }
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat one {};
        // The regular-file test also drops "." and "..", along with subfolders, whose contents are
        // not added up.
        if (::fstatat(dirFd, entry->d_name, &one, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(one.st_mode)) {
            total += std::int64_t(one.st_size);
        }
    }
    ::closedir(dir);
    return total;
}

// Adds the headroom to what is already on disk, so it throws while the limit itself has not yet
// been crossed. Landing exactly on the limit is allowed.
void enforceCacheHeadroom(const QString& cacheFile, std::int64_t limit, std::int64_t headroom) {
    const std::int64_t required = cacheLength(cacheFile) + headroom;
    if (required > limit) {
        throw GifCacheLimitExceededException(required, limit);
    }
}

void enforceCacheLimit(const QString& cacheFile, std::int64_t limit) {
    const std::int64_t length = cacheLength(cacheFile);
    if (length > limit) {
        throw GifCacheLimitExceededException(length, limit);
    }
}

std::int64_t checkStart(const QString& folder, std::optional<std::int64_t> freeBytes, int width, int height,
                        std::int64_t upperBound) {
    const std::int64_t limit = limitFor(freeBytes, upperBound);
    const std::int64_t headroom = headroomFor(width, height);
    // The floor is tested before the limit, so a nearly full disk is reported as a disk problem
    // and not as a GIF that is too large. With unknown free space this test is skipped and the
    // limit is the upper bound.
    if (freeBytes && *freeBytes < kMinFreeBytes) {
        throw GifCacheFileSystemException(QStringLiteral("Not enough free temporary disk space for GIF export"),
                                          folder);
    }
    // With 32 MiB free the limit is 16 MiB, while a 1920 × 1080 GIF needs 17637376 bytes of
    // headroom, about 16.8 MiB, so the run is refused here.
    if (limit < headroom) {
        throw GifCacheLimitExceededException(headroom, limit);
    }
    return limit;
}

// readCacheOwner() demands all four fields with these names and this version. A change here
// without one there makes the sweep pass over new folders.
QByteArray markerJson(std::int64_t ownerPid, Timestamp createdAt) {
    Json marker = Json::object();
    marker["kind"] = kMarkerKind;
    marker["version"] = 1;
    marker["ownerPid"] = ownerPid;
    marker["createdAt"] = formatIsoUtc(createdAt);
    return QByteArray::fromStdString(marker.dump());
}

std::optional<GifCacheOwner> readCacheOwner(const QString& markerFile) {
    try {
        const std::optional<QByteArray> bytes = readSmallFileNoFollow(markerFile, 64 * 1024);
        if (!bytes) {
            return std::nullopt;
        }
        const std::string text = bytes->trimmed().toStdString();
        // A bare date is the older marker. The owner returned has no process id, so the sweep
        // judges such a folder by age alone.
        if (parseIso8601(text)) {
            return GifCacheOwner{};
        }
        // With exceptions switched off, invalid text gives a discarded value, which is not an
        // object and so falls out at the next test.
        const Json json = Json::parse(text, nullptr, false);
        if (!json.is_object()) {
            return std::nullopt;
        }
        const auto kind = json::asString(json::field(json, "kind"));
        const auto version = json::asReal(json::field(json, "version"));
        const auto pid = json::asTruncatedInt(json::field(json, "ownerPid"));
        const auto createdAt = json::asString(json::field(json, "createdAt"));
        // One missing or wrong field rejects the whole marker, and the sweep then keeps the
        // folder. Ids below 1 are refused because kill() reads 0 and negative numbers as process
        // groups.
        if (!kind || *kind != kMarkerKind || !version || *version != 1.0 || !pid || !createdAt ||
            !parseIso8601(*createdAt) || *pid < 1) {
            return std::nullopt;
        }
        return GifCacheOwner{*pid};
    } catch (...) {
        return std::nullopt;
    }
}

bool isProcessAlive(std::int64_t pid) {
    if (pid == std::int64_t(::getpid())) {
        return true;
    }
    // Out of pid_t's range no process can exist; the cast must not wrap to a group id.
    if (pid < 1 || pid > std::int64_t(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    // Signal 0 delivers nothing; the kernel only checks that the target exists and may be
    // signalled.
    if (::kill(pid_t(pid), 0) == 0) {
        return true;
    }
    // Refused means it exists under another user; only "no such process" means gone.
    return errno != ESRCH;
}

SweepEnvironment SweepEnvironment::current() {
    return SweepEnvironment{QDir::tempPath(), nowTimestamp(), ::geteuid(), isProcessAlive};
}

// The folder is opened by its last name relative to its parent, and the same parent descriptor
// serves the final removal. The path must not end in a slash: fileName() would then be empty and
// the open would fail.
bool removeTreeNoFollow(const QString& folder, uid_t ownUid) {
    const QFileInfo info(folder);
    const QByteArray parent = nativeName(info.absolutePath());
    const QByteArray name = nativeName(info.fileName());
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        return false;
    }
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::close(parentFd);
        return false;
    }
    struct stat st {};
    // Type and owner are read from the open descriptor, so the folder that is emptied is the one
    // that was checked.
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ownUid;
    if (ok) {
        ok = removeContents(fd, 0);
    }
    ::close(fd);
    if (ok) {
        // AT_REMOVEDIR removes only an empty folder, so an entry added in the meantime makes this
        // fail and the result false.
        ok = ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0;
    }
    ::close(parentFd);
    return ok;
}

// Each candidate must pass the tests in turn: prefix, real folder of ours, marker present, marker
// readable, old enough, owner gone. Any doubt means the folder is kept.
std::vector<QString> cleanupStaleCacheDirectories(const SweepEnvironment& env) {
    std::vector<QString> deleted;
    try {
        const QByteArray root = nativeName(env.tempRoot);
        const int rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0) {
            return deleted;
        }
        std::vector<std::string> candidates;
        if (DIR* dir = ::fdopendir(::dup(rootFd))) {
            const std::string prefix = kPrefix;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.starts_with(prefix)) {
                    candidates.push_back(name);
                }
            }
            ::closedir(dir);
        }
        for (const std::string& name : candidates) {
            // Links and other users' folders are never ours to judge.
            struct stat st {};
            if (::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_uid != env.ownUid) {
                continue;
            }
            const QString folder = QDir(env.tempRoot).filePath(QFile::decodeName(QByteArray::fromStdString(name)));
            const QString marker = folder + QLatin1Char('/') + QLatin1String(kMarkerName);
            struct stat markerStat {};
            if (::lstat(nativeName(marker).constData(), &markerStat) != 0) {
                continue;
            }
            const std::optional<GifCacheOwner> owner = readCacheOwner(marker);
            if (!owner) {
                continue;
            }
            // The age comes from the marker's modification time, which the heartbeat renews every
            // minute, not from the createdAt text. A time in the future gives a negative age and
            // keeps the folder.
            const auto age = env.now - mtimeOf(markerStat);
            if (age.count() < kStaleAgeUs) {
                continue;
            }
            // This second guard covers a live run whose heartbeat has stalled. Without an id in
            // the marker, or with an empty isAlive, the age alone decides.
            if (owner->ownerPid && env.isAlive && env.isAlive(*owner->ownerPid)) {
                continue;
            }
            if (removeTreeNoFollow(folder, env.ownUid)) {
                deleted.push_back(folder);
            }
        }
        ::close(rootFd);
    } catch (...) {
        // The sweep is housekeeping: it never fails a run.
    }
    return deleted;
}

}  // namespace gif_cache

GifCacheDirectory::GifCacheDirectory(QString path) : path_(std::move(path)) {}

std::unique_ptr<GifCacheDirectory> GifCacheDirectory::create(const QString& tempRoot) {
    // mkdtemp needs the six X characters at the end and overwrites them in this buffer, which
    // afterwards holds the real path.
    QByteArray pattern =
        nativeName(QDir(tempRoot).filePath(QString::fromLatin1(gif_cache::kPrefix) + QStringLiteral("XXXXXX")));
    // mkdtemp: a fresh name, mode 0700, never an existing folder or link.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw GifCacheFileSystemException(QStringLiteral("Could not create the GIF cache folder: %1")
                                              .arg(QString::fromLocal8Bit(std::strerror(errno))),
                                          tempRoot);
    }
    // The constructor is private, so make_unique cannot be used. From here on the destructor
    // deletes the folder if a later step throws.
    std::unique_ptr<GifCacheDirectory> dir(new GifCacheDirectory(QFile::decodeName(pattern)));
    QFile marker(dir->markerPath());
    const QByteArray text = gif_cache::markerJson(::getpid(), nowTimestamp());
    // NewOnly makes the open fail if the marker already exists. A short write or a failed flush
    // counts as failure too, since the sweep would not recognise a truncated marker.
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) || marker.write(text) != text.size() ||
        !marker.flush()) {
        const QString error = marker.errorString();
        dir.reset();  // deletes the folder
        throw GifCacheFileSystemException(QStringLiteral("Could not write the GIF cache marker: %1").arg(error),
                                          QFile::decodeName(pattern));
    }
    marker.close();
    dir->heartbeat_ = std::make_unique<QTimer>();
    dir->heartbeat_->setInterval(gif_cache::kHeartbeatMs);
    // The raw pointer stays valid in the lambda because the object owns the timer and can be
    // neither copied nor moved. A QTimer fires only in a thread with a running event loop, so
    // create() must be called from one.
    GifCacheDirectory* raw = dir.get();
    QObject::connect(dir->heartbeat_.get(), &QTimer::timeout, [raw] { raw->touch(); });
    dir->heartbeat_->start();
    return dir;
}

GifCacheDirectory::~GifCacheDirectory() {
    // The timer goes first, so no heartbeat can run on an object that is being torn down.
    heartbeat_.reset();
    gif_cache::removeTreeNoFollow(path_, ::geteuid());
}

QString GifCacheDirectory::markerPath() const { return path_ + QLatin1Char('/') + QLatin1String(gif_cache::kMarkerName); }
QString GifCacheDirectory::palettePath() const { return path_ + QStringLiteral("/palette.png"); }
QString GifCacheDirectory::cacheMoviePath() const { return path_ + QStringLiteral("/composed.mkv"); }
QString GifCacheDirectory::cacheSegmentPattern() const { return path_ + QStringLiteral("/composed_%03d.mkv"); }
// Must give the same names as cacheSegmentPattern(): the index is padded with zeros to three
// digits, so 7 becomes composed_007.mkv, just as %03d does.
QString GifCacheDirectory::cacheSegmentPath(int index) const {
    return path_ + QStringLiteral("/composed_%1.mkv").arg(index, 3, 10, QLatin1Char('0'));
}
QString GifCacheDirectory::segmentGifPath(int index) const {
    return path_ + QStringLiteral("/part_%1.gif").arg(index, 3, 10, QLatin1Char('0'));
}

// The free space is measured anew at each call, on the volume that holds this folder.
std::int64_t GifCacheDirectory::startChecks(int width, int height, std::int64_t upperBound) const {
    return gif_cache::checkStart(path_, gif_cache::availableBytesAt(path_), width, height, upperBound);
}

void GifCacheDirectory::touch() const {
    ::utimensat(AT_FDCWD, nativeName(markerPath()).constData(), nullptr, AT_SYMLINK_NOFOLLOW);
}

bool GifCacheDirectory::heartbeatActive() const { return heartbeat_ && heartbeat_->isActive(); }

}  // namespace quorvane
