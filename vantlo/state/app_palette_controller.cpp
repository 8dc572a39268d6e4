/*
 * A selection changes the published state before its write starts, and a failed write leaves the
 * new palette in place.
 */
#include "vantlo/state/app_palette_controller.h"

namespace vantlo {

AppPaletteController::AppPaletteController(std::shared_ptr<AppPaletteStore> store, PaletteId loaded, ErrorSink errors)
    : StateNotifier(loaded), store_(std::move(store)), errors_(std::move(errors)) {}

void AppPaletteController::select(PaletteId id) {
    setState(id);
    startUnawaited(store_->save(id), errors_);
}

}  // namespace vantlo
