// The pill under the pointer: every control keeps its place in every state, and a press of
// pause or resume shows its state at once, reverting when the recording refuses it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>

#include <stdexcept>

#include "test_support/test_support.h"
#include "vantlo/ui/recording/recording_pill.h"
#include "vantlo/ui/theme_scope.h"

using namespace vantlo;
using namespace std::chrono_literals;
using quorvane::testing::Gate;

namespace {

// The size the window gives the pill.
constexpr int kPillWidth = 252;
constexpr int kPillHeight = 52;

void click(QWidget* w) {
    const QPointF at = QRectF(w->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
}

// A recording whose plug-in answers a pause or resume when the test opens its gate.
struct PillRig {
    ThemeScope theme;
    RecordingPill* pill = nullptr;
    std::vector<std::unique_ptr<Gate>> gates;
    bool refuse = false;
    int toggles = 0;

    explicit PillRig(PaletteId palette = PaletteId::midnight) : theme(nullptr, palette) {
        pill = new RecordingPill([] {}, RecordingPill::PauseToggle([this] { return toggle(); }), &theme);
        theme.resize(kPillWidth, kPillHeight);
        pill->setGeometry(0, 0, kPillWidth, kPillHeight);
        theme.show();
        pill->setState(RecordingStatus::recording, 5s);
    }
    QCoro::Task<void> toggle() {
        ++toggles;
        gates.push_back(std::make_unique<Gate>());
        Gate* gate = gates.back().get();
        co_await gate->wait();
        if (refuse) throw std::runtime_error("NOT_RECORDING");
        const RecordingStatus now = pill->recordingStatus();
        if (now == RecordingStatus::recording) pill->setState(RecordingStatus::paused, 5s);
        if (now == RecordingStatus::paused) pill->setState(RecordingStatus::recording, 5s);
    }
    void answer() {
        for (auto& g : gates) {
            if (!g->open) {
                g->release();
                return;
            }
        }
        FAIL() << "no toggle waits";
    }
    QString picture(const QString& name) {
        const QString dir = quorvane::testing::outputDir() + QStringLiteral("/pill");
        QDir().mkpath(dir);
        QCoreApplication::processEvents();
        const QString path = dir + QLatin1Char('/') + name;
        EXPECT_TRUE(theme.grab().save(path));
        return path;
    }
};

TEST(RecordingPillFlow, EveryControlKeepsItsPlaceInEveryStateAndTime) {
    PillRig rig;
    RecordingPill* pill = rig.pill;
    const QRect pause = pill->pauseButton()->geometry();
    const QRect finish = pill->finishButton()->geometry();
    const QRect whole(0, 0, kPillWidth, kPillHeight);
    struct Case {
        RecordingStatus status;
        std::chrono::microseconds elapsed;
    };
    const Case cases[] = {
        {RecordingStatus::recording, 0s},      {RecordingStatus::paused, 5s},
        {RecordingStatus::recording, 9min + 59s}, {RecordingStatus::paused, 10min},
        {RecordingStatus::recording, 99min + 59s}, {RecordingStatus::paused, 100min},
        {RecordingStatus::recording, 600min},   {RecordingStatus::paused, 0s},
    };
    for (const Case& c : cases) {
        pill->setState(c.status, c.elapsed);
        const std::string what = pill->timeText().toStdString() +
                                 (c.status == RecordingStatus::paused ? " paused" : " recording");
        EXPECT_EQ(pill->status(), c.status) << what;
        EXPECT_EQ(pill->pauseButton()->geometry(), pause) << what;
        EXPECT_EQ(pill->finishButton()->geometry(), finish) << what;
        // Whole, inside the rounded ends, with the time and the label clear of the buttons.
        const QRect inner = whole.adjusted(kPillHeight / 2 - 20, 0, -(kPillHeight / 2 - 20), 0);
        EXPECT_TRUE(inner.contains(pause) && inner.contains(finish)) << what;
        EXPECT_FALSE(pill->timeRect().intersects(pause)) << what;
        EXPECT_FALSE(pill->pausedLabelRect().intersects(pause)) << what;
        EXPECT_EQ(pill->pausedLabelRect().isEmpty(), c.status != RecordingStatus::paused) << what;
    }
    EXPECT_LE(pill->rowWidth(), kPillWidth - 12);
}

TEST(RecordingPillFlow, APressShowsItsStateAtOnceAndARefusalShowsTheOldOneAgain) {
    PillRig rig;
    RecordingPill* pill = rig.pill;
    const QRect pauseSlot = pill->pauseButton()->geometry();

    // Pause: shown before the plug-in answers, then kept by its answer.
    click(pill->pauseButton());
    EXPECT_EQ(pill->recordingStatus(), RecordingStatus::recording);
    EXPECT_EQ(pill->status(), RecordingStatus::paused);
    EXPECT_EQ(pill->pauseButton()->objectName(), "pill-resume");
    EXPECT_EQ(pill->pauseButton()->accessibleName(), "Resume recording");
    EXPECT_EQ(pill->pauseButton()->geometry(), pauseSlot);
    rig.answer();
    EXPECT_EQ(pill->recordingStatus(), RecordingStatus::paused);
    EXPECT_EQ(pill->status(), RecordingStatus::paused);

    // Resume, the same way: the same spot, at once.
    click(pill->pauseButton());
    EXPECT_EQ(pill->status(), RecordingStatus::recording);
    EXPECT_EQ(pill->pauseButton()->objectName(), "pill-pause");
    rig.answer();
    EXPECT_EQ(pill->status(), RecordingStatus::recording);
    EXPECT_EQ(rig.toggles, 2);

    // Refused: the pressed state goes back to what the recording is.
    rig.refuse = true;
    click(pill->pauseButton());
    EXPECT_EQ(pill->status(), RecordingStatus::paused);
    rig.answer();
    EXPECT_EQ(pill->status(), RecordingStatus::recording);
    EXPECT_EQ(pill->pauseButton()->objectName(), "pill-pause");
    rig.refuse = false;

    // Two quick presses on the same spot: pause then resume, in that order, ending recording.
    click(pill->pauseButton());
    click(pill->pauseButton());
    EXPECT_EQ(pill->status(), RecordingStatus::recording);
    rig.answer();  // the pause arrives; the resume follows it
    EXPECT_EQ(pill->recordingStatus(), RecordingStatus::paused);
    EXPECT_EQ(pill->status(), RecordingStatus::recording);
    rig.answer();
    EXPECT_EQ(pill->recordingStatus(), RecordingStatus::recording);
    EXPECT_EQ(pill->status(), RecordingStatus::recording);
    EXPECT_EQ(rig.toggles, 5);

    // A stop while a press waits: the pill shows the stop.
    click(pill->pauseButton());
    pill->setState(RecordingStatus::processing, 5s);
    EXPECT_EQ(pill->status(), RecordingStatus::processing);
    EXPECT_FALSE(pill->pauseButton()->isVisible());
    rig.answer();
    EXPECT_EQ(pill->status(), RecordingStatus::processing);
}

TEST(RecordingPillFlow, PicturesInTwoPalettes) {
    for (const auto& [palette, name] : {std::pair{PaletteId::midnight, "midnight"}, std::pair{PaletteId::obsidian, "obsidian"}}) {
        PillRig rig(palette);
        rig.pill->setState(RecordingStatus::recording, 65s);
        rig.picture(QStringLiteral("pill_recording_%1.png").arg(name));
        rig.pill->setState(RecordingStatus::paused, 65s);
        rig.picture(QStringLiteral("pill_paused_%1.png").arg(name));
        rig.pill->setState(RecordingStatus::paused, 100min + 7s);
        rig.picture(QStringLiteral("pill_paused_long_%1.png").arg(name));
    }
}

}  // namespace
