#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "vantlo/ui/widgets/inspector/inspector_icons.h"

class QScrollArea;

namespace vantlo {

class SpringHoverButton;

// "m:ss" of a time in microseconds; a negative time reads "0:00".
QString minutesSeconds(std::int64_t us);

// A line 1 px high in the palette's subtle divider colour, drawn at the given opacity: it fades
// in above a list once the list is scrolled.
class FadingDivider : public QWidget {
public:
    explicit FadingDivider(QWidget* parent);
    void setOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double opacity_ = 0;
};

// The 40-px square accent tile with an icon at the head of a context page.
class ContextIconTile : public QWidget {
public:
    ContextIconTile(InspectorIcon icon, QWidget* parent);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    InspectorIcon icon_;
};

// A full-width button 40 px high: an icon and a text centred together, in `ink`, on `fill`
// (transparent for an outlined one) within a 1-px `border`.
SpringHoverButton* wideIconButton(InspectorIcon icon, const QString& text, QColor fill, QColor border, QColor ink,
                                  std::function<void()> onTap, QWidget* parent);

// Gives the scroll area the inspector's thin bar. Only the bar gets a style sheet: one on the
// area would restyle every control inside it.
void useThinScrollBar(QScrollArea* scroll);

}  // namespace vantlo
