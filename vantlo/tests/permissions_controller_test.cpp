/*
 * Drives the permissions controller against a fake platform whose answers come from a table. A
 * refresh reads four statuses and publishes them together or not at all, while a request changes a
 * single entry of the snapshot. The two treat failure differently: refresh absorbs it, request
 * passes it to the caller. The last check covers a provider that has to be overridden before it is
 * read.
 */
#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "toolkit/platform_exception.h"
#include "vantlo/state/permissions_controller.h"

using namespace vantlo;
using quorvane::testing::runTask;

namespace {

// Answers each status from a table; a missing entry fails like a broken channel.
class FakePermissions : public VantloPlatform {
public:
    std::map<std::string, PermissionStatus> answers;
    // Records each attempt, including those that go on to throw, in call order.
    std::vector<std::string> calls;

    // The name is taken by value so that it lives in the coroutine frame rather than referring to
    // the caller's temporary string.
    QCoro::Task<PermissionStatus> answer(std::string method) {
        calls.push_back(method);
        const auto it = answers.find(method);
        if (it == answers.end()) {
            throw toolkit::PlatformException("UNAVAILABLE");
        }
        co_return it->second;
    }
    QCoro::Task<PermissionStatus> getScreenRecordingPermission() override { return answer("getScreen"); }
    QCoro::Task<PermissionStatus> getMicrophonePermission() override { return answer("getMicrophone"); }
    QCoro::Task<PermissionStatus> getAccessibilityPermission() override { return answer("getAccessibility"); }
    QCoro::Task<PermissionStatus> getCameraPermission() override { return answer("getCamera"); }
    QCoro::Task<PermissionStatus> requestCameraPermission() override { return answer("requestCamera"); }
    QCoro::Task<void> requestAccessibilityPermission() override {
        calls.push_back("requestAccessibility");
        // The request itself returns nothing, so the grant shows only in the next status read.
        // Changing the table here lets a test tell a fresh read from a stale one.
        answers["getAccessibility"] = PermissionStatus::granted;
        co_return;
    }
};

}  // namespace

TEST(PermissionsControllerTest, RefreshPublishesAllFourOrKeepsTheOldSnapshot) {
    FakePermissions platform;
    PermissionsController controller(platform, PermissionsSnapshot::allUnsupported());
    int published = 0;
    controller.addListener([&](const auto&) { ++published; });

    // A failed first refresh leaves everything unsupported, which lets a start through.
    platform.answers = {{"getScreen", PermissionStatus::granted}, {"getMicrophone", PermissionStatus::denied}};
    // Accessibility and camera have no entry, so a read throws. The refresh still completes
    // normally, and the two statuses that could be read are not merged into the state.
    runTask(controller.refreshAll());
    EXPECT_EQ(published, 0);
    EXPECT_EQ(controller.state(), PermissionsSnapshot::allUnsupported());

    platform.answers["getAccessibility"] = PermissionStatus::notDetermined;
    platform.answers["getCamera"] = PermissionStatus::restricted;
    runTask(controller.refreshAll());
    // Four statuses changed but listeners hear once, so they do not see a half-updated snapshot.
    EXPECT_EQ(published, 1);
    EXPECT_EQ(controller.state().screenRec(), PermissionStatus::granted);
    EXPECT_EQ(controller.state().microphone(), PermissionStatus::denied);
    EXPECT_EQ(controller.state().statuses().at(PermissionKind::accessibility), PermissionStatus::notDetermined);
    EXPECT_EQ(controller.state().camera(), PermissionStatus::restricted);

    // A snapshot without a camera entry answers unsupported.
    EXPECT_EQ(PermissionsSnapshot({{PermissionKind::screenRecording, PermissionStatus::granted}}).camera(),
              PermissionStatus::unsupported);
}

TEST(PermissionsControllerTest, RequestsReplaceOnlyTheirOwnEntry) {
    FakePermissions platform;
    platform.answers = {{"getScreen", PermissionStatus::granted},
                        {"getMicrophone", PermissionStatus::granted},
                        {"getAccessibility", PermissionStatus::denied},
                        {"getCamera", PermissionStatus::notDetermined},
                        {"requestCamera", PermissionStatus::denied}};
    PermissionsController controller(platform, PermissionsSnapshot::allUnsupported());
    runTask(controller.refreshAll());
    // A copy, so that it stays as the reference when the controller publishes a new state.
    const PermissionsSnapshot before = controller.state();

    // The request's own answer is what gets stored. The table still has getCamera as
    // notDetermined, so reading the status again would give a different result.
    EXPECT_EQ(runTask(controller.request(PermissionKind::camera)), PermissionStatus::denied);
    EXPECT_EQ(controller.state(), before.with(PermissionKind::camera, PermissionStatus::denied));

    // Accessibility has no answer of its own: the status read afterwards is published.
    platform.calls.clear();
    // The order matters: a status read before the request would still be denied.
    EXPECT_EQ(runTask(controller.request(PermissionKind::accessibility)), PermissionStatus::granted);
    EXPECT_EQ(platform.calls, (std::vector<std::string>{"requestAccessibility", "getAccessibility"}));
    EXPECT_EQ(controller.state().statuses().at(PermissionKind::accessibility), PermissionStatus::granted);

    // A failed request publishes nothing and reaches the caller.
    platform.answers.erase("requestCamera");
    const PermissionsSnapshot kept = controller.state();
    // Unlike refreshAll, request lets the platform's exception out, so the caller can react to it.
    EXPECT_THROW(runTask(controller.request(PermissionKind::camera)), toolkit::PlatformException);
    EXPECT_EQ(controller.state(), kept);

    toolkit::ProviderContainer container;
    try {
        // Reading without an override must throw; reaching the next line means that the provider
        // built something by itself.
        container.read(permissionsControllerProvider);
        FAIL();
    } catch (const toolkit::ProviderNotOverriddenException& e) {
        EXPECT_STREQ(e.what(), "Override permissionsControllerProvider in main() with a real instance");
    }
}
