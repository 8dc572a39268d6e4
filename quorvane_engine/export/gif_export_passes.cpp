#include "quorvane_engine/export/gif_export_passes.h"

#include <QFileInfo>

#include <algorithm>

namespace quorvane {

namespace {

QString fileUrl(const QString& path) { return QStringLiteral("file:") + QFileInfo(path).absoluteFilePath(); }

QString fitted(int width, int height, const QString& sliceGraph, const QString& videoLabel) {
    const QString label = videoLabel.isEmpty() ? QStringLiteral("[outv]") : videoLabel;
    return sliceGraph + QLatin1Char(';') + label +
           QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black")
               .arg(width)
               .arg(height);
}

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
    return {128, QStringLiteral("bayer:bayer_scale=3")};
}

QString buildGifCachedPass1FilterComplex(int width, int height, const GifPaletteSettings& palette,
                                         const QString& sliceGraph, const QString& videoLabel) {
    const QString label = videoLabel.isEmpty() ? QStringLiteral("[outv]") : videoLabel;
    return sliceGraph + QLatin1Char(';') + label +
           QStringLiteral("scale=%1:%2:force_original_aspect_ratio=decrease,pad=%1:%2:(ow-iw)/2:(oh-ih)/2:color=black"
                          "[scaled];[scaled]split=2[gifcache][palin];[palin]palettegen=max_colors=%3:stats_mode=full"
                          "[outpal]")
               .arg(width)
               .arg(height)
               .arg(palette.maxColors);
}

QStringList gifPass1Arguments(QSize renderSize, int fps, const QString& filterComplex, const QString& cacheMoviePath,
                              const QString& palettePath) {
    return {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
            QStringLiteral("-f"), QStringLiteral("rawvideo"),
            QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
            QStringLiteral("-s"), QStringLiteral("%1x%2").arg(renderSize.width()).arg(renderSize.height()),
            QStringLiteral("-r"), QString::number(fps),
            QStringLiteral("-i"), QStringLiteral("-"),
            QStringLiteral("-filter_complex"), filterComplex,
            QStringLiteral("-map"), QStringLiteral("[gifcache]"),
            QStringLiteral("-c:v"), QStringLiteral("ffv1"), QStringLiteral("-level"), QStringLiteral("3"),
            QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
            fileUrl(cacheMoviePath),
            QStringLiteral("-map"), QStringLiteral("[outpal]"),
            QStringLiteral("-frames:v"), QStringLiteral("1"),
            fileUrl(palettePath)};
}

QString buildGifCachePass1FilterComplex(int width, int height, const QString& sliceGraph, const QString& videoLabel) {
    return fitted(width, height, sliceGraph, videoLabel) + QStringLiteral("[gifcache]");
}

QString buildGifPalettePass1FilterComplex(int width, int height, const GifPaletteSettings& palette,
                                          const QString& sliceGraph, const QString& videoLabel) {
    return fitted(width, height, sliceGraph, videoLabel) +
           QStringLiteral(",palettegen=max_colors=%1:stats_mode=full[outpal]").arg(palette.maxColors);
}

QStringList gifPass1CacheArguments(QSize renderSize, int fps, const QString& filterComplex,
                                   const QString& cacheMoviePath) {
    // Slices let FFV1 code one frame on several threads; the decoder of pass 2 reads them in
    // parallel too.
    return rawInput(renderSize, fps) +
           QStringList{QStringLiteral("-filter_complex"), filterComplex,
                       QStringLiteral("-map"), QStringLiteral("[gifcache]"),
                       QStringLiteral("-c:v"), QStringLiteral("ffv1"), QStringLiteral("-level"), QStringLiteral("3"),
                       QStringLiteral("-slices"), QStringLiteral("16"), QStringLiteral("-threads"), QStringLiteral("0"),
                       QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                       fileUrl(cacheMoviePath)};
}

QStringList gifPass1PaletteArguments(QSize renderSize, int fps, const QString& filterComplex,
                                     const QString& palettePath) {
    return rawInput(renderSize, fps) +
           QStringList{QStringLiteral("-filter_complex"), filterComplex,
                       QStringLiteral("-map"), QStringLiteral("[outpal]"),
                       QStringLiteral("-frames:v"), QStringLiteral("1"),
                       fileUrl(palettePath)};
}

QStringList gifPass2Arguments(const QString& cacheMoviePath, const QString& palettePath, const QString& dither,
                              const QString& outputPath) {
    return {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
            QStringLiteral("-i"), fileUrl(cacheMoviePath),
            QStringLiteral("-i"), fileUrl(palettePath),
            QStringLiteral("-filter_complex"), QStringLiteral("[0:v][1:v]paletteuse=dither=%1[gifout]").arg(dither),
            QStringLiteral("-map"), QStringLiteral("[gifout]"),
            QStringLiteral("-loop"), QStringLiteral("0"),
            QStringLiteral("-progress"), QStringLiteral("pipe:1"),
            QStringLiteral("-nostats"),
            fileUrl(outputPath)};
}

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

void GifProgress::pass2Started(std::int64_t expectedFrames) {
    report(0.5 + 0.5 / double(std::max<std::int64_t>(2, expectedFrames)));
}

void GifProgress::pass2Line(const QString& line, std::int64_t totalUs) {
    static const QString prefix = QStringLiteral("out_time_us=");
    if (!line.startsWith(prefix) || totalUs <= 0) {
        return;
    }
    bool ok = false;
    const qint64 n = QStringView(line).mid(prefix.size()).trimmed().toLongLong(&ok);
    if (!ok) {
        return;
    }
    const double fraction = std::clamp(double(n) / double(totalUs), 0.0, 1.0);
    report(std::clamp(0.5 + 0.5 * fraction, 0.5, 1.0));
}

}  // namespace quorvane
