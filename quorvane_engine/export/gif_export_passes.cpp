/*
 * Builds the ffmpeg filter graphs and argument lists of a two-pass GIF export, joins partial GIFs
 * and maps both passes onto one progress value. Pass 1 takes raw frames on standard input and
 * produces a lossless cache and a palette; pass 2 reads both and writes a GIF. Graph labels tie
 * the functions together: the pass 1 graph ends in [gifcache], [outpal] or [gifraw], and the
 * argument builders map those names, so graph and builder must be chosen as a pair. The cache can
 * be cut into parts, whose GIFs joinGifParts turns back into one file with continuous timing.
 */
#include "quorvane_engine/export/gif_export_passes.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

#include "quorvane_engine/export/export_pipeline.h"
#include "quorvane_engine/export/gif_cache_directory.h"

namespace quorvane {

namespace {

// The explicit protocol keeps ffmpeg from reading a colon in the path as the end of a protocol
// name.
QString fileUrl(const QString& path) { return QStringLiteral("file:") + QFileInfo(path).absoluteFilePath(); }

// Raw video has no header, so pixel format, size and rate must be stated, and must stand before -i
// to apply to the input. Each frame on standard input must be exactly width × height × 4 bytes; a
// wrong size would shift all later frames.
QStringList rawInput(QSize renderSize, int fps) {
    return {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
            QStringLiteral("-s"), QStringLiteral("%1x%2").arg(renderSize.width()).arg(renderSize.height()),
            QStringLiteral("-r"), QString::number(fps),
            QStringLiteral("-i"), QStringLiteral("-")};
}

}  // namespace

GifPaletteSettings GifPaletteSettings::forTier(CompressionTier tier) {
    switch (tier) {
        case CompressionTier::studio:
            return {256, QStringLiteral("sierra2_4a")};
        case CompressionTier::socialMedia:
            return {192, QStringLiteral("sierra2_4a")};
        case CompressionTier::web:
            return {128, QStringLiteral("bayer:bayer_scale=3")};
        case CompressionTier::webLow:
            return {64, QStringLiteral("none")};
    }
    // Reached only for a value outside the enumerators; it gets the same settings as web.
    return {128, QStringLiteral("bayer:bayer_scale=3")};
}

QString buildGifFittedGraph(const QString& sliceGraph, int width, int height, int fps, std::int64_t frames) {
    // The MP4 export's own step, so that both formats show the same frames at the same times.
    return ExportPipeline::composeWithScalePad(sliceGraph, width, height, fps, frames);
}

// fittedGraph must leave its picture in [outv_scaled]. A label can be consumed only once, so the
// variants with two outputs go through split. The reductions for the palette apply only behind the
// split and never touch the cached frames.
QString buildGifPass1FilterComplex(const QString& fittedGraph, GifPass1Outputs outputs,
                                   const GifPaletteSettings& palette, int paletteStep, QSize paletteSize) {
    // Each piece of step ends in a comma so that palettegen can follow directly. With step 3 and
    // size 320 × 240 it reads "framestep=3,scale=320:240:flags=neighbor,".
    QString step = paletteStep > 1 ? QStringLiteral("framestep=%1,").arg(paletteStep) : QString();
    if (paletteSize.isValid()) {
        // Neighbour scaling picks existing pixels and does not blend them, so the statistics see
        // no colours that the frame lacks.
        step += QStringLiteral("scale=%1:%2:flags=neighbor,").arg(paletteSize.width()).arg(paletteSize.height());
    }
    const QString palettegen =
        step + QStringLiteral("palettegen=max_colors=%1:stats_mode=full[outpal]").arg(palette.maxColors);
    switch (outputs) {
        case GifPass1Outputs::cacheAndPalette:
            return fittedGraph + QStringLiteral(";[outv_scaled]split=2[gifcache][palin];[palin]") + palettegen;
        case GifPass1Outputs::cache:
            return fittedGraph + QStringLiteral(";[outv_scaled]null[gifcache]");
        case GifPass1Outputs::palette:
            return fittedGraph + QStringLiteral(";[outv_scaled]") + palettegen;
        case GifPass1Outputs::cacheAndFrames:
            // Only the counted frames cross to the palette process.
            if (step.isEmpty()) {
                return fittedGraph + QStringLiteral(";[outv_scaled]split=2[gifcache][gifraw]");
            }
            // No filter follows here, so the trailing comma has to go before the output label.
            step.chop(1);
            return fittedGraph + QStringLiteral(";[outv_scaled]split=2[gifcache][palin];[palin]") + step +
                   QStringLiteral("[gifraw]");
    }
    return {};
}

QSize gifPaletteStatisticsSize(QSize output) {
    // Halving rounds down, so a side of 1 would become 0; the floor keeps the size usable.
    return {std::max(1, output.width() / 2), std::max(1, output.height() / 2)};
}

int gifPaletteStep(std::int64_t frames) {
    // Integer division: below twice kPaletteFrames the step is 1 and every frame is counted. The
    // upper clamp keeps long GIFs from being sampled too thinly.
    return int(std::clamp<std::int64_t>(frames / kPaletteFrames, 1, kMaxPaletteStep));
}

// Raw is chosen only if all frames at 3 bytes a pixel fit under the limit with the headroom still
// free; otherwise the frames are compressed. For 640 × 480 and a limit of 2 GiB, 2326 frames stay
// raw and 2327 go to utvideo.
GifCacheCodec gifCacheCodecFor(std::int64_t frames, int width, int height, std::int64_t limit) {
    const std::int64_t frameBytes = std::int64_t(width) * height * 3;
    const std::int64_t rawBytes = std::max<std::int64_t>(frames, 0) * frameBytes;
    return rawBytes <= limit - gif_cache::headroomFor(width, height) ? GifCacheCodec::raw : GifCacheCodec::utvideo;
}

// Returns the first frame of every part but the first, strictly rising. 10 frames in 4 parts give
// 2, 5, 7. With fewer frames than parts, zeros and repeats are dropped: 2 frames in 4 parts leave
// only 1, so the real number of parts is the size of the result plus one.
std::vector<std::int64_t> gifPartStarts(std::int64_t frames, int parts) {
    std::vector<std::int64_t> starts;
    for (int i = 1; i < parts; ++i) {
        const std::int64_t start = frames * i / parts;
        if (start > 0 && start < frames && (starts.empty() || start > starts.back())) {
            starts.push_back(start);
        }
    }
    return starts;
}

// One part per core, but none planned shorter than kMinFramesPerPart on average. The lower clamp
// gives a single part for short GIFs and for a core count of 0.
int gifPartCount(std::int64_t frames, int cores) {
    const std::int64_t byLength = frames / kMinFramesPerPart;
    return int(std::clamp<std::int64_t>(std::min<std::int64_t>(cores, byLength), 1, kMaxParts));
}

// The container is always named with -f or -segment_format, so the file extension in the pattern
// does not decide the format.
QStringList gifCacheOutputArguments(GifCacheCodec codec, const QString& partPattern,
                                    const std::vector<std::int64_t>& partStarts) {
    QStringList args{QStringLiteral("-map"), QStringLiteral("[gifcache]")};
    // Matroska takes no raw RGB; NUT does.
    const QString container = codec == GifCacheCodec::raw ? QStringLiteral("nut") : QStringLiteral("matroska");
    switch (codec) {
        case GifCacheCodec::raw:
            args << QStringLiteral("-c:v") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt")
                 << QStringLiteral("bgr24");
            break;
        case GifCacheCodec::ffvhuff:
            args << QStringLiteral("-c:v") << QStringLiteral("ffvhuff") << QStringLiteral("-pix_fmt")
                 << QStringLiteral("bgra");
            break;
        case GifCacheCodec::utvideo:
            args << QStringLiteral("-c:v") << QStringLiteral("utvideo") << QStringLiteral("-pix_fmt")
                 << QStringLiteral("gbrp");
            break;
        case GifCacheCodec::ffv1:
            // Every frame a key frame, so that a part may start at any of them; slices code one
            // frame on several threads.
            args << QStringLiteral("-c:v") << QStringLiteral("ffv1") << QStringLiteral("-level") << QStringLiteral("3")
                 << QStringLiteral("-g") << QStringLiteral("1") << QStringLiteral("-slices") << QStringLiteral("16")
                 << QStringLiteral("-threads") << QStringLiteral("0") << QStringLiteral("-pix_fmt")
                 << QStringLiteral("bgra");
            break;
    }
    // Without cuts the segment muxer is not needed. The one file still gets the name of part 0, so
    // the cache is found under the same name either way.
    if (partStarts.empty()) {
        QString only = partPattern;
        only.replace(QStringLiteral("%03d"), QStringLiteral("000"));
        return args + QStringList{QStringLiteral("-f"), container, fileUrl(only)};
    }
    QStringList starts;
    for (std::int64_t start : partStarts) {
        starts << QString::number(start);
    }
    // The list names the frames at which a new file begins, so n starts give n + 1 files: 2,5,7
    // cuts 10 frames into 2, 3, 2 and 3. Resetting the timestamps lets each part be read as a clip
    // that starts at zero.
    return args + QStringList{QStringLiteral("-f"), QStringLiteral("segment"),
                              QStringLiteral("-segment_format"), container,
                              QStringLiteral("-segment_frames"), starts.join(QLatin1Char(',')),
                              QStringLiteral("-reset_timestamps"), QStringLiteral("1"),
                              fileUrl(partPattern)};
}

// ffmpeg applies output options to the next file name, so cacheOutput must be complete, file
// included, before the palette's -map. The graph must offer both [gifcache] and [outpal], as
// cacheAndPalette does.
QStringList gifPass1Arguments(QSize renderSize, int fps, const QString& filterComplex, const QStringList& cacheOutput,
                              const QString& palettePath) {
    return rawInput(renderSize, fps) + QStringList{QStringLiteral("-filter_complex"), filterComplex} + cacheOutput +
           QStringList{QStringLiteral("-map"), QStringLiteral("[outpal]"), QStringLiteral("-frames:v"),
                       QStringLiteral("1"), fileUrl(palettePath)};
}

// Belongs with GifPass1Outputs::cache, whose graph ends in [gifcache] alone.
QStringList gifPass1CacheArguments(QSize renderSize, int fps, const QString& filterComplex,
                                   const QStringList& cacheOutput) {
    return rawInput(renderSize, fps) + QStringList{QStringLiteral("-filter_complex"), filterComplex} + cacheOutput;
}

// Belongs with GifPass1Outputs::cacheAndFrames. Standard output carries bare BGRA frames, the form
// that gifChainedPaletteArguments() reads, so nothing else may be written there.
QStringList gifPass1ChainedCacheArguments(QSize renderSize, int fps, const QString& filterComplex,
                                          const QStringList& cacheOutput) {
    return gifPass1CacheArguments(renderSize, fps, filterComplex, cacheOutput) +
           QStringList{QStringLiteral("-map"), QStringLiteral("[gifraw]"), QStringLiteral("-f"),
                       QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                       QStringLiteral("pipe:1")};
}

// The graph must end in [outpal]. palettegen with full statistics gives its single picture only
// after the last input frame, so the input has to be closed before the palette appears.
QStringList gifPass1PaletteArguments(QSize inputSize, int fps, const QString& filterComplex,
                                     const QString& palettePath) {
    return rawInput(inputSize, fps) +
           QStringList{QStringLiteral("-filter_complex"), filterComplex,
                       QStringLiteral("-map"), QStringLiteral("[outpal]"),
                       QStringLiteral("-frames:v"), QStringLiteral("1"),
                       fileUrl(palettePath)};
}

// outputSize must be the size of the frames as they leave [gifraw], thus the reduced size if that
// graph scales them. Thinning and scaling are already done there, so this graph only counts
// colours.
QStringList gifChainedPaletteArguments(QSize outputSize, int fps, const GifPaletteSettings& palette,
                                       const QString& palettePath) {
    return gifPass1PaletteArguments(
        outputSize, fps,
        QStringLiteral("[0:v]palettegen=max_colors=%1:stats_mode=full[outpal]").arg(palette.maxColors), palettePath);
}

QStringList gifPass2Arguments(const QString& cacheMoviePath, const QString& palettePath, const QString& dither,
                              const QString& outputPath) {
    // Without dithering or with an ordered pattern a pixel depends only on its own colour and
    // place, so limiting the work to the changed rectangle suits these modes. Error diffusion
    // passes errors on to neighbouring pixels and is left without the option.
    const bool ordered = dither == QLatin1String("none") || dither.startsWith(QLatin1String("bayer"));
    const QString use = QStringLiteral("[0:v][1:v]paletteuse=dither=%1%2[gifout]")
                            .arg(dither, ordered ? QStringLiteral(":diff_mode=rectangle") : QString());
    // Input order matters: the graph takes the movie as [0:v] and the palette as [1:v]. -loop 0
    // repeats the GIF for ever, and -progress sends to standard output the key=value lines that
    // GifProgress::pass2PartLine() parses.
    return {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
            QStringLiteral("-i"), fileUrl(cacheMoviePath),
            QStringLiteral("-i"), fileUrl(palettePath),
            QStringLiteral("-filter_complex"), use,
            QStringLiteral("-map"), QStringLiteral("[gifout]"),
            QStringLiteral("-loop"), QStringLiteral("0"),
            QStringLiteral("-progress"), QStringLiteral("pipe:1"),
            QStringLiteral("-nostats"),
            fileUrl(outputPath)};
}

namespace {

// One GIF file cut into its blocks.
struct GifBlocks {
    QByteArray screen;         // header and logical screen descriptor, without the colour table
    QByteArray globalColours;  // the global colour table, empty when there is none
    struct Block {
        char kind;  // '!' an extension, ',' an image
        quint8 label;
        QByteArray bytes;
    };
    std::vector<Block> blocks;
};

[[noreturn]] void malformed(const QString& file) {
    throw std::runtime_error(QStringLiteral("GIF part is malformed: %1").arg(QFileInfo(file).fileName()).toStdString());
}

// Walks the file block by block without decoding any image data. Every position passes through
// at(), so a file that breaks off, even just before its trailer, throws and never yields half a
// block.
GifBlocks readGifBlocks(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(QStringLiteral("GIF part cannot be read: %1").arg(QFileInfo(file).fileName()).toStdString());
    }
    const QByteArray b = in.readAll();
    const auto at = [&](qsizetype i) -> quint8 {
        if (i >= b.size()) {
            malformed(file);
        }
        return quint8(b[i]);
    };
    // Sub-blocks from `pos` up to and including their terminator; returns the position after it.
    const auto skipSubBlocks = [&](qsizetype pos) {
        while (const quint8 n = at(pos)) {
            // The length byte does not count itself, hence the extra 1.
            pos += n + 1;
        }
        return pos + 1;
    };
    if (!b.startsWith("GIF89a") && !b.startsWith("GIF87a")) {
        malformed(file);
    }
    GifBlocks out;
    // The 6-byte signature and the 7-byte screen descriptor make 13 bytes; the byte at offset 10
    // holds the colour table flags.
    const quint8 flags = at(10);
    qsizetype pos = 13;
    out.screen = b.left(pos);
    if (flags & 0x80) {
        // The low three bits n stand for 2^(n+1) colours of 3 bytes: n = 7 gives 256 colours and
        // 768 bytes. Reading the last of them first proves that the whole table is there.
        const qsizetype n = 3 * (qsizetype(2) << (flags & 7));
        at(pos + n - 1);
        out.globalColours = b.mid(pos, n);
        pos += n;
    }
    for (;;) {
        const quint8 kind = at(pos);
        const qsizetype start = pos;
        if (kind == 0x3B) {
            break;
        }
        if (kind == 0x21) {
            const quint8 label = at(pos + 1);
            pos = skipSubBlocks(pos + 2);
            out.blocks.push_back({'!', label, b.mid(start, pos - start)});
        } else if (kind == 0x2C) {
            // The image descriptor is 10 bytes long with its flags last. A local colour table may
            // follow and stays inside the block's bytes.
            const quint8 imageFlags = at(pos + 9);
            pos += 10;
            if (imageFlags & 0x80) {
                pos += 3 * (qsizetype(2) << (imageFlags & 7));
            }
            at(pos);  // the LZW code size
            pos = skipSubBlocks(pos + 1);
            out.blocks.push_back({',', 0, b.mid(start, pos - start)});
        } else {
            malformed(file);
        }
    }
    return out;
}

// Frame k's delay in hundredths of a second, as ffmpeg's GIF writer derives it from the frame
// times k ÷ fps rounded to its 1/100 s clock.
int gifDelay(std::int64_t k, int fps) {
    // Rounds 100 × i ÷ fps to the nearest hundredth in whole numbers. At 30 fps the ticks are 0,
    // 3, 7, 10, so the delays run 3, 4, 3 and the rounding error never builds up.
    const auto tick = [fps](std::int64_t i) { return (200 * i + fps) / (2 * std::int64_t(fps)); };
    return int(tick(k + 1) - tick(k));
}

}  // namespace

// Header, global colours and loop block come from the first part; later parts add only their other
// blocks. The parts must be listed in playing order, because frames are numbered across all of
// them to work out the delays.
void joinGifParts(const QStringList& parts, const QString& outputPath, int fps) {
    QByteArray joined;
    QByteArray globalColours;
    std::int64_t frame = 0;
    qsizetype lastControl = -1;
    int lastDelay = 0;
    int delayBefore = 0;
    for (qsizetype p = 0; p < parts.size(); ++p) {
        const GifBlocks gif = readGifBlocks(parts[p]);
        if (p == 0) {
            joined += gif.screen + gif.globalColours;
            globalColours = gif.globalColours;
        }
        // Colours other than the first part's global ones travel with each image.
        const bool ownColours = p > 0 && gif.globalColours != globalColours;
        // The size code of this part's global table, needed when that table is copied into an
        // image as a local one.
        const int colourBits = gif.screen.isEmpty() ? 0 : quint8(gif.screen[10]) & 7;
        for (const GifBlocks::Block& block : gif.blocks) {
            QByteArray bytes = block.bytes;
            if (block.kind == '!' && block.label == 0xFF && p > 0) {
                continue;  // the loop block, once at the start
            }
            // Each part was timed from zero, so its delays are replaced by those for the frame's
            // place in the whole GIF. A graphic control block stands before its image, so frame is
            // still the index of the image to come. Bytes 4 and 5 hold the delay, low byte first.
            if (block.kind == '!' && block.label == 0xF9 && bytes.size() >= 6) {
                delayBefore = lastDelay;
                lastDelay = gifDelay(frame, fps);
                bytes[4] = char(lastDelay & 0xFF);
                bytes[5] = char(lastDelay >> 8);
                lastControl = joined.size();
            }
            if (block.kind == ',') {
                ++frame;
                // An image with its own table does not use the global one and is left alone.
                if (ownColours && !gif.globalColours.isEmpty() && !(quint8(bytes[9]) & 0x80)) {
                    // Sets the local table flag and the size code and leaves the other flag bits
                    // as they were. The table then goes in at offset 10, right behind the
                    // descriptor and before the LZW code size, where a decoder expects it.
                    bytes[9] = char((quint8(bytes[9]) & ~0x07) | 0x80 | colourBits);
                    bytes.insert(10, gif.globalColours);
                }
            }
            joined += bytes;
        }
    }
    // ffmpeg gives the last frame the delay of the one before it.
    if (lastControl >= 0 && frame >= 2) {
        joined[lastControl + 4] = char(delayBefore & 0xFF);
        joined[lastControl + 5] = char(delayBefore >> 8);
    }
    joined += char(0x3B);
    QFile out(outputPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(joined) != joined.size() || !out.flush()) {
        throw std::runtime_error(QStringLiteral("GIF could not be written: %1").arg(out.errorString()).toStdString());
    }
}

// Holds the highest value so far, so the listener never sees progress fall. It is still called
// when the value has not risen.
void GifProgress::report(double value) {
    value = std::clamp(value, 0.0, 1.0);
    if (value > last_) {
        last_ = value;
    }
    if (onProgress_) {
        onProgress_(last_);
    }
}

void GifProgress::pass1(double fraction) { report(std::clamp(fraction * 0.5, 0.0, 0.5)); }

// Gives a first sign of life as if one frame were done: 100 expected frames report 0.505. Counting
// at least 2 keeps the value at 0.75 or below, so a one-frame GIF does not look finished at the
// start.
void GifProgress::pass2Started(std::int64_t expectedFrames) {
    report(0.5 + 0.5 / double(std::max<std::int64_t>(2, expectedFrames)));
}

void GifProgress::pass2Line(const QString& line, std::int64_t totalUs) { pass2PartLine(0, line, totalUs); }

// Parts may report in any order. Each line replaces its own part's time, and the sum is set
// against the length of the whole GIF: with 10 s in total, parts at 3 s and 2 s give a fraction of
// 0.5 and a report of 0.75.
void GifProgress::pass2PartLine(int part, const QString& line, std::int64_t totalUs) {
    static const QString prefix = QStringLiteral("out_time_us=");
    if (part < 0 || !line.startsWith(prefix) || totalUs <= 0) {
        return;
    }
    bool ok = false;
    const qint64 n = QStringView(line).mid(prefix.size()).trimmed().toLongLong(&ok);
    // ffmpeg can write N/A before it has a time; such a line is skipped and the part keeps its
    // last value.
    if (!ok) {
        return;
    }
    // The table grows on demand, and parts that have not reported yet count as 0.
    if (std::size_t(part) >= partUs_.size()) {
        partUs_.resize(std::size_t(part) + 1, 0);
    }
    partUs_[std::size_t(part)] = std::clamp<std::int64_t>(n, 0, totalUs);
    std::int64_t sum = 0;
    for (std::int64_t us : partUs_) {
        sum += us;
    }
    const double fraction = std::clamp(double(sum) / double(totalUs), 0.0, 1.0);
    report(std::clamp(0.5 + 0.5 * fraction, 0.5, 1.0));
}

}  // namespace quorvane
