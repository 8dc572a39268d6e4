/*
 * Drives the curve library against a real curves.json in a temporary folder and checks both what
 * it returns and the exact bytes it leaves on disk. A test usually writes a file, lists or changes
 * curves through the library, then reads the file, its backups and the captured warnings. The
 * cases separate three kinds of trouble: single bad entries are skipped, a file of a newer version
 * is left untouched, and an unusable file is copied aside before a change replaces it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "quorvane_engine/state/file_curve_library.h"
#include "test_support/test_support.h"
#include "quorvane_engine/utils/app_logger.h"

using namespace quorvane;
using quorvane::testing::runTask;

namespace {

// Gives a test its own folder and collects the warnings logged while it runs. The listener
// captures this fixture, so TearDown must remove it before the fixture is destroyed.
class FileCurveLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppLogger::setListenerForTesting([this](const LogEvent& e) {
            if (e.level == LogLevel::warning) {
                warnings_.push_back(e.message);
            }
        });
    }
    void TearDown() override { AppLogger::setListenerForTesting({}); }

    QString file() const { return dir_.filePath("quorvane/curves.json"); }

    // Creates the folder first, since a test may write before the library has saved anything. A
    // failed ASSERT leaves this helper but not the calling test.
    void writeFile(const QByteArray& content) const {
        QDir().mkpath(dir_.filePath("quorvane"));
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    // A missing or unreadable file gives empty bytes, the same as an empty file.
    QByteArray readFile() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QStringList backups() const {
        return QDir(dir_.filePath("quorvane")).entryList({"curves.json.*.bak"}, QDir::Files, QDir::Name);
    }

    bool warned(const QString& text) const {
        return std::any_of(warnings_.begin(), warnings_.end(), [&](const QString& w) { return w.contains(text); });
    }

    QTemporaryDir dir_;
    QStringList warnings_;
};

const CubicBezierCurve easeOut(0, 0, 0.58, 1);

}  // namespace

TEST_F(FileCurveLibraryTest, SaveListDelete) {
    FileCurveLibrary lib(dir_.path());
    // No file exists yet, and that counts as an empty library, not an error.
    EXPECT_TRUE(runTask(lib.list()).empty());
    const NamedCurve a = runTask(lib.save(easeOut, "Soft"));
    EXPECT_TRUE(QFile::exists(file()));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(QString::fromStdString(a.id)).hasMatch());
    // The same name is used again on purpose: names may repeat, and the id tells the curves apart.
    const NamedCurve b = runTask(lib.save(CubicBezierCurve(0.2, 0, 0, 1), "Soft"));
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(runTask(lib.list()), (std::vector<NamedCurve>{a, b}));
    // Pins the format byte for byte: compact, keys in this order, whole numbers written as 0.0 and
    // 1.0, and curves in the order they were saved.
    EXPECT_EQ(readFile().toStdString(),
              R"({"version":1,"curves":[{"id":")" + a.id + R"(","name":"Soft","x1":0.0,"y1":0.0,"x2":0.58,"y2":1.0},)"
              R"({"id":")" + b.id + R"(","name":"Soft","x1":0.2,"y1":0.0,"x2":0.0,"y2":1.0}]})");

    const QByteArray before = readFile();
    // Deleting an unknown id is not an error and leaves the bytes as they were.
    runTask(lib.deleteCurve("0123456789abcdef"));
    EXPECT_EQ(readFile(), before);
    runTask(lib.deleteCurve(a.id));
    EXPECT_EQ(runTask(lib.list()), (std::vector<NamedCurve>{b}));
    EXPECT_FALSE(QFile::exists(file() + ".tmp"));
}

TEST_F(FileCurveLibraryTest, MalformedEntriesAreSkippedAndDroppedAtNextChange) {
    // Whole-number coordinates are accepted and so is the unknown key "type". The entry with x1 as
    // text and the bare 7 are skipped.
    writeFile(R"({"version":1,"curves":[{"id":"a","name":"Int","x1":0,"y1":0,"x2":1,"y2":1},)"
              R"({"id":"b","name":"Bad","x1":"0.1","y1":0,"x2":1,"y2":1},7,)"
              R"({"id":"c","name":"Ok","x1":0.1,"y1":0.2,"x2":0.3,"y2":0.4,"type":"bezier"}]})");
    FileCurveLibrary lib(dir_.path());
    const auto list = runTask(lib.list());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (NamedCurve{"a", "Int", CubicBezierCurve(0.0, 0.0, 1.0, 1.0)}));
    EXPECT_EQ(list[1].id, "c");
    EXPECT_TRUE(warned(R"(Skipping malformed curve entry: {"id":"b")"));
    // Deleting c rewrites the file from the entries that could be read, so b and the 7 go too, and
    // the integers of a become 0.0 and 1.0. Bad entries alone cause no backup.
    runTask(lib.deleteCurve("c"));
    EXPECT_EQ(readFile(), R"({"version":1,"curves":[{"id":"a","name":"Int","x1":0.0,"y1":0.0,"x2":1.0,"y2":1.0}]})");
    EXPECT_TRUE(backups().isEmpty());
}

TEST_F(FileCurveLibraryTest, NewerVersionIsListedEmptyAndNeverOverwritten) {
    const QByteArray newer = R"({"version":2,"curves":[{"id":"x","name":"Future","x1":0,"y1":0,"x2":1,"y2":1}]})";
    writeFile(newer);
    FileCurveLibrary lib(dir_.path());
    EXPECT_TRUE(runTask(lib.list()).empty());
    EXPECT_TRUE(warned(QString::fromUtf8("curves.json version 2 newer than 1 \u2014 preserving file")));
    // Listing copes with the newer file by returning nothing, but a change has to throw, because
    // writing would lose the data of the newer format.
    EXPECT_THROW(runTask(lib.save(easeOut, "Mine")), CurveLibraryException);
    EXPECT_THROW(runTask(lib.deleteCurve("x")), CurveLibraryException);
    EXPECT_EQ(readFile(), newer);
    // The failures do not block later changes once the file is usable again.
    QFile::remove(file());
    EXPECT_EQ(runTask(lib.save(easeOut, "Mine")).name, "Mine");
}

TEST_F(FileCurveLibraryTest, UnusableFileIsBackedUpUnderAFreshNameEachTime) {
    // One library serves all three rounds, so the backups must get distinct names even when they
    // are made in quick succession.
    FileCurveLibrary lib(dir_.path());
    // Three ways to be unusable: not JSON, a list at the root, and "curves" that is not a list.
    for (const QByteArray& broken : {QByteArray("{not json"), QByteArray("[1]"), QByteArray(R"({"curves":5})")}) {
        writeFile(broken);
        EXPECT_TRUE(runTask(lib.list()).empty());
        const NamedCurve saved = runTask(lib.save(easeOut, "After"));
        EXPECT_EQ(runTask(lib.list()), std::vector<NamedCurve>{saved});
    }
    const QStringList copies = backups();
    ASSERT_EQ(copies.size(), 3);  // none replaced an earlier one
    for (const QString& name : copies) {
        // Eight digits, T, nine digits and Z, then an optional counter such as -1 that keeps names
        // apart.
        EXPECT_TRUE(QRegularExpression(R"(^curves\.json\.\d{8}T\d{9}Z(-\d+)?\.bak$)").match(name).hasMatch()) << name.toStdString();
    }
    QFile first(dir_.filePath("quorvane/" + copies[0]));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray content = first.readAll();
    // Any of the three contents is accepted because name order need not be time order: "-" sorts
    // before ".", so a copy ending in Z-1.bak comes before one ending in Z.bak.
    EXPECT_TRUE(content == "{not json" || content == "[1]" || content == R"({"curves":5})");
    EXPECT_TRUE(warned("Backed up unreadable curves.json to "));
}

TEST_F(FileCurveLibraryTest, FailedBackupStopsTheChange) {
    // A folder where the file should be: unreadable, and it cannot be copied aside.
    ASSERT_TRUE(QDir().mkpath(file() + "/keep"));
    FileCurveLibrary lib(dir_.path());
    EXPECT_TRUE(runTask(lib.list()).empty());
    EXPECT_THROW(runTask(lib.save(easeOut, "X")), CurveLibraryException);
    EXPECT_THROW(runTask(lib.deleteCurve("x")), CurveLibraryException);
    EXPECT_TRUE(warned("Failed to back up unreadable curves.json"));
    // The folder and its child are still there, so the refused changes removed nothing.
    EXPECT_TRUE(QFileInfo(file() + "/keep").isDir());
    EXPECT_TRUE(backups().isEmpty());
}
