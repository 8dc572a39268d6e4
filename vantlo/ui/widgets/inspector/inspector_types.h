#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/rendering/device_frame_layout.h"
#include "quorvane_engine/utils/enum_names.h"

namespace vantlo {

// The format tabs, in rail order.
enum class InspectorTab { background, device, cursor, camera, captions, audio, shortcuts, animation };

inline constexpr quorvane::EnumNames inspectorTabNames{std::array{
    std::pair{InspectorTab::background, std::string_view("background")},
    std::pair{InspectorTab::device, std::string_view("device")},
    std::pair{InspectorTab::cursor, std::string_view("cursor")},
    std::pair{InspectorTab::camera, std::string_view("camera")},
    std::pair{InspectorTab::captions, std::string_view("captions")},
    std::pair{InspectorTab::audio, std::string_view("audio")},
    std::pair{InspectorTab::shortcuts, std::string_view("shortcuts")},
    std::pair{InspectorTab::animation, std::string_view("animation")},
}};

// "Background", "Device", …: the rail button's tooltip and the tab's title.
QString inspectorTabLabel(InspectorTab tab);

// Every tab in order, the device tab only for device recordings.
std::vector<InspectorTab> visibleInspectorTabs(bool isDeviceRecording);

// What is selected on the timeline: the index into the list the panel receives for it.
struct ZoomSelected {
    int index = 0;
    bool operator==(const ZoomSelected&) const = default;
};
struct CameraSelected {
    int index = 0;
    bool operator==(const CameraSelected&) const = default;
};
struct SliceSelected {
    int index = 0;
    bool operator==(const SliceSelected&) const = default;
};
// Equal only for the same kind and index.
using TimelineSelection = std::variant<ZoomSelected, CameraSelected, SliceSelected>;

// The composed output canvas the placement picker draws: canvas pixels throughout.
struct ZoomPlacementGeometry {
    QSizeF canvasSize;
    QRectF screenRect;  // where the recording lies in the canvas
    std::optional<std::string> wallpaperCategory;
    int wallpaperIndex = 0;
    std::optional<std::uint32_t> solidColor;
    std::optional<quorvane::DeviceFrameLayout> deviceFrameLayout;
    QImage deviceFrameImage;  // null when no device frame is used
};

// One still of the recording: movie path, source time, exact pixel size.
struct StillFrameKey {
    QString path;
    std::int64_t timeUs = 0;
    int width = 0;
    int height = 0;
    bool operator==(const StillFrameKey&) const = default;
};

// Decodes a still of the recording; a null image when there is none.
using StillFrameLoader = std::function<QCoro::Task<QImage>(StillFrameKey)>;

}  // namespace vantlo
