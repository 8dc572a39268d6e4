#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

QWidget* makeAnimationTabPage(const InspectorPageContext& context) { return inspectorStandInPage(InspectorTab::animation, context); }

}  // namespace vantlo
