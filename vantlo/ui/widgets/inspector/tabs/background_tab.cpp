#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

QWidget* makeBackgroundTabPage(const InspectorPageContext& context) { return inspectorStandInPage(InspectorTab::background, context); }

}  // namespace vantlo
