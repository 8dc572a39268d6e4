#pragma once

#include <functional>

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "vantlo/ui/spring_hover_button.h"

class QPainter;

namespace vantlo {

// The inspector's line icons, drawn as paths.
enum class InspectorIcon {
    background,
    device,
    cursor,
    camera,
    captions,
    audio,
    shortcuts,
    animation,
    zoomIn,
    close,
    chevronDown,
    chevronUp,
    stars,
    centerFocus,
    cropFree,
    selectAll,
    trash,
    curve,
    slice,
    // Wallpaper favourites (background tab).
    starOutline,
    starFilled,
    // Slice page, cursor and shortcuts tabs.
    scissors,
    eyeOff,
    mouse,
    commandKey,
    // Audio and captions tabs.
    speaker,
    speakerOff,
    musicLibrary,
    openInNew,
    stop,
    merge,
};

void paintInspectorIcon(QPainter& painter, InspectorIcon icon, const QRectF& box, const QColor& colour);

// A square icon button on a spring hover plate with a selected state and a delayed tooltip,
// as the shared springy icon button, drawing the inspector's icons.
class InspectorIconButton : public QWidget {
    Q_OBJECT
public:
    InspectorIconButton(InspectorIcon icon, QString tooltip, std::function<void()> onPressed,
                        QWidget* parent = nullptr, double size = 36, double iconSize = 18,
                        SpringyTooltipPlacement placement = SpringyTooltipPlacement::bottom);

    void setSelected(bool selected);
    void setIcon(InspectorIcon icon, const QString& tooltip);
    bool selectedState() const { return selected_; }
    InspectorIcon icon() const { return icon_; }
    QString tooltipText() const { return tooltipText_; }
    SpringHoverButton& button() const { return *button_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InspectorIcon icon_;
    QString tooltipText_;
    double iconSize_;
    bool selected_ = false;
    SpringHoverButton* button_;
    HoverTooltip* tooltip_;
};

}  // namespace vantlo
