/*
 * Checks that an export is written in a private folder beside its destination and reaches the
 * destination only when complete. The order is create, write to temporaryPath, publish, then
 * dispose. Both create and publish compare the destination with the input media, because the file
 * system can change between them. Create also clears folders left behind by processes that have
 * ended, which it recognizes by the process id in each folder's .owner file.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "quorvane_engine/export/safe_export_output.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::runTask;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that can't be opened reads as empty, so comparisons with known text also fail if the file
// is gone.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The names start with a dot, so without QDir::Hidden the listing would be empty and the checks
// for leftovers would prove nothing.
QStringList exportFolders(const QString& folder) {
    return QDir(folder).entryList({".quorvane-export-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A process id that certainly belonged to a process that has ended.
qint64 deadPid() {
    QProcess process;
    process.start("/bin/true", {});
    process.waitForFinished(-1);
    return process.processId() ? process.processId() : 999999;
}

}  // namespace

TEST(SafeExportOutput, RefusesEveryWayOfNamingAnInput) {
    QTemporaryDir root;
    const QDir dir(root.path());
    dir.mkpath("media");
    dir.mkpath("out");
    const QString recording = dir.filePath("media/rec.mp4");
    writeFile(recording, "recording");
    QFile::link(recording, dir.filePath("out/link.mp4"));
    // A hard link is a second name for the same file, and resolving the path does not reveal that.
    // Refusing it takes a comparison of file identity, not of path text.
    ASSERT_EQ(::link(QFile::encodeName(recording).constData(), QFile::encodeName(dir.filePath("out/hard.mp4")).constData()), 0);
    QFile::link(dir.filePath("media"), dir.filePath("linked"));
    // The second and third inputs do not exist. That must not make create fail or weaken the check
    // against the input that does.
    const QStringList inputs{recording, dir.filePath("media/rec.camera.mp4") /* missing */, dir.filePath("song.m4a")};

    // The same recording is named directly, by a symbolic link, by a hard link, through a linked
    // folder and through a path with "..".
    for (const QString& destination : {recording, dir.filePath("out/link.mp4"), dir.filePath("out/hard.mp4"),
                                       dir.filePath("linked/rec.mp4"), dir.filePath("media/../media/rec.mp4")}) {
        try {
            runTask(SafeExportOutput::create(destination, inputs));
            ADD_FAILURE() << "accepted " << destination.toStdString();
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Choose an export destination different from the original media.");
        }
    }
    // A refused export must leave no temporary folder behind, in the folder of the input or in
    // that of the link.
    EXPECT_TRUE(exportFolders(dir.filePath("media")).isEmpty());
    EXPECT_TRUE(exportFolders(dir.filePath("out")).isEmpty());
    EXPECT_EQ(readFile(recording), "recording");

    // A folder that does not exist is the resolution error.
    EXPECT_THROW(runTask(SafeExportOutput::create(dir.filePath("nowhere/x.mp4"), inputs)), std::system_error);
    // A new name through a linked folder is fine as long as it is not an input.
    const SafeExportOutput ok = runTask(SafeExportOutput::create(dir.filePath("linked/new.mp4"), inputs));
    runTask(ok.dispose());
}

TEST(SafeExportOutput, PublishesOnlyACompleteResultAndChecksAgain) {
    QTemporaryDir root;
    const QDir dir(root.path());
    const QString recording = dir.filePath("rec.mp4");
    writeFile(recording, "recording");
    const QString destination = dir.filePath("export.mp4");
    writeFile(destination, "older export");

    const SafeExportOutput output = runTask(SafeExportOutput::create(destination, {recording}));
    const QFileInfo folder(output.temporaryFolder());
    EXPECT_TRUE(folder.fileName().startsWith(".quorvane-export-"));
    // The temporary folder sits in the destination's own directory, which keeps both on one file
    // system, as replacing a file by rename requires.
    EXPECT_EQ(folder.absolutePath(), QFileInfo(destination).absolutePath());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(output.temporaryFolder()).constData(), &st), 0);
    // Mode 0700 lets only the owner enter the folder, so other users can't read a partial export.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // This id is what a later create reads to decide whether the folder's owner is still running.
    EXPECT_EQ(readFile(QDir(output.temporaryFolder()).filePath(".owner")).trimmed(), QByteArray::number(qint64(::getpid())));
    EXPECT_EQ(QFileInfo(output.temporaryPath()).fileName(), "output.mp4");

    // Nothing written, then an empty file: refused, the destination untouched.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            runTask(output.publish());
            ADD_FAILURE() << "published an incomplete export";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "The encoder did not produce a complete export.");
        }
        // Runs after the first refusal and so sets up the second attempt. The empty file it leaves
        // is overwritten by the real result below.
        writeFile(output.temporaryPath(), "");
    }
    // The earlier export has to survive failed attempts, so publish must not remove or open the
    // destination before its checks pass.
    EXPECT_EQ(readFile(destination), "older export");

    writeFile(output.temporaryPath(), "new export");
    runTask(output.publish());
    EXPECT_EQ(readFile(destination), "new export");
    // Publishing takes the output out of the folder but leaves the folder itself, so dispose is
    // still needed after success.
    EXPECT_TRUE(QDir(output.temporaryFolder()).entryList({"output*"}, QDir::Files).isEmpty());
    runTask(output.dispose());
    EXPECT_FALSE(QFileInfo::exists(output.temporaryFolder()));
    // A second dispose must do nothing and not fail, so cleanup code may call it without tracking
    // earlier calls.
    runTask(output.dispose());

    // The user's folder changed during the export: the destination became a link to the input.
    const QString later = dir.filePath("later.mp4");
    // At this point later.mp4 does not exist, so create accepts it. The link made below turns it
    // into a name for the recording, and only the check inside publish can catch that.
    const SafeExportOutput second = runTask(SafeExportOutput::create(later, {recording}));
    writeFile(second.temporaryPath(), "result");
    QFile::link(recording, later);
    EXPECT_THROW(runTask(second.publish()), std::invalid_argument);
    EXPECT_EQ(readFile(recording), "recording");
    runTask(second.dispose());

    // No extension: the temporary file is plain "output".
    const SafeExportOutput bare = runTask(SafeExportOutput::create(dir.filePath("movie"), {}));
    EXPECT_EQ(QFileInfo(bare.temporaryPath()).fileName(), "output");
    runTask(bare.dispose());
}

TEST(SafeExportOutput, SweepsFoldersOfDeadOwnersOnly) {
    QTemporaryDir root;
    const QDir dir(root.path());
    // Builds a folder like one an interrupted export would leave. An empty owner means that no
    // .owner file is written at all, not that it is written empty.
    auto leftover = [&dir](const QString& name, const QByteArray& owner) {
        dir.mkpath(name);
        if (!owner.isEmpty()) {
            writeFile(dir.filePath(name + "/.owner"), owner + "\n");
        }
        writeFile(dir.filePath(name + "/output.mp4"), "partial");
    };
    leftover(".quorvane-export-dead", QByteArray::number(deadPid()));
    // The parent process is alive but is not this one, so a folder must be kept for any running
    // owner, not just for the current process.
    leftover(".quorvane-export-live", QByteArray::number(qint64(::getppid())));
    // Without a marker nothing shows that the owner has ended, so the folder is kept.
    leftover(".quorvane-export-nomarker", {});
    // The owner is dead, but the name lacks the leading dot, so it does not match the pattern and
    // must stay.
    leftover("quorvane-export-visible", QByteArray::number(deadPid()));

    // There is no separate call for the sweep; it happens as part of create, in the destination's
    // folder.
    const SafeExportOutput output = runTask(SafeExportOutput::create(dir.filePath("new.mp4"), {}));
    QStringList left = exportFolders(root.path());
    // The new export's own folder matches the pattern too and has to be taken out before
    // comparing. The rest come back sorted by name, so the expected order is fixed.
    left.removeAll(QFileInfo(output.temporaryFolder()).fileName());
    EXPECT_EQ(left, (QStringList{".quorvane-export-live", ".quorvane-export-nomarker"}));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("quorvane-export-visible")));
    runTask(output.dispose());
}
