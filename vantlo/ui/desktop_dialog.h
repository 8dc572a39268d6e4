#pragma once

#include <any>
#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace vantlo {

class RootNavigator;

// The navigator that shows dialogs for `context`: the nearest one above it, else the root.
RootNavigator* navigatorOf(const QWidget* context);

// The frame every desktop dialog sits in: the dialog theme's surface, border and corners,
// its content clipped to them.
class DesktopDialogFrame : public QWidget {
    Q_OBJECT
public:
    explicit DesktopDialogFrame(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_;
};

// Shows the built content as a modal dialog, 520 wide, over a black 60 % barrier that
// closes it on a click; completes with what it is popped with, or nothing.
QCoro::Task<std::any> showDesktopDialogAny(QWidget* context, std::function<QWidget*()> builder);

template <typename T>
QCoro::Task<std::optional<T>> showDesktopDialog(QWidget* context, std::function<QWidget*()> builder) {
    const std::any result = co_await showDesktopDialogAny(context, builder);
    if (const T* value = std::any_cast<T>(&result)) {
        co_return *value;
    }
    co_return std::nullopt;
}

// Closes the dialog (or page) that holds `inside`, with a result.
bool popRouteOf(QWidget* inside, std::any result = {});

// The top row of a desktop dialog: its title, then a close button.
class DesktopDialogHeading : public QWidget {
    Q_OBJECT
public:
    explicit DesktopDialogHeading(const QString& title, QWidget* parent = nullptr);
};

}  // namespace vantlo
