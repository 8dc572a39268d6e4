/*
 * Answers two JSON calls about a widget named by its objectName: one describes it at once, the
 * other waits for it to reach a state. handle checks the request, and both paths look the widget
 * up with findWidget and turn it into JSON with describe. The waiting path repeats the lookup from
 * a timer, asks matches whether the state is reached, and gives up at a deadline. A reply is one
 * line of JSON carrying the request's id, so a client can pair answers that arrive out of order.
 */
#include "host/test_driver_probes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <memory>

namespace host::test_driver_probes {

using nlohmann::json;

namespace {

constexpr int kPollMs = 20;
constexpr int kDefaultTimeoutMs = 20000;

// Falls back to the first hidden widget of that name, so a caller can tell "there but hidden" from
// "not there", which is null.
QWidget* findWidget(const QString& name) {
    QWidget* hidden = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() != name) continue;
        if (w->isVisible()) return w;
        if (hidden == nullptr) hidden = w;
    }
    return hidden;
}

json geometryOf(const QRect& r) { return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}}; }

// Gives numbers and booleans their own JSON type so that "equals" and "notIn" can compare them
// directly. An invalid variant, such as an unknown property, becomes null; types not listed become
// their toString text.
json valueOf(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return v.toLongLong();
        case QMetaType::Double:
        case QMetaType::Float:
            return v.toDouble();
        default:
            return v.isValid() ? json(v.toString().toStdString()) : json();
    }
}

json describe(QWidget* w, const json& properties) {
    json out = geometryOf(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    out["objectName"] = w->objectName().toStdString();
    out["className"] = w->metaObject()->className();
    out["visible"] = w->isVisible();
    out["accessibleName"] = w->accessibleName().toStdString();
    out["toolTip"] = w->toolTip().toStdString();
    if (const auto* b = qobject_cast<QAbstractButton*>(w)) out["text"] = b->text().toStdString();
    if (const auto* l = qobject_cast<QLabel*>(w)) out["text"] = l->text().toStdString();
    if (const auto* e = qobject_cast<QLineEdit*>(w)) out["text"] = e->text().toStdString();
    if (properties.is_array()) {
        json values = json::object();
        for (const json& p : properties) {
            // Names that are not strings are skipped, and a property the widget lacks is answered
            // as null.
            if (p.is_string()) values[p.get<std::string>()] = valueOf(w->property(p.get<std::string>().c_str()));
        }
        out["properties"] = values;
    }
    if (auto* menu = qobject_cast<QMenu*>(w)) {
        json actions = json::array();
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            const QRect r = menu->actionGeometry(a);
            // actionGeometry is relative to the menu, so it is moved to screen coordinates like
            // the widget's own geometry.
            json entry = geometryOf(QRect(menu->mapToGlobal(r.topLeft()), r.size()));
            entry["text"] = a->text().toStdString();
            entry["enabled"] = a->isEnabled();
            entry["checked"] = a->isChecked();
            actions.push_back(std::move(entry));
        }
        out["actions"] = std::move(actions);
    }
    return out;
}

// Visibility is tested first, then at most one condition on the property: "above" wins over
// "equals", and "equals" over "notIn". With "above": 0, a property of 0 fails and 0.5 passes.
bool matches(QWidget* w, const json& args) {
    if (w == nullptr) return !args.value("visible", true);  // gone counts as hidden
    if (w->isVisible() != args.value("visible", true)) return false;
    if (!args.contains("property")) return true;
    const QVariant v = w->property(args["property"].get<std::string>().c_str());
    if (args.contains("above")) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        // An infinite value would exceed the limit, so it is refused along with text that is not a
        // number.
        return ok && std::isfinite(d) && d > args["above"].get<double>();
    }
    if (args.contains("equals")) return valueOf(v) == args["equals"];
    if (args.contains("notIn")) {
        for (const json& e : args["notIn"]) {
            if (valueOf(v) == e) return false;
        }
    }
    // With no condition, or after "notIn" has ruled nothing out, the property must still exist.
    return v.isValid();
}

void answer(QLocalSocket* socket, const json& id, json body) {
    if (socket == nullptr) return;
    body["id"] = id;
    // dump() without an indent writes no line breaks, so the newline marks the end of the reply.
    socket->write(QByteArray::fromStdString(body.dump()) + '\n');
    socket->flush();
}

}  // namespace

bool handle(QLocalSocket* socket, const json& request) {
    const std::string method = request.value("method", "");
    if (method != "probeWidget" && method != "awaitWidget") return false;
    const json id = request.value("id", json());
    const json args = request.value("arguments", json::object());
    if (!args.is_object() || !args.contains("objectName") || !args["objectName"].is_string()) {
        answer(socket, id, {{"error", {{"code", "driver"}, {"message", "objectName missing"}}}});
        return true;
    }
    const QString name = QString::fromStdString(args["objectName"].get<std::string>());
    const json properties = args.value("properties", json::array());
    if (method == "probeWidget") {
        QWidget* w = findWidget(name);
        answer(socket, id, {{"result", w != nullptr ? describe(w, properties) : json()}});
        return true;
    }
    // Polled on the program's own loop, so that the test waits on one answer.
    auto* timer = new QTimer(socket);
    // Counted from the request, not from the first tick. With 0 the deadline has already passed,
    // but the first tick still looks once.
    auto deadline = std::make_shared<QDeadlineTimer>(args.value("timeoutMs", kDefaultTimeoutMs));
    QPointer<QLocalSocket> guard(socket);
    const auto check = [timer, deadline, guard, id, args, name, properties] {
        // Looked up afresh on each tick, since the widget may be created or destroyed between two
        // of them.
        QWidget* w = findWidget(name);
        const bool done = matches(w, args);
        // The match is judged before the deadline, so a widget found on the last tick still counts
        // as success.
        if (!done && !deadline->hasExpired()) return;
        // Stopping first keeps another tick from answering again before the deferred deletion
        // happens.
        timer->stop();
        timer->deleteLater();
        if (done) {
            // Used when the caller awaited "visible": false and no widget has the name any more.
            const json gone{{"objectName", name.toStdString()}, {"visible", false}, {"gone", true}};
            answer(guard, id, {{"result", w != nullptr ? describe(w, properties) : gone}});
        } else {
            answer(guard, id,
                   {{"error", {{"code", "timeout"}, {"message", "no widget matched"}}},
                    {"last", w != nullptr ? describe(w, properties) : json()}});
        }
    };
    QObject::connect(timer, &QTimer::timeout, timer, check);
    timer->start(kPollMs);
    return true;
}

}  // namespace host::test_driver_probes
