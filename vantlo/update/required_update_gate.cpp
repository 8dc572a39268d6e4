/*
 * Answers true while the container's shared required-update state holds a release.
 */
#include "vantlo/update/required_update_gate.h"

namespace vantlo {

bool requiredUpdatePending(const toolkit::ProviderContainer& container) {
    return container.read(requiredUpdateProvider)->state().has_value();
}

}  // namespace vantlo
