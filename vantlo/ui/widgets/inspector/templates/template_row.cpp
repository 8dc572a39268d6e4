#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

QWidget* makeTemplateRow(const InspectorPageContext&) { return nullptr; }

}  // namespace vantlo
