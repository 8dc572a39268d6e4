#pragma once

#include <nlohmann/json.hpp>

class QLocalSocket;

namespace host::test_driver_probes {

// The driver's calls about widgets, found by objectName among every widget of the program
// (a visible one first):
//   {"method": "probeWidget", "arguments": {"objectName": N, "properties": [..]}}
//       → its description now, or null when there is none;
//   {"method": "awaitWidget", "arguments": {"objectName": N, "visible": true, "property": P,
//       "above": x | "equals": v, "timeoutMs": t}}
//       → its description once it matches, else the error "timeout".
// A description: class, visibility, global geometry, text, accessible name, tool tip, the
// asked-for properties, and for a menu its entries with their global geometry.
// Answers on the socket and returns true when the request is one of these calls.
bool handle(QLocalSocket* socket, const nlohmann::json& request);

}  // namespace host::test_driver_probes
