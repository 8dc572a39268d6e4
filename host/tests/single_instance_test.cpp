#include "host/single_instance.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace host {
namespace {

using Start = SingleInstance::Start;

// A later start runs on a thread of its own, as it would in a process of its own, while the
// first program's loop turns here until the later one is done.
Start startElsewhere(SingleInstance& later, const QStringList& arguments, int timeoutMs = 20000) {
    auto done = std::async(std::launch::async, [&] { return later.start(arguments, timeoutMs); });
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done.get();
}

// A socket file with nobody listening: what a crashed program leaves.
void leaveStaleSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

struct Folder {
    QTemporaryDir dir;
    QString path() const { return dir.filePath("runtime/quorvane"); }
};

TEST(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheFirstWithPathsMadeAbsolute) {
    Folder folder;
    SingleInstance first(folder.path(), "stores");
    ASSERT_EQ(first.start({"quorvane"}), Start::first);
    ASSERT_TRUE(first.listen());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the folder is private";
    ASSERT_EQ(::stat(QFile::encodeName(first.socketPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket is the owner's only";

    QSignalSpy activated(&first, &SingleInstance::activated);
    const QString here = QDir::currentPath();
    SingleInstance later(folder.path(), "stores");
    EXPECT_EQ(startElsewhere(later, {"/usr/bin/quorvane", "--verbose", "take one.mp4", "/abs/movie.mp4"}),
              Start::handedOver);
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.front().front().toStringList(),
              (QStringList{"/usr/bin/quorvane", "--verbose", here + "/take one.mp4", "/abs/movie.mp4"}));

    // Again, with nothing to open: the first program is asked all the same (to come forward).
    SingleInstance again(folder.path(), "stores");
    EXPECT_EQ(startElsewhere(again, {"quorvane"}), Start::handedOver);
    EXPECT_EQ(activated.size(), 2);
}

TEST(SingleInstanceTest, ASocketLeftByACrashedProgramIsTakenOver) {
    Folder folder;
    SingleInstance probe(folder.path(), "stores");
    QDir().mkpath(folder.path());
    ASSERT_NO_FATAL_FAILURE(leaveStaleSocket(probe.socketPath()));
    // The crashed program's lock file is there too, but nobody holds its lock.
    QFile lock(probe.lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));

    SingleInstance next(folder.path(), "stores");
    ASSERT_EQ(next.start({"quorvane"}), Start::first);
    ASSERT_TRUE(next.listen());
    QSignalSpy activated(&next, &SingleInstance::activated);
    SingleInstance later(folder.path(), "stores");
    EXPECT_EQ(startElsewhere(later, {"quorvane", "/m.mp4"}), Start::handedOver);
    EXPECT_EQ(activated.size(), 1);
}

TEST(SingleInstanceTest, SeparateStoresOrFoldersAreSeparatePrograms) {
    Folder one;
    Folder two;
    SingleInstance a(one.path(), "stores");
    SingleInstance b(two.path(), "stores");
    SingleInstance c(one.path(), "other stores");
    EXPECT_EQ(a.start({"quorvane"}), Start::first);
    EXPECT_EQ(b.start({"quorvane"}), Start::first);
    EXPECT_EQ(c.start({"quorvane"}), Start::first);
}

TEST(SingleInstanceTest, AHolderThatNeverAnswersKeepsTheLaterStartFromRunning) {
    Folder folder;
    SingleInstance first(folder.path(), "stores");
    ASSERT_EQ(first.start({"quorvane"}), Start::first);  // holds the lock, never listens
    SingleInstance later(folder.path(), "stores");
    EXPECT_EQ(later.start({"quorvane"}, 200), Start::noAnswer);
    EXPECT_FALSE(later.problem().isEmpty());
}

TEST(SingleInstanceTest, TheLockGoesWithTheProgramThatHeldIt) {
    Folder folder;
    auto first = std::make_unique<SingleInstance>(folder.path(), "stores");
    ASSERT_EQ(first->start({"quorvane"}), Start::first);
    ASSERT_TRUE(first->listen());
    first.reset();
    SingleInstance next(folder.path(), "stores");
    EXPECT_EQ(next.start({"quorvane"}, 200), Start::first);
}

TEST(SingleInstanceTest, AFolderThatCannotBeMadePrivateRunsAlone) {
    QTemporaryDir dir;
    // A file where the folder should be.
    QFile blocker(dir.filePath("quorvane"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    SingleInstance instance(dir.filePath("quorvane"), "stores");
    EXPECT_EQ(instance.start({"quorvane"}), Start::alone);
    EXPECT_FALSE(instance.problem().isEmpty());
    EXPECT_EQ(SingleInstance(QString(), "stores").start({"quorvane"}), Start::alone);
}

}  // namespace
}  // namespace host
