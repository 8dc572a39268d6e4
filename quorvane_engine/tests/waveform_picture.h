/*
 * Draws loudness curves as an image with one row per lane, for comparing them by eye. The lanes
 * share one time scale, set by the longest of them, so a given second falls on the same x in every
 * row. The rows are painted first and the marks last, which keeps the marks on top.
 */
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvane::testing {

// One row of a waveform picture: magnitudes 0..1 spread evenly over `seconds`.
struct WaveLane {
    QString label;
    std::vector<double> magnitudes;
    double seconds = 0;
    QColor colour = QColor(0x3b, 0x82, 0xf6);
};

// Rows of mirrored magnitudes with a grid line every second and the lane's label; vertical
// marks (seconds) in red across every lane.
inline QImage drawWaveLanes(const std::vector<WaveLane>& lanes, const std::vector<double>& marks = {},
                            int width = 1200, int laneHeight = 140) {
    double longest = 0;
    for (const WaveLane& lane : lanes) {
        longest = std::max(longest, lane.seconds);
    }
    QImage image(width, laneHeight * int(lanes.size()), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x11, 0x15, 0x1c));
    QPainter p(&image);
    // Leaves 10 px free at each side: with width 1200 and a longest lane of 10 s, 1180 / 10 = 118
    // px per second. The fallback of 1 avoids dividing by zero when no lane has a duration.
    const double pxPerSecond = longest > 0 ? (width - 20) / longest : 1;
    for (std::size_t row = 0; row < lanes.size(); ++row) {
        const WaveLane& lane = lanes[row];
        const int top = int(row) * laneHeight;
        const int mid = top + laneHeight / 2;
        const double half = laneHeight * 0.42;
        p.setPen(QColor(0x2a, 0x31, 0x3c));
        for (int s = 0; s <= int(longest); ++s) {
            const int x = 10 + int(std::lround(s * pxPerSecond));
            p.drawLine(x, top + 4, x, top + laneHeight - 4);
        }
        p.drawLine(10, mid, width - 10, mid);
        const int columns = int(std::lround(lane.seconds * pxPerSecond));
        p.setPen(lane.colour);
        for (int x = 0; x < columns && !lane.magnitudes.empty(); ++x) {
            // A column shows the loudest of its magnitudes, so a short peak survives shrinking:
            // 1000 magnitudes over 500 columns give column 3 the indices 6 and 7. With fewer
            // magnitudes than columns the range could be empty, so from + 1 keeps it at one or
            // more.
            const std::size_t from = lane.magnitudes.size() * std::size_t(x) / std::size_t(columns);
            const std::size_t to = std::max(from + 1, lane.magnitudes.size() * std::size_t(x + 1) / std::size_t(columns));
            double m = 0;
            for (std::size_t i = from; i < to && i < lane.magnitudes.size(); ++i) {
                m = std::max(m, lane.magnitudes[i]);
            }
            const int h = int(std::lround(std::min(1.0, m) * half));
            p.drawLine(10 + x, mid - h, 10 + x, mid + h);
        }
        p.setPen(Qt::white);
        p.drawText(14, top + 16, lane.label);
    }
    p.setPen(QPen(QColor(0xef, 0x44, 0x44), 1, Qt::DashLine));
    for (double mark : marks) {
        const int x = 10 + int(std::lround(mark * pxPerSecond));
        p.drawLine(x, 0, x, image.height());
    }
    return image;
}

}  // namespace quorvane::testing
