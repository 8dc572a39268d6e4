// Draws the device frames the application ships: plain, generic phone and tablet bezels
// (no real product's shape or name) with a transparent, rounded screen opening, upright
// and sideways, in a few colours each, and the manifest that describes them. The screen
// opening sits on whole pixels, so the manifest's fractions describe it exactly.
//
//   device_frame_generator <assets/device_frames folder>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

struct Colour {
    const char* id;
    const char* name;
    QRgb body;
};

struct Device {
    const char* id;
    const char* family;
    const char* kind;
    int screenW, screenH;   // native screen, upright
    int glass;              // black border around the screen
    int frame;              // metal edge around the glass
    int buttonRoom;         // room at the sides for the buttons
    int screenRadius;       // corner radius of the screen opening
    std::vector<Colour> colours;
};

const std::vector<Device> devices = {
    {"phone-classic", "Classic Phone", "phone", 1170, 2532, 54, 14, 8, 150,
     {{"graphite", "Graphite", 0xff3a3a3c}, {"silver", "Silver", 0xffdcdde0}, {"ocean", "Ocean", 0xff2f4b6e}}},
    {"phone-grand", "Grand Phone", "phone", 1290, 2796, 58, 14, 8, 165,
     {{"charcoal", "Charcoal", 0xff2e2d2b}, {"sand", "Sand", 0xffbfb5a4}}},
    {"phone-compact", "Compact Phone", "phone", 1080, 2340, 50, 12, 8, 130,
     {{"graphite", "Graphite", 0xff3a3a3c}, {"rose", "Rose", 0xffd8b4ae}}},
    {"tablet-slate", "Slate Tablet", "tablet", 1640, 2360, 96, 16, 8, 60,
     {{"space", "Space Grey", 0xff5a5b5f}, {"silver", "Silver", 0xffdcdde0}, {"sky", "Sky", 0xff9db8cf}}},
};

QPainterPath roundedRect(const QRectF& r, double radius) {
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

QColor shade(QRgb c, int factor) { return QColor(c).lighter(factor); }

QImage drawUpright(const Device& d, const Colour& c) {
    const int border = d.glass + d.frame;
    const int w = d.screenW + 2 * (border + d.buttonRoom);
    const int h = d.screenH + 2 * border;
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF body(d.buttonRoom, 0, w - 2 * d.buttonRoom, h);
    const double bodyRadius = d.screenRadius + border;

    // Buttons first, so the body covers their inner ends.
    const bool phone = std::string(d.kind) != "tablet";
    const double unit = d.screenH / 100.0;
    p.setPen(Qt::NoPen);
    p.setBrush(shade(c.body, 90));
    if (phone) {
        p.drawRoundedRect(QRectF(0, 18 * unit, d.buttonRoom + 6, 9 * unit), 3, 3);   // volume up
        p.drawRoundedRect(QRectF(0, 29 * unit, d.buttonRoom + 6, 9 * unit), 3, 3);   // volume down
        p.drawRoundedRect(QRectF(w - d.buttonRoom - 6, 23 * unit, d.buttonRoom + 6, 13 * unit), 3, 3);  // power
    } else {
        p.drawRoundedRect(QRectF(w - d.buttonRoom - 6, 6 * unit, d.buttonRoom + 6, 5 * unit), 3, 3);
        p.drawRoundedRect(QRectF(w - d.buttonRoom - 6, 12 * unit, d.buttonRoom + 6, 5 * unit), 3, 3);
    }

    // The metal edge: a soft diagonal sheen and a thin highlight.
    QLinearGradient sheen(body.topLeft(), body.bottomRight());
    sheen.setColorAt(0, shade(c.body, 118));
    sheen.setColorAt(0.5, QColor(c.body));
    sheen.setColorAt(1, shade(c.body, 85));
    p.setBrush(sheen);
    p.drawPath(roundedRect(body, bodyRadius));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(shade(c.body, 130), 2));
    p.drawPath(roundedRect(body.adjusted(3, 3, -3, -3), bodyRadius - 3));

    // The black glass around the screen.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff0b0b0d));
    const QRectF glass = body.adjusted(d.frame, d.frame, -d.frame, -d.frame);
    p.drawPath(roundedRect(glass, bodyRadius - d.frame));

    // Camera in the top border.
    const double cam = d.glass * 0.22;
    const QPointF camCentre(w / 2.0, d.frame + d.glass / 2.0);
    p.setBrush(QColor(0xff1c1e24));
    p.drawEllipse(camCentre, cam, cam);
    p.setBrush(QColor(0xff2a3550));
    p.drawEllipse(camCentre, cam * 0.45, cam * 0.45);

    // The screen opening, on whole pixels.
    const QRectF screen(border + d.buttonRoom, border, d.screenW, d.screenH);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::black);
    p.drawPath(roundedRect(screen, d.screenRadius));
    p.end();
    return img;
}

Json fraction(int part, int whole) { return Json(static_cast<double>(part) / static_cast<double>(whole)); }

bool save(const QImage& img, const QString& path) {
    if (!img.save(path, "PNG", 0)) {
        std::fprintf(stderr, "device_frame_generator: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: device_frame_generator <assets/device_frames folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());

    Json entries = Json::array();
    for (const Device& d : devices) {
        const int border = d.glass + d.frame;
        const int screenLeft = border + d.buttonRoom;
        const int screenTop = border;
        Json colours = Json::array();
        for (const Colour& c : d.colours) {
            const QImage upright = drawUpright(d, c);
            // A quarter turn to the left: the camera ends up on the left.
            const QImage sideways = upright.transformed(QTransform().rotate(-90));
            const int w = upright.width();
            const int h = upright.height();
            const std::string base = std::string(d.id) + "-" + c.id;
            if (!save(upright, out.filePath(QString::fromStdString(base + "-portrait.png"))) ||
                !save(sideways, out.filePath(QString::fromStdString(base + "-landscape.png")))) {
                return 1;
            }
            char swatch[8];
            std::snprintf(swatch, sizeof swatch, "#%06X", static_cast<unsigned>(c.body & 0xffffff));
            Json portrait = {
                {"asset", "assets/device_frames/" + base + "-portrait.png"},
                {"bezel", {{"w", w}, {"h", h}}},
                {"screenRect",
                 {{"l", fraction(screenLeft, w)},
                  {"t", fraction(screenTop, h)},
                  {"r", fraction(screenLeft + d.screenW, w)},
                  {"b", fraction(screenTop + d.screenH, h)}}},
                {"screenCornerRadius", fraction(d.screenRadius, w)},
            };
            // Upright (x, y) lands on sideways (y, w - x): the image is h wide and w tall.
            Json landscape = {
                {"asset", "assets/device_frames/" + base + "-landscape.png"},
                {"bezel", {{"w", h}, {"h", w}}},
                {"screenRect",
                 {{"l", fraction(screenTop, h)},
                  {"t", fraction(w - screenLeft - d.screenW, w)},
                  {"r", fraction(screenTop + d.screenH, h)},
                  {"b", fraction(w - screenLeft, w)}}},
                {"screenCornerRadius", fraction(d.screenRadius, h)},
            };
            colours.push_back({{"id", c.id},
                               {"name", c.name},
                               {"swatch", swatch},
                               {"portrait", portrait},
                               {"landscape", landscape}});
        }
        entries.push_back({{"id", d.id},
                           {"family", d.family},
                           {"kind", d.kind},
                           {"screen", {{"w", d.screenW}, {"h", d.screenH}}},
                           {"colors", colours}});
    }
    QFile manifest(out.filePath(QStringLiteral("manifest.json")));
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "device_frame_generator: cannot write the manifest\n");
        return 1;
    }
    const Json doc = {{"entries", entries}};
    manifest.write(QByteArray::fromStdString(doc.dump(2) + "\n"));
    return 0;
}
