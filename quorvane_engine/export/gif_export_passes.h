#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "quorvane_engine/export/export_settings.h"

namespace quorvane {

// The palette size and dithering of a GIF for its compression tier.
struct GifPaletteSettings {
    int maxColors = 128;
    QString dither;  // the value of paletteuse's dither option

    static GifPaletteSettings forTier(CompressionTier tier);
    bool operator==(const GifPaletteSettings&) const = default;
};

// Pass 1's filter graph: the slice graph, then the composed picture fitted into W × H on
// black, split into the lossless cache output [gifcache] and a palette built from every
// frame [outpal]. `videoLabel` is the slice graph's output ("[outv]" when it names none).
QString buildGifCachedPass1FilterComplex(int width, int height, const GifPaletteSettings& palette,
                                         const QString& sliceGraph, const QString& videoLabel = {});

// Pass 1: the compositor's bgra frames of the render size on standard input → FFV1 cache
// movie and palette image (29 arguments; the files as "file:" URLs, so no name is read as a
// protocol). The cache is lossless RGB, so the frames go in as painted, unconverted.
QStringList gifPass1Arguments(QSize renderSize, int fps, const QString& filterComplex, const QString& cacheMoviePath,
                              const QString& palettePath);
// Pass 1 split in two processes fed the same frames, so that the FFV1 cache and the palette
// are made at the same time on two cores instead of one after the other in one filter graph:
// the cache process (FFV1 in slices over several threads) and the palette process. Their
// graphs end in [gifcache] and [outpal] as the single graph does.
QString buildGifCachePass1FilterComplex(int width, int height, const QString& sliceGraph,
                                        const QString& videoLabel = {});
QString buildGifPalettePass1FilterComplex(int width, int height, const GifPaletteSettings& palette,
                                          const QString& sliceGraph, const QString& videoLabel = {});
QStringList gifPass1CacheArguments(QSize renderSize, int fps, const QString& filterComplex,
                                   const QString& cacheMoviePath);
QStringList gifPass1PaletteArguments(QSize renderSize, int fps, const QString& filterComplex,
                                     const QString& palettePath);

// Pass 2: cache movie and palette → the looping GIF, progress on standard output
// (17 arguments).
QStringList gifPass2Arguments(const QString& cacheMoviePath, const QString& palettePath, const QString& dither,
                              const QString& outputPath);

// The progress of a GIF run: pass 1 covers 0 to 0.5, pass 2 0.5 to 1; every report carries
// the highest value so far, so what the caller sees never goes back.
class GifProgress {
public:
    explicit GifProgress(std::function<void(double)> onProgress) : onProgress_(std::move(onProgress)) {}

    void report(double value);
    // A pass 1 fraction p of the edited output: p × 0.5, at most 0.5.
    void pass1(double fraction);
    // The start of pass 2: 0.5 + 0.5 / max(2, expected frames).
    void pass2Started(std::int64_t expectedFrames);
    // One line of pass 2's "-progress" output; only "out_time_us=<n>" lines count.
    void pass2Line(const QString& line, std::int64_t totalUs);
    void finished() { report(1.0); }

    double last() const { return last_; }

private:
    std::function<void(double)> onProgress_;
    double last_ = 0.0;
};

}  // namespace quorvane
