#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QBoxLayout;
class QPainter;
class QScrollArea;

namespace vantlo {

// Small line icons of the shell pages that the shared glyphs lack.
enum class PageIcon { back, chevron, palette, feedback, update, globe, openExternal, bulb, bug, check };
void paintPageIcon(QPainter& p, PageIcon icon, const QRectF& box, const QColor& colour);

// A thin, quiet vertical scroll bar on a dark page, without arrow buttons.
void styleQuietScrollBar(QScrollArea* area);

// A label in the theme's primary or secondary text colour, in a pixel size and weight.
QLabel* themedLabel(const QString& text, int px, QFont::Weight weight, bool secondary, QWidget* parent = nullptr);

// A button drawn in the current palette: filled with the accent, tonal (muted accent),
// or text only in the accent or the secondary text colour.
class PaletteButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { filled, tonal, text, quiet };
    PaletteButton(const QString& text, Style style, QWidget* parent = nullptr);
    // Drawn at half opacity; presses still arrive (the owner decides what they do).
    void setDimmed(bool dimmed);
    bool dimmed() const { return dimmed_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Style style_;
    bool dimmed_ = false;
    bool hover_ = false;
};

// The title bar of a pushed page: a back control and the title on the elevated surface,
// a one-pixel divider below.
class PageTitleBar : public QWidget {
    Q_OBJECT
public:
    // The back control closes the route that holds `page`.
    PageTitleBar(const QString& title, QWidget* page, QWidget* parent = nullptr);
    QAbstractButton* backButton() const { return back_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QAbstractButton* back_;
};

// A row of exclusive segments; none is selected when the value matches none of them.
class SegmentedToggle : public QWidget {
    Q_OBJECT
public:
    SegmentedToggle(std::vector<QString> labels, std::function<void(int index)> onPressed, QWidget* parent = nullptr);
    // A leading icon per segment; the selected one shows a check mark in its place.
    void setIcons(std::vector<PageIcon> icons);
    void setSelected(std::optional<int> index);
    std::optional<int> selected() const { return selected_; }
    int count() const { return int(labels_.size()); }
    QRect segmentRect(int index) const;
    // Presses a segment as a click would.
    void press(int index);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int segmentWidth(int index) const;

    std::vector<QString> labels_;
    std::vector<PageIcon> icons_;
    std::function<void(int)> onPressed_;
    std::optional<int> selected_;
};

// An on/off switch; a click reports the wanted value and shows it once the owner sets it.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A tappable list row: leading icon, title over subtitle, trailing icon.
class ListRow : public QAbstractButton {
    Q_OBJECT
public:
    ListRow(PageIcon icon, const QString& title, const QString& subtitle, PageIcon trailing, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    PageIcon icon_, trailing_;
    QString title_, subtitle_;
    bool hover_ = false;
};

// A rounded panel on the card surface.
class CardPanel : public QWidget {
    Q_OBJECT
public:
    // List cards are inset 12 by 4, the others 22 all round.
    CardPanel(bool list, QWidget* parent = nullptr);
    QBoxLayout* column() const { return column_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QBoxLayout* column_;
};

// A small ring turning: the busy mark of a row.
class RingSpinner : public QWidget {
    Q_OBJECT
public:
    RingSpinner(int size, double stroke, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double stroke_;
    int angle_ = 0;
    int timer_ = 0;
};

}  // namespace vantlo
