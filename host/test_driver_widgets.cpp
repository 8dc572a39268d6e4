#include "host/test_driver_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <set>

#include "vantlo/ui/app_alerts.h"

namespace host {

using nlohmann::json;

namespace {

QWidget* visibleWidget(const QString& name) {
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() == name && w->isVisible() && w->window()->isVisible() && w->width() > 0 &&
            w->height() > 0) {
            return w;
        }
    }
    return nullptr;
}

QString textOf(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) return line->text();
    return w->property("text").toString();
}

json describe(const QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return {{"x", at.x()},
            {"y", at.y()},
            {"width", w->width()},
            {"height", w->height()},
            {"text", textOf(w).toStdString()}};
}

json toJson(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Bool: return v.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt: return v.toLongLong();
        case QMetaType::Double:
        case QMetaType::Float: return v.toDouble();
        default: break;
    }
    if (!v.isValid()) return nullptr;
    return v.toString().toStdString();
}

void answer(QLocalSocket* socket, const json& id, json body) {
    body["id"] = id;
    socket->write(QByteArray::fromStdString(body.dump()) + '\n');
    socket->flush();
}

void press(QWidget* w) {
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->click();
        return;
    }
    // Where a click at the centre lands: the deepest child there.
    const QPoint centre(w->width() / 2, w->height() / 2);
    QWidget* target = w->childAt(centre);
    if (target == nullptr) target = w;
    const QPointF global = w->mapToGlobal(QPointF(centre));
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent down(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// Whether the widget shows and, when a property is named, holds the value.
bool matches(const QWidget* w, const std::string& property, const json& value) {
    return w != nullptr && (property.empty() || toJson(w->property(property.c_str())) == value);
}

// Polls the widget tree on the event loop until the widget shows (with the property's
// value, when one is named) or the deadline passes.
void waitFor(QPointer<QLocalSocket> socket, json id, QString name, std::string property, json value, int timeoutMs) {
    auto* timer = new QTimer(socket);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto check = [socket, id, name, property, value, timeoutMs, timer, clock] {
        if (!socket) return;
        if (QWidget* w = visibleWidget(name); matches(w, property, value)) {
            timer->deleteLater();
            answer(socket, id, {{"result", describe(w)}});
        } else if (clock->elapsed() > timeoutMs) {
            timer->deleteLater();
            answer(socket, id, {{"error", {{"code", "timeout"}, {"message", "no visible " + name.toStdString()}}}});
        }
    };
    QObject::connect(timer, &QTimer::timeout, socket, check);
    timer->start(20);
}

}  // namespace

bool answerWidgetCall(QLocalSocket* socket, const json& request) {
    const std::string method = request.value("method", "");
    if (method != "widgetWait" && method != "widgetPress" && method != "widgetRead") return false;
    const json id = request.value("id", json());
    const json args = request.value("arguments", json::object());
    const QString name = QString::fromStdString(args.is_object() ? args.value("name", "") : "");
    if (method == "widgetWait") {
        waitFor(QPointer<QLocalSocket>(socket), id, name, args.value("property", ""), args.value("value", json()),
                args.value("timeoutMs", 10000));
        return true;
    }
    QWidget* w = visibleWidget(name);
    if (w == nullptr) {
        answer(socket, id, {{"error", {{"code", "missing"}, {"message", "no visible " + name.toStdString()}}}});
        return true;
    }
    if (method == "widgetPress") {
        const json where = describe(w);
        press(w);
        answer(socket, id, {{"result", where}});
        return true;
    }
    const std::string property = args.value("property", "");
    answer(socket, id,
           {{"result", property.empty() ? json(textOf(w).toStdString()) : toJson(w->property(property.c_str()))}});
    return true;
}

void reportAlerts(QObject* owner, std::function<void(const std::string&)> report) {
    auto& entries = vantlo::AppAlertsController::instance().entries();
    auto seen = std::make_shared<std::set<std::uint64_t>>();
    QPointer<QObject> alive(owner);
    const auto id = entries.addListener([alive, seen, report](const auto& list) {
        if (!alive) return;
        for (const vantlo::AlertEntry& e : *list) {
            if (!seen->insert(e.key()).second) continue;
            static const char* const kinds[] = {"success", "error", "warning", "info"};
            report(std::string("alert ") + kinds[static_cast<int>(e.type())] + ": " + e.message().toStdString());
        }
    });
    QObject::connect(owner, &QObject::destroyed, [id] { vantlo::AppAlertsController::instance().entries().removeListener(id); });
}

}  // namespace host
