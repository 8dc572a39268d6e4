/*
 * Two hosts for testing inspector pages: one holds a single page in a themed widget, the other
 * runs the whole panel against a project controller. In the second, the fields are the inputs: a
 * test sets them, show() turns them into panel arguments, and a controller change or a closed
 * context builds those arguments again. Callbacks write the tab and the selection back into the
 * same fields, so the next rebuild agrees with what the user did. A three-entry catalogue serves
 * the device page.
 */
#pragma once

// The panel and its project for the camera, device and animation pages' tests.

#include <memory>
#include <optional>
#include <vector>

#include <QImage>
#include <QVBoxLayout>

#include "inspector_test_support.h"
#include "quorvane_engine/models/camera_region.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "toolkit/provider_container.h"
#include "vantlo/ui/theme_scope.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"

namespace vantlo::testing {

// A themed 380-px host for one page, as the panel would hold it.
struct PageHost {
    ThemeScope theme;
    QVBoxLayout* layout;

    explicit PageHost(int height = 760) {
        theme.resize(380, height);
        layout = new QVBoxLayout(&theme);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    template <typename W>
    W* hold(W* page) {
        // The layout reparents the page to the host, which then owns and deletes it.
        layout->addWidget(page);
        theme.show();
        settle();
        return page;
    }
    // Saves a picture of the host under build/test-output/inspector/.
    QImage save(const QString& name) {
        settle();
        QImage image = theme.grab().toImage();
        image.save(inspectorOutputDir() + QStringLiteral("/") + name + QStringLiteral(".png"));
        return image;
    }
};

// The panel wired to a project as the editor wires it: camera regions edited through the
// controller, and the arguments rebuilt at every change.
struct CameraPanelRig {
    // Declared before the theme, so it outlives the panel that holds its address.
    toolkit::ProviderContainer container;
    std::shared_ptr<quorvane::EditorProjectController> controller =
        std::make_shared<quorvane::EditorProjectController>();
    ThemeScope theme;
    InspectorPanel* panel = nullptr;
    std::uint64_t listener = 0;
    std::optional<TimelineSelection> selection;
    InspectorTab tab = InspectorTab::background;
    bool hasCamera = true;
    bool isDevice = false;
    QSizeF canvasSize{1920, 1080};
    int deletes = 0;
    int closes = 0;

    CameraPanelRig() {
        theme.resize(380, 760);
        auto* layout = new QVBoxLayout(&theme);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new InspectorPanel(InspectorPanelServices{.container = &container, .controller = controller}, &theme);
        layout->addWidget(panel);
        // The callback captures this, and the controller is shared and may outlive the rig, so the
        // destructor takes it back.
        listener = controller->addListener([this](const auto&) { rebuild(); });
    }
    ~CameraPanelRig() { controller->removeListener(listener); }

    void rebuild() {
        InspectorPanelArgs a;
        a.initialTab = tab;
        a.onTabChanged = [this](InspectorTab t) { tab = t; };
        a.isDeviceRecording = isDevice;
        a.hasCamera = hasCamera;
        a.selection = selection;
        a.canvasSize = canvasSize;
        a.cameraRegions = controller->state().cameraRegions();
        // 1920 / 1080 gives about 1.78 and a 1179x2556 phone about 0.46; the height must not be
        // zero.
        a.canvasAspect = canvasSize.width() / canvasSize.height();
        a.cameraAspect = 16.0 / 9.0;
        a.onCameraChanged = [this](int i, const quorvane::CameraRegion& r) { controller->updateCameraRegionAt(i, r); };
        a.onCameraDelete = [this](int i) {
            ++deletes;
            // Cleared before the removal, whose notice rebuilds the arguments: a selection still
            // naming the removed region would be passed to the panel.
            selection.reset();
            controller->removeCameraRegionAt(i);
        };
        a.onCloseContext = [this] {
            ++closes;
            selection.reset();
            // The selection lives here and not in the controller, so no notice would trigger this
            // rebuild.
            rebuild();
        };
        panel->setArgs(std::move(a));
    }

    void show() {
        rebuild();
        theme.show();
        settle();
    }
};

inline quorvane::DeviceFrameColorVariant colourVariant(const char* id, const char* name) {
    return quorvane::DeviceFrameColorVariant{id, name, {}, {}};
}

// Two phones and a tablet, in this order.
inline std::shared_ptr<const quorvane::DeviceFrameCatalog> testCatalog() {
    using quorvane::DeviceFrameEntry;
    // Both phones have a ratio near 2.17 but differ in pixels, so an exact match and a flexible
    // one give different lists; the tablet's ratio is about 1.43.
    std::vector<DeviceFrameEntry> entries{
        {"iphone-15-pro", "iPhone 15 Pro", "phone", 1179, 2556,
         {colourVariant("natural", "Natural Titanium"), colourVariant("black", "Black Titanium")}},
        {"iphone-15-pro-max", "iPhone 15 Pro Max", "phone", 1290, 2796,
         {colourVariant("blue", "Blue Titanium"), colourVariant("white", "White Titanium")}},
        {"ipad-pro-11", "iPad Pro 11\"", "tablet", 1668, 2388,
         {colourVariant("silver", "Silver"), colourVariant("space-grey", "Space Grey")}},
    };
    return std::make_shared<const quorvane::DeviceFrameCatalog>(std::move(entries));
}

}  // namespace vantlo::testing
