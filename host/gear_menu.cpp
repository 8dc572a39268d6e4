#include "host/gear_menu.h"

#include <QEvent>
#include <QMenu>
#include <QTimer>

namespace host {

GearMenu::GearMenu(QObject* parent) : QObject(parent), menu_(new QMenu) {
    menu_->setObjectName(QStringLiteral("gearMenu"));
    const auto add = [this](const QString& title, const QString& id) {
        QAction* action = menu_->addAction(title);
        action->setData(id);
        connect(action, &QAction::triggered, this, [this, id] { selected_ = id; });
    };
    add(QStringLiteral("Recent recordings"), QStringLiteral("recents"));
    add(QStringLiteral("Settings"), QStringLiteral("settings"));
    menu_->addSeparator();
    add(QStringLiteral("Quit Quorvane"), QStringLiteral("quit"));
    connect(menu_, &QMenu::aboutToHide, this, [this] {
        // The chosen action fires after the menu hides: answer on the next turn of the loop.
        QTimer::singleShot(0, this, [this] {
            if (answeredOnce_) {
                return;
            }
            answeredOnce_ = true;
            Q_EMIT answered(selected_);
        });
    });
}

GearMenu::~GearMenu() {
    // A menu that goes without closing still answers, so no caller waits forever.
    if (!answeredOnce_) {
        answeredOnce_ = true;
        Q_EMIT answered(QString());
    }
    delete menu_;
}

void GearMenu::popup(QPoint at) {
    menu_->installEventFilter(this);
    menu_->popup(at);
}

bool GearMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_ && event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        QTimer::singleShot(0, this, &GearMenu::shown);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace host
