/*
 * Checks how cameras are found, offered in the capture menu and followed as they come and go,
 * against a made-up device tree instead of the machine's own. The list and monitor tests fill a
 * FakeTree and hand its system() to CameraDevices or CameraMonitor; the menu tests skip the tree
 * and pass device lists straight to CapturePickers. Where a message is fed to the monitor, the
 * tree is changed first, because the scan that follows reads the tree. The menu tests find and act
 * on the open QMenu before they run the pending answer to its end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <linux/videodev2.h>

#include <cerrno>
#include <map>
#include <variant>

#include <QApplication>
#include <QMenu>

#include "camera_fake_tree.h"
#include "capture_environment.h"
#include "host/capture/camera_devices.h"
#include "host/capture/camera_monitor.h"
#include "host/capture/capture_pickers.h"
#include "host/capture/pulse_sources.h"
#include "test_support/test_support.h"

using host::CameraDevices;
using namespace camera_testing;

namespace {

// The capture menu once it shows; null when it did not.
QMenu* shownCaptureMenu() {
    QMenu* menu = nullptr;
    // cameraMenu hands back only the pending answer, so the menu is looked up by object name among
    // the top-level widgets. Hidden ones are passed over, which keeps a menu from an earlier round
    // from being taken for the new one.
    capture_testing::waitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "captureMenu" && w->isVisible()) menu = qobject_cast<QMenu*>(w);
        }
        return menu != nullptr;
    });
    return menu;
}

// Its rows: text, " [x]" when checked, " (disabled)".
QStringList menuRows(const QMenu& menu) {
    QStringList rows;
    for (QAction* a : menu.actions()) {
        // Separators carry no text and would show up as empty rows in the joined strings the tests
        // compare.
        if (a->isSeparator()) continue;
        rows << a->text() + (a->isChecked() ? " [x]" : "") + (a->isEnabled() ? "" : " (disabled)");
    }
    return rows;
}

}  // namespace

// Eight nodes go in and three cameras come out: video0, video2 and video10. Metadata nodes, a busy
// node and a memory-to-memory codec are left out. A node refused with EACCES stays in the list,
// marked as not accessible, so that the user can be told about it.
TEST(CameraDevicesTest, ListsCaptureNodesWithStableIdsAndCardNames) {
    FakeTree t;
    t.node("video0", caps("Integrated Camera: Integrated C", capture));
    t.node("video1", caps("Integrated Camera: Integrated C", metadata));  // the same camera's metadata
    t.node("video2", caps("USB Cam", capture));
    t.node("video3", caps("USB Cam", metadata));
    // With no capability answer to go by, a locked node's label comes from its sysfs name and its
    // index decides whether it is offered: index 0 is listed, index 1 on the next line is not.
    t.node("video10", EACCES, "Locked Cam", "0");     // exists, may not be opened
    t.node("video11", EACCES, "Locked Cam", "1");     // its metadata node, unasked
    t.node("video4", EBUSY);                          // in use elsewhere: not offered
    t.node("video5", caps("Codec", V4L2_CAP_VIDEO_M2M | V4L2_CAP_STREAMING));
    // Only video0 and video1 get links, so the list has to show both kinds of id: the link's name
    // for video0 and the node's path for video2.
    t.byId("usb-Chicony_Integrated_Camera-video-index0", "video0");
    t.byId("usb-Chicony_Integrated_Camera-video-index1", "video1");

    const auto devices = CameraDevices::list(t.system());
    // An assertion rather than an expectation, since the lines below index into the list.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].uid, "usb-Chicony_Integrated_Camera-video-index0");
    EXPECT_EQ(devices[0].label, "Integrated Camera: Integrated C");
    EXPECT_EQ(devices[0].path, t.dev() + "/video0");
    EXPECT_TRUE(devices[0].accessible);
    // Without a by-id link the node's path is its id; nodes in numeric order.
    EXPECT_EQ(devices[1].uid, t.dev() + "/video2");
    EXPECT_EQ(devices[1].label, "USB Cam");
    // The locked camera is video10 and comes after video2; sorting the names as text would put
    // "video10" first.
    EXPECT_EQ(devices[2].label, "Locked Cam");
    EXPECT_FALSE(devices[2].accessible);

    // find takes either kind of id, a link name or a node path, and gives an empty result for an
    // id that no present camera has.
    EXPECT_EQ(CameraDevices::find(t.system(), "usb-Chicony_Integrated_Camera-video-index0")->path, t.dev() + "/video0");
    EXPECT_EQ(CameraDevices::find(t.system(), t.dev() + "/video2")->label, "USB Cam");
    EXPECT_FALSE(CameraDevices::find(t.system(), "usb-Gone-video-index0"));
}

// One camera that can be opened is enough for "granted", even beside a locked one. "denied" needs
// a locked camera and none that opens, and "unsupported" means there is no camera at all, whether
// the tree is empty or holds only a metadata node.
TEST(CameraDevicesTest, PermissionIsGrantedDeniedOrUnsupported) {
    {
        FakeTree t;
        t.node("video0", EACCES, "Locked Cam", "0");
        t.node("video1", caps("Cam", capture));
        EXPECT_EQ(CameraDevices::permission(t.system()), "granted");
    }
    {
        FakeTree t;
        t.node("video0", EACCES, "Locked Cam", "0");
        EXPECT_EQ(CameraDevices::permission(t.system()), "denied");
    }
    {
        FakeTree t;
        t.node("video0", caps("Cam", metadata));
        EXPECT_EQ(CameraDevices::permission(t.system()), "unsupported");
        FakeTree empty;
        EXPECT_EQ(CameraDevices::permission(empty.system()), "unsupported");
    }
}

// Each case gives the modes a camera offers and the one choice expected from them. MJPEG is
// preferred when it reaches 30 fps within 1280x720, so 1920x1080 is passed over in the first case.
// A 60 fps mode is still asked for at 30.
TEST(CameraDevicesTest, ChoosesMjpegUpTo720pElseRawAtASustainableSize) {
    constexpr auto M = CameraDevices::pixelFormatMjpeg;
    constexpr auto Y = CameraDevices::pixelFormatYuyv;
    struct Case {
        const char* name;
        std::vector<CameraDevices::Mode> modes;
        CameraDevices::Choice want;
    };
    // In the third case MJPEG manages only 15 fps, so raw 640x480 at 30 wins over both 1280x720
    // modes. In the fourth nothing reaches 30, and 1280x720 at 10 fps is expected even though
    // 1920x1080 is offered at 5. An empty mode list gives all zeros, which inputArguments below
    // turns into no format request.
    const Case cases[] = {
        {"mjpeg 720p of several", {{Y, 640, 480, 30}, {M, 1920, 1080, 30}, {M, 1280, 720, 30}, {M, 640, 480, 30}},
         {true, 1280, 720, 30}},
        {"a 60 fps mode is taken at 30", {{M, 1280, 720, 60}}, {true, 1280, 720, 30}},
        {"slow mjpeg loses to raw at 30", {{M, 1280, 720, 15}, {Y, 1280, 720, 10}, {Y, 640, 480, 30}},
         {false, 640, 480, 30}},
        {"raw only slow: the largest", {{Y, 1280, 720, 10}, {Y, 1920, 1080, 5}}, {false, 1280, 720, 10}},
        {"nothing known: the device's default", {}, {false, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto got = CameraDevices::choose(c.modes);
        EXPECT_EQ(got.mjpeg, c.want.mjpeg) << c.name;
        EXPECT_EQ(got.width, c.want.width) << c.name;
        EXPECT_EQ(got.height, c.want.height) << c.name;
        EXPECT_EQ(got.fps, c.want.fps) << c.name;
    }
    // ffmpeg applies the options that stand before -i to that input, so their order is part of
    // what is checked. A filled choice names format, size and rate.
    EXPECT_EQ(CameraDevices::inputArguments("/dev/video0", {true, 1280, 720, 30}).join(' '),
              "-thread_queue_size 64 -f v4l2 -ts abs -input_format mjpeg -video_size 1280x720 -framerate 30 "
              "-i /dev/video0");
    // A zero choice leaves out -input_format, -video_size and -framerate, so the device opens with
    // its own defaults.
    EXPECT_EQ(CameraDevices::inputArguments("/dev/video2", {}).join(' '),
              "-thread_queue_size 64 -f v4l2 -ts abs -i /dev/video2");
}

// The bar's camera menu: the cameras present as it opens, the current one checked, one
// that may not be opened shown as such, and the pick answered as the camera choice.
TEST(CameraMenuTest, ListsTheCamerasPresentAndAnswersThePick) {
    host::PulseSources pulse;
    host::CapturePickers pickers(QString(), pulse);
    const std::vector<CameraDevices::Device> devices{
        {"usb-Chicony_Integrated_Camera-video-index0", "/dev/video0", "Integrated Camera", true},
        {"/dev/video2", "/dev/video2", "USB Cam", true},
        {"/dev/video4", "/dev/video4", "Locked Cam", false}};
    // The answer is kept pending while the menu is open; the reply depends on what happens to the
    // menu first. The current choice is matched to the second device by its uid, which gives that
    // row its check mark.
    auto answer = pickers.cameraMenu(toolkit::EncodableMap{{"deviceUid", "/dev/video2"}, {"deviceLabel", "USB Cam"}},
                                     devices);
    QMenu* menu = shownCaptureMenu();
    ASSERT_NE(menu, nullptr);
    const QStringList rows = menuRows(*menu);
    EXPECT_EQ(rows.join(" | ").toStdString(),
              "Integrated Camera | USB Cam [x] | Locked Cam (no permission: join the \"video\" group) (disabled) | "
              "Camera off");
    // The first action is the Integrated Camera row. Triggering an action from code does not by
    // itself close the popup as a click would, so the menu is hidden in a separate step.
    menu->actions().front()->trigger();
    menu->hide();
    const toolkit::EncodableValue reply = quorvane::testing::runTask(std::move(answer));
    const auto* map = reply.map();
    ASSERT_TRUE(map);
    // A pick answers with cancelled false and a nested config map, which carries the stable uid
    // and the label of the picked camera, not its node path.
    EXPECT_EQ(*map->find(toolkit::EncodableValue("cancelled")), toolkit::EncodableValue(false));
    const auto* config = map->find(toolkit::EncodableValue("config"))->map();
    ASSERT_TRUE(config);
    EXPECT_EQ(*config->find(toolkit::EncodableValue("deviceUid")),
              toolkit::EncodableValue("usb-Chicony_Integrated_Camera-video-index0"));
    EXPECT_EQ(*config->find(toolkit::EncodableValue("deviceLabel")), toolkit::EncodableValue("Integrated Camera"));
}


TEST(CameraMonitorTest, ReadsTheKernelsAndUdevsDeviceMessages) {
    struct Case {
        const char* name;
        QByteArray datagram;
        bool parsed;
        const char* action;
        const char* devName;
        bool fromUdev;
        bool concernsCameras;
    };
    // Kept in a variable because the two cut-short cases below truncate this same valid message,
    // so the missing bytes are their only difference from the case that parses.
    const QByteArray udevAdd = udevMessage("add", "video4linux", "video2");
    // The kernel gives a bare DEVNAME, "video2", and udev a full one, "/dev/video2"; parse passes
    // both on as they are. The usb case still has video4linux in its device path, so the subsystem
    // property has to decide. The udev add message is 143 bytes, 40 of header and 103 of
    // properties: an offset of 41 claims 144, and dropping the last 10 bytes leaves 133, so both
    // must be refused.
    const Case cases[] = {
        {"kernel add", kernelMessage("add", "video4linux", "video2"), true, "add", "video2", false, true},
        {"kernel remove", kernelMessage("remove", "video4linux", "video0"), true, "remove", "video0", false, true},
        {"udev add", udevAdd, true, "add", "/dev/video2", true, true},
        {"udev remove", udevMessage("remove", "video4linux", "video2"), true, "remove", "/dev/video2", true, true},
        {"another subsystem", kernelMessage("add", "usb", "bus/usb/003/004"), true, "add", "bus/usb/003/004", false,
         false},
        {"a change is no coming or going", udevMessage("change", "video4linux", "video2"), true, "change", "/dev/video2",
         true, false},
        {"empty", QByteArray(), false, "", "", false, false},
        {"no action@path", properties({"ACTION=add", "SUBSYSTEM=video4linux"}), false, "", "", false, false},
        {"no properties", QByteArray("add@/devices/x", 15), false, "", "", false, false},
        {"udev of another format", udevMessage("add", "video4linux", "video2", 0xcafefeed), false, "", "", false, false},
        {"udev properties past the end", udevMessage("add", "video4linux", "video2", 0xfeedcafe, 1), false, "", "",
         false, false},
        {"udev header cut short", udevAdd.left(20), false, "", "", false, false},
        {"udev properties cut short", udevAdd.left(udevAdd.size() - 10), false, "", "", false, false},
    };
    for (const Case& c : cases) {
        const auto m = host::CameraMonitor::parse(c.datagram);
        ASSERT_EQ(m.has_value(), c.parsed) << c.name;
        // A refused message has no fields to compare; the empty strings in its row are
        // placeholders.
        if (!m) continue;
        EXPECT_EQ(m->action, c.action) << c.name;
        EXPECT_EQ(m->devName, c.devName) << c.name;
        EXPECT_EQ(m->fromUdev, c.fromUdev) << c.name;
        EXPECT_EQ(host::CameraMonitor::concernsCameras(*m), c.concernsCameras) << c.name;
    }
}

// A camera unplugged and plugged back while the program runs: the list follows, and the
// camera comes back under its stable id once udev has made its link, whatever node it gets.
TEST(CameraMonitorTest, FollowsACameraUnpluggedAndPluggedBackUnderItsStableId) {
    FakeTree t;
    t.node("video0", caps("Integrated Camera", capture));
    t.node("video2", caps("USB Cam", capture));
    t.byId("usb-Logi_USB_Cam-video-index0", "video2");
    // The monitor's System calls back into the tree, so the tree is declared first and destroyed
    // last. Passing false keeps the monitor from listening, and messages reach it only through
    // handleDatagram.
    host::CameraMonitor monitor(t.system(), false);
    EXPECT_FALSE(monitor.isListening());
    monitor.setSettleDelays(0, 600'000);  // the late scan is left out: every scan here follows a message
    // The first list is taken before the handlers are connected, so the two cameras already
    // present are not counted as changes.
    ASSERT_EQ(monitor.devices().size(), 2u);
    std::vector<QString> nodesRemoved;
    QObject::connect(&monitor, &host::CameraMonitor::nodeRemoved, [&](const QString& p) { nodesRemoved.push_back(p); });
    std::vector<CameraDevices::Device> added;
    std::vector<CameraDevices::Device> removed;
    int changed = 0;
    QObject::connect(&monitor, &host::CameraMonitor::added, [&](const auto& d) { added.push_back(d); });
    QObject::connect(&monitor, &host::CameraMonitor::removed, [&](const auto& d) { removed.push_back(d); });
    QObject::connect(&monitor, &host::CameraMonitor::changed, [&] { ++changed; });
    // Waits for at least n changes, so a surplus one would pass here; the exact count is checked
    // once at the end.
    const auto changes = [&](int n) { return capture_testing::waitUntil([&] { return changed >= n; }); };
    // This asks the monitor for its list, and without the socket such a look can itself signal a
    // change. It is therefore called only after the change a message set off has arrived.
    const auto uids = [&] {
        QStringList u;
        for (const auto& d : monitor.devices()) u << d.uid;
        return u.join(' ').toStdString();
    };

    // Other devices' messages ask for nothing.
    EXPECT_FALSE(monitor.handleDatagram(kernelMessage("add", "usb", "bus/usb/003/004")));
    // The node goes from the tree before the message is handed over; otherwise the scan would
    // still find the camera and report nothing removed.
    t.unplug("video2");
    // The result says whether the message concerned cameras. nodeRemoved is checked before any
    // waiting, so it has to be emitted inside this call, and it carries the full path although the
    // kernel's message has only the bare name.
    EXPECT_TRUE(monitor.handleDatagram(kernelMessage("remove", "video4linux", "video2")));
    // The node's going is told at once, for a take that reads it.
    EXPECT_EQ(nodesRemoved, std::vector<QString>{t.dev() + "/video2"});
    ASSERT_TRUE(changes(1));
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].uid, "usb-Logi_USB_Cam-video-index0");
    EXPECT_EQ(uids(), t.dev().toStdString() + "/video0");

    // Back on another node: the kernel's message comes before udev's link...
    t.node("video4", caps("USB Cam", capture));
    EXPECT_TRUE(monitor.handleDatagram(kernelMessage("add", "video4linux", "video4")));
    ASSERT_TRUE(changes(2));
    EXPECT_EQ(added.size(), 1u);
    EXPECT_EQ(uids(), (t.dev() + "/video0 " + t.dev() + "/video4").toStdString());
    // ...and once udev has made it, the camera is known by its stable id again, not added twice.
    t.byId("usb-Logi_USB_Cam-video-index0", "video4");
    EXPECT_TRUE(monitor.handleDatagram(udevMessage("add", "video4linux", "video4")));
    ASSERT_TRUE(changes(3));
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(added.size(), 1u);
    EXPECT_EQ(removed.size(), 1u);
    EXPECT_EQ(uids(), t.dev().toStdString() + "/video0 usb-Logi_USB_Cam-video-index0");
    // The same stable id now leads to video4, where it led to video2 before the camera was
    // unplugged.
    EXPECT_EQ(CameraDevices::find(t.system(), "usb-Logi_USB_Cam-video-index0")->path, t.dev() + "/video4");
}

// The chosen camera unplugged: the menu says so rather than showing nothing chosen.
TEST(CameraMenuTest, ShowsTheChosenCameraNotConnected) {
    host::PulseSources pulse;
    host::CapturePickers pickers(QString(), pulse);
    for (const bool others : {true, false}) {
        std::vector<CameraDevices::Device> devices;
        if (others) devices.push_back({"/dev/video0", "/dev/video0", "Integrated Camera", true});
        auto answer = pickers.cameraMenu(
            toolkit::EncodableMap{{"deviceUid", "usb-Logi_USB_Cam-video-index0"}, {"deviceLabel", "USB Cam"}}, devices);
        QMenu* menu = shownCaptureMenu();
        ASSERT_NE(menu, nullptr);
        const QStringList rows = menuRows(*menu);
        EXPECT_EQ(rows.join(" | ").toStdString(),
                  std::string("USB Cam (not connected) (disabled) | ") + (others ? "Integrated Camera | " : "") +
                      "Camera off");
        // Closing the menu without triggering a row settles the answer as cancelled. It comes
        // before runTask, which needs the menu to be done with.
        menu->hide();
        const toolkit::EncodableValue reply = quorvane::testing::runTask(std::move(answer));
        EXPECT_EQ(*reply.map()->find(toolkit::EncodableValue("cancelled")), toolkit::EncodableValue(true));
    }
}

// Where the device messages cannot be heard, each look at the list (the menu opening)
// signals what changed since the last, so that the bar still learns of it.
TEST(CameraMonitorTest, WithoutTheSocketEachLookSignalsWhatChanged) {
    FakeTree t;
    t.node("video0", caps("Integrated Camera", capture));
    host::CameraMonitor monitor(t.system(), false);
    ASSERT_EQ(monitor.devices().size(), 1u);
    int changed = 0;
    QObject::connect(&monitor, &host::CameraMonitor::changed, [&] { ++changed; });
    t.node("video2", caps("USB Cam", capture));
    EXPECT_EQ(monitor.devices().size(), 2u);
    // The second look finds the same two cameras and must stay silent, which is why the count
    // below is 1 and not 2.
    EXPECT_EQ(monitor.devices().size(), 2u);
    EXPECT_EQ(changed, 1);
    t.unplug("video0");
    ASSERT_EQ(monitor.devices().size(), 1u);
    // Another look at an unchanged list, so the removal still counts once and the total is 2.
    EXPECT_EQ(monitor.devices()[0].label, "USB Cam");
    EXPECT_EQ(changed, 2);
}
