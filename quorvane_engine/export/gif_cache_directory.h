#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>
#include <sys/types.h>

#include "quorvane_engine/utils/iso_date_time.h"

class QTimer;

namespace quorvane {

// The lossless GIF cache would grow past what the run allows.
class GifCacheLimitExceededException : public std::runtime_error {
public:
    GifCacheLimitExceededException(std::int64_t requiredBytes, std::int64_t limitBytes);
    std::int64_t requiredBytes() const { return requiredBytes_; }
    std::int64_t limitBytes() const { return limitBytes_; }

    static std::string describe(std::int64_t requiredBytes, std::int64_t limitBytes);

private:
    std::int64_t requiredBytes_;
    std::int64_t limitBytes_;
};

// A file-system failure with the path it concerns, in the form
// "FileSystemException: <message>, path = '<path>'".
class GifCacheFileSystemException : public std::runtime_error {
public:
    GifCacheFileSystemException(const QString& message, const QString& path);
    const QString& message() const { return message_; }
    const QString& path() const { return path_; }

private:
    QString message_;
    QString path_;
};

// The owner a cache marker names; no process id for the older date-only marker.
struct GifCacheOwner {
    std::optional<std::int64_t> ownerPid;
};

// The rules of the GIF run's private cache folders in the temporary folder: names,
// marker, size limits and the sweep of folders that a crashed run left behind.
namespace gif_cache {

inline constexpr const char* kPrefix = "quorvane_gif_cache_";
inline constexpr const char* kMarkerName = ".created";
inline constexpr const char* kMarkerKind = "quorvane-gif-cache";
inline constexpr std::int64_t kMaxCacheBytes = 2147483648;   // 2 GiB
inline constexpr std::int64_t kMinFreeBytes = 16777216;      // 16 MiB
inline constexpr std::int64_t kStaleAgeUs = 86400000000;     // 24 hours
inline constexpr int kHeartbeatMs = 60 * 1000;

// The smaller of the upper bound and half the free space; the upper bound when the free
// space is unknown.
std::int64_t limitFor(std::optional<std::int64_t> freeBytes, std::int64_t upperBound = kMaxCacheBytes);
// What one more frame and the container may add: W × H × 8 + 1 MiB.
std::int64_t headroomFor(int width, int height);

// Bytes available to us on the folder's volume (statvfs), or none; never throws.
std::optional<std::int64_t> availableBytesAt(const QString& folder);
// The file's length, 0 when it does not exist; for a folder, the sum of the regular files
// directly inside it.
std::int64_t cacheLength(const QString& file);
void enforceCacheHeadroom(const QString& cacheFile, std::int64_t limit, std::int64_t headroom);
void enforceCacheLimit(const QString& cacheFile, std::int64_t limit);
// The start checks of a run for a W × H GIF: free space below 16 MiB throws
// GifCacheFileSystemException naming the folder; a limit below the headroom throws
// GifCacheLimitExceededException. Returns the limit.
std::int64_t checkStart(const QString& folder, std::optional<std::int64_t> freeBytes, int width, int height,
                        std::int64_t upperBound = kMaxCacheBytes);

// The marker's JSON text: kind, version 1, ownerPid, createdAt.
QByteArray markerJson(std::int64_t ownerPid, Timestamp createdAt);
// The owner a marker names, or none when the file is no cache marker; never throws. A
// marker reached through a link is not read.
std::optional<GifCacheOwner> readCacheOwner(const QString& markerFile);
// kill(pid, 0): alive when it succeeds or is refused (EPERM); our own process is alive.
bool isProcessAlive(std::int64_t pid);

// What the sweep takes from the machine; tests replace parts of it.
struct SweepEnvironment {
    QString tempRoot;
    Timestamp now;
    uid_t ownUid;
    std::function<bool(std::int64_t)> isAlive;

    static SweepEnvironment current();
};

// Deletes the cache folders that are real folders of ours (never links), whose marker is
// recognised, at least 24 hours old and whose owner is gone. Never throws; deleting never
// follows a link. Returns the names of the folders it deleted.
std::vector<QString> cleanupStaleCacheDirectories(const SweepEnvironment& env = SweepEnvironment::current());

// Removes a folder with its contents without following any link inside it; the folder
// itself must be a real folder owned by `ownUid`. False when something stayed.
bool removeTreeNoFollow(const QString& folder, uid_t ownUid);

}  // namespace gif_cache

// One run's cache folder: made with a unique name and mode 0700, its marker written at
// once and touched every minute while the object lives; deleted with its contents when
// the object goes.
class GifCacheDirectory {
public:
    // Throws GifCacheFileSystemException when the folder or its marker cannot be made;
    // nothing is left behind then.
    static std::unique_ptr<GifCacheDirectory> create(const QString& tempRoot);
    ~GifCacheDirectory();
    GifCacheDirectory(const GifCacheDirectory&) = delete;
    GifCacheDirectory& operator=(const GifCacheDirectory&) = delete;

    const QString& path() const { return path_; }
    QString markerPath() const;
    QString palettePath() const;
    QString cacheMoviePath() const;
    // The cache in consecutive parts, one per slice of the output frames: an ffmpeg file
    // pattern, and the name of part `index` (composed_000.mkv, ...).
    QString cacheSegmentPattern() const;
    QString cacheSegmentPath(int index) const;
    // The GIF made from part `index` before the parts are joined.
    QString segmentGifPath(int index) const;

    // The start checks: the free-space floor, then the headroom against the limit.
    // Returns the limit the run keeps to.
    std::int64_t startChecks(int width, int height, std::int64_t upperBound = gif_cache::kMaxCacheBytes) const;

    // One heartbeat: the marker's modification time set to now. Errors are ignored.
    void touch() const;
    bool heartbeatActive() const;

private:
    explicit GifCacheDirectory(QString path);

    QString path_;
    std::unique_ptr<QTimer> heartbeat_;
};

}  // namespace quorvane
