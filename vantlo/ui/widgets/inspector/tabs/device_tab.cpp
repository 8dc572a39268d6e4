#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

QWidget* makeDeviceTabPage(const InspectorPageContext& context) { return inspectorStandInPage(InspectorTab::device, context); }

}  // namespace vantlo
