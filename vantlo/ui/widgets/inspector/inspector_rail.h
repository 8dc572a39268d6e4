/*
 * A fixed set of tab buttons is paired here with one indicator bar, and lookups go from a tab to
 * its button. Selection is the one thing the public interface changes after construction.
 */
#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "vantlo/ui/widgets/inspector/inspector_types.h"

namespace vantlo {

class AnimatedIndicatorBar;
class InspectorIconButton;

// The column of tab buttons, 56 px wide, with the sliding selection bar at its left.
class InspectorRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 56;
    // A 40 px button in the 56 px column leaves 16 px of width, 8 on either side when centred.
    static constexpr int kButton = 40;
    static constexpr int kGap = 8;

    InspectorRail(InspectorTab selected, bool isDeviceRecording, std::function<void(InspectorTab)> onPressed,
                  QWidget* parent = nullptr);

    void setSelected(InspectorTab tab);
    const std::vector<InspectorTab>& tabs() const { return tabs_; }
    const std::vector<InspectorIconButton*>& buttons() const { return buttons_; }
    InspectorIconButton* buttonFor(InspectorTab tab) const;
    AnimatedIndicatorBar* indicator() const { return indicator_; }
    // Taken by the constructor and without a setter, so showing another kind of recording needs a
    // new rail.
    bool isDeviceRecording() const { return isDevice_; }

private:
    int positionOf(InspectorTab tab) const;

    bool isDevice_;
    std::vector<InspectorTab> tabs_;
    std::vector<InspectorIconButton*> buttons_;
    AnimatedIndicatorBar* indicator_;
};

}  // namespace vantlo
