/*
 * Builds the palette entries as a snapshot: whether an entry is enabled is worked out once from
 * the project, the cursor samples and the metadata, while its action looks the screen up again
 * when it runs. Both zoom actions replace the regions through the screen's controller, clear the
 * zoom selection and report through the hooks.
 */
#include "vantlo/ui/screens/editor_flows/editor_commands.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

#include "quorvane_engine/services/auto_zoom_detector.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/screens/playback_screen.h"

namespace vantlo {

QString restoredZoomsMessage(int count) {
    // Only a count of 1 drops the "s": 1 gives "1 zoom range", 0 gives "0 zoom ranges".
    return QStringLiteral("Restored %1 zoom range%2 from cursor activity")
        .arg(count)
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}

std::vector<CommandPaletteGroup> editorCommandGroups(PlaybackScreen& screen, EditorCommandHooks hooks) {
    // Filled before the lambdas copy the hooks, so they can call success and info unchecked.
    // clearZoomSelection has no fallback and is tested at each use.
    if (!hooks.success) hooks.success = [](const QString& t) { AppAlerts::success(t); };
    if (!hooks.info) hooks.info = [](const QString& t) { AppAlerts::info(t); };
    const auto& project = screen.project();
    const bool hasZooms = !project.timeline().activeZoomRegions().empty();
    const auto& samples = screen.cursor().positions();
    const bool clicked = std::ranges::any_of(samples, [](const auto& s) { return s.isClicked(); });
    // Restoring needs at least one click in the samples, and metadata that is loaded and not from
    // a device capture.
    const bool canRestore = clicked && screen.metadata() && !screen.metadata()->isDeviceCapture();

    // The actions run after the palette closed: the screen may have gone by then.
    QPointer<PlaybackScreen> target(&screen);
    auto removeAll = [target, hooks] {
        if (!target) return;
        target->controller().replaceZoomRegions({}, target->videoSize());
        if (hooks.clearZoomSelection) hooks.clearZoomSelection();
        hooks.success(QStringLiteral("All zoom ranges removed"));
    };
    auto restore = [target, hooks] {
        if (!target || !target->player()) return;
        // Read before the replacement, which may raise the padding for 3D zooms. Only growth is
        // reported: 20 before and 48 after shows "48px", equal values show nothing.
        const auto before = target->project().windowFrame().padding().left;
        auto regions = quorvane::AutoZoomDetector().detect(target->cursor(), target->project().defaultZoomLook(),
                                                           target->player()->value().duration, target->videoSize());
        // Taken now because the vector is moved into the controller on the next line.
        const int count = static_cast<int>(regions.size());
        target->controller().replaceZoomRegions(std::move(regions), target->videoSize());
        if (hooks.clearZoomSelection) hooks.clearZoomSelection();
        const auto after = target->project().windowFrame().padding().left;
        if (after > before) {
            hooks.info(QStringLiteral("3D zoom needs breathing room \u2014 padding set to %1px")
                           .arg(static_cast<long long>(std::llround(after))));
        }
        hooks.success(restoredZoomsMessage(count));
    };

    return {
        CommandPaletteGroup{QStringLiteral("Zoom"),
                            {CommandPaletteEntry{QStringLiteral("Disable all zoom ranges"), zoomCommandIcon(), {}, false},
                             CommandPaletteEntry{QStringLiteral("Remove all zoom ranges"), zoomCommandIcon(), removeAll,
                                                 hasZooms},
                             CommandPaletteEntry{QStringLiteral("Restore default zoom ranges"), zoomCommandIcon(),
                                                 restore, canRestore},
                             CommandPaletteEntry{QStringLiteral("Remove all layouts"), layoutCommandIcon(), {}, false}}},
        CommandPaletteGroup{QStringLiteral("Export"),
                            {CommandPaletteEntry{QStringLiteral("Export\u2026"), exportCommandIcon(), hooks.startExport,
                                                 !hooks.exporting}}},
    };
}

}  // namespace vantlo
