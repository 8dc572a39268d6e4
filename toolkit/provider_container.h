#pragma once

#include <any>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace toolkit {

// Raised when a provider that must be injected at start-up is read before it was.
class ProviderNotOverriddenException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProviderContainer;

// A named slot for one long-lived object of type T. Providers are declared once, as
// constants next to the type they provide. Without `create` start-up must fill the slot
// (override); with it, the first read makes the object, which then lives as long as the
// container.
template <typename T>
struct Provider {
    std::string name;  // e.g. "analyticsServiceProvider"
    std::function<std::shared_ptr<T>(const ProviderContainer&)> create = {};
    // What reading it without an override says; empty gives "Override <name> in main()".
    std::string missingOverrideMessage = {};
};

// The one state container: long-lived stores made at start-up are injected here.
class ProviderContainer {
public:
    template <typename T>
    void override(const Provider<T>& provider, std::shared_ptr<T> value) {
        values_[provider.name] = std::move(value);
    }

    template <typename T>
    bool has(const Provider<T>& provider) const {
        return values_.contains(provider.name);
    }

    // Fails with the provider's own message, else "Override <name> in main()", when
    // start-up did not inject it and the provider cannot make it itself.
    template <typename T>
    std::shared_ptr<T> read(const Provider<T>& provider) const {
        const auto it = values_.find(provider.name);
        if (it != values_.end()) {
            return std::any_cast<std::shared_ptr<T>>(it->second);
        }
        if (!provider.create) {
            throw ProviderNotOverriddenException(provider.missingOverrideMessage.empty()
                                                     ? "Override " + provider.name + " in main()"
                                                     : provider.missingOverrideMessage);
        }
        std::shared_ptr<T> made = provider.create(*this);
        values_[provider.name] = made;
        return made;
    }

private:
    // Reading may make a provider's object: the container's contents, not its meaning, change.
    mutable std::unordered_map<std::string, std::any> values_;
};

}  // namespace toolkit
