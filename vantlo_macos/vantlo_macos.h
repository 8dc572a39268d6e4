#pragma once

#include "toolkit/binary_messenger.h"

namespace vantlo {

// The capture plug-in package's entry.
class VantloMacos {
public:
    // Installs a channel implementation over messenger as the platform instance,
    // replacing any earlier one.
    static void registerWith(toolkit::BinaryMessenger& messenger);
};

}  // namespace vantlo
