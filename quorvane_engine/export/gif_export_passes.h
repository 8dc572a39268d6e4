#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "quorvane_engine/export/export_settings.h"

namespace quorvane {

// The palette size and dithering of a GIF for its compression tier.
struct GifPaletteSettings {
    int maxColors = 128;
    QString dither;  // the value of paletteuse's dither option

    static GifPaletteSettings forTier(CompressionTier tier);
    bool operator==(const GifPaletteSettings&) const = default;
};

// The lossless codec of the cache between the passes. Every frame is coded on its own, so
// the cache can be cut into parts at any frame.
enum class GifCacheCodec {
    raw,      // bgr24 as it stands: no coding at all, the largest by far (short clips)
    utvideo,  // planar RGB: cheap to write and read, about half ffvhuff's size
    ffvhuff,  // Huffman-coded bgra: the cheapest to code, the largest
    ffv1,     // the smallest, and the dearest by far
};

// How pass 1 makes the cache and the palette from the composed frames.
enum class GifPass1Layout {
    chained,  // the cache process also hands its edited frames to a palette process
    split,    // two processes fed the same composed frames, each applying the edit
    single,   // one process making both, one after the other per frame
};

// The edited picture at the GIF's rate: the slice graph (its video output "[outv]"), then the
// MP4 export's resampling, frame cap and fit into W × H on black, ending in "[outv_scaled]".
// `frames` is the edit's length in frames at `fps`.
QString buildGifFittedGraph(const QString& sliceGraph, int width, int height, int fps, std::int64_t frames);

// Pass 1's graphs behind the fitted graph: cache [gifcache] and palette [outpal] (single); the
// cache alone or the palette alone (split); the cache and the edited frames [gifraw] for the
// palette process (chained). The palette counts every `paletteStep`-th frame from the first.
// With a `paletteSize`, the palette counts every second pixel of every second row, picked
// (not blended, so no colour is made up), at that size.
enum class GifPass1Outputs { cacheAndPalette, cache, palette, cacheAndFrames };
QString buildGifPass1FilterComplex(const QString& fittedGraph, GifPass1Outputs outputs,
                                   const GifPaletteSettings& palette, int paletteStep = 1,
                                   QSize paletteSize = {});
// The size of the frames the palette counts for a W × H GIF: half in each direction.
QSize gifPaletteStatisticsSize(QSize output);

// Which frames the palette counts for an edit of `frames` frames: every one up to
// 2 × kPaletteFrames frames; then every n-th, n at most kMaxPaletteStep, so that at least
// kPaletteFrames are counted. A composed frame's colours cost palettegen far more than a
// plain recording's (the wallpaper's gradients), while neighbouring frames add few new ones.
inline constexpr std::int64_t kPaletteFrames = 100;
inline constexpr int kMaxPaletteStep = 3;
int gifPaletteStep(std::int64_t frames);

// The cache codec for `frames` frames of W × H within `limit` bytes: raw when it fits with
// room for one more frame, else utvideo.
GifCacheCodec gifCacheCodecFor(std::int64_t frames, int width, int height, std::int64_t limit);

// The frames at which the cache's parts 1.. start: `parts` slices of `frames` as equal as
// whole frames allow.
std::vector<std::int64_t> gifPartStarts(std::int64_t frames, int parts);
// Parts for `frames` frames on `cores` cores: one per core, each part at least
// kMinFramesPerPart frames, at most kMaxParts.
inline constexpr std::int64_t kMinFramesPerPart = 20;
inline constexpr int kMaxParts = 16;
int gifPartCount(std::int64_t frames, int cores);

// The cache output of pass 1: [gifcache] coded with `codec` into the files of
// `partPattern` (an ffmpeg "%03d" pattern), a new part at each of `partStarts`.
QStringList gifCacheOutputArguments(GifCacheCodec codec, const QString& partPattern,
                                    const std::vector<std::int64_t>& partStarts);

// Pass 1's processes. Every one reads bgra frames of `inputSize` at `fps` on standard input:
// the compositor's frames, or the edited frames of the chained cache process.
QStringList gifPass1Arguments(QSize renderSize, int fps, const QString& filterComplex, const QStringList& cacheOutput,
                              const QString& palettePath);
QStringList gifPass1CacheArguments(QSize renderSize, int fps, const QString& filterComplex,
                                   const QStringList& cacheOutput);
// The chained cache process: its edited frames go to standard output.
QStringList gifPass1ChainedCacheArguments(QSize renderSize, int fps, const QString& filterComplex,
                                          const QStringList& cacheOutput);
QStringList gifPass1PaletteArguments(QSize inputSize, int fps, const QString& filterComplex,
                                     const QString& palettePath);
// The chained palette process: the edited frames of W × H on standard input.
QStringList gifChainedPaletteArguments(QSize outputSize, int fps, const GifPaletteSettings& palette,
                                       const QString& palettePath);

// Pass 2: one cache part and the palette → a looping GIF, progress on standard output
// (17 arguments). With an ordered dither or none, each frame maps only the rectangle that
// changed since the one before (the same picture, since such a pixel's colour depends on its
// value and place alone).
QStringList gifPass2Arguments(const QString& cacheMoviePath, const QString& palettePath, const QString& dither,
                              const QString& outputPath);

// Joins GIFs made with one palette from consecutive parts of the frames into one GIF, as
// one run of pass 2 over all frames would have written it: the first file's header and loop
// block, every frame in order, each frame's delay on the grid of `fps` (the last frame keeps
// the delay before it). A part whose global colours differ carries them as its frames' own.
// Throws std::runtime_error for a file that is no GIF or is cut short.
void joinGifParts(const QStringList& parts, const QString& outputPath, int fps);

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
    // The same for pass 2 run in parts, each timing its own frames from 0: the parts' times
    // add up.
    void pass2PartLine(int part, const QString& line, std::int64_t totalUs);
    void finished() { report(1.0); }

    double last() const { return last_; }

private:
    std::function<void(double)> onProgress_;
    double last_ = 0.0;
    std::vector<std::int64_t> partUs_;
};

}  // namespace quorvane
