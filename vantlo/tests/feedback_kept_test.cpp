// Feedback with the default settings (no service address): kept in the private feedback
// queue, said so before and after Send, and sent from that queue once an address is set.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>

#include <sys/stat.h>

#include "test_support/test_support.h"
#include "toolkit/provider_container.h"
#include "vantlo/diagnostics/telemetry_services.h"
#include "vantlo/feedback/feedback_service.h"
#include "vantlo/tests/telemetry_test_support.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/feedback/feedback_dialog.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/theme_scope.h"

using quorvane::Json;
using quorvane::testing::LoopbackHttpServer;
using quorvane::testing::runTask;

namespace vantlo::testing {
namespace {

// Gives the permission bits of a path, or 0 when stat fails, so a file that was never made cannot
// pass for one with mode 0600.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    // st_mode also carries the file type, which the mask removes so that the result can be
    // compared with plain octal modes such as 0700.
    return info.st_mode & 0777;
}

// Three sets of services are built in turn over one support folder. The first two have no address
// and only add to the queue file; the third has the loopback server as its address and must empty
// that file. Nothing but the folder is passed from one to the next.
TEST(FeedbackKept, DefaultSettingsKeepItPrivatelyAndItGoesOutOnceAnAddressIsSet) {
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("support"));
    const QString queue = QDir(support).filePath(QStringLiteral("feedback_queue.json"));
    {
        // The block ends the life of these services before the file is looked at, so what the next
        // run sees can only have come from disk.
        TelemetryServices s = makeTelemetryServices(support, false, false, "1.0.0+1", ServiceSettings{});
        EXPECT_FALSE(s.feedback->sendsNow());
        runTask(s.feedback->load());
        EXPECT_EQ(runTask(s.feedback->submit({FeedbackType::problem, "first", QStringLiteral("a@b.c"), false})),
                  DeliveryStatus::queued);
        EXPECT_EQ(runTask(s.feedback->submit({FeedbackType::idea, "second", std::nullopt, false})),
                  DeliveryStatus::queued);
    }
    ASSERT_TRUE(QFileInfo::exists(queue));
    // Only the owner may read the queue or enter its folder, since messages and email addresses
    // lie there as plain JSON.
    EXPECT_EQ(modeOf(queue), 0600u);
    EXPECT_EQ(modeOf(support), 0700u);
    // A later run, still without an address, adds to what is kept.
    {
        TelemetryServices s = makeTelemetryServices(support, false, false, "1.0.0+1", ServiceSettings{});
        // Loading comes before the new submit, so that "third" joins the two stored reports
        // instead of replacing them.
        runTask(s.feedback->load());
        EXPECT_EQ(runTask(s.feedback->submit({FeedbackType::idea, "third", std::nullopt, false})),
                  DeliveryStatus::queued);
    }
    // Two reports from the first run and one from the second make three, oldest first: index 0 is
    // "first" and index 2 is "third".
    const Json kept = readJsonFile(queue);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0]["properties"]["message"], "first");
    EXPECT_EQ(kept[0]["properties"]["email"], "a@b.c");
    EXPECT_EQ(kept[2]["properties"]["message"], "third");
    EXPECT_TRUE(kept[0].contains("distinct_id")) << "sent later under the same id";

    // Once an address is set, the next start sends what was kept.
    LoopbackHttpServer server;
    TelemetryServices s = makeTelemetryServices(support, false, false, "1.0.0+1", loopbackSettings(server));
    EXPECT_TRUE(s.feedback->sendsNow());
    // The kept reports are loaded first, and flush then has something to send; no new report is
    // submitted in this run.
    runTask(s.feedback->load());
    runTask(s.feedback->flush());
    // One request carries all three reports as a single batch, in the order they were written.
    ASSERT_EQ(server.requests().size(), 1);
    const Json batch = requestJson(server, 0)["batch"];
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[1]["properties"]["message"], "second");
    // After delivery the file remains but holds an empty array, so a later start would not send
    // the reports again.
    EXPECT_EQ(readJsonFile(queue), Json::array());
}

// Both palettes share one feedback service, so the queue grows across the passes of the loop,
// while the window, navigator and dialog are built anew for each.
TEST(FeedbackKept, TheDialogSaysItIsKeptBeforeAndAfterSend) {
    QTemporaryDir dir;
    TelemetryServices s = makeTelemetryServices(dir.filePath("support"), false, false, "1.0.0+1", ServiceSettings{});
    auto container = std::make_shared<toolkit::ProviderContainer>();
    container->override(feedbackServiceProvider, s.feedback);

    for (const PaletteId palette : {PaletteId::midnight, PaletteId::obsidian}) {
        // The alerts controller is shared by the whole process. Without this reset the second pass
        // would still find the first pass's alert and count two.
        AppAlertsController::instance().entries().publish({});
        ThemeScope theme(nullptr, palette);
        auto* navigator = new RootNavigator(new QWidget, &theme);
        theme.resize(760, 760);
        navigator->resize(760, 760);
        theme.show();
        auto shown = FeedbackDialog::show(navigator->top()->content(), container, QString());
        QCoreApplication::processEvents();
        // The root page counts as one level and the open dialog as the second.
        ASSERT_EQ(navigator->depth(), 2);
        // findChild looks at descendants only, never at the object it is called on, so the cast
        // below covers a page whose content is the feedback body itself.
        auto* body = navigator->top()->content()->findChild<FeedbackBody*>();
        if (body == nullptr) body = qobject_cast<FeedbackBody*>(navigator->top()->content());
        ASSERT_NE(body, nullptr);
        ASSERT_NE(body->keptNote(), nullptr);
        EXPECT_TRUE(body->keptNote()->isVisible());
        EXPECT_EQ(body->keptNote()->text(), kFeedbackKeptNote);
        body->messageField()->setPlainText(QStringLiteral("Kept, not lost"));
        const QString dirOut = quorvane::testing::outputDir() + QStringLiteral("/feedback");
        QDir().mkpath(dirOut);
        QCoreApplication::processEvents();
        const QString name = QString::fromStdString(paletteIdNames.nameString(palette));
        EXPECT_TRUE(theme.grab().save(dirOut + QStringLiteral("/feedback_kept_%1.png").arg(name)));

        runTask(body->send());
        QCoreApplication::processEvents();
        EXPECT_EQ(navigator->depth(), 1) << "kept is a success: the dialog closes";
        ASSERT_EQ(AppAlertsController::instance().list().size(), 1u);
        EXPECT_EQ(AppAlertsController::instance().list().front().message(), kFeedbackKeptText);
        // The task returned by show is awaited only after send has closed the dialog; awaited
        // earlier, it would wait for a close that nothing had yet asked for.
        runTask(std::move(shown));
    }
    // One report from each of the two palette passes.
    EXPECT_EQ(readJsonFile(dir.filePath("support/feedback_queue.json")).size(), 2u);

    // With an address the note is not there.
    LoopbackHttpServer server;
    TelemetryServices sending = makeTelemetryServices(dir.filePath("other"), false, false, "1.0.0+1",
                                                      loopbackSettings(server));
    ThemeScope theme;
    // The body is built directly with an empty submit callback, as only its layout is checked.
    // Since sendsNow is true, keptOnComputer is false and the note is not created at all, rather
    // than created and hidden.
    FeedbackBody body({.submit = {}, .keptOnComputer = !sending.feedback->sendsNow()}, &theme);
    EXPECT_EQ(body.keptNote(), nullptr);
}

}  // namespace
}  // namespace vantlo::testing
