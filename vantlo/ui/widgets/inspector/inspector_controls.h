/*
 * Declares the building blocks of an inspector panel: headings, toggles, chips, option tiles, a
 * collapsible section and a placeholder. Rows that offer a choice come in two layers: a plain
 * QWidget-based class keeps the child widgets and works by index, and a template over it maps
 * caller values of type T to those indexes. A press travels from the chip or tile to a lambda that
 * hands the matching value to the owner's callback. The lambda itself does not move the selection,
 * so the owner reports the new value back through setSelected.
 */
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/widgets/inspector/inspector_icons.h"

class QHBoxLayout;
class QVBoxLayout;

namespace vantlo {

class InspectorFlowLayout;

// A section heading with 12 px below it.
class InspectorSectionLabel : public QLabel {
    Q_OBJECT
public:
    explicit InspectorSectionLabel(const QString& text, QWidget* parent = nullptr);
};

// A 1-px line in the palette's subtle divider colour with 20 px above and below.
class InspectorSectionDivider : public QWidget {
    Q_OBJECT
public:
    explicit InspectorSectionDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small grey caption with 8 px below it.
class InspectorSubLabel : public QLabel {
    Q_OBJECT
public:
    explicit InspectorSubLabel(const QString& text, QWidget* parent = nullptr);
};

// The on/off switch of a toggle row: shows its value; a press asks for the other one.
class InspectorSwitch : public QWidget {
    Q_OBJECT
public:
    explicit InspectorSwitch(QWidget* parent = nullptr);

    void setValue(bool value);
    // Reads the stored value without asking the owner, so it shows the last value the switch was
    // given.
    bool value() const { return value_; }
    void setOnChanged(std::function<void(bool)> onChanged);
    // False while onChanged_ is empty, which includes the time between construction and the first
    // setOnChanged call.
    bool interactive() const { return static_cast<bool>(onChanged_); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool value_ = false;
    // May be empty; interactive() tests exactly this, so there is no separate enabled flag to keep
    // in step.
    std::function<void(bool)> onChanged_;
};

// Title (with an optional icon), optional subtitle and a switch; no callback disables it.
class InspectorToggle : public QWidget {
    Q_OBJECT
public:
    InspectorToggle(const QString& label, const std::optional<QString>& subtitle,
                    std::optional<InspectorIcon> icon, std::function<void(bool)> onChanged,
                    QWidget* parent = nullptr);

    // Value reads and writes go straight to the switch, which holds the single copy, so the row
    // and its switch cannot disagree.
    void setValue(bool value) { switch_->setValue(value); }
    bool value() const { return switch_->value(); }
    void setOnChanged(std::function<void(bool)> onChanged);
    InspectorSwitch* switchWidget() const { return switch_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    void applyEnabledLook();

    QLabel* title_;
    // Null by default, so callers of subtitleLabel() must check the pointer before using it.
    QLabel* subtitle_ = nullptr;
    QWidget* iconWidget_ = nullptr;
    InspectorSwitch* switch_;
};

// A pill with an optional icon and a label, pressable on a spring plate.
class InspectorChip : public SpringHoverButton {
    Q_OBJECT
public:
    InspectorChip(const QString& label, bool selected, std::function<void()> onTap,
                  std::optional<InspectorIcon> icon = std::nullopt, bool compact = false, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return selected_; }
    bool compact() const { return compact_; }
    QString label() const { return label_; }
    void setLabel(const QString& label);
    // Null makes the chip ignore presses.
    void setTap(std::function<void()> onTap);
    bool tappable() const { return static_cast<bool>(tap_); }

    // Fill, border and text colours for a state (tests read them).
    struct Look {
        // Taken together as one value so that a caller reads the three colours for the same state.
        QColor fill;
        QColor border;
        QColor text;
    };
    // Static, so the colours of a state can be read without building a chip.
    static Look lookFor(bool selected, bool compact);

private:
    void resizeToContent();
    void paintChip(QPainter& p, const QRectF& box) const;

    QString label_;
    bool selected_;
    std::optional<InspectorIcon> icon_;
    bool compact_;
    std::function<void()> tap_;
};

// A row of regular chips, one per value, scrolling sideways when wider than its space.
class InspectorChipRow : public QScrollArea {
    Q_OBJECT
public:
    explicit InspectorChipRow(QWidget* parent = nullptr);

    int chipCount() const { return int(chips_.size()); }
    // The index is checked by at(), which throws std::out_of_range. A negative index becomes a
    // huge std::size_t in the cast and throws as well, so the -1 from selectedIndex() must not be
    // passed in.
    InspectorChip* chipAt(int index) const { return chips_.at(std::size_t(index)); }
    // The index of the selected chip, or -1.
    int selectedIndex() const;

protected:
    // Protected because the order of the calls matters: a derived group adds one chip per value,
    // and later refers to each chip by its position.
    void addChip(const QString& label, std::optional<InspectorIcon> icon, std::function<void()> onTap);
    void selectIndex(int index);

private:
    QWidget* strip_;
    QHBoxLayout* row_;
    // Position i must stand for values_[i] of the derived group, because setSelected searches the
    // values and passes the position it finds to selectIndex.
    std::vector<InspectorChip*> chips_;
};

// The typed layer carries no Q_OBJECT, since moc does not support class templates; widget code
// that needs it belongs in InspectorChipRow.
template <typename T>
class InspectorChipGroup : public InspectorChipRow {
public:
    // labelOf must be callable, while iconOf and onSelected may be empty. The first two are used
    // only during construction; onSelected is kept for later presses.
    InspectorChipGroup(std::vector<T> values, std::function<QString(const T&)> labelOf,
                       std::function<std::optional<InspectorIcon>(const T&)> iconOf, std::optional<T> selected,
                       std::function<void(const T&)> onSelected, QWidget* parent = nullptr)
        : InspectorChipRow(parent), values_(std::move(values)), onSelected_(std::move(onSelected)) {
        // Runs over the member, not the parameter, which has been moved from by now.
        for (const T& v : values_) {
            // The lambda holds its own copy of v but reads onSelected_ through this at the time of
            // the press.
            addChip(labelOf(v), iconOf ? iconOf(v) : std::nullopt, [this, v] {
                if (onSelected_) {
                    // Calling a local copy keeps the callable alive even if the callback rebuilds
                    // the panel and destroys this group along with onSelected_.
                    auto selectedCallback = onSelected_;
                    selectedCallback(v);
                }
            });
        }
        setSelected(selected);
    }

    // Selects the chip whose value equals; none when absent.
    void setSelected(const std::optional<T>& selected) {
        int index = -1;
        if (selected) {
            for (std::size_t i = 0; i < values_.size(); ++i) {
                // T needs operator==. The first match wins: with values 10, 20, 20 and 20
                // selected, the index is 1.
                if (values_[i] == *selected) {
                    index = int(i);
                    break;
                }
            }
        }
        selectIndex(index);
    }

private:
    // Not changed after construction, so the positions shared with the chips stay valid.
    std::vector<T> values_;
    std::function<void(const T&)> onSelected_;
};

// One option tile: a 64-px square with the option's preview, and an optional caption.
class InspectorOptionTile : public QWidget {
    Q_OBJECT
public:
    InspectorOptionTile(QWidget* preview, const std::optional<QString>& caption, double tileSize,
                        std::function<void()> onTap, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return selected_; }
    SpringHoverButton* square() const { return square_; }
    QLabel* caption() const { return caption_; }

private:
    bool selected_ = false;
    SpringHoverButton* square_;
    // Null by default; caption() can therefore return null.
    QLabel* caption_ = nullptr;
};

// The untyped half of an option row: it holds the tiles in the order they were added and selects
// by index, leaving the values to InspectorOptionRow.
class InspectorOptionRowBase : public QWidget {
    Q_OBJECT
public:
    explicit InspectorOptionRowBase(QWidget* parent = nullptr);
    int tileCount() const { return int(tiles_.size()); }
    // Throws std::out_of_range for a bad index, negative ones included.
    InspectorOptionTile* tileAt(int index) const { return tiles_.at(std::size_t(index)); }

protected:
    void addTile(InspectorOptionTile* tile);
    void selectIndex(int index);

private:
    InspectorFlowLayout* flow_;
    std::vector<InspectorOptionTile*> tiles_;
};

template <typename T>
class InspectorOptionRow : public InspectorOptionRowBase {
public:
    // previewOf is called once per option, in order, and must be callable. An empty labelOf leaves
    // the tiles without captions.
    InspectorOptionRow(std::vector<T> options, std::function<QWidget*(const T&)> previewOf,
                       std::function<std::optional<QString>(const T&)> labelOf, std::optional<T> selected,
                       std::function<void(const T&)> onSelected, double tileSize = 64, QWidget* parent = nullptr)
        : InspectorOptionRowBase(parent), options_(std::move(options)), onSelected_(std::move(onSelected)) {
        for (const T& option : options_) {
            // Each tile gets the row as its parent, so Qt deletes it with the row.
            addTile(new InspectorOptionTile(previewOf(option), labelOf ? labelOf(option) : std::nullopt, tileSize,
                                            [this, option] {
                                                if (onSelected_) {
                                                    // As in the chip group, the copy outlives a callback
                                                    // that destroys the row.
                                                    auto selectedCallback = onSelected_;
                                                    selectedCallback(option);
                                                }
                                            },
                                            this));
        }
        setSelected(selected);
    }

    void setSelected(const std::optional<T>& selected) {
        int index = -1;
        // Testing selected in the loop condition skips the search for an empty optional, so
        // *selected is never read without a value and index stays -1.
        for (std::size_t i = 0; selected && i < options_.size(); ++i) {
            if (options_[i] == *selected) {
                index = int(i);
                break;
            }
        }
        selectIndex(index);
    }

private:
    std::vector<T> options_;
    std::function<void(const T&)> onSelected_;
};

// A titled section whose content shows only while expanded; collapsed when made.
class InspectorCollapsible : public QWidget {
    Q_OBJECT
public:
    InspectorCollapsible(const QString& title, QWidget* child, QWidget* parent = nullptr);

    bool expanded() const { return expanded_; }
    void toggle();
    QWidget* header() const { return header_; }
    InspectorIconButton* arrow() const { return arrow_; }
    QWidget* child() const { return child_; }

private:
    bool expanded_ = false;
    QWidget* header_;
    InspectorIconButton* arrow_;
    QWidget* child_;
    QWidget* gap_;
};

// Shown instead of a page's controls when the page does not apply.
class InspectorPlaceholder : public QWidget {
    Q_OBJECT
public:
    InspectorPlaceholder(InspectorIcon icon, const QString& title, const QString& body, QWidget* parent = nullptr);
};

}  // namespace vantlo
