/*
 * Maps tabs to their display names and lists the tabs to offer for a recording, leaving out the
 * device tab when it does not apply.
 */
#include "vantlo/ui/widgets/inspector/inspector_types.h"

namespace vantlo {

QString inspectorTabLabel(InspectorTab tab) {
    switch (tab) {
        case InspectorTab::background:
            return QStringLiteral("Background");
        case InspectorTab::device:
            return QStringLiteral("Device");
        case InspectorTab::cursor:
            return QStringLiteral("Cursor");
        case InspectorTab::camera:
            return QStringLiteral("Camera");
        case InspectorTab::captions:
            return QStringLiteral("Captions");
        case InspectorTab::audio:
            return QStringLiteral("Audio");
        case InspectorTab::shortcuts:
            return QStringLiteral("Shortcuts");
        case InspectorTab::animation:
            return QStringLiteral("Animation");
    }
    // Reached just for a value outside the enum. Leaving out a default case lets compilers warn
    // when a new tab has no label.
    return {};
}

std::vector<InspectorTab> visibleInspectorTabs(bool isDeviceRecording) {
    std::vector<InspectorTab> tabs;
    // The order written here is the order returned, and a new tab stays out of the result until it
    // is added to this list.
    for (InspectorTab tab : {InspectorTab::background, InspectorTab::device, InspectorTab::cursor, InspectorTab::camera,
                             InspectorTab::captions, InspectorTab::audio, InspectorTab::shortcuts,
                             InspectorTab::animation}) {
        if (tab != InspectorTab::device || isDeviceRecording) {
            tabs.push_back(tab);
        }
    }
    return tabs;
}

}  // namespace vantlo
