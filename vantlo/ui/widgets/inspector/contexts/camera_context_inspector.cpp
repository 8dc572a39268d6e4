#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

InspectorContextPage* makeCameraContextPage(const InspectorPageContext& context, QWidget* parent) {
    // Regions are numbered from 1 for the user.
    return inspectorStandInContextPage(QStringLiteral("Camera %1").arg(context.index + 1),
                                       QStringLiteral("inspector.cameraContext"), context, parent);
}

}  // namespace vantlo
