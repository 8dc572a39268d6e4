// The export command on the files a user may hand it: every bad input ends with one line on
// standard error and a failure status, leaving the folder as it was; good movies export.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <map>

#include "quorvane_engine/tests/ffmpeg_test_support.h"
#include "quorvane_test_paths.h"

using quorvane::testing::makeTestClip;
using quorvane::testing::runFfmpeg;

namespace {

// Built before the tests (a build dependency); the test output folder need not exist yet.
const QString kTool = QDir::cleanPath(QStringLiteral(QUORVANE_TEST_OUTPUT_DIR "/../tools/quorvane_export/quorvane_export"));

// The status begins at -1, which no case expects, so an outcome that was never filled in cannot
// pass for a result.
struct Outcome {
    int status = -1;
    QString firstErrorLine;
    QString error;
};

Outcome runTool(const QString& folder, const QStringList& args) {
    // Static, so the runs share one folder that exists until the test program ends.
    static QTemporaryDir runtime;  // 0700, as Qt wants it
    QProcess tool;
    // The cases pass bare names such as good.mp4, which the tool resolves against this folder.
    tool.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without one, Qt's own warning about it would come first on standard error.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    tool.setProcessEnvironment(environment);
    tool.start(kTool, args);
    // A bound for a hung command only; nothing is timed.
    EXPECT_TRUE(tool.waitForFinished(300000));
    Outcome outcome;
    // A crash is moved above 128 so that it cannot be taken for one of the tool's own statuses 0,
    // 1 and 2: a crash with code 11 is reported as 139.
    outcome.status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : 128 + tool.exitCode();
    outcome.error = QString::fromUtf8(tool.readAllStandardError());
    outcome.firstErrorLine = outcome.error.section(QLatin1Char('\n'), 0, 0);
    return outcome;
}

// Every file under the folder (hidden ones too) with its size and modification time.
std::map<QString, std::pair<qint64, qint64>> snapshot(const QString& folder) {
    std::map<QString, std::pair<qint64, qint64>> files;
    // Folders are listed along with files, so one left behind is noticed even if it is empty.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // Keyed by path, so comparing two snapshots reveals an added, removed, resized or
        // rewritten entry. The time is kept because a rewrite with the same number of bytes would
        // not change the size.
        files[info.filePath()] = {info.size(), info.lastModified().toMSecsSinceEpoch()};
    }
    return files;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Kept in one place because both the table row for a newer project and the final check on the
// corrupt one need the same ending.
const char* const kRefusedProject =
    "; nothing was exported. --ignore-project exports the whole movie with the default look";

}  // namespace

TEST(ExportCommandLine, AnswersEveryInputWithItsStatusAndOneLine) {
    ASSERT_TRUE(QFileInfo(kTool).isExecutable()) << kTool.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString f = dir.path();
    // A small movie with a tone, short enough to be exported several times.
    makeTestClip(f, QStringLiteral("good.mp4"), 160, 90, 1.0,
                 {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", "-shortest"});
    const QString good = QDir(f).filePath(QStringLiteral("good.mp4"));
    runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", QDir(f).filePath("sound.m4a")});
    writeFile(QDir(f).filePath("empty.mp4"), {});
    writeFile(QDir(f).filePath("text.mp4"), "this is a note, not a movie\n");
    // These are copies of the good movie. If corrupt.mp4 or newer.mp4 is refused, the cause can
    // only be the project file beside it, and -reverse differs only in a name that looks like an
    // option.
    for (const char* name : {"-reverse", "corrupt.mp4", "newer.mp4"}) {
        ASSERT_TRUE(QFile::copy(good, QDir(f).filePath(name)));
    }
    // The JSON stops in the middle of an object, so it cannot be parsed at all. The one for
    // newer.mp4 parses well and is refused for its version.
    writeFile(QDir(f).filePath("corrupt.mp4.editor.json"), "{\"schemaVersion\": 7, \"timeline\": ");
    writeFile(QDir(f).filePath("newer.mp4.editor.json"), "{\"schemaVersion\": 9999, \"timeline\": {}}");
    ASSERT_TRUE(QDir(f).mkdir(QStringLiteral("outdir")));

    struct Case {
        const char* what;
        QStringList args;
        int status;
        QString firstLine;  // its beginning; %1 is the folder
    };
    // Ends at the open bracket because the reader's own reason follows, whose wording the table
    // leaves open.
    const QString project = QStringLiteral("quorvane_export: %1/corrupt.mp4.editor.json: the project cannot be read (");
    // Status 1 stands for files that cannot be used and 2 for a command line that makes no sense.
    // The row with -- expects 1, since --fps is then a file name that does not exist. Output names
    // may repeat among refused cases because those leave nothing behind, but the successful ones
    // need their own.
    const std::vector<Case> cases{
        {"missing input", {"missing.mp4", "o1.mp4"}, 1, "quorvane_export: %1/missing.mp4: no such file"},
        {"empty file", {"empty.mp4", "o2.mp4"}, 1, "quorvane_export: %1/empty.mp4: the file is empty"},
        {"sound only", {"sound.m4a", "o3.mp4"}, 1,
         "quorvane_export: %1/sound.m4a: sound only: there is no picture to export"},
        {"text named .mp4", {"text.mp4", "o4.mp4"}, 1, "quorvane_export: %1/text.mp4: not a movie ffmpeg can read ("},
        {"output without a known extension", {"good.mp4", "o5.mov"}, 1,
         "quorvane_export: %1/o5.mov: the output must end in .mp4 or .gif"},
        {"output without any extension", {"good.mp4", "o6"}, 1,
         "quorvane_export: %1/o6: the output must end in .mp4 or .gif"},
        {"output is a folder", {"good.mp4", "outdir"}, 1,
         "quorvane_export: %1/outdir: the output is a folder; name a file ending in .mp4 or .gif"},
        {"output in a missing folder", {"good.mp4", "nowhere/o7.mp4"}, 1,
         "quorvane_export: %1/nowhere/o7.mp4: the output's folder does not exist"},
        {"output over the input", {"good.mp4", "good.mp4"}, 1,
         "quorvane_export: %1/good.mp4: Choose an export destination different from the original media."},
        {"names after -- are files", {"--", "--fps", "o8.mp4"}, 1,
         "quorvane_export: %1/--fps: no such file, nor an option (--help lists them)"},
        {"unknown option value", {"--resolution", "8k", "good.mp4", "o9.mp4"}, 2,
         "quorvane_export: --resolution takes 720p, 1080p or 4k, not \"8k\""},
        {"a mistyped option", {"--resolutoin", "720p", "good.mp4", "o10.mp4"}, 2,
         "quorvane_export: --resolutoin is not an option (--help lists them); a file of that name goes after --"},
        {"a third name", {"good.mp4", "o10.mp4", "o11.mp4"}, 2,
         "quorvane_export: \"o11.mp4\" is one name too many: give one movie and one output"},
        {"corrupt project", {"corrupt.mp4", "o11.mp4"}, 1, project},
        {"project of a newer version", {"newer.mp4", "o12.mp4"}, 1,
         QStringLiteral("quorvane_export: %1/newer.mp4.editor.json: the project was saved by a newer version of "
                        "Quorvane") +
             kRefusedProject},
        {"good movie", {"--resolution", "720p", "good.mp4", "ok1.mp4"}, 0, "progress "},
        {"a file named -reverse", {"--resolution", "720p", "-reverse", "ok2.mp4"}, 0, "progress "},
        {"newer project left out when asked", {"--ignore-project", "--resolution", "720p", "newer.mp4", "ok3.mp4"}, 0,
         "progress "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case, as the successful exports add files to the folder.
        const auto before = snapshot(f);
        const Outcome outcome = runTool(f, c.args);
        EXPECT_EQ(outcome.status, c.status) << outcome.error.toStdString();
        // Only the beginning is compared, since some lines go on with a reason or progress
        // figures. The folder is put in with replace because arg() complains about texts without
        // %1, such as "progress ".
        EXPECT_TRUE(outcome.firstErrorLine.startsWith(QString(c.firstLine).replace(QLatin1String("%1"), f)))
            << outcome.error.toStdString();
        if (c.status != 0) {
            // One line, and nothing written: no output, no hidden work folder, no copy of a
            // refused project, the project itself as it was.
            EXPECT_EQ(outcome.error.count(QLatin1String("quorvane_export: ")), 1) << outcome.error.toStdString();
            EXPECT_EQ(snapshot(f), before);
        } else {
            // In the successful cases the output is the last argument.
            const QFileInfo output(QDir(f).filePath(c.args.last()));
            EXPECT_TRUE(output.isFile() && output.size() > 0);
            // An export that works must not print an error line in the tool's own name, though
            // progress goes to the same stream.
            EXPECT_FALSE(outcome.error.contains(QLatin1String("quorvane_export: "))) << outcome.error.toStdString();
        }
    }
    // The refusal quotes the reader: a user can tell what is wrong with the file.
    const Outcome corrupt = runTool(f, {"corrupt.mp4", "o13.mp4"});
    EXPECT_TRUE(corrupt.firstErrorLine.endsWith(QLatin1String(kRefusedProject))) << corrupt.error.toStdString();
    // The line must be longer than its fixed beginning and ending by more than two characters. An
    // empty reason with just its closing bracket would add one and fail.
    EXPECT_GT(corrupt.firstErrorLine.size(), QString(project).replace(QLatin1String("%1"), f).size() + qsizetype(strlen(kRefusedProject)) + 2);
}
