#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

QWidget* makeCaptionsTabPage(const InspectorPageContext& context) { return inspectorStandInPage(InspectorTab::captions, context); }

}  // namespace vantlo
