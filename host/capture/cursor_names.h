#pragma once

#include <string>
#include <string_view>

namespace host {

// The cursor-shape wire name ("arrow", "iBeam", …) of an X cursor name, whether an X
// core name ("xterm", "hand2") or a CSS one ("text", "pointer"); unknown names and
// unnamed cursors are the arrow.
std::string cursorStateForXName(std::string_view name);

}  // namespace host
