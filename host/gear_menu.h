#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

class QMenu;

namespace host {

// The bar's pop-up menu: shown at the pointer without a nested event loop, it answers
// once when it closes: the chosen entry's id, or an empty string when dismissed.
class GearMenu : public QObject {
    Q_OBJECT
public:
    explicit GearMenu(QObject* parent = nullptr);
    ~GearMenu() override;

    void popup(QPoint at);
    QMenu* menu() const { return menu_; }

Q_SIGNALS:
    void answered(QString id);
    // After its first paint.
    void shown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* menu_;
    QString selected_;
    bool answeredOnce_ = false;
    bool painted_ = false;
};

}  // namespace host
