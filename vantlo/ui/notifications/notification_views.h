#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantlo {

class NotificationController;

// The settings screen's section body: the notification state and the "Messages" button.
// Empty (zero size) without a controller. Rebuilds whenever the controller changes.
class NotificationSettings : public QWidget {
    Q_OBJECT
public:
    // openInbox shows the inbox dialog; default: as a desktop dialog over this view.
    NotificationSettings(std::shared_ptr<NotificationController> controller,
                         std::function<void()> openInbox = {}, QWidget* parent = nullptr);

    QPushButton* actionButton() const { return action_; }
    QPushButton* messagesButton() const { return messages_; }
    QString trailingText() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<NotificationController> controller_;
    std::function<void()> openInbox_;
    QLabel* trailing_ = nullptr;
    QLabel* chip_ = nullptr;
    QPushButton* action_ = nullptr;
    QPushButton* messages_ = nullptr;
};

// The inbox dialog's content: heading, the messages (or the error, or the empty text) and
// "Check for messages". At most 520 by 580.
class NotificationInbox : public QWidget {
    Q_OBJECT
public:
    explicit NotificationInbox(std::shared_ptr<NotificationController> controller, QWidget* parent = nullptr);

    QString bodyText() const;  // the error or empty text, "" while the list shows
    int shownMessages() const { return shownMessages_; }
    QPushButton* checkButton() const { return check_; }

    QSize sizeHint() const override;

private:
    void rebuild();

    std::shared_ptr<NotificationController> controller_;
    QWidget* body_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QLabel* text_ = nullptr;
    QPushButton* check_ = nullptr;
    int shownMessages_ = 0;
};

// Shows the inbox as a dialog over the root navigator; completes when it closes.
QCoro::Task<void> showNotificationInbox(QWidget* context, std::shared_ptr<NotificationController> controller);

}  // namespace vantlo
