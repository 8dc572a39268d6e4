/*
 * Checks FileSecureKV against real files in temporary folders, by looking both at what the store
 * answers and at what lies on disk. The tests cover the order of overlapping operations and the
 * file modes, the keeping aside of content that cannot be used, and the state after a failed
 * write. Tasks are run to their end with runTask, except where a test overlaps them on purpose.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "test_support/test_support.h"
#include "vantlo/services/secure_kv.h"

namespace vantlo::testing {
namespace {

using quorvane::testing::runTask;

QByteArray contents(const QString& path) {
    // The marker text tells a file that cannot be opened from one that is empty.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The mask drops the file type bits and leaves the permissions. A failed stat gives -1, which
// equals no real mode, so the comparison fails.
int modeOf(const QString& path) {
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

QStringList besideTheFile(const QString& folder) { return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

TEST(FileSecureKVTest, WritesInOrderReadsBehindThemAndKeepsTheFilePrivate) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("support");
    const QString path = QDir(folder).filePath(FileSecureKV::fileName);
    FileSecureKV kv(path);
    auto first = kv.write("a", "1");
    auto second = kv.write("b", "2");
    EXPECT_EQ(runTask(kv.read("a")), "1");  // not awaited before: still seen
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(contents(path), R"({"a":"1","b":"2"})");
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(besideTheFile(folder), QStringList{FileSecureKV::fileName});

    runTask(kv.write("a", "3"));  // overwriting keeps the place
    runTask(kv.remove("missing"));
    EXPECT_EQ(contents(path), R"({"a":"3","b":"2"})");
    runTask(kv.remove("a"));
    EXPECT_EQ(contents(path), R"({"b":"2"})");
    EXPECT_EQ(runTask(kv.read("a")), std::nullopt);

    FileSecureKV reopened(path);
    EXPECT_EQ(runTask(reopened.read("b")), "2");
}

TEST(FileSecureKVTest, AnUnusableFileReadsEmptyAndIsKeptAsideBeforeTheFirstWrite) {
    // Three ways to be unusable: one value that is not a string spoils the whole object, even
    // though "a" is fine; the top level is an array; the text is not JSON.
    for (const QByteArray& bad : {QByteArray(R"({"a":"x","n":3})"), QByteArray("[1]"), QByteArray("{oops")}) {
        SCOPED_TRACE(bad.toStdString());
        QTemporaryDir dir;
        const QString path = dir.filePath(FileSecureKV::fileName);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bad);
        file.close();
        FileSecureKV kv(path);
        EXPECT_EQ(runTask(kv.read("a")), std::nullopt);
        runTask(kv.write("new", "v"));
        // The new file starts from nothing: no value of the bad one is carried over.
        EXPECT_EQ(contents(path), R"({"new":"v"})");
        const QStringList copies = QDir(dir.path()).entryList({QString(FileSecureKV::fileName) + ".corrupt-*"});
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(contents(dir.filePath(copies.first())), bad);
        EXPECT_EQ(modeOf(dir.filePath(copies.first())), 0600);
        runTask(kv.write("next", "w"));  // kept once only
        EXPECT_EQ(QDir(dir.path()).entryList({"*.corrupt-*"}).size(), 1);
    }
}

TEST(FileSecureKVTest, AFailedWriteKeepsTheOldValuesAndLeavesNothingBehind) {
    QTemporaryDir dir;
    const QString path = dir.filePath(FileSecureKV::fileName);
    FileSecureKV kv(path);
    runTask(kv.write("a", "1"));
    // The rename cannot replace a folder: the write fails after its temporary file was made.
    QFile::remove(path);
    QDir().mkpath(path + "/blocker");
    EXPECT_FALSE(quorvane::testing::failureMessageOf(kv.write("a", "2")).empty());
    // The file is gone by now, so this "1" comes from memory, and the failed "2" must not have
    // replaced it there.
    EXPECT_EQ(runTask(kv.read("a")), "1");
    EXPECT_EQ(besideTheFile(dir.path()), QStringList{FileSecureKV::fileName});  // only the blocking folder
    QDir(path).removeRecursively();
    // The whole map is written each time, so "a" returns to disk together with "b".
    runTask(kv.write("b", "2"));  // later writes still run
    EXPECT_EQ(contents(path), R"({"a":"1","b":"2"})");
}

}  // namespace
}  // namespace vantlo::testing
