#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"

namespace vantlo {

// An update the user must install before recording or exporting again.
struct RequiredUpdate {
    QString version;
    QString downloadPage;
    bool operator==(const RequiredUpdate&) const = default;
};

// The pending required update, or none. The update service sets it.
class RequiredUpdateController : public toolkit::StateNotifier<std::optional<RequiredUpdate>> {
public:
    RequiredUpdateController() : StateNotifier(std::optional<RequiredUpdate>()) {}
    bool pending() const { return state().has_value(); }
    void set(std::optional<RequiredUpdate> update) { setState(std::move(update)); }
};

inline const toolkit::Provider<RequiredUpdateController> requiredUpdateProvider{
    "requiredUpdateProvider",
    [](const toolkit::ProviderContainer&) { return std::make_shared<RequiredUpdateController>(); }};

}  // namespace vantlo
