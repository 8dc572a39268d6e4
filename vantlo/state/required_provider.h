#pragma once

#include <memory>
#include <string>

#include "toolkit/provider_container.h"

namespace vantlo {

// A provider that start-up must inject; reading it before that fails with the provider's
// own message (an unimplemented-feature error).
template <typename T>
toolkit::Provider<T> requiredProvider(std::string name, std::string missingMessage) {
    return toolkit::Provider<T>{
        .name = std::move(name),
        .create = [message = std::move(missingMessage)](const toolkit::ProviderContainer&) -> std::shared_ptr<T> {
            throw toolkit::ProviderNotOverriddenException(message);
        },
    };
}

}  // namespace vantlo
