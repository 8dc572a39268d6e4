#include "vantlo/ui/widgets/inspector/inspector_pages.h"

namespace vantlo {

QWidget* makeAudioTabPage(const InspectorPageContext& context) { return inspectorStandInPage(InspectorTab::audio, context); }

}  // namespace vantlo
