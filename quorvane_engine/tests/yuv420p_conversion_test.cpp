// Our BGRA to yuv420p conversion against ffmpeg's own (BT.601, limited range) on colour bars
// and gradients. Each chroma sample is the mean of its 2 x 2 pixels, which is what ffmpeg's
// area filter computes; its default bicubic filter differs only at hard chroma edges, where it
// rings (up to 10 levels on bars), so the bars are held to the area result and the smooth
// gradients to the default one.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdlib>

#include "quorvane_engine/export/yuv420p_conversion.h"
#include "quorvane_engine/tests/ffmpeg_test_support.h"

using namespace quorvane;
using quorvane::testing::runFfmpeg;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The largest difference per plane between ours and ffmpeg's for one bgra picture.
std::array<int, 3> maxDifference(const QTemporaryDir& dir, const QByteArray& bgra, int w, int h,
                                 const QString& swsFlags) {
    const QString in = dir.filePath("in.bgra");
    const QString out = dir.filePath("out.yuv");
    QFile f(in);
    f.open(QIODevice::WriteOnly);
    f.write(bgra);
    f.close();
    runFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", QStringLiteral("%1x%2").arg(w).arg(h), "-i", in, "-sws_flags",
               swsFlags, "-pix_fmt", "yuv420p", "-f", "rawvideo", out});
    const QByteArray theirs = readAll(out);
    const QByteArray ours = convertBgraToYuv420p(bgra, w, h);
    EXPECT_EQ(ours.size(), theirs.size());
    const qsizetype luma = qsizetype(w) * h;
    const qsizetype chroma = qsizetype((w + 1) / 2) * ((h + 1) / 2);
    std::array<int, 3> worst{0, 0, 0};
    for (qsizetype i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
        const int plane = i < luma ? 0 : i < luma + chroma ? 1 : 2;
        worst[plane] = std::max(worst[plane], std::abs(int(quint8(ours[i])) - int(quint8(theirs[i]))));
    }
    return worst;
}

QByteArray bytesOf(const QImage& image) {
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

}  // namespace

TEST(Yuv420pConversion, MatchesFfmpegOnBarsAndGradients) {
    QTemporaryDir dir;
    // Bars on even columns (a 2 x 2 block never straddles two bars), odd sizes included.
    const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};
    for (const QSize size : {QSize(320, 180), QSize(322, 181)}) {
        const bool even = size.width() % 2 == 0 && size.height() % 2 == 0;
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::darkGray);
        QPainter p(&image);
        for (int i = 0; i < 8; ++i) p.fillRect(i * 40, 0, 40, size.height(), bars[i]);
        p.fillRect(0, 120, size.width(), 60, QColor(128, 64, 200));
        p.end();
        const auto worst = maxDifference(dir, bytesOf(image), size.width(), size.height(), "area");
        EXPECT_LE(worst[0], 2) << "Y " << size.width();
        // An odd side makes ffmpeg resample chroma by 181:91, not 2:1; only the luma compares.
        if (even) {
            EXPECT_LE(worst[1], 2) << "U " << size.width();
            EXPECT_LE(worst[2], 2) << "V " << size.width();
        }
    }
    // Gradients in every channel, across and down.
    QImage gradient(256, 128, QImage::Format_ARGB32);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) gradient.setPixel(x, y, qRgb(x, 255 - x, y * 2));
    const auto worst = maxDifference(dir, bytesOf(gradient), 256, 128, "bicubic");
    EXPECT_LE(worst[0], 2);
    EXPECT_LE(worst[1], 2);
    EXPECT_LE(worst[2], 2);
}
