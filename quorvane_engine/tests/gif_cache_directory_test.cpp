/*
 * Tests the temporary folder of a GIF export: its creation with a marker file, its removal when
 * the owning object goes, and the sweep that deletes folders left by ended runs. The sweep tests
 * build folders by hand, with chosen marker contents and file times, and point the sweep at a
 * temporary root instead of the system's. The last tests cover the process check and the
 * arithmetic of the cache size limits.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "quorvane_engine/export/gif_cache_directory.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

// A failed ASSERT here leaves only this helper, not the test that called it. The file closes on
// return, so a time set afterwards is not overwritten by a late flush.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A process id whose process has certainly ended (and been reaped).
std::int64_t deadPid() {
    // The child leaves by _exit, so the test program's exit handlers do not run in it. The parent
    // must wait for it, because an unreaped child still answers a kill with signal 0.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

void setMtime(const QString& path, Timestamp when) {
    // The count is in microseconds and timespec wants seconds and nanoseconds: 1500000 becomes 1 s
    // and 500000 * 1000 ns. Access and modification time get the same value, and a link would be
    // changed itself, not its target.
    const auto us = when.time_since_epoch().count();
    const timespec times[2] = {{time_t(us / 1000000), long(us % 1000000) * 1000},
                               {time_t(us / 1000000), long(us % 1000000) * 1000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

TEST(GifCacheDirectory, FolderIsPrivateCarriesItsMarkerAndGoesWithItsRun) {
    QTemporaryDir root;
    QString path;
    {
        // The folder lives as long as dir, so the block's end deletes it; path is copied out to
        // check that afterwards.
        auto dir = GifCacheDirectory::create(root.path());
        path = dir->path();
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith("quorvane_gif_cache_"));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits, so none of those may be set either.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(dir->palettePath(), path + "/palette.png");
        EXPECT_EQ(dir->cacheMoviePath(), path + "/composed.mkv");
        EXPECT_TRUE(dir->heartbeatActive());

        QFile marker(dir->markerPath());
        ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
        const Json json = Json::parse(marker.readAll().toStdString());
        std::vector<std::string> keys;
        // The keys are compared in the order they come out, which is not alphabetical, so the
        // marker's written order is part of the check.
        for (auto it = json.begin(); it != json.end(); ++it) {
            keys.push_back(it.key());
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"kind", "version", "ownerPid", "createdAt"}));
        EXPECT_EQ(json["kind"], "quorvane-gif-cache");
        EXPECT_EQ(json["version"], 1);
        EXPECT_EQ(json["ownerPid"], ::getpid());
        const auto created = parseIso8601(json["createdAt"].get<std::string>());
        ASSERT_TRUE(created);
        EXPECT_LT(std::chrono::abs(*created - nowTimestamp()), 60s);
        ASSERT_EQ(gif_cache::readCacheOwner(dir->markerPath())->ownerPid, ::getpid());

        // The heartbeat moves the marker's time forward.
        setMtime(dir->markerPath(), nowTimestamp() - 48h);
        dir->touch();
        EXPECT_LT(std::llabs(QFileInfo(dir->markerPath()).lastModified().toMSecsSinceEpoch() -
                             QDateTime::currentMSecsSinceEpoch()),
                  60000);

        // The run's own files are deleted with it, a link inside without its target.
        writeFile(dir->cacheMoviePath(), "cache");
        writeFile(root.filePath("outside.txt"), "keep me");
        QFile::link(root.filePath("outside.txt"), path + "/link");
        QDir(path).mkpath("nested/deeper");
        // This link leads back to the root that holds the folder itself; a delete that followed it
        // would take outside.txt too.
        QFile::link(root.path(), path + "/nested/root-link");
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(root.filePath("outside.txt")));
}

TEST(GifCacheDirectory, SweepDeletesOnlyAbandonedFoldersOfOurs) {
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    const Timestamp now = nowTimestamp();
    // Deleted cases are 25 hours old and the fresh one with a dead owner is 23, so the age limit
    // has to lie between them.
    const Timestamp old = now - 25h;
    const std::int64_t gone = deadPid();
    // The parent process is a running owner other than the test itself.
    const std::int64_t live = ::getppid();

    struct Case {
        const char* name;
        std::optional<QByteArray> marker;  // none: no marker file
        Timestamp markerTime;
        bool deleted;
    };
    // Most cases change one thing from old_dead, the plain case for deletion. A marker holding
    // just a date has no owner to ask about, so its age alone decides, with blanks around the date
    // allowed. An owner of 0, an unknown kind or version, and unreadable text keep the folder
    // however old it is.
    const std::vector<Case> cases{
        {"old_dead", gif_cache::markerJson(gone, old), old, true},
        {"fresh_dead", gif_cache::markerJson(gone, now), now - 23h, false},
        {"old_live", gif_cache::markerJson(live, old), old, false},
        {"no_marker", std::nullopt, old, false},
        {"pid_zero", gif_cache::markerJson(0, old), old, false},
        {"date_only_old", QByteArray::fromStdString("  " + formatIsoUtc(old) + "\n"), old, true},
        {"date_only_fresh", QByteArray::fromStdString(formatIsoUtc(now)), now, false},
        {"other_kind", QByteArray(R"({"kind":"x","version":1,"ownerPid":1,"createdAt":"2020-01-01T00:00:00Z"})"), old,
         false},
        {"version_2", QByteArray(R"({"kind":"quorvane-gif-cache","version":2,"ownerPid":1,"createdAt":"2020-01-01T00:00:00Z"})"),
         old, false},
        {"garbage", QByteArray("{not json"), old, false},
    };
    const QDir dir(root.path());
    for (const Case& c : cases) {
        const QString folder = dir.filePath(QStringLiteral("quorvane_gif_cache_") + c.name);
        ASSERT_TRUE(dir.mkpath(folder));
        writeFile(folder + "/composed.mkv", "frames");
        if (c.marker) {
            writeFile(folder + "/.created", *c.marker);
            // Comes after the write, which would set the time to now.
            setMtime(folder + "/.created", c.markerTime);
        }
    }
    // A link named like a cache folder, to a stale-looking folder elsewhere: never entered.
    const QString target = QDir(elsewhere.path()).filePath("victim");
    QDir().mkpath(target);
    writeFile(target + "/.created", gif_cache::markerJson(gone, old));
    setMtime(target + "/.created", old);
    writeFile(target + "/precious", "data");
    ASSERT_TRUE(QFile::link(target, dir.filePath("quorvane_gif_cache_link")));
    // Another name is never considered.
    const QString unrelated = dir.filePath("other_cache_old");
    dir.mkpath(unrelated);
    writeFile(unrelated + "/.created", gif_cache::markerJson(gone, old));
    setMtime(unrelated + "/.created", old);

    gif_cache::SweepEnvironment env = gif_cache::SweepEnvironment::current();
    // Only the root and the clock are replaced; the user id stays the real one, so the folders
    // count as our own.
    env.tempRoot = root.path();
    env.now = now;
    const auto deleted = gif_cache::cleanupStaleCacheDirectories(env);
    // The two are old_dead and date_only_old.
    EXPECT_EQ(deleted.size(), 2u);

    for (const Case& c : cases) {
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QStringLiteral("quorvane_gif_cache_") + c.name)), !c.deleted)
            << c.name;
    }
    // Asks about the link itself, since exists would follow it to the target.
    EXPECT_TRUE(QFileInfo(dir.filePath("quorvane_gif_cache_link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target + "/precious"));
    EXPECT_TRUE(QFileInfo::exists(unrelated));
}

TEST(GifCacheDirectory, SweepLeavesAnotherUsersFolder) {
    QTemporaryDir root;
    const Timestamp old = nowTimestamp() - 30h;
    const QString folder = QDir(root.path()).filePath("quorvane_gif_cache_theirs");
    QDir().mkpath(folder);
    writeFile(folder + "/.created", gif_cache::markerJson(deadPid(), old));
    setMtime(folder + "/.created", old);

    gif_cache::SweepEnvironment env = gif_cache::SweepEnvironment::current();
    env.tempRoot = root.path();
    env.ownUid = ::geteuid() + 1;  // the folder belongs to someone else from the sweep's view
    EXPECT_TRUE(gif_cache::cleanupStaleCacheDirectories(env).empty());
    EXPECT_TRUE(QFileInfo::exists(folder));

    // The same folder goes once the user id matches, so the id was the only thing that kept it.
    env.ownUid = ::geteuid();
    EXPECT_EQ(gif_cache::cleanupStaleCacheDirectories(env).size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(GifCacheDirectory, ProcessLiveness) {
    EXPECT_TRUE(gif_cache::isProcessAlive(::getpid()));
    EXPECT_TRUE(gif_cache::isProcessAlive(::getppid()));
    EXPECT_TRUE(gif_cache::isProcessAlive(1));  // init: alive, even where kill(1, 0) is refused
    EXPECT_FALSE(gif_cache::isProcessAlive(deadPid()));
    // 2^40 does not fit a 32-bit process id. Cut down to 32 bits it would be 0, which kill takes
    // as the caller's own process group and reports as alive.
    EXPECT_FALSE(gif_cache::isProcessAlive(std::int64_t(1) << 40));
}

TEST(GifCacheDirectory, LimitsHeadroomAndMessages) {
    constexpr std::int64_t GiB = 1073741824;
    // The limit is half the free space, at most 2 GiB: 10 GiB would give 5 and is capped, 1 GiB
    // gives 512 MiB, and unknown free space gets the cap.
    EXPECT_EQ(gif_cache::limitFor(10 * GiB), 2 * GiB);
    EXPECT_EQ(gif_cache::limitFor(GiB), 512 * 1048576);
    EXPECT_EQ(gif_cache::limitFor(std::nullopt), 2 * GiB);
    // 3840 * 2160 * 4 is 33177600; twice that plus 1048576 is 67403776.
    EXPECT_EQ(gif_cache::headroomFor(3840, 2160), 67403776);

    QTemporaryDir root;
    // A 4K GIF with 128 MiB free gets a 64 MiB limit: below the headroom, refused at the start.
    try {
        gif_cache::checkStart(root.path(), 128 * 1048576, 3840, 2160);
        FAIL() << "expected the headroom to fail";
    } catch (const GifCacheLimitExceededException& e) {
        // 67403776 bytes are about 64.3 MiB, so after truncation the message shows 64 for both
        // numbers although the first is larger.
        EXPECT_EQ(e.requiredBytes(), 67403776);
        EXPECT_EQ(e.limitBytes(), 64 * 1048576);
        EXPECT_STREQ(e.what(),
                     "GIF lossless cache exceeded its 64 MiB safety limit (currently 64 MiB). Shorten the GIF, lower "
                     "its resolution/frame rate, or export MP4 instead.");
    }
    // Half of 140 MiB is 73400320 bytes, just above the headroom, so the start is allowed and the
    // limit returned.
    EXPECT_EQ(gif_cache::checkStart(root.path(), 140 * 1048576, 3840, 2160), 70 * 1048576);
    EXPECT_EQ(gif_cache::checkStart(root.path(), std::nullopt, 1920, 1080), 2 * GiB);
    try {
        // One byte under 16 MiB fails with another exception, which carries the path. The headroom
        // is not the cause: by the sum above a 320x180 frame needs 1509376 bytes, and half of the
        // free space is over 8 million.
        gif_cache::checkStart(root.path(), 16777215, 320, 180);
        FAIL() << "expected the floor to fail";
    } catch (const GifCacheFileSystemException& e) {
        EXPECT_EQ(e.message(), "Not enough free temporary disk space for GIF export");
        EXPECT_EQ(e.path(), root.path());
    }
    EXPECT_NO_THROW(gif_cache::checkStart(root.path(), 16777216 * 4, 320, 180));

    // Whole MiB, truncated; the cache file's length counts, a missing file is 0.
    EXPECT_EQ(GifCacheLimitExceededException::describe(3 * 1048576 - 1, 2 * 1048576 + 1048575),
              "GIF lossless cache exceeded its 2 MiB safety limit (currently 2 MiB). Shorten the GIF, lower its "
              "resolution/frame rate, or export MP4 instead.");
    const QString cache = QDir(root.path()).filePath("composed.mkv");
    EXPECT_EQ(gif_cache::cacheLength(cache), 0);
    EXPECT_NO_THROW(gif_cache::enforceCacheLimit(cache, 0));
    writeFile(cache, QByteArray(1000, 'x'));
    // A file exactly at the limit passes; one byte less of limit fails.
    EXPECT_NO_THROW(gif_cache::enforceCacheLimit(cache, 1000));
    EXPECT_THROW(gif_cache::enforceCacheLimit(cache, 999), GifCacheLimitExceededException);
    // Length and headroom are added before comparing: 1000 + 500 fits 1500 but not 1499.
    EXPECT_NO_THROW(gif_cache::enforceCacheHeadroom(cache, 1500, 500));
    EXPECT_THROW(gif_cache::enforceCacheHeadroom(cache, 1499, 500), GifCacheLimitExceededException);

    EXPECT_TRUE(gif_cache::availableBytesAt(root.path()).has_value());
    EXPECT_FALSE(gif_cache::availableBytesAt(root.filePath("missing/folder")).has_value());
}
