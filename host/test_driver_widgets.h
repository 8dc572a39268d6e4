#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

class QLocalSocket;
class QObject;

namespace host {

// The test driver's calls on widgets, for end-to-end tests of the screens. A query names
// what it looks for; every key is optional:
//   "objectName": n, "text": t      the widget's name and shown text (a label's, a button's,
//                                   a line edit's, or its "text" property);
//   "visible": true | false | "any" on screen (the default: shown, in a shown window, some
//                                   of it inside its parents), off screen (a widget that is
//                                   gone counts), or either;
//   "where": {property: condition}  each condition a value to equal, or an object with
//                                   "equals": v, "above": x, "atLeast": x or "notIn": [..];
//   "read": [property, ...]         properties to answer under "properties".
// Of the widgets that match, one on screen is taken first.
//   {"method": "findWidget", "arguments": query}  → its description now, or null;
//   {"method": "waitWidget", "arguments": query + "timeoutMs"}
//       → its description once one matches, re-checked after each paint, show, hide or
//         property change; else {"error": {"code": "timeout"}, "last": the widget of that
//         name and text as it was, whatever its properties, or null};
//   {"method": "pressWidget", "arguments": query}
//       → clicks it (an enabled button's click, else a left press and release at its
//         centre, given to the deepest child there) and answers its description; the error
//         "notFound" when nothing matches or the button is disabled.
// A description: "objectName", "className", "visible", "enabled", global "x", "y", "width",
// "height", "text", "accessibleName", "toolTip", "properties" (those read), and for a menu
// its "actions" ("text", "enabled", "checked" and their global geometry). A widget waited
// off screen that is gone answers {"objectName": n, "visible": false, "gone": true}.
// Returns false for a request that is none of these.
bool answerWidgetCall(QLocalSocket* socket, const nlohmann::json& request);

// Reports every alert shown as the event "alert <kind>: <message>" while `owner` lives.
void reportAlerts(QObject* owner, std::function<void(const std::string& event)> report);

}  // namespace host
