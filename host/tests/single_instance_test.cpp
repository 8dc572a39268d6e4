/*
 * Runs several SingleInstance objects over temporary folders in one process, each standing for one
 * start of the program. The usual path is start() and then listen() on the first object, a
 * QSignalSpy on its activated signal, and a second object whose start() runs on another thread
 * while this one turns the event loop. What the later start returns and what the spy caught are
 * then compared. Other cases set up a dead socket, a holder that does not listen or a folder that
 * cannot be made, and one checks the start-up id helpers of X11WindowSupport, which work on text
 * alone.
 */
#include "host/single_instance.h"
#include "host/x11_window_support.h"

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
    // A wait of zero only polls. Blocking here instead would hold up the first program's events,
    // and a later start that needs its answer would run into the timeout.
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done.get();
}

// A socket file with nobody listening: what a crashed program leaves.
void leaveStaleSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed so that the copied path ends in a nul; the path has to be shorter than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    // bind() creates the socket file and close() leaves it there; with no listen() in between, a
    // connection to it is refused. A failed ASSERT leaves only this helper, so the caller wraps it
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

struct Folder {
    QTemporaryDir dir;
    // Neither level exists at first, so start() has to make both unless the test does so itself.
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
    // Only the relative name changes: "take one.mp4" is joined to the current directory, while the
    // option and the two absolute paths arrive as given.
    EXPECT_EQ(startElsewhere(later, {"/usr/bin/quorvane", "--verbose", "take one.mp4", "/abs/movie.mp4"}),
              Start::handedOver);
    // Read without turning the loop again, so the signal has to be out by the time the later start
    // reports handedOver.
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.front().front().toStringList(),
              (QStringList{"/usr/bin/quorvane", "--verbose", here + "/take one.mp4", "/abs/movie.mp4"}));

    // Again, with nothing to open: the first program is asked all the same (to come forward).
    SingleInstance again(folder.path(), "stores");
    EXPECT_EQ(startElsewhere(again, {"quorvane"}), Start::handedOver);
    EXPECT_EQ(activated.size(), 2);
}

// The launcher's start-up notification goes along with the arguments, so that the running
// program can answer it; a start without one hands over empty ones.
TEST(SingleInstanceTest, ALaterStartPassesItsLaunchersStartupIdAndActivationTokenOn) {
    Folder folder;
    SingleInstance first(folder.path(), "stores");
    ASSERT_EQ(first.start({"quorvane"}), Start::first);
    ASSERT_TRUE(first.listen());
    QSignalSpy activated(&first, &SingleInstance::activated);
    struct Case {
        const char* startupId;
        const char* token;
    };
    for (const Case c : {Case{"files-quorvane-2_TIME4242", nullptr}, Case{nullptr, "wayland-token-7"}, Case{nullptr, nullptr}}) {
        // Set while no later start is running, since the environment is shared by the whole
        // process and start() runs on another thread.
        c.startupId != nullptr ? qputenv("DESKTOP_STARTUP_ID", c.startupId) : qunsetenv("DESKTOP_STARTUP_ID");
        c.token != nullptr ? qputenv("XDG_ACTIVATION_TOKEN", c.token) : qunsetenv("XDG_ACTIVATION_TOKEN");
        SingleInstance later(folder.path(), "stores");
        EXPECT_EQ(startElsewhere(later, {"quorvane", "/m.mp4"}), Start::handedOver);
        ASSERT_FALSE(activated.isEmpty());
        const QList<QVariant> got = activated.takeFirst();
        EXPECT_EQ(got.at(0).toStringList(), (QStringList{"quorvane", "/m.mp4"}));
        // fromLatin1 of a null pointer is a null string, which compares equal to an empty one, so
        // the unset cases need no branch.
        EXPECT_EQ(got.at(1).toString(), QString::fromLatin1(c.startupId));
        EXPECT_EQ(got.at(2).toString(), QString::fromLatin1(c.token));
    }
    qunsetenv("DESKTOP_STARTUP_ID");
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

// What the running program makes of a start-up id: the launch's time and the message that
// ends it, quoted where the id needs it.
TEST(SingleInstanceTest, AStartupIdGivesItsLaunchTimeAndItsRemoveMessage) {
    struct Case {
        QString id;
        unsigned long time;
        QByteArray message;
    };
    // The time counts only as digits that run to the end of the id: "_TIMEx12" gives 0, as does an
    // id with no time. Quoting touches the message alone, so "with space_TIME7" still gives 7.
    const Case cases[] = {
        {"files-quorvane-2_TIME4242", 4242, "remove: ID=files-quorvane-2_TIME4242"},
        {"menu/quorvane/1234-0-host_TIME0", 0, "remove: ID=menu/quorvane/1234-0-host_TIME0"},
        {"no-time", 0, "remove: ID=no-time"},
        {"_TIMEx12", 0, "remove: ID=_TIMEx12"},
        {"with space_TIME7", 7, "remove: ID=\"with space_TIME7\""},
        {"q\"uote\\d", 0, "remove: ID=\"q\\\"uote\\\\d\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(X11WindowSupport::startupTime(c.id), c.time) << c.id.toStdString();
        EXPECT_EQ(X11WindowSupport::removeMessage(c.id), c.message) << c.id.toStdString();
    }
}

TEST(SingleInstanceTest, ASocketLeftByACrashedProgramIsTakenOver) {
    Folder folder;
    // Used for its paths only; it is not started, so it holds no lock.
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
    // Shares a's folder and is alive at the same time, so only the second argument can keep their
    // locks apart.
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
    // Called directly, as no loop needs turning for a holder that does not listen. Both objects
    // live in one process, so the lock has to conflict between them there too for this to end in
    // noAnswer.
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
    // Opening for writing creates the file, so no directory of that name can be made.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    SingleInstance instance(dir.filePath("quorvane"), "stores");
    EXPECT_EQ(instance.start({"quorvane"}), Start::alone);
    EXPECT_FALSE(instance.problem().isEmpty());
    EXPECT_EQ(SingleInstance(QString(), "stores").start({"quorvane"}), Start::alone);
}

}  // namespace
}  // namespace host
