#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

QWidget* makeShortcutsTabPage(const InspectorPageContext& context) { return inspectorStandInPage(InspectorTab::shortcuts, context); }

}  // namespace vantlo
