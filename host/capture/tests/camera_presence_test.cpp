#include <gtest/gtest.h>

#include <QApplication>

#include "camera_fake_tree.h"
#include "capture_harness.h"
#include "test_support/test_support.h"
#include "host/capture/camera_monitor.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/recording_settings_controller.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/recording/recording_bar.h"
#include "vantlo/ui/recording_bar_screen.h"
#include "vantlo/ui/spring_hover_button.h"

using namespace camera_testing;
using capture_testing::Harness;
using capture_testing::waitUntil;

namespace {

class Chrome final : public vantlo::WindowChrome {
public:
    QCoro::Task<void> setMode(vantlo::WindowMode) override { co_return; }
    QCoro::Task<void> setBarSize(double, double) override { co_return; }
    QCoro::Task<void> startWindowDrag() override { co_return; }
    QCoro::Task<void> hideBar() override { co_return; }
    QCoro::Task<std::optional<std::string>> showGearMenu() override { co_return std::nullopt; }
};

}  // namespace

// The whole road from a device message to the bar: the plug-in's monitor hears the chosen
// camera go and come back on the made-up tree, the presence channel tells the
// application, and the bar's camera control says so in its tooltip at once.
TEST(CameraPresenceTest, TheBarShowsTheChosenCameraUnpluggedAndBackAtOnce) {
    FakeTree t;
    t.node("video0", caps("Integrated Camera", capture));
    t.byId("usb-Logi_USB_Cam-video-index0", "video2");  // dangling: the USB camera is not plugged in at start
    host::CapturePlugin::Options options;
    options.cameraDevices = t.system();
    Harness h(QString(), options);
    auto* monitor = h.plugin->findChild<host::CameraMonitor*>();
    ASSERT_NE(monitor, nullptr);
    monitor->setSettleDelays(0, 600'000);  // every scan here follows a message
    std::shared_ptr<vantlo::VantloPlatform> platform(std::move(h.platform));
    vantlo::VantloPlatform::setInstance(platform);

    auto container = std::make_shared<toolkit::ProviderContainer>();
    container->override(vantlo::windowChromeProvider, std::shared_ptr<vantlo::WindowChrome>(std::make_shared<Chrome>()));
    auto camera = std::make_shared<vantlo::CameraController>(vantlo::CameraConfig("usb-Logi_USB_Cam-video-index0", "USB Cam"));
    container->override(vantlo::cameraControllerProvider, camera);
    auto screen = std::make_unique<vantlo::RecordingBarScreen>(container->read(vantlo::windowModeControllerProvider),
                                                               [](const std::string&) {}, container);
    QWidget* control = screen->bar()->cameraButton();
    const auto shows = [&](const QString& tip) {
        return waitUntil([&] { return control->toolTip() == tip && control->accessibleName() == tip; });
    };
    const QString there = QStringLiteral("Camera: USB Cam");
    const QString gone = QStringLiteral("Camera: USB Cam (not connected)");

    // Saved from an earlier session but not plugged in: told as the bar starts listening.
    EXPECT_TRUE(shows(gone)) << control->toolTip().toStdString();
    EXPECT_FALSE(screen->bar()->cameraConnected());
    screen->bar()->grab().save(quorvane::testing::outputDir() + QStringLiteral("/bar-camera-not-connected.png"));

    // Plugged in (udev's link now leads somewhere), unplugged, plugged in again.
    const struct Step {
        const char* name;
        bool plugged;
        const QString& tip;
    } steps[] = {{"plugged in", true, there}, {"unplugged", false, gone}, {"plugged back", true, there}};
    for (const Step& s : steps) {
        if (s.plugged) {
            t.node("video2", caps("USB Cam", capture));
        } else {
            t.unplug("video2");
            t.byId("usb-Logi_USB_Cam-video-index0", "video2");
        }
        EXPECT_TRUE(monitor->handleDatagram(udevMessage(s.plugged ? "add" : "remove", "video4linux", "video2")));
        EXPECT_TRUE(shows(s.tip)) << s.name << ": " << control->toolTip().toStdString();
        EXPECT_EQ(screen->bar()->cameraConnected(), s.plugged) << s.name;
    }

    // Another camera chosen, or none: nothing is said missing of a camera that is there.
    camera->set(vantlo::CameraConfig(t.dev().toStdString() + "/video0", "Integrated Camera"));
    EXPECT_TRUE(shows(QStringLiteral("Camera: Integrated Camera")));
    t.unplug("video2");
    EXPECT_TRUE(monitor->handleDatagram(kernelMessage("remove", "video4linux", "video2")));
    camera->set(std::nullopt);
    EXPECT_TRUE(shows(QStringLiteral("Camera off")));
    EXPECT_TRUE(screen->bar()->cameraConnected());

    screen.reset();
    vantlo::VantloPlatform::setInstance(nullptr);
}
