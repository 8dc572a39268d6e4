/*
 * Checks where an export is written and what is reported once it is there. FileSaver and
 * ClipboardCopier take their outside effects as functions, so the tests supply the save panel, the
 * clock, the folder and the copy call. Both work in two steps: resolveOutputPath gives the path to
 * export to, and deliver takes the finished file and returns a message with the path. The
 * clipboard tests use real folders, because old exports are removed by modification time, and one
 * sends deliver through a linked pair of messengers. The last test covers the review prompt and
 * the preference behind it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvane_engine/export/export_destination.h"
#include "test_support/test_support.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "toolkit/platform_exception.h"

using namespace quorvane;
using quorvane::testing::failureOf;
using quorvane::testing::runTask;

namespace {

// Makes an empty file with a chosen age. The times are set after close, so that nothing done to
// the file afterwards moves them again. The ASSERT macros need a void function, and a failure
// leaves this helper without stopping the calling test.
void touchFile(const QString& path, std::int64_t mtimeUs) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Splits microseconds into seconds and nanoseconds: 1'500'000 becomes 1 s and 500'000'000 ns.
    const timespec t{time_t(mtimeUs / 1000000), long(mtimeUs % 1000000) * 1000};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

TEST(FileSaver, OffersOneFileTypeByExtensionAndNamesOnlyTheFile) {
    std::vector<SavePanelRequest> asked;
    // Stands in for the panel: it records each request, and a name starting with "cancel" acts as
    // a user who closes it. The lambda is a coroutine whose capture lives in the saver's copy of
    // it, so `asked` and `saver` must both outlive the tasks.
    FileSaver saver([&asked](SavePanelRequest request) -> QCoro::Task<std::optional<QString>> {
        asked.push_back(request);
        if (request.suggestedFileName.startsWith("cancel")) {
            co_return std::nullopt;
        }
        co_return "/home/me/Videos/" + request.suggestedFileName;
    });
    EXPECT_EQ(runTask(saver.resolveOutputPath("demo_export_1.gif")), "/home/me/Videos/demo_export_1.gif");
    EXPECT_EQ(runTask(saver.resolveOutputPath("demo_export_1.mp4")), "/home/me/Videos/demo_export_1.mp4");
    EXPECT_EQ(runTask(saver.resolveOutputPath("cancel.gif")), std::nullopt);
    // The cancelled request was asked too, hence three. This is an ASSERT because the lines below
    // index into the list.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].fileTypeName, "GIF");
    EXPECT_EQ(asked[0].extension, "gif");
    EXPECT_EQ(asked[1].fileTypeName, "MP4 video");
    EXPECT_EQ(asked[1].extension, "mp4");
    EXPECT_EQ(FileSaver::requestFor("clip.GIF").fileTypeName, "MP4 video");  // only ".gif" is a GIF name
    EXPECT_EQ(FileSaver::requestFor("clip.webm").extension, "mp4");

    // The message shows the last path component, while `path` keeps the whole path.
    const DestinationResult result = runTask(saver.deliver("/home/me/Videos/demo.mp4"));
    EXPECT_EQ(result.message, "Export complete: demo.mp4");
    EXPECT_EQ(result.path, "/home/me/Videos/demo.mp4");
}

TEST(ClipboardCopier, DistinctNamesInOneMicrosecondAndOldExportsGo) {
    QTemporaryDir dir;
    // Neither level exists yet, so resolveOutputPath has to create both; isDir below confirms it.
    const QString folder = dir.filePath("exports/nested");
    const std::int64_t now = 1'800'000'000'000'000;
    // The clock stands still, which leaves the counter as the one thing that can keep two names
    // apart.
    ClipboardCopier copier([](QString) -> QCoro::Task<void> { co_return; }, [folder] { return folder; },
                           [now] { return now; });
    EXPECT_EQ(runTask(copier.resolveOutputPath("rec_export_5.gif")),
              folder + "/quorvane_export_1800000000000000_0.gif");
    // The proposed name gives just its last suffix: "rec.v2_export_5.mp4" contributes "mp4" and
    // the rest is dropped.
    EXPECT_EQ(runTask(copier.resolveOutputPath("rec.v2_export_5.mp4")),
              folder + "/quorvane_export_1800000000000000_1.mp4");
    EXPECT_EQ(copier.counter(), 2);
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // A day-old export goes when the next one is made; a younger one and other files stay.
    const std::int64_t day = ClipboardCopier::kKeepUs;
    // An age of exactly kKeepUs already counts as old, and one second less does not. notes.txt is
    // twice that age and stays, because it is not named like an export.
    touchFile(folder + "/quorvane_export_old.gif", now - day);
    touchFile(folder + "/quorvane_export_young.gif", now - day + 1000000);
    touchFile(folder + "/notes.txt", now - 2 * day);
    runTask(copier.resolveOutputPath("a.gif"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/quorvane_export_old.gif"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/quorvane_export_young.gif"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/notes.txt"));
}

TEST(ClipboardCopier, PrivateFolderIsOursAlone) {
    const QString folder = ClipboardCopier::privateExportFolder();
    // This is the real temp folder, not a QTemporaryDir, so the directory may remain from an
    // earlier run. The user id in the name keeps users of one temp folder apart.
    EXPECT_EQ(folder, QDir::tempPath() + QStringLiteral("/quorvane-clipboard-%1").arg(::geteuid()));
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link to a directory would not pass the
    // S_ISDIR check.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ClipboardCopier::privateExportFolder(), folder);  // made once, then reused
}

TEST(ClipboardCopier, DeliversThroughTheDeviceChannelAndPassesItsErrors) {
    toolkit::BinaryMessenger app;
    toolkit::BinaryMessenger host;
    // The copier calls on the `app` end and the handler below answers on the `host` end.
    toolkit::BinaryMessenger::link(app, host);
    std::vector<std::string> copied;
    toolkit::MethodChannel("quorvane/device", host).setMethodCallHandler(
        [&copied](toolkit::MethodCall call) -> QCoro::Task<toolkit::EncodableValue> {
            const std::string path = *call.arguments.string();
            // A wrong method name makes the first deliver fail instead of passing unnoticed.
            if (call.method != "copyFile") {
                throw toolkit::MissingPluginException("No implementation for " + call.method);
            }
            if (path.ends_with("missing.gif")) {
                throw toolkit::PlatformException("FILE_NOT_FOUND", std::string("Export file is missing"),
                                                 call.arguments);
            }
            if (path.ends_with("refused.gif")) {
                throw toolkit::PlatformException("CLIPBOARD_FAILED", std::string("Could not copy export"));
            }
            copied.push_back(path);
            co_return toolkit::EncodableValue();
        });
    QTemporaryDir dir;
    ClipboardCopier copier(ClipboardCopier::channelCopyFile(app), [&dir] { return dir.path(); });

    const DestinationResult result = runTask(copier.deliver("/tmp/x/quorvane_export_1_0.gif"));
    EXPECT_EQ(result.message, "File copied \u2014 paste into your file manager or an app that accepts files");
    EXPECT_EQ(result.path, "/tmp/x/quorvane_export_1_0.gif");
    // The path arrives unchanged. The failing cases below throw before push_back, so they never
    // join this list.
    EXPECT_EQ(copied, (std::vector<std::string>{"/tmp/x/quorvane_export_1_0.gif"}));

    for (const auto& [file, code] : std::vector<std::pair<QString, std::string>>{
             {"/tmp/x/missing.gif", "FILE_NOT_FOUND"}, {"/tmp/x/refused.gif", "CLIPBOARD_FAILED"}}) {
        // failureOf gives back the exception, and the ASSERT catches a deliver that succeeded. An
        // exception of another type is not caught below, so it fails the test as well.
        const std::exception_ptr error = failureOf(copier.deliver(file));
        ASSERT_TRUE(error) << code;
        try {
            std::rethrow_exception(error);
        } catch (const toolkit::PlatformException& e) {
            EXPECT_EQ(e.code(), code);
        }
    }
}

TEST(StoreReviewPrompt, RequestLeavesThePreferenceUnset) {
    QTemporaryDir dir;
    const QString file = dir.filePath("prefs.ini");
    // Each call opens the same file anew, so the checks do not depend on a QSettings object held
    // by the prompt.
    auto prefs = [file] { return std::make_unique<QSettings>(file, QSettings::IniFormat); };
    toolkit::ProviderContainer container;
    const auto prompt = container.read(storeReviewPromptProvider);
    EXPECT_EQ(container.read(storeReviewPromptProvider), prompt);  // one per process

    // The prompt under test writes to the temporary file; the provider's instance above is only
    // compared with itself.
    StoreReviewPrompt local(prefs);
    runTask(local.request());
    EXPECT_FALSE(local.requested());
    EXPECT_FALSE(prefs()->contains(StoreReviewPrompt::kPreferenceKey));
    // Asking and recording are separate steps: request leaves the key absent, and markRequested
    // writes it.
    local.markRequested();
    EXPECT_TRUE(prefs()->value(StoreReviewPrompt::kPreferenceKey).toBool());
}
