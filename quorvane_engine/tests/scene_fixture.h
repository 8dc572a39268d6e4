#pragma once

#include <cmath>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

#include "quorvane_engine/models/cursor_recording.h"

namespace quorvane::testing {

// A desktop with windows and text lines at any size, as a decoder hands it over (bgra).
inline QImage desktop(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(232, 236, 242));
    QPainter p(&image);
    p.scale(size.width() / 1920.0, size.height() / 1080.0);
    p.fillRect(0, 0, 1920, 40, QColor(40, 44, 52));
    for (int i = 0; i < 3; ++i) {
        const QRect window(120 + i * 580, 140 + (i % 2) * 120, 520, 660);
        p.fillRect(window, Qt::white);
        p.fillRect(window.x(), window.y(), window.width(), 52, QColor::fromHsv(200 + i * 50, 140, 200));
        for (int line = 0; line < 14; ++line)
            p.fillRect(window.x() + 32, window.y() + 88 + line * 40, 120 + (line * 37 + i * 53) % 340, 16,
                       QColor(60, 60, 70));
    }
    return image;
}

// An image's bytes, as the decoder's pipe carries them.
inline QByteArray bytesOf(const QImage& image) {
    return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

// A scripted 1920 x 1080 session sampled at 60 Hz: the cursor glides across the screen,
// clicks a button, types in a field (tiny jitter, text cursor), rests, then drags down
// and to the left and rests again. Times in microseconds from 0 to `totalMs`.
inline CursorRecording scriptedSession(std::int64_t totalMs = 12'000) {
    struct Key {
        std::int64_t ms;
        double x, y;
    };
    const Key keys[] = {{0, 300, 300},     {1500, 1400, 350}, {2500, 1450, 360}, {3000, 1450, 360},
                        {4000, 900, 700},  {6000, 930, 705},  {7000, 930, 705},  {8500, 400, 900},
                        {9000, 380, 910},  {12000, 380, 910}};
    std::vector<CursorPosition> samples;
    const std::int64_t stepUs = 16'667;
    for (std::int64_t t = 0; t <= totalMs * 1000; t += stepUs) {
        const double ms = static_cast<double>(t) / 1000.0;
        std::size_t i = 0;
        while (i + 2 < std::size(keys) && keys[i + 1].ms <= ms) {
            ++i;
        }
        const Key& a = keys[i];
        const Key& b = keys[i + 1];
        double f = std::clamp((ms - static_cast<double>(a.ms)) / static_cast<double>(b.ms - a.ms), 0.0, 1.0);
        f = f * f * (3.0 - 2.0 * f);
        double x = a.x + (b.x - a.x) * f;
        double y = a.y + (b.y - a.y) * f;
        const bool typing = ms >= 4000 && ms < 6000;
        if (typing) {
            x += std::sin(ms / 37.0) * 1.5;
        }
        const bool clicked = (ms >= 2600 && ms < 2700) || (ms >= 4000 && ms < 4080) || (ms >= 7000 && ms < 8500);
        samples.emplace_back(x, y, t, clicked, typing ? CursorState::iBeam : CursorState::arrow);
    }
    return CursorRecording(std::move(samples));
}

}  // namespace quorvane::testing
