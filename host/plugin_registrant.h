#pragma once

namespace toolkit {
class BinaryMessenger;
}

namespace host {

// Registers the channel services of the plug-ins, in one fixed order, after the window's
// own channels are open.
void registerPlugins(toolkit::BinaryMessenger& messenger);

}  // namespace host
