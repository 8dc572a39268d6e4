#pragma once

#include <QLayout>
#include <QList>

namespace vantlo {

// Lays its items out left to right and wraps them onto further lines (chip rows, tiles).
// Hidden widgets take no place.
class InspectorFlowLayout : public QLayout {
public:
    InspectorFlowLayout(QWidget* parent, int hSpacing, int vSpacing);
    ~InspectorFlowLayout() override;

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
    int doLayout(const QRect& rect, bool testOnly) const;

    QList<QLayoutItem*> items_;
    int hSpacing_;
    int vSpacing_;
};

}  // namespace vantlo
