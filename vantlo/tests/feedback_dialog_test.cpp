// The feedback dialog: what it submits, its single submission, each outcome and a close
// before the outcome, with pictures in build/test-output/shell-screens/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <coroutine>
#include <stdexcept>

#include "test_support/test_support.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/feedback/feedback_dialog.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/settings/settings_controls.h"
#include "vantlo/ui/theme_scope.h"

using namespace vantlo;
using quorvane::testing::Gate;
using quorvane::testing::runTask;

namespace {

// What the service answers: a status, or a failure when none.
struct FakeService {
    std::vector<FeedbackReport> reports;
    std::optional<DeliveryStatus> answer = DeliveryStatus::sent;
    Gate* gate = nullptr;

    std::function<QCoro::Task<DeliveryStatus>(FeedbackReport)> submit() {
        return [this](FeedbackReport report) -> QCoro::Task<DeliveryStatus> {
            // Recorded before the gate and before a failure, so the list counts submissions begun,
            // not those that succeeded.
            reports.push_back(report);
            if (gate) co_await gate->wait();
            // Read after the gate, so the answer can still be changed while a submission is held.
            if (!answer) throw std::runtime_error("sink exploded");
            co_return *answer;
        };
    }
};

struct DialogFixture {
    // Declared before navigator, whose initializer takes its address; members are initialized in
    // the order of declaration.
    ThemeScope theme;
    RootNavigator* navigator = new RootNavigator(new QWidget, &theme);
    FakeService service;
    FeedbackBody* body = nullptr;
    std::optional<QCoro::Task<std::any>> route;
    std::vector<QUrl> opened;
    bool openerWorks = true;

    DialogFixture() {
        // The alerts controller is one instance shared by all fixtures. Without this reset,
        // alerts() would also return what an earlier test or case left behind.
        AppAlertsController::instance().entries().publish({});
        theme.resize(760, 760);
        navigator->resize(760, 760);
        theme.show();
        body = new FeedbackBody({.submit = service.submit(),
                                 .supportEmail = "help@quorvane.example",
                                 .openUrl = [this](const QUrl& url) {
                                     // Noted even when the opener is to report failure, so a test
                                     // sees the attempt either way.
                                     opened.push_back(url);
                                     return openerWorks;
                                 }});
        route.emplace(navigator->push(Route::dialog(new DesktopDialogFrame(body), QColor(0, 0, 0, 153), 520)));
        QCoreApplication::processEvents();
    }
    // The dialog lies one level above the navigator's first page, so closing it brings the depth
    // back to 1.
    bool open() const { return navigator->depth() == 2; }
    void type(const QString& message, const QString& email = {}) {
        body->messageField()->setPlainText(message);
        body->emailField()->setText(email);
    }
    std::vector<QString> alerts() const {
        std::vector<QString> out;
        for (const auto& e : AppAlertsController::instance().list()) out.push_back(e.message());
        return out;
    }
    void picture(const QString& name) {
        const QString dir = quorvane::testing::outputDir() + "/shell-screens";
        QDir().mkpath(dir);
        // Runs pending layout and paint work, so that the image shows the state the test has just
        // set.
        QCoreApplication::processEvents();
        EXPECT_TRUE(theme.grab().save(dir + "/" + name));
    }
};

}  // namespace

TEST(FeedbackDialog, SubmitsTheTrimmedReportAndNothingForABlankMessage) {
    DialogFixture f;
    EXPECT_EQ(f.body->type(), FeedbackType::problem);
    EXPECT_EQ(f.body->messageLabel(), QStringLiteral("What went wrong?"));
    EXPECT_TRUE(f.body->sendButton()->dimmed());
    f.picture("feedback-empty.png");

    f.type("  \n\t  ", "x@y.z");
    EXPECT_TRUE(f.body->sendButton()->dimmed());
    f.body->sendButton()->click();
    // Called directly as well as through the button: the blank message must be refused by send()
    // itself, not just by a dimmed button that ignores clicks.
    runTask(f.body->send());
    EXPECT_TRUE(f.service.reports.empty());
    EXPECT_FALSE(f.body->sending());

    // Spaces around the message are to be cut, while an address of spaces alone must become no
    // address rather than an empty one.
    f.type("  The export froze at 80 %  \n", "   ");
    EXPECT_FALSE(f.body->sendButton()->dimmed());
    f.body->setType(FeedbackType::idea);
    EXPECT_EQ(f.body->messageLabel(), QStringLiteral("What's the idea?"));
    // Changing the type swaps the label but leaves the typed text alone, outer spaces included.
    // Trimming shows up only in the report.
    EXPECT_EQ(f.body->messageField()->toPlainText(), QStringLiteral("  The export froze at 80 %  \n"));
    f.body->setType(FeedbackType::problem);
    f.body->attachBox()->setChecked(true);
    runTask(f.body->send());
    // Ends the test when nothing was submitted, because the reference below needs a first element.
    ASSERT_EQ(f.service.reports.size(), 1u);
    const FeedbackReport& r = f.service.reports[0];
    EXPECT_EQ(r.type, FeedbackType::problem);
    EXPECT_EQ(r.message, QStringLiteral("The export froze at 80 %"));
    EXPECT_EQ(r.email, std::nullopt);
    EXPECT_TRUE(r.includeBreadcrumbs);
}

TEST(FeedbackDialog, PressingSendTwiceSubmitsOnce) {
    DialogFixture f;
    // Keeps the first submission open, so the second click arrives while the dialog is still
    // sending. Without it the first could finish before the second click and the test would prove
    // nothing.
    Gate gate;
    f.service.gate = &gate;
    f.type("Two presses", " me@example.org ");
    f.body->setType(FeedbackType::idea);
    f.body->sendButton()->click();
    f.body->sendButton()->click();
    // The fake records a report before it waits, so a second submission would already show here,
    // with the gate still closed.
    EXPECT_EQ(f.service.reports.size(), 1u);
    EXPECT_TRUE(f.body->sending());
    EXPECT_EQ(f.body->sendButton()->text(), QStringLiteral("Sending…"));
    EXPECT_EQ(f.service.reports[0].email, QString("me@example.org"));
    EXPECT_EQ(f.service.reports[0].type, FeedbackType::idea);
    f.picture("feedback-sending.png");
    // Only now does the service answer; the event loop then lets the waiting send go on to close
    // the dialog and raise the alert.
    gate.release();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.open());
    EXPECT_EQ(f.alerts(), std::vector<QString>{kFeedbackSentText});
}

TEST(FeedbackDialog, EachOutcome) {
    struct Case {
        std::optional<DeliveryStatus> answer;
        bool staysOpen;
        std::vector<QString> alerts;
    };
    const Case cases[] = {
        {DeliveryStatus::sent, false, {QStringLiteral("Thanks — feedback sent.")}},
        {DeliveryStatus::queued, false, {QStringLiteral("Feedback saved on this computer. We’ll send it when connected.")}},
        {DeliveryStatus::unavailable, true, {}},
        {std::nullopt, true, {}},  // the service threw
    };
    for (const Case& c : cases) {
        // A new fixture for each case brings an open dialog and an empty alert list, so no outcome
        // depends on the one before.
        DialogFixture f;
        f.service.answer = c.answer;
        f.type("Hello");
        runTask(f.body->send());
        QCoreApplication::processEvents();
        EXPECT_EQ(f.open(), c.staysOpen);
        EXPECT_EQ(f.alerts(), c.alerts);
        // A service that throws must end in the same state as one that is unavailable: dialog
        // open, text kept, button usable again and the error in the dialog instead of an alert.
        if (c.staysOpen) {
            EXPECT_TRUE(f.body->failed());
            EXPECT_TRUE(f.body->errorShown());
            EXPECT_FALSE(f.body->sending());
            EXPECT_EQ(f.body->sendButton()->text(), QStringLiteral("Send"));
            EXPECT_EQ(f.body->messageField()->toPlainText(), QStringLiteral("Hello"));
            EXPECT_EQ(f.body->errorText(),
                      QStringLiteral("Could not send or save your feedback. Your message is still here. Try again or "
                                     "email help@quorvane.example."));
        }
    }
    // After a failure the next Send goes out again, and a success closes the dialog.
    DialogFixture f;
    f.service.answer = DeliveryStatus::unavailable;
    f.type("Retry me");
    runTask(f.body->send());
    f.picture("feedback-failed.png");
    // Dialog and text stay the same and only the answer changes, so the first failure must have
    // left the dialog able to send. Both attempts are recorded, hence two reports.
    f.service.answer = DeliveryStatus::sent;
    runTask(f.body->send());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.service.reports.size(), 2u);
    EXPECT_FALSE(f.open());
}

TEST(FeedbackDialog, ClosingBeforeTheOutcomeShowsNoAlertAndDoesNotCancel) {
    DialogFixture f;
    Gate gate;
    f.service.gate = &gate;
    f.type("Closing early");
    f.body->sendButton()->click();
    // The rest has meaning only while the submission is pending, so the test stops here if it is
    // not.
    ASSERT_TRUE(f.body->sending());
    EXPECT_TRUE(f.body->cancelButton()->isEnabled());
    // Cancel must work during a submission; it closes the dialog while the service is still
    // waiting at the gate.
    f.body->cancelButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.open());
    // The answer, sent by default, arrives after the dialog has closed. In an open dialog it would
    // raise the sent alert, so the empty list below shows that closing first suppresses it.
    gate.release();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.service.reports.size(), 1u);
    EXPECT_TRUE(f.alerts().empty());
}

TEST(FeedbackDialog, SupportMailFallsBackToAnAlert) {
    DialogFixture f;
    // Stops the test when there is no button, since the next line dereferences it.
    ASSERT_NE(f.body->supportButton(), nullptr);
    f.body->supportButton()->click();
    EXPECT_EQ(f.opened, std::vector<QUrl>{QUrl("mailto:help@quorvane.example")});
    EXPECT_TRUE(f.alerts().empty());
    // The same click now meets an opener that reports failure, so the address has to reach the
    // user as an alert instead.
    f.openerWorks = false;
    f.body->supportButton()->click();
    EXPECT_EQ(f.alerts(), std::vector<QString>{QStringLiteral("Email help@quorvane.example for help.")});

    // Without an address, no button and no address in the error line.
    ThemeScope theme;
    // The body is a local with a local parent, so it must be declared after theme: it is then
    // destroyed first and leaves its parent, which would otherwise delete it as a child. The empty
    // submit is enough because nothing is sent here.
    FeedbackBody bare({.submit = {}}, &theme);
    EXPECT_EQ(bare.supportButton(), nullptr);
    EXPECT_FALSE(bare.errorText().contains('@'));
}
