#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

class QLocalSocket;
class QObject;

namespace host {

// The test driver's calls on widgets and alerts, for end-to-end tests of screens:
//   {"method": "widgetWait", "arguments": {"name": <objectName>, "timeoutMs": 10000}}
//       answers once a visible widget of that name exists: {x, y, width, height, text}
//       in global coordinates, or the error "timeout"; with "property" and "value" it
//       waits until that property of the widget holds the value;
//   {"method": "widgetPress", "arguments": {"name": ...}} clicks it (a button's click, else
//       a left press and release at its centre) and answers its geometry;
//   {"method": "widgetRead", "arguments": {"name": ..., "property": ...}} answers the
//       property (text when none is named) as JSON.
// Every alert shown is reported as the event "alert <kind>: <message>".
// Returns false for a request that is none of these.
bool answerWidgetCall(QLocalSocket* socket, const nlohmann::json& request);
// Reports alerts through `report` while `owner` lives.
void reportAlerts(QObject* owner, std::function<void(const std::string& event)> report);

}  // namespace host
