#pragma once

#include <memory>

#include "toolkit/state_notifier.h"
#include "vantlo/state/app_palette_store.h"
#include "vantlo/state/palette_id.h"
#include "vantlo/state/required_provider.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

// The palette the interface wears. A choice is published at once and written behind it;
// a failed write goes to the error sink.
class AppPaletteController : public toolkit::StateNotifier<PaletteId> {
public:
    AppPaletteController(std::shared_ptr<AppPaletteStore> store, PaletteId loaded,
                         ErrorSink errors = loggingErrorSink());

    // Writes even when the palette is already the current one.
    void select(PaletteId id);

    // Its operations run in order: awaiting one after a selection awaits that write too.
    const std::shared_ptr<AppPaletteStore>& store() const { return store_; }

private:
    std::shared_ptr<AppPaletteStore> store_;
    ErrorSink errors_;
};

inline const toolkit::Provider<AppPaletteController> appPaletteControllerProvider =
    requiredProvider<AppPaletteController>("appPaletteControllerProvider",
                                           "Override appPaletteControllerProvider in main with a loaded store");

}  // namespace vantlo
