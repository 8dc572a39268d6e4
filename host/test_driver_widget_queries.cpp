/*
 * Finds widgets on screen by name, text and property values, and answers JSON queries that look
 * once, press a button or wait. answerWidgetQuery chooses the call; find, matches and describe
 * serve all three. A wait lives in a WidgetWaiter owned by the socket, which looks again when
 * events suggest a change and answers once, with the widget or a timeout. The code works on live
 * widgets, so it must run on the GUI thread.
 */
#include "host/test_driver_widget_queries.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLabel>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace host {

using nlohmann::json;

namespace {

QString textOf(const QWidget* w) {
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (const auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    return {};
}

// Goes through JSON text to reach the other library's type. The value is wrapped in an array
// because a QJsonDocument holds only an array or object at the top: 3 becomes "[3]", is parsed,
// and element 0 is returned. Text that fails to parse gives null instead of throwing.
json jsonOf(const QVariant& value) {
    const QJsonValue v = QJsonValue::fromVariant(value);
    const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    const json parsed = json::parse(text.toStdString(), nullptr, false);
    return parsed.is_array() && !parsed.empty() ? parsed[0] : json();
}

// A widget scrolled out of its parent is still isVisible(), but its visible region is empty.
bool onScreen(const QWidget* w) { return w->isVisible() && !w->visibleRegion().isEmpty() && w->window()->isVisible(); }

// Conditions left out are not tested, so an empty query matches any widget on screen.
bool matches(const QWidget* w, const json& args) {
    if (!onScreen(w)) return false;
    if (args.contains("objectName") && w->objectName().toStdString() != args["objectName"].get<std::string>()) {
        return false;
    }
    if (args.contains("text") && textOf(w).toStdString() != args["text"].get<std::string>()) return false;
    if (args.contains("where")) {
        for (auto it = args["where"].begin(); it != args["where"].end(); ++it) {
            const json value = jsonOf(w->property(it.key().c_str()));
            if (it.value().is_object() && it.value().contains("atLeast")) {
                // With {"atLeast": 2}, the numbers 2 and 2.5 pass, while 1 and the string "3"
                // fail. Other conditions need equality.
                if (!value.is_number() || value.get<double>() < it.value()["atLeast"].get<double>()) return false;
            } else if (value != it.value()) {
                return false;
            }
        }
    }
    return true;
}

// Returns the first match in an order Qt does not define, so a query should be narrow enough to
// fit one widget.
QWidget* find(const json& args) {
    for (QWidget* w : QApplication::allWidgets()) {
        if (matches(w, args)) return w;
    }
    return nullptr;
}

json describe(const QWidget* w, const json& args) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    json out{{"x", at.x()},
             {"y", at.y()},
             {"width", w->width()},
             {"height", w->height()},
             {"text", textOf(w).toStdString()},
             {"enabled", w->isEnabled()}};
    json properties = json::object();
    for (const json& name : args.value("read", json::array())) {
        if (name.is_string()) properties[name.get<std::string>()] = jsonOf(w->property(name.get<std::string>().c_str()));
    }
    out["properties"] = properties;
    return out;
}

// The socket must not be null here; WidgetWaiter tests its guarded pointer before calling.
void answer(QLocalSocket* socket, json reply) {
    socket->write(QByteArray::fromStdString(reply.dump()) + '\n');
    socket->flush();
}

// Waits for a match: looks again after the events that can change what is on screen.
class WidgetWaiter : public QObject {
public:
    // args_ is read out of request_, so request_ must stay declared before it. As a child of the
    // socket, the waiter dies with the connection.
    WidgetWaiter(QLocalSocket* socket, json request)
        : QObject(socket), socket_(socket), request_(std::move(request)), args_(request_.value("arguments", json::object())) {
        // Installed on the application, the filter sees events for widgets that do not exist yet.
        qApp->installEventFilter(this);
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            finish({{"id", request_.value("id", json())}, {"error", {{"code", "timeout"}, {"message", args_.dump()}}}});
        });
        deadline_.start(args_.value("timeoutMs", 15000));
        // The widget may be there already.
        QTimer::singleShot(0, this, [this] { check(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Paint:
            case QEvent::Show:
            case QEvent::DynamicPropertyChange:
            case QEvent::EnabledChange:
                // A filter runs before the widget receives the event, so the check is put off
                // until the change has taken effect. pending_ folds a burst of events into one
                // check.
                if (!pending_) {
                    pending_ = true;
                    QTimer::singleShot(0, this, [this] {
                        pending_ = false;
                        check();
                    });
                }
                break;
            default:
                break;
        }
        // The event is only observed; returning true would keep it from its widget.
        return false;
    }

private:
    void check() {
        if (QWidget* w = find(args_)) {
            finish({{"id", request_.value("id", json())}, {"result", describe(w, args_)}});
        }
    }
    // The deadline and a queued check can both get here, and done_ lets the first one answer.
    // deleteLater is needed because the caller is still running inside this object.
    void finish(json reply) {
        if (done_) return;
        done_ = true;
        qApp->removeEventFilter(this);
        deadline_.stop();
        if (socket_) answer(socket_, std::move(reply));
        deleteLater();
    }

    QPointer<QLocalSocket> socket_;
    json request_;
    json args_;
    QTimer deadline_;
    bool pending_ = false;
    bool done_ = false;
};

}  // namespace

bool answerWidgetQuery(QLocalSocket* socket, const json& request) {
    const std::string method = request.value("method", "");
    if (method == "findWidget") {
        const json args = request.value("arguments", json::object());
        const QWidget* w = find(args);
        answer(socket, {{"id", request.value("id", json())}, {"result", w ? describe(w, args) : json()}});
        return true;
    }
    if (method == "pressWidget") {
        // Clicks a button that is on screen, as a keyboard or accessibility press would.
        const json args = request.value("arguments", json::object());
        // Null both when nothing matches and when the match is not a button; either is answered as
        // notFound.
        auto* button = qobject_cast<QAbstractButton*>(find(args));
        if (button != nullptr && button->isEnabled()) {
            // Described before the click, which may change, hide or destroy the button.
            const json described = describe(button, args);
            button->click();
            answer(socket, {{"id", request.value("id", json())}, {"result", described}});
        } else {
            answer(socket, {{"id", request.value("id", json())},
                            {"error", {{"code", "notFound"}, {"message", "no enabled button on screen matches"}}}});
        }
        return true;
    }
    if (method == "waitWidget") {
        new WidgetWaiter(socket, request);
        return true;
    }
    return false;
}

}  // namespace host
