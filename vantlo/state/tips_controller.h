#pragma once

#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/enum_names.h"
#include "toolkit/state_notifier.h"
#include "vantlo/state/required_provider.h"
#include "vantlo/state/tips_store.h"

namespace vantlo {

// The one-time callouts; stored by name.
enum class TipId { barModePicker, editorTrimHandles, editorZoomKeyframe, editorInspector, editorExport };

inline constexpr quorvane::EnumNames tipIdNames{std::array{
    std::pair{TipId::barModePicker, std::string_view("barModePicker")},
    std::pair{TipId::editorTrimHandles, std::string_view("editorTrimHandles")},
    std::pair{TipId::editorZoomKeyframe, std::string_view("editorZoomKeyframe")},
    std::pair{TipId::editorInspector, std::string_view("editorInspector")},
    std::pair{TipId::editorExport, std::string_view("editorExport")},
}};

// "TipId.<name>", for logs.
std::string toString(TipId tip);

// What listeners see after each change: the tips seen so far (names, in the order they were
// added) and the tip on screen, if any.
struct TipsState {
    std::vector<std::string> seen;
    std::optional<TipId> active;

    bool operator==(const TipsState&) const = default;
};

// Arbitrates the tips of the whole application: at most one on screen, and one dismissed
// once never again. UI thread only.
class TipsController : public toolkit::StateNotifier<TipsState> {
public:
    explicit TipsController(std::shared_ptr<TipsStore> store);

    QCoro::Task<void> load();

    bool shouldShow(TipId tip) const;
    // False while any tip (this one included) is on screen; otherwise this one is.
    bool tryClaim(TipId tip);
    // Only when this tip is the one on screen.
    void release(TipId tip);
    // Seen at once for the run; stored, then listeners are told. A failed write reaches
    // the caller and the tip comes back after a relaunch.
    QCoro::Task<void> markSeen(TipId tip);

    std::optional<TipId> active() const { return active_; }

    static QString copyFor(TipId tip);

private:
    void notify();

    std::shared_ptr<TipsStore> store_;
    std::vector<std::string> seen_;
    std::optional<TipId> active_;
};

inline const toolkit::Provider<TipsStore> tipsStoreProvider =
    requiredProvider<TipsStore>("tipsStoreProvider", "Override tipsStoreProvider in main() with a real instance");
inline const toolkit::Provider<TipsController> tipsControllerProvider = requiredProvider<TipsController>(
    "tipsControllerProvider", "Override tipsControllerProvider in main() with a loaded instance");

}  // namespace vantlo
