/*
 * Keeps the seen tips and the tip on screen in fields, and publishes a copy of both after a
 * change. load fills the seen list from the store; until it finishes, shouldShow can answer true
 * for tips dismissed in earlier runs. tryClaim checks only whether the screen is free, so
 * shouldShow has to be asked separately, and markSeen leaves the claim for release to end.
 */
#include "vantlo/state/tips_controller.h"

#include <algorithm>

namespace vantlo {

std::string toString(TipId tip) { return "TipId." + tipIdNames.nameString(tip); }

TipsController::TipsController(std::shared_ptr<TipsStore> store)
    : StateNotifier(TipsState{}), store_(std::move(store)) {}

void TipsController::notify() { setState(TipsState{seen_, active_}); }

QCoro::Task<void> TipsController::load() {
    const std::shared_ptr<TipsStore> store = store_;
    auto loading = store->load();
    seen_ = co_await loading;
    notify();
}

bool TipsController::shouldShow(TipId tip) const {
    const std::string name = tipIdNames.nameString(tip);
    return std::find(seen_.begin(), seen_.end(), name) == seen_.end();
}

bool TipsController::tryClaim(TipId tip) {
    if (active_) {
        return false;
    }
    active_ = tip;
    notify();
    return true;
}

void TipsController::release(TipId tip) {
    // An empty active_ also differs from tip, so a release with nothing on screen returns here
    // without notifying.
    if (active_ != tip) {
        return;
    }
    active_.reset();
    notify();
}

QCoro::Task<void> TipsController::markSeen(TipId tip) {
    if (!shouldShow(tip)) {
        co_return;
    }
    std::string name = tipIdNames.nameString(tip);
    // Added before the write is awaited, so shouldShow is already false and a second markSeen
    // during the write returns early.
    seen_.push_back(name);
    const std::shared_ptr<TipsStore> store = store_;
    auto writing = store->markSeen(std::move(name));
    co_await writing;
    notify();
}

QString TipsController::copyFor(TipId tip) {
    switch (tip) {
    case TipId::barModePicker:
        return QStringLiteral("Pick a capture mode: Screen, Window, Area, or a connected Device.");
    case TipId::editorTrimHandles:
        return QStringLiteral("Drag these to trim the start and end of your clip.");
    case TipId::editorZoomKeyframe:
        return QStringLiteral("Tap the timeline to add a smooth zoom keyframe.");
    case TipId::editorInspector:
        return QStringLiteral("Customize cursor, background, frame, and motion here.");
    case TipId::editorExport:
        return QStringLiteral("Ctrl+E to export with smart presets.");
    }
    return {};
}

}  // namespace vantlo
