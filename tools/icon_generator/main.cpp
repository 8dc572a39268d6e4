// Draws the program's icon: a screen with a pointer on it and a record dot, on a rounded
// violet tile. One description of the shapes gives both the scalable SVG and the PNG sizes
// the desktop's icon theme takes, so the two never drift apart.
//
//   icon_generator <output folder>
// writes <folder>/scalable/apps/com.quorvane.app.svg and <folder>/<N>x<N>/apps/com.quorvane.app.png
// for N = 48, 128 and 256 (the hicolor theme's layout).

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <vector>

namespace {

// Base name shared by the SVG and the PNGs; main adds the folder and the suffix.
constexpr const char* iconName = "com.quorvane.app";
// Everything below is in a 256-unit square.
constexpr double tileInset = 16, tileRadius = 52;
// Colours are 0xAARRGGBB. hex drops the alpha byte while png keeps it, so an alpha below ff would
// show in the PNGs only.
constexpr QRgb tileTop = 0xff6a5cff, tileBottom = 0xff2d2190;
// These are the outer edges, stroke included. Strokes are centred on the outline, so both
// renderers inset the rectangle by half a stroke: x = 44 + 6 = 50 and width = 168 - 12 = 156,
// which puts the outer edges back at 44 and 212.
constexpr double screenX = 44, screenY = 62, screenW = 168, screenH = 116, screenRadius = 16, screenStroke = 12;
constexpr double standX = 104, standY = 190, standW = 48, standH = 10, standRadius = 5;
// dotRadius includes the ring: the circle is drawn with radius 30 - 8 / 2 = 26, and the ring then
// covers 22 to 30.
constexpr double dotX = 182, dotY = 176, dotRadius = 30, dotRing = 8;
constexpr QRgb dotFill = 0xffff4d5e;
// The pointer: a classic arrow, tip first.
const std::vector<QPointF> arrow{{92, 88}, {92, 150}, {106, 137}, {117, 160}, {129, 154}, {118, 132}, {137, 132}};
constexpr double arrowStroke = 6;

// Masks off the alpha and pads to six digits, so 0xff6a5cff becomes #6a5cff and a colour with
// little red keeps its leading zeros.
QString hex(QRgb c) { return QStringLiteral("#%1").arg(c & 0xffffff, 6, 16, QLatin1Char('0')); }

// An arg call fills the lowest markers still left, so the calls have to follow the markers'
// numbers; a single call fills both places of %3. The pieces joined by + are filled separately and
// start again at %1.
QString svg() {
    QString points;
    for (const QPointF& p : arrow) {
        points += QStringLiteral("%1,%2 ").arg(p.x()).arg(p.y());
    }
    const double tile = 256 - 2 * tileInset;
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
               "  <defs><linearGradient id=\"tile\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
               "<stop offset=\"0\" stop-color=\"%1\"/><stop offset=\"1\" stop-color=\"%2\"/></linearGradient></defs>\n"
               "  <rect x=\"%3\" y=\"%3\" width=\"%4\" height=\"%4\" rx=\"%5\" fill=\"url(#tile)\"/>\n"
               "  <rect x=\"%6\" y=\"%7\" width=\"%8\" height=\"%9\" rx=\"%10\" fill=\"#ffffff\" fill-opacity=\"0.14\" "
               "stroke=\"#ffffff\" stroke-width=\"%11\"/>\n")
               .arg(hex(tileTop), hex(tileBottom))
               .arg(tileInset)
               .arg(tile)
               .arg(tileRadius)
               .arg(screenX + screenStroke / 2)
               .arg(screenY + screenStroke / 2)
               .arg(screenW - screenStroke)
               .arg(screenH - screenStroke)
               .arg(screenRadius)
               .arg(screenStroke) +
           QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"#ffffff\"/>\n")
               .arg(standX)
               .arg(standY)
               .arg(standW)
               .arg(standH)
               .arg(standRadius) +
           QStringLiteral("  <polygon points=\"%1\" fill=\"#ffffff\" stroke=\"#1b1446\" stroke-width=\"%2\" "
                          "stroke-linejoin=\"round\"/>\n")
               .arg(points.trimmed())
               .arg(arrowStroke) +
           QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\" stroke=\"#ffffff\" stroke-width=\"%5\"/>\n"
                          "</svg>\n")
               .arg(dotX)
               .arg(dotY)
               .arg(dotRadius - dotRing / 2)
               .arg(hex(dotFill))
               .arg(dotRing);
}

// Paints the same shapes in the same order as svg, back to front. The order and the drawing calls
// are written out in both, so a change to one has to be made in the other.
QImage png(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; this clears them, so the area outside the tile's rounded
    // corners stays transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are in the 256-unit square. Pen widths scale too: at size 48 the
    // factor is 0.1875 and the 12-unit stroke becomes 2.25 pixels.
    p.scale(size / 256.0, size / 256.0);

    QLinearGradient gradient(0, tileInset, 0, 256 - tileInset);
    gradient.setColorAt(0, QColor::fromRgba(tileTop));
    gradient.setColorAt(1, QColor::fromRgba(tileBottom));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(tileInset, tileInset, 256 - 2 * tileInset, 256 - 2 * tileInset), tileRadius, tileRadius);

    // SVG strokes are centred on the outline, as QPainter's are.
    p.setPen(QPen(Qt::white, screenStroke));
    // 36 of 255 is about 0.14, the fill-opacity used in svg.
    p.setBrush(QColor(255, 255, 255, 36));
    p.drawRoundedRect(QRectF(screenX + screenStroke / 2, screenY + screenStroke / 2, screenW - screenStroke,
                             screenH - screenStroke),
                      screenRadius, screenRadius);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(standX, standY, standW, standH), standRadius, standRadius);

    p.setPen(QPen(QColor(0x1b, 0x14, 0x46), arrowStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawPolygon(arrow.data(), static_cast<int>(arrow.size()));

    p.setPen(QPen(Qt::white, dotRing));
    p.setBrush(QColor::fromRgba(dotFill));
    p.drawEllipse(QPointF(dotX, dotY), dotRadius - dotRing / 2, dotRadius - dotRing / 2);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: icon_generator <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString scalable = QStringLiteral("scalable/apps/%1.svg").arg(QLatin1String(iconName));
    // Creates missing parents as well, the output folder included. A failure here shows up when
    // the file is opened below.
    out.mkpath(QStringLiteral("scalable/apps"));
    QFile file(out.filePath(scalable));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(svg().toUtf8()) < 0) {
        std::fprintf(stderr, "icon_generator: cannot write %s\n", qPrintable(file.fileName()));
        return 1;
    }
    for (int size : {48, 128, 256}) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        out.mkpath(folder);
        const QString path = out.filePath(QStringLiteral("%1/%2.png").arg(folder, QLatin1String(iconName)));
        // The image format follows from the .png suffix of the path.
        if (!png(size).save(path)) {
            std::fprintf(stderr, "icon_generator: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
