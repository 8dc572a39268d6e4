#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

QWidget* makeCursorTabPage(const InspectorPageContext& context) { return inspectorStandInPage(InspectorTab::cursor, context); }

}  // namespace vantlo
