// The recovery modal: row texts, the five shown and the "older" line, both recovery
// results, discarding one or all (also when a discard fails), and the barrier, with pictures
// in build/test-output/shell-screens/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTimeZone>

#include <coroutine>
#include <set>
#include <stdexcept>

#include "test_support/test_support.h"
#include "vantlo/ui/recovery/recovery_modal.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/settings/settings_controls.h"
#include "vantlo/ui/theme_scope.h"

using namespace vantlo;
using quorvane::testing::Gate;
using quorvane::testing::runTask;

namespace {

// Candidate n started n hours before 14:07:09.500 local time on 5 March 2025, so n = 2 means
// 12:07:09.500. The id is that moment in milliseconds, which makes it the same on each call with
// the same n.
RecoveryCandidate candidate(int n, int width = 1920, int height = 1080, int fps = 60) {
    const QDateTime local(QDate(2025, 3, 5), QTime(14, 7, 9, 500), Qt::LocalTime);
    const QDateTime at = local.addSecs(-3600 * n).toUTC();
    return RecoveryCandidate{SessionMarker(SessionMarker::Fields{
        .id = QString::number(at.toMSecsSinceEpoch()),
        .videoPath = QString("/tmp/rec%1.mp4").arg(n),
        .startedAt = at,
        .width = width,
        .height = height,
        .fps = fps,
    })};
}

// Runs from the newest to the oldest, since a higher index means an earlier start.
std::vector<RecoveryCandidate> candidates(int count) {
    std::vector<RecoveryCandidate> all;
    for (int i = 0; i < count; ++i) all.push_back(candidate(i));
    return all;
}

// The recover and discard functions the modal is given, with a log of the ids they were called for
// and sets of ids that are to fail.
struct Services {
    std::vector<QString> recovered, discarded;
    // failRecover answers with no path and throwRecover throws; the modal has to show the same
    // text for both.
    std::set<QString> failRecover, throwRecover, failDiscard;
    Gate* gate = nullptr;

    // The returned function keeps a pointer to this object, so it may be called only while the
    // Services is alive.
    RecoveryModal::Recover recover() {
        return [this](RecoveryCandidate c) -> QCoro::Task<std::optional<QString>> {
            // Waits before the id is logged, so recovered stays empty for a call that is still
            // held at the gate.
            if (gate) co_await gate->wait();
            const QString id = c.marker.id();
            recovered.push_back(id);
            if (throwRecover.count(id)) throw std::runtime_error("remux failed");
            if (failRecover.count(id)) co_return std::nullopt;
            co_return c.marker.videoPath();
        };
    }
    RecoveryModal::Discard discard() {
        return [this](RecoveryCandidate c) -> QCoro::Task<void> {
            // Logged before the failure is thrown, so discarded lists attempts, not successes.
            discarded.push_back(c.marker.id());
            if (failDiscard.count(c.marker.id())) throw std::runtime_error("marker file is read-only");
            co_return;
        };
    }
};

struct ModalFixture {
    ThemeScope theme;
    RootNavigator* navigator = new RootNavigator(new QWidget, &theme);
    Services services;
    // The task behind the open modal. It is kept because dropping it would abandon a dialog still
    // on screen, and it is empty until show() is called.
    std::optional<QCoro::Task<void>> shown;

    // Starts the modal, lets events run once and looks for it in the navigator's top page. When no
    // modal was pushed, the top is the home page and the result is null.
    RecoveryModal* show(std::vector<RecoveryCandidate> list) {
        theme.resize(760, 640);
        navigator->resize(760, 640);
        theme.show();
        shown.emplace(showRecoveryModal(navigator, std::move(list), services.recover(), services.discard()));
        QCoreApplication::processEvents();
        return navigator->top()->content()->findChild<RecoveryModal*>();
    }
    // Depth 1 is the home page alone; the modal makes it 2.
    bool open() const { return navigator->depth() == 2; }
    // Pending events run first so that the picture shows the latest state of the rows and not the
    // one before.
    void picture(const QString& name) {
        const QString dir = quorvane::testing::outputDir() + "/shell-screens";
        QDir().mkpath(dir);
        QCoreApplication::processEvents();
        EXPECT_TRUE(theme.grab().save(dir + "/" + name));
    }
};

// Rebuilds the candidate to get its id, which works because candidate() depends on nothing but its
// arguments.
QString idOf(int n) { return candidate(n).marker.id(); }

}  // namespace

TEST(RecoveryModal, RowTextWithAndWithoutSize) {
    const QDateTime local(QDate(2025, 3, 5), QTime(14, 7, 9, 500), Qt::LocalTime);
    // The start is stored in UTC while the row has to show local time, so the expected text holds
    // in any time zone.
    const SessionMarker sized(SessionMarker::Fields{.id = "1", .startedAt = local.toUTC(), .width = 3024, .height = 1964, .fps = 60});
    EXPECT_EQ(recoveryRowText(sized), QStringLiteral("2025-03-05 14:07:09.500 · 60 fps · 3024×1964"));
    // A width and height of zero mean the size is unknown; the row then ends after the frame rate.
    const SessionMarker unsized(SessionMarker::Fields{.id = "2", .startedAt = local.toUTC(), .width = 0, .height = 0, .fps = 30});
    EXPECT_EQ(recoveryRowText(unsized), QStringLiteral("2025-03-05 14:07:09.500 · 30 fps"));
}

TEST(RecoveryModal, SevenShowFiveAndDiscardingOneBringsTheNextIn) {
    ModalFixture f;
    RecoveryModal* modal = f.show(candidates(7));
    ASSERT_NE(modal, nullptr);
    EXPECT_EQ(modal->rowTexts().size(), 5);
    EXPECT_EQ(modal->olderText(), QStringLiteral("+ 2 older"));
    EXPECT_EQ(modal->rowTexts()[0], recoveryRowText(candidate(0).marker));
    f.picture("recovery-seven.png");

    // Of candidates 0 to 6, taking out 1 leaves 0, 2, 3, 4 and 5 in the rows, so the last row is
    // number 5 and only 6 is left as older.
    runTask(modal->discard(idOf(1)));
    EXPECT_EQ(f.services.discarded, std::vector<QString>{idOf(1)});
    ASSERT_EQ(modal->rowTexts().size(), 5);
    EXPECT_EQ(modal->rowTexts()[4], recoveryRowText(candidate(5).marker)) << "the sixth moved in";
    EXPECT_EQ(modal->olderText(), QStringLiteral("+ 1 older"));
    EXPECT_EQ(modal->remaining().size(), 6u);
}

TEST(RecoveryModal, RecoveryResultsReplaceTheButtonsAndTheRowsStay) {
    ModalFixture f;
    f.services.failRecover = {idOf(1)};
    f.services.throwRecover = {idOf(2)};
    Gate gate;
    f.services.gate = &gate;
    RecoveryModal* modal = f.show(candidates(3));
    modal->recoverButton(idOf(0))->click();
    EXPECT_TRUE(modal->busy(idOf(0)));
    EXPECT_EQ(modal->recoverButton(idOf(0)), nullptr) << "a spinner while it runs";
    // The gate is still shut, so a second recovery would hang here; that the call returns shows it
    // never reached the service.
    runTask(modal->recover(idOf(0)));  // a second start while busy is ignored
    gate.release();
    QCoreApplication::processEvents();
    // The gate is a local declared after the fixture and is destroyed before it, so the pointer
    // must not stay behind. The next two recoveries run straight through.
    f.services.gate = nullptr;
    runTask(modal->recover(idOf(1)));
    runTask(modal->recover(idOf(2)));
    EXPECT_EQ(f.services.recovered, (std::vector<QString>{idOf(0), idOf(1), idOf(2)}));
    EXPECT_EQ(modal->status(idOf(0)), QStringLiteral("Recovered"));
    EXPECT_EQ(modal->status(idOf(1)), QStringLiteral("Couldn't recover"));
    EXPECT_EQ(modal->status(idOf(2)), QStringLiteral("Couldn't recover"));
    EXPECT_EQ(modal->rowTexts().size(), 3);
    EXPECT_EQ(modal->discardButton(idOf(1)), nullptr) << "only Discard all remains for it";
    f.picture("recovery-results.png");

    // Discard all passes every candidate on, the recovered one too, and closes.
    runTask(modal->discardAll());
    // Ids 1 and 2 failed to recover and 0 succeeded, yet all are passed on once, in the order of
    // the rows.
    EXPECT_EQ(f.services.discarded, (std::vector<QString>{idOf(0), idOf(1), idOf(2)}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.open());
}

TEST(RecoveryModal, FailedDiscardsSayTheyFailedAndKeepTheModalOpen) {
    ModalFixture f;
    f.services.failDiscard = {idOf(1), idOf(3)};
    RecoveryModal* modal = f.show(candidates(4));
    runTask(modal->discard(idOf(1)));
    EXPECT_EQ(modal->status(idOf(1)), QStringLiteral("Couldn't discard"));
    // A failed discard keeps its candidate, so the user can still see it and try again.
    EXPECT_EQ(modal->remaining().size(), 4u);
    runTask(modal->discardAll());
    // The first entry is the single discard; the other four come from discardAll(), which tries 1
    // again and goes on to 2 and 3 after it fails.
    EXPECT_EQ(f.services.discarded, (std::vector<QString>{idOf(1), idOf(0), idOf(1), idOf(2), idOf(3)}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.open());
    ASSERT_EQ(modal->remaining().size(), 2u);
    EXPECT_EQ(modal->status(idOf(3)), QStringLiteral("Couldn't discard"));
    // With 1 and 3 left over, the button must come back from its busy state or they could not be
    // tried again.
    EXPECT_TRUE(modal->discardAllButton()->isEnabled());
    f.picture("recovery-discard-failed.png");
}

TEST(RecoveryModal, DiscardAllInactiveWhenEmptyAndTheBarrierDoesNotClose) {
    ModalFixture f;
    RecoveryModal* modal = f.show(candidates(2));
    EXPECT_FALSE(f.navigator->top()->barrierDismissible());
    // A click on the barrier, outside the dialog.
    QWidget* barrier = f.navigator->top()->frame();
    // The point (5, 5) is in the corner of the 760 by 640 window, away from the dialog. A press
    // and a release are both sent, so a handler acting on either one would be caught.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), barrier->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), barrier->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(barrier, &press);
    QApplication::sendEvent(barrier, &release);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.open());
    runTask(modal->discard(idOf(0)));
    runTask(modal->discard(idOf(1)));
    // An emptied modal stays open until it is closed by hand; only the button with nothing left to
    // act on is switched off.
    EXPECT_FALSE(modal->discardAllButton()->isEnabled());
    EXPECT_TRUE(f.open());
    modal->closeButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.open());
    ASSERT_TRUE(f.shown.has_value());
    // Closing has to finish the task that showed the modal; if it did not, this would never
    // return.
    runTask(std::move(*f.shown));
}

TEST(RecoveryModal, NothingIsShownWithoutCandidates) {
    ModalFixture f;
    // An empty list pushes no page, so the lookup ends at the home page and finds no modal there.
    EXPECT_EQ(f.show({}), nullptr);
    EXPECT_FALSE(f.open());
}
