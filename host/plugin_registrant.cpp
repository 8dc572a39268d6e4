#include "host/plugin_registrant.h"

#include "toolkit/binary_messenger.h"

namespace host {

void registerPlugins([[maybe_unused]] toolkit::BinaryMessenger& messenger) {
    // 1. The capture plug-in: host::CapturePlugin::registerWith(messenger);
    // 2. The video player:  host::VideoPlayerPlugin::registerWith(messenger);
    // (added here as each plug-in's library joins the program)
}

}  // namespace host
