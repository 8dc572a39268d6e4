/*
 * Finds, awaits and presses widgets for JSON calls, and separately reports alerts as they appear.
 * A query passes through two stages: lookUp picks a widget by content, preferring one on screen,
 * and satisfies then judges whether its visibility is the one asked for. answerWidgetCall
 * validates the query before either stage, then answers at once or hands it to a WidgetWaiter,
 * which repeats both stages on events and on a timer until it can answer once. Callers must keep
 * the stages together, because lookUp may return a hidden widget. All of it must run on the GUI
 * thread.
 */
#include "host/test_driver_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <memory>
#include <set>

#include "vantlo/ui/app_alerts.h"

namespace host {

using nlohmann::json;

namespace {

// Used when a waitWidget call gives no "timeoutMs".
constexpr int kDefaultTimeoutMs = 20000;
// A property that changes without a paint sends no event: looked at again this often too.
constexpr int kRecheckMs = 50;

QString textOf(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (const auto* line = qobject_cast<const QLineEdit*>(w)) return line->text();
    // Covers widgets of other classes that expose a "text" property; without one the text is
    // empty.
    return w->property("text").toString();
}

// Turns a property into the JSON type a test would write, so that conditions can compare with
// plain equality. Whole numbers share one form whatever their width, points become [x, y], and
// types without a case become their text.
json valueOf(const QVariant& v) {
    if (!v.isValid()) return nullptr;
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return v.toLongLong();
        case QMetaType::Double:
        case QMetaType::Float:
            return v.toDouble();
        case QMetaType::QPoint:
        case QMetaType::QPointF:
            return json::array({v.toPointF().x(), v.toPointF().y()});
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
        case QMetaType::QVariantMap: {
            // Lists and maps are converted through JSON text, wrapped in an array and unwrapped
            // again, so that a value of either kind can be the document's content.
            const QByteArray text =
                QJsonDocument(QJsonArray{QJsonValue::fromVariant(v)}).toJson(QJsonDocument::Compact);
            const json parsed = json::parse(text.toStdString(), nullptr, false);
            return parsed.is_array() && !parsed.empty() ? parsed[0] : json();
        }
        default:
            return v.toString().toStdString();
    }
}

json geometryOf(const QRect& r) { return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}}; }

// Shown, in a shown window, and not wholly outside its parents.
bool onScreen(const QWidget* w) {
    return w->isVisible() && w->window()->isVisible() && w->width() > 0 && w->height() > 0 &&
           !w->visibleRegion().isEmpty();
}

// Whether a property's value meets one condition of "where".
bool holds(const QVariant& v, const json& condition) {
    const json value = valueOf(v);
    // A bare value means equality. An object is always read as a set of conditions, so a property
    // that is itself a map has to be compared through "equals".
    if (!condition.is_object()) return value == condition;
    // Reads the variant rather than the JSON value, so numeric text counts as a number. A limit
    // that is not a number makes the condition fail instead of throwing.
    const auto number = [&](const char* key, auto compare) {
        bool ok = false;
        const double d = v.toDouble(&ok);
        return ok && std::isfinite(d) && condition[key].is_number() && compare(d, condition[key].get<double>());
    };
    // All the keys present must hold together. With {"atLeast": 2, "notIn": [5]}, 3 passes, 1
    // fails the first and 5 fails the second.
    if (condition.contains("equals") && value != condition["equals"]) return false;
    if (condition.contains("above") && !number("above", [](double a, double b) { return a > b; })) return false;
    if (condition.contains("atLeast") && !number("atLeast", [](double a, double b) { return a >= b; })) return false;
    if (condition.contains("notIn")) {
        // A missing property has the value null and passes unless null is in the list.
        for (const json& e : condition["notIn"]) {
            if (value == e) return false;
        }
    }
    return true;
}

// A query's conditions other than visibility: name, text and properties.
bool matchesContent(const QWidget* w, const json& query) {
    // get throws on a JSON value of another type; answerWidgetCall has already refused a name or
    // text that is not a string.
    if (query.contains("objectName") && w->objectName().toStdString() != query["objectName"].get<std::string>()) {
        return false;
    }
    if (query.contains("text") && textOf(w).toStdString() != query["text"].get<std::string>()) return false;
    if (const auto where = query.find("where"); where != query.end() && where->is_object()) {
        for (auto it = where->begin(); it != where->end(); ++it) {
            // A "where" that is not an object is ignored; otherwise one failed condition rules the
            // widget out.
            if (!holds(w->property(it.key().c_str()), it.value())) return false;
        }
    }
    return true;
}

// The visibility a query asks for, as satisfies judges it.
enum class Visibility { shown, hidden, any };

Visibility visibilityOf(const json& query) {
    // Read as raw JSON because the key may hold a boolean or a string. Whatever is not a boolean,
    // "any" included, means either state.
    const json v = query.value("visible", json(true));
    if (v.is_boolean()) return v.get<bool>() ? Visibility::shown : Visibility::hidden;
    return Visibility::any;
}

// The widget a query means: of those matching its content, one on screen first.
QWidget* lookUp(const json& query) {
    // Kept as a fallback while the search goes on for a match on screen. This matters for
    // "visible": false too: if two widgets match and one is shown, the shown one is returned and
    // the query is not yet met.
    QWidget* hidden = nullptr;
    for (QWidget* w : QApplication::allWidgets()) {
        if (!matchesContent(w, query)) continue;
        if (onScreen(w)) return w;
        if (hidden == nullptr) hidden = w;
    }
    return hidden;
}

// Whether what lookUp gave meets the query's visibility.
bool satisfies(const QWidget* w, const json& query) {
    switch (visibilityOf(query)) {
        case Visibility::shown:
            return w != nullptr && onScreen(w);
        case Visibility::hidden:
            return w == nullptr || !onScreen(w);  // gone counts as hidden
        case Visibility::any:
            return w != nullptr;
    }
    // The cases above cover all three enumerators; this return only gives the function an end.
    return false;
}

json describe(const QWidget* w, const json& query) {
    json out = geometryOf(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    out["objectName"] = w->objectName().toStdString();
    out["className"] = w->metaObject()->className();
    // Stricter than isVisible(): a widget scrolled wholly out of its parent is reported as not
    // visible.
    out["visible"] = onScreen(w);
    out["enabled"] = w->isEnabled();
    out["text"] = textOf(w).toStdString();
    out["accessibleName"] = w->accessibleName().toStdString();
    out["toolTip"] = w->toolTip().toStdString();
    json properties = json::object();
    for (const json& name : query.value("read", json::array())) {
        if (name.is_string()) properties[name.get<std::string>()] = valueOf(w->property(name.get<std::string>().c_str()));
    }
    out["properties"] = std::move(properties);
    if (const auto* menu = qobject_cast<const QMenu*>(w)) {
        json actions = json::array();
        for (QAction* a : menu->actions()) {
            // Separators are left out, so a position in "actions" can differ from the position in
            // the menu.
            if (a->isSeparator()) continue;
            const QRect r = menu->actionGeometry(a);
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

// The answer to a query that is met: the widget, or word that it is gone.
json answerFor(const QWidget* w, const json& query) {
    // Without a widget the query can only have been met by asking for one off screen, so the reply
    // says it is gone.
    if (w != nullptr) return describe(w, query);
    return {{"objectName", query.value("objectName", "")}, {"visible", false}, {"gone", true}};
}

void answer(QLocalSocket* socket, const json& id, json body) {
    // The waiter's guarded pointer becomes null once the socket is destroyed, and the answer is
    // then dropped.
    if (socket == nullptr) return;
    body["id"] = id;
    socket->write(QByteArray::fromStdString(body.dump()) + '\n');
    socket->flush();
}

json failure(const char* code, const std::string& message) { return {{"error", {{"code", code}, {"message", message}}}}; }

// Buttons are clicked through their own method, which needs no pointer position. Other widgets get
// a synthetic left press and release.
void press(QWidget* w) {
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->click();
        return;
    }
    // Where a click at the centre lands: the deepest child there.
    const QPoint centre(w->width() / 2, w->height() / 2);
    // childAt gives null when no child covers the centre, and the widget itself then takes the
    // events. For a 100 by 40 widget the centre is (50, 20); a direct child placed at (40, 10)
    // receives it as (10, 10).
    QWidget* target = w->childAt(centre);
    if (target == nullptr) target = w;
    const QPointF global = w->mapToGlobal(QPointF(centre));
    const QPointF local = target->mapFromGlobal(global);
    // The button set includes the left button during the press and is empty on release, as with a
    // real mouse.
    QMouseEvent down(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns after delivery, so the press has been handled before the release is sent.
    QApplication::sendEvent(target, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

// Answers a waitWidget call once its query is met: looks again after the events that can
// change what is on screen, and every kRecheckMs for changes that send none.
class WidgetWaiter : public QObject {
public:
    // Owned by the socket, so a closed and deleted connection also ends the wait. Looking starts
    // from the event loop, not from the constructor.
    WidgetWaiter(QLocalSocket* socket, json id, json query)
        : QObject(socket), socket_(socket), id_(std::move(id)), query_(std::move(query)) {
        qApp->installEventFilter(this);
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, [this] {
            // What there was of the name and text, whatever its properties, for the reader.
            json named = query_;
            // Without the property conditions, the widget of that name and text can still be
            // found, and "last" shows which values it had when time ran out.
            named.erase("where");
            const QWidget* w = lookUp(named);
            json body = failure("timeout", "no widget matched " + query_.dump());
            // Described with the full query, so the properties listed under "read" are included.
            body["last"] = w != nullptr ? describe(w, query_) : json();
            finish(std::move(body));
        });
        deadline_.start(query_.value("timeoutMs", kDefaultTimeoutMs));
        // Runs beside the event filter and catches changes that it does not see.
        connect(&recheck_, &QTimer::timeout, this, [this] { check(); });
        recheck_.start(kRecheckMs);
        QTimer::singleShot(0, this, [this] { check(); });  // it may be there already
    }

protected:
    // Observes events for the whole application. The filter is called before the widget handles
    // the event, so the check waits for the next turn of the loop, when a hide or property change
    // has taken effect.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Paint:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::DynamicPropertyChange:
            case QEvent::EnabledChange:
            case QEvent::ToolTipChange:
                // Many paints can arrive in one turn; the flag lets them share a single check, and
                // it is cleared before checking so that later events can queue another.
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
        // False passes the event on to its widget.
        return false;
    }

private:
    void check() {
        const QWidget* w = lookUp(query_);
        // The widget is judged in the same call that found it, so no pointer is kept between
        // checks.
        if (satisfies(w, query_)) finish({{"result", answerFor(w, query_)}});
    }
    void finish(json body) {
        // A zero timer queued earlier may still fire after the answer, before the object is
        // deleted; it ends here.
        if (done_) return;
        done_ = true;
        // Deletion waits for the event loop, so the filter and timers are stopped now. deleteLater
        // is used because this runs inside the object's own callbacks.
        qApp->removeEventFilter(this);
        deadline_.stop();
        recheck_.stop();
        answer(socket_, id_, std::move(body));
        deleteLater();
    }

    QPointer<QLocalSocket> socket_;
    json id_;
    json query_;
    QTimer deadline_;
    QTimer recheck_;
    bool pending_ = false;
    bool done_ = false;
};

}  // namespace

bool answerWidgetCall(QLocalSocket* socket, const json& request) {
    const std::string method = request.value("method", "");
    if (method != "findWidget" && method != "waitWidget" && method != "pressWidget") return false;
    const json id = request.value("id", json());
    const json query = request.value("arguments", json::object());
    // Checked before lookUp, whose string conversions would throw on other types. Both keys may be
    // left out.
    if (!query.is_object() || (query.contains("objectName") && !query["objectName"].is_string()) ||
        (query.contains("text") && !query["text"].is_string())) {
        answer(socket, id, failure("driver", "a widget query is an object; its objectName and text are strings"));
        return true;
    }
    if (method == "waitWidget") {
        // Not leaked: the waiter is a child of the socket and deletes itself after answering.
        new WidgetWaiter(socket, id, query);
        return true;
    }
    QWidget* w = lookUp(query);
    if (method == "findWidget") {
        // A query for a hidden widget is satisfied by none at all, hence the separate null test
        // before describing.
        answer(socket, id, {{"result", satisfies(w, query) && w != nullptr ? describe(w, query) : json()}});
        return true;
    }
    // A press needs something there to press: a shown widget unless the query says otherwise.
    const auto* button = qobject_cast<QAbstractButton*>(w);
    // Null is tested on its own because "visible": false accepts a missing widget. Only buttons
    // are refused for being disabled.
    if (w == nullptr || !satisfies(w, query) || (button != nullptr && !button->isEnabled())) {
        answer(socket, id, failure("notFound", "nothing enabled matches " + query.dump()));
        return true;
    }
    // Taken before the press, which may close or destroy the widget.
    const json described = describe(w, query);
    press(w);
    answer(socket, id, {{"result", described}});
    return true;
}

void reportAlerts(QObject* owner, std::function<void(const std::string&)> report) {
    auto& entries = vantlo::AppAlertsController::instance().entries();
    // Shared so that copies of the listener use one set of keys. The list handed over can still
    // hold alerts from earlier calls, and the set keeps those from being reported again.
    auto seen = std::make_shared<std::set<std::uint64_t>>();
    QPointer<QObject> alive(owner);
    const auto id = entries.addListener([alive, seen, report](const auto& list) {
        if (!alive) return;
        for (const vantlo::AlertEntry& e : *list) {
            if (!seen->insert(e.key()).second) continue;
            // Indexed by the alert type's numeric value, so the order here must follow that
            // enum's.
            static const char* const kinds[] = {"success", "error", "warning", "info"};
            report(std::string("alert ") + kinds[static_cast<int>(e.type())] + ": " + e.message().toStdString());
        }
    });
    // The controller is reached through instance() and does not belong to the owner, so the
    // listener is removed when the owner goes.
    QObject::connect(owner, &QObject::destroyed,
                     [id] { vantlo::AppAlertsController::instance().entries().removeListener(id); });
}

}  // namespace host
