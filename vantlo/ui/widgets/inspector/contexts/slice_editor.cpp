#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

InspectorContextPage* makeSliceContextPage(const InspectorPageContext& context, QWidget* parent) {
    // Slices are numbered from 1 for the user.
    return inspectorStandInContextPage(QStringLiteral("Clip %1").arg(context.index + 1),
                                       QStringLiteral("inspector.sliceContext"), context, parent);
}

}  // namespace vantlo
