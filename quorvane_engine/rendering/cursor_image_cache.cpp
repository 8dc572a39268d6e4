#include "quorvane_engine/rendering/cursor_image_cache.h"

#include <QFuture>
#include <QPromise>
#include <QScopeGuard>

#include <exception>
#include <map>
#include <memory>

#include <qcoro/qcorofuture.h>

#include "quorvane_engine/rendering/render_thread.h"
#include "quorvane_engine/utils/app_logger.h"
#include "quorvane_engine/utils/serial_file_writes.h"
#include "vantlo_platform_interface/vantlo_platform.h"

namespace quorvane {

namespace {

struct LoadState {
    std::map<CursorState, CachedCursorImage> cache;
    // The memoised fetch; a reset gives a new generation, and a fetch of an older one stores
    // nothing.
    std::optional<QFuture<void>> operation;
    std::uint64_t generation = 0;
};

LoadState& state() {
    assertRenderThread();
    static LoadState s;
    return s;
}

void storeImages(const std::map<std::string, vantlo::StockCursorImage>& images) {
    for (const auto& [name, stock] : images) {
        const CursorState cursorState = CursorStateWire::fromWireName(name);
        // An unknown name reads as the arrow; only the real "arrow" is kept as one.
        if (cursorState == CursorState::arrow && name != CursorStateWire::wireName(CursorState::arrow)) continue;
        QImage image;
        const auto& png = stock.png();
        if (!image.loadFromData(png.data(), int(png.size()), "PNG") || image.isNull()) {
            continue;  // that shape keeps its built-in glyph
        }
        state().cache[cursorState] = CachedCursorImage{image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                                       stock.hotX(), stock.hotY(), stock.imageWidth(),
                                                       stock.imageHeight()};
    }
}

// Nobody awaits this task: whatever happens, it ends the fetch that load() callers await,
// and what went wrong is logged, never thrown into the event loop.
QCoro::Task<void> loadInner(std::shared_ptr<QPromise<void>> promise, std::uint64_t generation) {
    const auto finish = qScopeGuard([promise] { promise->finish(); });
    std::map<std::string, vantlo::StockCursorImage> images;
    try {
        images = co_await vantlo::VantloPlatform::instance().getStockCursorImages();
    } catch (...) {
        // No capture plug-in, or it could not answer: the built-in glyphs stay.
        AppLogger::platform().log(LogLevel::info, QStringLiteral("CursorImageCache: no stock cursor images"),
                                  describeException(std::current_exception()));
        co_return;
    }
    try {
        if (generation == state().generation) storeImages(images);
    } catch (...) {
        AppLogger::platform().warning(QStringLiteral("CursorImageCache: storing stock cursor images failed"),
                                      describeException(std::current_exception()));
    }
}

}  // namespace

QCoro::Task<void> CursorImageCache::load() {
    LoadState& s = state();
    if (!s.operation) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        s.operation = promise->future();
        loadInner(promise, s.generation);  // runs on by itself; load() callers await the future
    }
    QFuture<void> operation = *s.operation;
    if (!operation.isFinished()) co_await operation;
}

std::optional<CachedCursorImage> CursorImageCache::imageFor(CursorState cursorState) {
    const auto& cache = state().cache;
    const auto it = cache.find(cursorState);
    if (it == cache.end()) return std::nullopt;
    return it->second;
}

void CursorImageCache::resetForTesting() {
    LoadState& s = state();
    s.cache.clear();
    s.operation.reset();
    ++s.generation;
}

}  // namespace quorvane
