#pragma once

#include <memory>
#include <optional>

#include "toolkit/provider_container.h"
#include "toolkit/state_notifier.h"
#include "vantlo/update/required_update.h"

// The state a required update is read from: what the start-up check found, what applies,
// and what the gate waits for (recordings, exports). The gate that covers the window is
// interface code: vantlo/ui/required_update_gate.h.
namespace vantlo {

// A settable state of the container.
template <typename T>
class SettableState : public toolkit::StateNotifier<T> {
public:
    using toolkit::StateNotifier<T>::StateNotifier;
    void set(T value) { this->setState(std::move(value)); }
};

using RequiredUpdateState = SettableState<std::optional<RequiredUpdate>>;

// What the start-up check found; set once per run by the root view.
inline const toolkit::Provider<RequiredUpdateState> requiredUpdateCandidateProvider{
    .name = "requiredUpdateCandidateProvider",
    .create = [](const toolkit::ProviderContainer&) { return std::make_shared<RequiredUpdateState>(std::nullopt); },
};
// The required update that applies: every part that refuses work reads this one.
inline const toolkit::Provider<RequiredUpdateState> requiredUpdateProvider{
    .name = "requiredUpdateProvider",
    .create = [](const toolkit::ProviderContainer& c) { return c.read(requiredUpdateCandidateProvider); },
};
// True while a recording runs, is paused or is being processed: the gate waits for its end.
// The recording status sets it.
inline const toolkit::Provider<SettableState<bool>> recordingBusyProvider{
    .name = "recordingBusyProvider",
    .create = [](const toolkit::ProviderContainer&) { return std::make_shared<SettableState<bool>>(false); },
};
// Exports running now; the export raises it for its duration.
inline const toolkit::Provider<SettableState<int>> activeUpdateExportsProvider{
    .name = "activeUpdateExportsProvider",
    .create = [](const toolkit::ProviderContainer&) { return std::make_shared<SettableState<int>>(0); },
};

// Whether work must be refused now (a required update waits).
bool requiredUpdatePending(const toolkit::ProviderContainer& container);

}  // namespace vantlo
