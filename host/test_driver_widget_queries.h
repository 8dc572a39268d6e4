#pragma once

#include <nlohmann/json.hpp>

class QLocalSocket;

namespace host {

// The test driver's widget queries (onboarding tests), answered inside the program:
//   {"method": "waitWidget", "arguments": {"objectName": n, "text": t, "where": {prop: value |
//    {"atLeast": number}}, "read": [prop, ...], "timeoutMs": ms}}
// waits until a widget on screen (visible, with some of it not covered by its parents'
// edges) matches every given condition, re-checking after each paint, show or property
// change, and answers its global geometry, its text, whether it is enabled and the
// properties asked for; {"error": {"code": "timeout"}} when the deadline passes first.
// "findWidget" is the same without waiting (null when nothing matches); "pressWidget" clicks
// the enabled button that findWidget would give. Answers false for any other method.
bool answerWidgetQuery(QLocalSocket* socket, const nlohmann::json& request);

}  // namespace host
