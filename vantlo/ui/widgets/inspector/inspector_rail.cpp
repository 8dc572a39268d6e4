/*
 * Builds a vertical strip of tab buttons with a moving bar that marks the chosen one. The visible
 * tabs are worked out at construction and buttons_ is filled in the same order, so an index into
 * one is an index into the other; selection, lookup and the bar's position rely on that. The press
 * handler only calls the callback, and the marking moves when setSelected() is called.
 */
#include "vantlo/ui/widgets/inspector/inspector_rail.h"

#include <algorithm>

#include "vantlo/ui/animated_indicator_bar.h"
#include "vantlo/ui/widgets/inspector/inspector_icons.h"

namespace vantlo {

namespace {

// Without a default case, compilers can warn when a new tab has no icon; the return after the
// switch covers a value outside the enumerators.
InspectorIcon iconFor(InspectorTab tab) {
    switch (tab) {
        case InspectorTab::background:
            return InspectorIcon::background;
        case InspectorTab::device:
            return InspectorIcon::device;
        case InspectorTab::cursor:
            return InspectorIcon::cursor;
        case InspectorTab::camera:
            return InspectorIcon::camera;
        case InspectorTab::captions:
            return InspectorIcon::captions;
        case InspectorTab::audio:
            return InspectorIcon::audio;
        case InspectorTab::shortcuts:
            return InspectorIcon::shortcuts;
        case InspectorTab::animation:
            return InspectorIcon::animation;
    }
    return InspectorIcon::background;
}

}  // namespace

InspectorRail::InspectorRail(InspectorTab selected, bool isDeviceRecording,
                             std::function<void(InspectorTab)> onPressed, QWidget* parent)
    : QWidget(parent), isDevice_(isDeviceRecording), tabs_(visibleInspectorTabs(isDeviceRecording)) {
    setObjectName(QStringLiteral("inspector.rail"));
    const int count = int(tabs_.size());
    // Gaps lie only between buttons, hence one fewer than there are buttons.
    const int height = count * kButton + (count - 1) * kGap;
    setFixedWidth(kWidth);
    setMinimumHeight(height);
    indicator_ = new AnimatedIndicatorBar(positionOf(selected), count,
                                          IndicatorBarGeometry{.itemExtent = double(kButton),
                                                               .gap = double(kGap),
                                                               .barWidth = 3,
                                                               .heightFactor = 0.6,
                                                               .inset = 4},
                                          UiClock::system(), this);
    indicator_->setGeometry(0, 0, int(indicator_->controlSize().width()), height);
    for (int i = 0; i < count; ++i) {
        const InspectorTab tab = tabs_[std::size_t(i)];
        auto* button = new InspectorIconButton(
            iconFor(tab), inspectorTabLabel(tab),
            [onPressed, tab] {
                if (onPressed) {
                    onPressed(tab);
                }
            },
            this, kButton, 20, SpringyTooltipPlacement::left);
        button->setObjectName(QStringLiteral("inspector.rail.") +
                              QString::fromLatin1(inspectorTabNames.name(tab).data(),
                                                  int(inspectorTabNames.name(tab).size())));
        // Each button starts kButton + kGap below the one before, the same step the bar gets as
        // itemExtent and gap; changing one without the other would leave the bar out of line with
        // the buttons.
        button->move((kWidth - kButton) / 2, i * (kButton + kGap));
        button->setSelected(tab == selected);
        buttons_.push_back(button);
    }
    // The bar was created before the buttons, so without this they would be stacked above it.
    indicator_->raise();
}

int InspectorRail::positionOf(InspectorTab tab) const {
    const auto it = std::find(tabs_.begin(), tabs_.end(), tab);
    return it == tabs_.end() ? 0 : int(it - tabs_.begin());
}

void InspectorRail::setSelected(InspectorTab tab) {
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        buttons_[i]->setSelected(tabs_[i] == tab);
    }
    indicator_->setSelectedIndex(positionOf(tab));
}

// Gives null for a tab that is not in this rail's list, so the result needs a check before use.
InspectorIconButton* InspectorRail::buttonFor(InspectorTab tab) const {
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i] == tab) {
            return buttons_[i];
        }
    }
    return nullptr;
}

}  // namespace vantlo
