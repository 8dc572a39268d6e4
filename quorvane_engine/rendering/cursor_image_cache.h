#pragma once

#include <QImage>

#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/models/cursor_state.h"

namespace quorvane {

// One system cursor image as the capture plug-in gave it: the decoded picture, its hot spot
// and its size in points.
struct CachedCursorImage {
    QImage image;
    double hotX = 0;
    double hotY = 0;
    double width = 0;
    double height = 0;
};

// The system's stock cursor images, fetched once from the capture plug-in and kept for the
// life of the process. Until the fetch ends, and for every shape it did not supply, the
// built-in glyphs are drawn. UI thread only.
class CursorImageCache {
public:
    CursorImageCache() = delete;

    // Every call awaits the same fetch; the first call starts it. A missing or failing plug-in
    // ends it quietly with the cache empty; an undecodable image skips that one shape.
    static QCoro::Task<void> load();

    static std::optional<CachedCursorImage> imageFor(CursorState state);

    // Empties the cache and forgets the fetch, so that a test can load again.
    static void resetForTesting();
};

}  // namespace quorvane
