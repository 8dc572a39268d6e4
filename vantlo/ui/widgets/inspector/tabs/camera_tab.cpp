#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

QWidget* makeCameraTabPage(const InspectorPageContext& context) { return inspectorStandInPage(InspectorTab::camera, context); }

}  // namespace vantlo
