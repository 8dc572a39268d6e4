#pragma once

#include <memory>

#include "vantlo/ui/widgets/inspector/inspector_panel_args.h"

namespace vantlo {

class PlaybackScreen;

namespace editor {

// The side panel's arguments as the screen's project and view are now; every callback
// reaches the screen only while it exists.
InspectorPanelArgs editorInspectorArgs(PlaybackScreen& screen, std::shared_ptr<quorvane::FileCurveLibrary> curveLibrary);

}  // namespace editor
}  // namespace vantlo
