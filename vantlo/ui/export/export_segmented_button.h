#pragma once

#include <QAbstractButton>
#include <QLayout>
#include <QString>
#include <QWidget>

#include <functional>
#include <set>
#include <vector>

namespace vantlo {

// Lays its items out left to right, wrapping onto further rows; a fixed gap between items
// and rows.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent, int spacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int place(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> items_;
    int gap_;
};

// One option of a segmented row: a pressable pill with its label; the selected one has an
// accent outline and a darker fill, a disabled one is faded and refuses the pointer.
class ExportSegmentOption : public QAbstractButton {
    Q_OBJECT
public:
    ExportSegmentOption(const QString& label, QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return isChecked(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// A row of options for one choice, wrapping onto further rows 8 pixels apart. Picking an
// option that is neither selected nor disabled reports its value; the others do nothing.
class ExportSegmentedButton : public QWidget {
    Q_OBJECT
public:
    struct Option {
        QString label;
        QString tooltip;  // shown while the option is disabled
        QString key;      // its value as "<EnumType>.<name>"
        int value;
    };

    ExportSegmentedButton(std::vector<Option> options, std::function<void(int)> onChanged, QWidget* parent = nullptr);

    // Selection and disabled set, applied in place so that keyboard focus stays put.
    void setState(int selected, const std::set<int>& disabled);

    ExportSegmentOption* button(int value) const;
    const std::vector<Option>& options() const { return options_; }

private:
    std::vector<Option> options_;
    std::vector<ExportSegmentOption*> buttons_;
    std::function<void(int)> onChanged_;
    int selected_ = -1;
    std::set<int> disabled_;
};

}  // namespace vantlo
