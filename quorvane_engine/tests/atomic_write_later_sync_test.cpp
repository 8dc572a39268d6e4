// Writes that leave the disk for later, and the sync that makes them durable.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "quorvane_engine/utils/atomic_write.h"
#include "quorvane_engine/utils/private_files.h"

using namespace quorvane;

namespace {

QByteArray laterSyncContentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

// The same replacement as the synced write: new content in place, no temporary left, a
// private file owner-only.
TEST(AtomicWriteSyncingLater, ReplacesInPlaceAsTheSyncedWriteDoes) {
    QTemporaryDir dir;
    const QString shared = dir.filePath("take.mp4.meta.json");
    const QString secret = dir.filePath("private/crumbs.json");
    atomicWriteFile(shared, "old");
    atomicWriteFileSyncingLater(shared, "new");
    atomicWritePrivateFileSyncingLater(secret, "crumbs");
    EXPECT_EQ(laterSyncContentOf(shared), "new");
    EXPECT_EQ(laterSyncContentOf(secret), "crumbs");
    EXPECT_FALSE(QFile::exists(shared + ".tmp"));
    EXPECT_FALSE(QFile::exists(secret + ".tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Over a planted link the link itself is replaced; its target is untouched.
    const QString target = dir.filePath("elsewhere");
    atomicWriteFile(target, "theirs");
    const QString linked = dir.filePath("linked.json");
    ASSERT_TRUE(QFile::link(target, linked));
    atomicWriteFileSyncingLater(linked, "ours");
    EXPECT_EQ(laterSyncContentOf(target), "theirs");
    EXPECT_EQ(laterSyncContentOf(linked), "ours");
}

// A missing file has nothing to keep; anything that cannot be synced is named, after the
// other files were synced all the same.
TEST(AtomicWriteSyncingLater, SyncToDiskSkipsMissingFilesAndNamesWhatItCannotSync) {
    QTemporaryDir dir;
    const QString movie = dir.filePath("take.mp4");
    atomicWriteFileSyncingLater(movie, "movie");
    struct Case {
        const char* name;
        std::function<QString()> plant;  // the path that cannot be synced, or none
        const char* named;
    };
    const Case cases[] = {
        {"missing file", [&] { return dir.filePath("never-written.json"); }, nullptr},
        {"planted link",
         [&] {
             const QString link = dir.filePath("link.json");
             QFile::link(movie, link);
             return link;
         },
         "cannot open"},
        {"pipe",
         [&] {
             const QString pipe = dir.filePath("pipe.json");
             ::mkfifo(QFile::encodeName(pipe).constData(), 0600);
             return pipe;
         },
         "cannot sync"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString planted = c.plant();
        if (c.named == nullptr) {
            EXPECT_NO_THROW(syncToDisk({planted, movie}));
            continue;
        }
        try {
            syncToDisk({planted, movie});
            ADD_FAILURE() << "no failure";
        } catch (const AtomicWriteException& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(planted.toStdString()), std::string::npos) << e.what();
        }
    }
}
