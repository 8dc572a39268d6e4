#include "host/plugin_registrant.h"

#include "host/capture/capture_plugin.h"
#include "toolkit/binary_messenger.h"

namespace host {

void registerPlugins(toolkit::BinaryMessenger& messenger) {
    // The order is fixed: capture first, then the video player.
    CapturePlugin::registerWith(messenger);
}

}  // namespace host
