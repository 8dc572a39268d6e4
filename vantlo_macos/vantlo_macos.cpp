/*
 * Builds the channel implementation over the caller's messenger and gives the platform shared
 * ownership of it.
 */
#include "vantlo_macos/vantlo_macos.h"

#include "vantlo_macos/method_channel_vantlo_macos.h"

namespace vantlo {

void VantloMacos::registerWith(toolkit::BinaryMessenger& messenger) {
    VantloPlatform::setInstance(std::make_shared<MethodChannelVantloMacos>(messenger));
}

}  // namespace vantlo
