/*
 * Moves a scripted recording controller through its statuses under a real root view and checks
 * what the view reports. A status change goes from the controller to the view, which sends events
 * to the analytics fake and sets or clears the activity in the crumb fake. The fakes are placed in
 * the startup result before the view is built, and the test keeps its own pointers to read them. A
 * separate test covers the loading spinner of the recording bar.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "store_test_support.h"
#include "toolkit/binary_messenger.h"
#include "vantlo/state/onboarding_store.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/tests/fake_capture_platform.h"
#include "vantlo/tests/fake_window_chrome.h"
#include "vantlo/ui/recording/recording_bar.h"
#include "vantlo/ui/root_view.h"

namespace vantlo {
namespace {

using namespace std::chrono_literals;

// A recording controller whose status the test sets, as a recording would move it.
class ScriptedRecording : public RecordingController {
public:
    // The controller gets the platform as a plain pointer and does not own it, so the platform has
    // to outlive it.
    explicit ScriptedRecording(VantloPlatform& platform) : RecordingController(Deps{.platform = &platform}) {}
    void to(RecordingStatus status, std::chrono::microseconds duration = {}) {
        // A call without a duration passes zero on; it does not keep the previous one.
        setState(state().copyWith({.status = status, .duration = duration}));
    }
};

struct Captured {
    QString event;
    QVariantMap properties;
};

class FakeAnalytics : public seam::TelemetryService {
public:
    std::vector<Captured> events;
    void capture(const QString& event, const QVariantMap& properties) override { events.push_back({event, properties}); }
};

class FakeCrumbs : public seam::CrumbStore {
public:
    // Empty before the first take as well as after one ends, so an empty value proves clearing
    // just because the test saw it set in between.
    std::optional<QVariantMap> activity;
    // What the file would hold at each immediate write.
    std::vector<std::optional<QVariantMap>> written;
    void setActivity(std::optional<QVariantMap> a) override { activity = std::move(a); }
    // Records each call without asking whether anything changed, so the size of written is the
    // number of calls.
    void writeIfDirty() override { written.push_back(activity); }
};

// The recording's events, in order (the home page sends its own).
std::vector<QString> names(const FakeAnalytics& a) {
    std::vector<QString> out;
    for (const auto& e : a.events) {
        if (e.event.startsWith(QStringLiteral("recording_"))) out.push_back(e.event);
    }
    return out;
}

TEST(RootViewRecordingEvents, StartedOncePerTakeCompletedWithWholeSecondsAndTheCrashActivity) {
    testing::FakeCapturePlatform platform;  // outlives the controller the container holds
    toolkit::BinaryMessenger hostEnd, appEnd;
    toolkit::BinaryMessenger::link(hostEnd, appEnd);
    QTemporaryDir dir;
    auto startup = std::make_shared<StartupResult>();
    startup->container = std::make_shared<toolkit::ProviderContainer>();
    startup->container->override(windowChromeProvider,
                                 std::shared_ptr<WindowChrome>(std::make_shared<testing::ModeLoggingChrome>()));
    startup->container->override(onboardingStoreProvider,
                                 std::make_shared<OnboardingStore>(testing::iniPrefs(dir.filePath("p.ini"))));
    auto recording = std::make_shared<ScriptedRecording>(platform);
    startup->container->override(recordingControllerProvider, std::shared_ptr<RecordingController>(recording));
    auto analytics = std::make_shared<FakeAnalytics>();
    auto crumbs = std::make_shared<FakeCrumbs>();
    startup->analytics = analytics;
    startup->crumbs = crumbs;
    // Onboarding as home: nothing else reacts to the recording.
    startup->onboarding = {false, OnboardingStep::features};
    RootView view(startup, appEnd);
    const QVariantMap recordingActivity{{QStringLiteral("op"), QStringLiteral("recording")}};

    // No event loop runs between a status change and the checks after it, so the view has to
    // report during the call itself.
    recording->to(RecordingStatus::recording);
    EXPECT_EQ(names(*analytics), std::vector<QString>{"recording_started"});
    EXPECT_EQ(crumbs->activity, recordingActivity);
    // Written at once, with the activity in it.
    ASSERT_EQ(crumbs->written.size(), 1u);
    EXPECT_EQ(crumbs->written[0], recordingActivity);

    // Pause and resume: no second start.
    recording->to(RecordingStatus::paused);
    recording->to(RecordingStatus::recording);
    recording->to(RecordingStatus::recording, 3s);  // the same status again: nothing
    // Processing still belongs to the take: the activity stays until the take has completed or
    // failed.
    recording->to(RecordingStatus::processing);
    EXPECT_EQ(names(*analytics), std::vector<QString>{"recording_started"});
    EXPECT_EQ(crumbs->activity, recordingActivity);

    // 59.9 s: 59 whole seconds.
    recording->to(RecordingStatus::completed, 59'900'000us);
    ASSERT_EQ(names(*analytics), (std::vector<QString>{"recording_started", "recording_completed"}));
    const QVariantMap& done = analytics->events.back().properties;
    // The whole key list is compared, so an extra property would fail the test too.
    EXPECT_EQ(done.keys(), QStringList{"duration_s"});
    // The fraction is cut off, not rounded: 59,900,000 microseconds would round to 60.
    EXPECT_EQ(done.value("duration_s").toLongLong(), 59);
    EXPECT_EQ(crumbs->activity, std::nullopt);

    // The next take starts afresh; one that fails clears the mark without an event.
    recording->to(RecordingStatus::recording);
    // Two events from the first take and one new start. The count stays at three after the error
    // below, which shows that a failed take sends nothing.
    EXPECT_EQ(names(*analytics).size(), 3u);
    EXPECT_EQ(names(*analytics).back(), "recording_started");
    EXPECT_EQ(crumbs->activity, recordingActivity);
    recording->to(RecordingStatus::error);
    EXPECT_EQ(names(*analytics).size(), 3u);
    EXPECT_EQ(crumbs->activity, std::nullopt);
}

TEST(RecordingBarAccessibility, MicrophoneSpinnerIsNamed) {
    RecordingBar bar({});
    bar.resize(600, 68);
    // Looks the spinner up anew each time and gives null while there is none, so the test does not
    // depend on when the bar creates it.
    auto spinner = [&] { return bar.findChild<QWidget*>(QStringLiteral("bar-mic-spinner")); };
    bar.setMenuOpening(true);
    ASSERT_NE(spinner(), nullptr);
    EXPECT_EQ(spinner()->accessibleName(), QStringLiteral("Loading microphones"));
    // The bar itself is not shown here, so isVisible() would be false throughout. isVisibleTo()
    // tells whether the spinner would appear if the bar did.
    EXPECT_TRUE(spinner()->isVisibleTo(&bar));
    bar.setMenuOpening(false);
    EXPECT_FALSE(spinner()->isVisibleTo(&bar));
    // Shown again on the next opening, still one of it.
    bar.setMenuOpening(true);
    EXPECT_TRUE(spinner()->isVisibleTo(&bar));
    // Opening the menu again reuses the spinner; one made on each opening would pile up under the
    // bar.
    EXPECT_EQ(bar.findChildren<QWidget*>(QStringLiteral("bar-mic-spinner")).size(), 1);
}

}  // namespace
}  // namespace vantlo
