// Paints the 64 wallpaper photos of the catalogue: soft gradients, light and shapes in the
// spirit of each file's name, shifted so that each picture's mean colour is the colour
// the catalogue lists for it. Deterministic: the same bytes on every run.
//
//   wallpaper_generator <assets/wallpapers folder> [--force]

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "quorvane_engine/models/wallpaper_catalogue.h"

namespace {

// Bump when the pictures change, so existing files are painted again.
constexpr const char* generatorVersion = "4";
constexpr int outWidth = 2560;
constexpr int outHeight = 1440;
// Must divide both output sides evenly: 2560 x 1440 becomes 640 x 360, a sixteenth of the pixels
// to paint.
constexpr int scale = 4;  // painted at a quarter size, then smoothly enlarged
constexpr int w = outWidth / scale;
constexpr int h = outHeight / scale;

// Channels run from 0 to 1, but sums and blends may leave that range; they are clamped only when
// make() turns them into bytes.
struct Rgb {
    float r = 0, g = 0, b = 0;
    Rgb operator+(Rgb o) const { return {r + o.r, g + o.g, b + o.b}; }
    Rgb operator-(Rgb o) const { return {r - o.r, g - o.g, b - o.b}; }
    Rgb operator*(float k) const { return {r * k, g * k, b * k}; }
};

// The top byte is ignored, so table entries without alpha work too. 0xF4 in the red place gives
// 244 / 255 = 0.957.
Rgb rgb(std::uint32_t argb) {
    return {float((argb >> 16) & 0xFF) / 255.f, float((argb >> 8) & 0xFF) / 255.f, float(argb & 0xFF) / 255.f};
}
// t is not clamped: values outside 0 to 1 go beyond a or b, so callers keep it in range.
Rgb mix(Rgb a, Rgb b, float t) { return a + (b - a) * t; }
// Eased step from 0 at e0 to 1 at e1, flat at both ends. The two edges must differ, since their
// distance is the divisor.
float smooth(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.f, 1.f);
    return t * t * (3 - 2 * t);
}

// Small deterministic generator (SplitMix64).
struct Random {
    // The whole sequence follows from this one number, so equal seeds give equal pictures.
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Keeps the top 24 bits, which a float holds exactly, so the default range can return 0 but
    // never 1.
    float uniform(float lo = 0, float hi = 1) { return lo + (hi - lo) * float(next() >> 40) / float(1 << 24); }
};

// Smooth value noise with a seed, and its fractal sum.
struct Noise {
    // 65536 floats, 256 KiB, live inside the object itself, so a local Noise takes that much of
    // its thread's stack.
    std::array<float, 256 * 256> grid;
    // Draws 65536 numbers from the caller's generator, so whatever is drawn afterwards depends on
    // this having run first.
    explicit Noise(Random& random) {
        for (auto& v : grid) v = random.uniform();
    }
    // The masks wrap coordinates, so the lattice repeats every 256 cells and negative ones stay in
    // range: -1 reads column 255.
    float at(int x, int y) const { return grid[static_cast<std::size_t>((y & 255) * 256 + (x & 255))]; }
    // Blends the four lattice corners around the point, with eased weights so that cell borders do
    // not show as creases. floor() rather than a plain cast keeps the fraction within 0 to 1 for
    // negative coordinates.
    float value(float x, float y) const {
        const int xi = int(std::floor(x)), yi = int(std::floor(y));
        const float fx = x - float(xi), fy = y - float(yi);
        const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const float a = at(xi, yi) + (at(xi + 1, yi) - at(xi, yi)) * sx;
        const float b = at(xi, yi + 1) + (at(xi + 1, yi + 1) - at(xi, yi + 1)) * sx;
        return a + (b - a) * sy;
    }
    // Each octave has about twice the detail and half the weight of the one before. Dividing by
    // the summed weights (0.969 for five octaves) keeps the result in the range of value(). The
    // offsets stop the octaves from sharing lattice points near the origin. Needs at least one
    // octave.
    float fbm(float x, float y, int octaves = 5) const {
        float sum = 0, amp = 0.5f, norm = 0;
        for (int i = 0; i < octaves; ++i) {
            sum += value(x, y) * amp;
            norm += amp;
            x = x * 2.03f + 17.1f;
            y = y * 2.03f + 9.7f;
            amp *= 0.5f;
        }
        return sum / norm;
    }
};

// Colours named in the file names.
Rgb keywordColour(const std::string& word, bool& found) {
    // Built once on first use; the language guards that initialization, which matters because
    // several worker threads come through here.
    static const std::vector<std::pair<const char*, std::uint32_t>> table = {
        {"pink", 0xF4A6C6},   {"purple", 0x7D4CC8}, {"green", 0x45B888},  {"blue", 0x4C8EE0},
        {"orange", 0xF08A3C}, {"golden", 0xF2B443}, {"red", 0xD8433A},    {"teal", 0x2CA6A8},
        {"violet", 0x8C50D2}, {"indigo", 0x2B2F9E}, {"lavender", 0xB5A6F0}, {"magenta", 0xD3449B},
        {"white", 0xF2F2F8},  {"grey", 0x98A0AC},   {"ember", 0xC8442A},  {"flame", 0xF0702C},
        {"cherry", 0xF5B8CB}, {"sun", 0xFFD27A},    {"sky", 0x8EC6F0},    {"sea", 0x3A7EB2},
        {"ocean", 0x2F6FA8},  {"aurora", 0x39D39A}, {"snowy", 0xEEF0F6},  {"neon", 0xFF4F9A},
        {"warm", 0xF07A4A},   {"chrome", 0xB8B8D0}, {"cornflower", 0x6495ED}, {"poppy", 0xE0403C},
        {"tulips", 0xF58BB0}, {"hyacinth", 0xB48BE0}, {"rapeseed", 0xF2D64B}, {"grass", 0x9CCB5A},
        {"hills", 0x7BB062},  {"meadow", 0x79A85E}, {"dew", 0x9ACB8A},    {"twilight", 0x5A4A8A},
        {"pastel", 0xE8C8E0}, {"mist", 0xC8C8E6},   {"haze", 0xB8B0E8},   {"marble", 0xA8DCE8},
    };
    for (const auto& [name, colour] : table) {
        // The whole word must match, unlike has(): "sunset" does not find "sun" here.
        if (word == name) {
            found = true;
            return rgb(colour);
        }
    }
    // The colour returned here is plain black, so the caller has to look at found before using it.
    found = false;
    return {};
}

bool has(const std::string& name, const char* word) { return name.find(word) != std::string::npos; }

enum class Style { flow, glow, horizon, ridges, bokeh, rings, swirl, gradient };

// The first match wins, so the order of the tests is part of the result: a name with both "sea"
// and "haze" becomes a horizon, not a glow. has() matches inside words, so "sunset" counts as
// "sun".
Style styleOf(const std::string& n) {
    if (has(n, "ring")) return Style::rings;
    if (has(n, "swirl") || has(n, "marble") || has(n, "burst")) return Style::swirl;
    if (has(n, "mountain") || has(n, "ridges") || has(n, "peaks") || has(n, "hills")) return Style::ridges;
    if (has(n, "cherry") || has(n, "tulips") || has(n, "meadow") || has(n, "fields") || has(n, "grass") ||
        has(n, "dew"))
        return Style::bokeh;
    if (has(n, "sea") || has(n, "ocean") || has(n, "horizon") || has(n, "sun") || has(n, "cloud") ||
        has(n, "silhouette") || has(n, "sky"))
        return Style::horizon;
    if (has(n, "glow") || has(n, "haze") || has(n, "mist") || has(n, "aurora")) return Style::glow;
    if (has(n, "gradient")) return Style::gradient;
    return Style::flow;
}

struct Palette {
    std::vector<Rgb> colours;  // dark to light-ish, at least 3
    // Spreads t over the gaps between colours. With five colours, t = 0.6 lands at 2.4, between
    // the third and fourth, at an eased weight of 0.352. The cap at size - 2 makes t = 1 use the
    // last pair instead of reading past the end.
    Rgb sample(float t) const {
        t = std::clamp(t, 0.f, 1.f) * float(colours.size() - 1);
        const std::size_t i = std::min(colours.size() - 2, std::size_t(t));
        return mix(colours[i], colours[i + 1], smooth(0, 1, t - float(i)));
    }
};

Palette paletteFor(const std::string& name, Rgb target, Random& random) {
    std::vector<Rgb> named;
    std::string word;
    // The added "_" flushes the last word. Digits are dropped, so "blue_2.jpg" yields "blue", an
    // empty word and "jpg", of which only the first has a colour.
    for (const char c : name + "_") {
        if (c == '_' || c == '.') {
            bool found = false;
            const Rgb colour = keywordColour(word, found);
            // Pulled 30% towards the target, so that matchMean() has less to shift later.
            if (found) named.push_back(mix(colour, target, 0.3f));
            word.clear();
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            word += c;
        }
    }
    Palette p;
    p.colours.push_back(target * 0.45f);
    for (const Rgb& c : named) p.colours.push_back(c);
    p.colours.push_back(mix(target, {1, 1, 1}, 0.35f));
    // True with at most one named colour. The extra tone is the target with its channels rotated,
    // mixed in by 25 to 45%. It costs one random draw that names with more colours don't make.
    if (p.colours.size() < 4) {
        const Rgb shifted{target.g, target.b, target.r};
        p.colours.insert(p.colours.begin() + 1, mix(target, shifted, random.uniform(0.25f, 0.45f)));
    }
    // Puts the target itself near the middle. With one named colour the order is dark, shifted,
    // target, named, light.
    p.colours.insert(p.colours.begin() + 1 + std::ptrdiff_t(p.colours.size() - 1) / 2, target);
    return p;
}

// Paints one picture at a quarter size.
std::vector<Rgb> paint(const std::string& name, Rgb target, std::uint64_t seed) {
    // Noise, palette, shape parameters and blobs all draw from this one generator in turn; adding
    // or moving a draw changes everything drawn after it.
    Random random{seed};
    const Noise noise(random);
    const Palette palette = paletteFor(name, target, random);
    const Style style = styleOf(name);
    std::vector<Rgb> px(static_cast<std::size_t>(w * h));

    // Shape parameters drawn once per picture.
    std::array<float, 8> k{};
    for (auto& v : k) v = random.uniform();
    struct Blob { float x, y, r; Rgb c; };
    std::vector<Blob> blobs;
    // The blobs are drawn for every style, though only glow and bokeh show them.
    const int blobCount = style == Style::bokeh ? 70 : 6;
    for (int i = 0; i < blobCount; ++i) {
        const float r = style == Style::bokeh ? random.uniform(0.01f, 0.07f) : random.uniform(0.25f, 0.6f);
        // Values in braces are evaluated left to right, so x, y and colour take their draws in a
        // fixed order; plain function arguments would not promise that. Positions reach 0.1 beyond
        // the frame, so shapes can be cut by its edges.
        blobs.push_back({random.uniform(-0.1f, 1.1f), random.uniform(-0.1f, 1.1f), r,
                         palette.sample(random.uniform(0.35f, 1.f))});
    }
    // Horizontal distances are multiplied by this so that circles come out round in a wide
    // picture.
    const float aspect = float(w) / float(h);

    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Takes pixel centres, so u and v stay strictly between 0 and 1.
            const float u = (float(x) + 0.5f) / float(w);
            const float v = (float(y) + 0.5f) / float(h);
            const float warp = noise.fbm(u * 3 + k[0] * 10, v * 3 + k[1] * 10);
            Rgb c;
            switch (style) {
            case Style::flow: {
                const float wave = v + 0.18f * std::sin(u * (5 + 4 * k[2]) + k[3] * 6) +
                                   0.08f * std::sin(u * (11 + 5 * k[4]) - v * 3) + 0.25f * (warp - 0.5f);
                const float bands = 0.5f + 0.5f * std::sin(wave * (9 + 6 * k[5]));
                // The position stays within 0.15 to 0.85, clear of the palette's extremes, and
                // gets lighter towards the top.
                c = palette.sample(0.15f + 0.7f * (0.55f * bands + 0.45f * (1 - v)));
                if (has(name, "lines")) {
                    const float line = std::abs(std::sin(wave * 40));
                    c = mix(c, {1, 1, 1}, 0.35f * smooth(0.92f, 1.f, line));
                }
                // The high power narrows the highlight, and 0.9 moves it off the band's centre.
                // Without max() the even power would light the troughs as well.
                const float sheen = std::pow(std::max(0.f, std::sin(wave * (9 + 6 * k[5]) + 0.9f)), 12.f);
                c = mix(c, {1, 1, 1}, 0.25f * sheen);
                break;
            }
            case Style::glow:
            case Style::bokeh:
            case Style::gradient: {
                // A weighted mean of u and v, divided by its weights to stay within 0 to 1; the
                // two random parameters tilt its direction.
                const float diag = (u * aspect * (0.4f + k[2]) + v * (0.6f + k[3])) / (aspect * (0.4f + k[2]) + 0.6f + k[3]);
                // Glow keeps to the dark end, 0.02 to 0.22, so that its lights stand out.
                c = palette.sample(style == Style::gradient ? diag * 0.9f + 0.1f * warp
                                   : style == Style::glow ? 0.02f + 0.2f * diag : 0.1f + 0.35f * diag);
                for (const Blob& b : blobs) {
                    const float dx = (u - b.x) * aspect, dy = v - b.y;
                    // Squared distance measured in blob radii: 1 lies exactly on the rim.
                    float d2 = (dx * dx + dy * dy) / (b.r * b.r);
                    if (has(name, "aurora")) {
                        // Turns the round blob into a bent, upright band, about 0.28 radii wide
                        // and 1.6 radii tall.
                        const float curtain = dx + 0.15f * std::sin(v * 9 + b.x * 7);
                        d2 = curtain * curtain / (b.r * b.r * 0.08f) + dy * dy / (b.r * b.r * 2.5f);
                    }
                    if (style == Style::bokeh) {
                        // Solid out to 0.8 of the squarely measured radius, then a short fade,
                        // like an out-of-focus light.
                        const float edge = 1 - smooth(0.8f, 1.f, std::sqrt(d2));
                        c = mix(c, b.c, 0.45f * edge);
                    } else if (style == Style::glow) {
                        // No hard rim: at one radius about 26% of the blob's colour is left.
                        c = mix(c, b.c, 0.95f * std::exp(-d2 * 1.3f));
                    }
                }
                if (style == Style::bokeh) {
                    // Soft ground below, light above: flowers and meadows in blur.
                    c = mix(c, palette.sample(0.25f + 0.3f * warp), 0.35f * smooth(0.55f, 1.f, v));
                }
                break;
            }
            case Style::horizon: {
                const float horizon = 0.58f + 0.06f * (k[2] - 0.5f);
                const float sunX = 0.3f + 0.4f * k[3];
                if (v < horizon) {
                    // The squared term darkens slowly at first: 0.85 at the top, 0.71 halfway
                    // down, 0.30 at the horizon.
                    c = palette.sample(0.85f - 0.55f * (v / horizon) * (v / horizon));
                    const float clouds = smooth(0.45f, 0.75f, noise.fbm(u * 4 * aspect, v * 9 + k[4] * 5));
                    c = mix(c, palette.sample(0.55f + 0.4f * (1 - v)), 0.55f * clouds * (0.4f + v));
                } else {
                    const float depth = (v - horizon) / (1 - horizon);
                    c = palette.sample(0.5f - 0.35f * depth);
                    const float ripple = noise.fbm(u * 3 * aspect, depth * depth * 60 + 3);
                    c = mix(c, palette.sample(0.8f), 0.3f * smooth(0.55f, 0.8f, ripple) * (1 - depth));
                }
                // The sun's centre sits 0.02 above the horizon line.
                const float dx = (u - sunX) * aspect, dy = v - horizon + 0.02f;
                const float sun = std::exp(-(dx * dx + dy * dy) * 60.f);
                const float reflect = v > horizon ? std::exp(-dx * dx * 90.f) * (1 - (v - horizon) * 2) : 0.f;
                // Near the sun the two parts can add up to more than 1, and mix() would then
                // overshoot, hence the clamp.
                c = mix(c, {1.f, 0.93f, 0.75f}, std::clamp(0.9f * sun + 0.35f * std::max(0.f, reflect), 0.f, 1.f));
                break;
            }
            case Style::ridges: {
                c = palette.sample(0.95f - 0.4f * v);
                // Painted from back to front: each layer starts lower and is darker, and covers
                // the ones behind it.
                for (int layer = 0; layer < 5; ++layer) {
                    const float base = 0.35f + 0.13f * float(layer);
                    // The second noise coordinate is constant within a layer, so the noise is a
                    // height profile along u. It lifts the crest by at most 0.12.
                    const float ridge = base - 0.12f * noise.fbm(u * (2.5f + layer) + float(layer) * 7.3f, float(layer) * 3.1f, 4);
                    if (v > ridge) {
                        c = palette.sample(0.75f - 0.15f * float(layer) - 0.1f * (v - ridge));
                    }
                    // A light rim along the crest, on both sides of it; a nearer layer may still
                    // paint over it.
                    c = mix(c, palette.sample(0.9f), 0.15f * std::exp(-std::abs(v - ridge) * 40.f));
                }
                break;
            }
            case Style::rings:
            case Style::swirl: {
                const float cx = 0.35f + 0.3f * k[2], cy = 0.4f + 0.2f * k[3];
                const float dx = (u - cx) * aspect, dy = v - cy;
                const float r = std::sqrt(dx * dx + dy * dy);
                const float angle = std::atan2(dy, dx);
                float t;
                if (style == Style::rings) {
                    // One ring takes 2 pi / 26, about 0.24 of the picture's height; the noise
                    // bends it.
                    t = 0.5f + 0.5f * std::sin(r * 26 + 2.5f * warp);
                } else if (has(name, "marble")) {
                    t = 0.5f + 0.5f * std::sin((u + v) * 8 + 6 * warp);
                } else {
                    // The factor of angle has to be a whole number: atan2 jumps by a full turn at
                    // the left of the centre, and only then does the sine carry on without a seam.
                    t = 0.5f + 0.5f * std::sin(angle * 3 + r * 14 + 3 * warp);
                }
                c = palette.sample(0.1f + 0.8f * t * (1 - 0.4f * std::min(r, 1.f)));
                c = mix(c, {1, 1, 1}, 0.3f * std::pow(t, 24.f));
                break;
            }
            }
            // A gentle vignette keeps the corners quiet behind the video card.
            const float vig = 1 - 0.18f * (std::pow(std::abs(u - 0.5f) * 2, 3.f) + std::pow(std::abs(v - 0.5f) * 2, 3.f));
            px[static_cast<std::size_t>(y * w + x)] = c * vig;
        }
    }
    return px;
}

// Shifts the picture until its mean colour is the target (clamping makes it iterative).
void matchMean(QImage& image, Rgb target) {
    // At most six rounds of measuring and shifting. Rows are read as QRgb, so the image must be in
    // a 32-bit format.
    for (int pass = 0; pass < 6; ++pass) {
        double sum[3] = {0, 0, 0};
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                sum[0] += qRed(row[x]);
                sum[1] += qGreen(row[x]);
                sum[2] += qBlue(row[x]);
            }
        }
        const double n = double(image.width()) * image.height();
        const int d[3] = {int(std::lround(target.r * 255 - sum[0] / n)), int(std::lround(target.g * 255 - sum[1] / n)),
                          int(std::lround(target.b * 255 - sum[2] / n))};
        // One step out of 255 per channel is close enough; whole-number shifts could not settle
        // much finer.
        if (std::abs(d[0]) <= 1 && std::abs(d[1]) <= 1 && std::abs(d[2]) <= 1) {
            return;
        }
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // A clamped pixel takes only part of the shift: at +10, a 250 gains just 5. The
                // mean then falls short, and the next round makes up for it.
                row[x] = qRgb(std::clamp(qRed(row[x]) + d[0], 0, 255), std::clamp(qGreen(row[x]) + d[1], 0, 255),
                              std::clamp(qBlue(row[x]) + d[2], 0, 255));
            }
        }
    }
}

// One picture to paint: where it goes, the catalogue's file name, which decides seed, style and
// palette, and the mean colour to reach.
struct Job {
    QString path;
    std::string file;
    std::uint32_t colour;
};

// Runs on worker threads and works only on its own job and locals. Returns false if the file could
// not be written.
bool make(const Job& job) {
    std::uint64_t seed = 1469598103934665603ULL;
    // Hashes the file name by xor and multiply, wrapping on overflow, so a picture does not depend
    // on its place in the catalogue. The unsigned cast gives the same seed whether char is signed
    // or not.
    for (const char c : job.file) seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    const Rgb target = rgb(job.colour);
    const auto px = paint(job.file, target, seed);

    QImage small(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(small.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const Rgb& c = px[static_cast<std::size_t>(y * w + x)];
            row[x] = qRgb(int(std::clamp(c.r, 0.f, 1.f) * 255.f + 0.5f), int(std::clamp(c.g, 0.f, 1.f) * 255.f + 0.5f),
                          int(std::clamp(c.b, 0.f, 1.f) * 255.f + 0.5f));
        }
    }
    // Matched before enlarging, where there are sixteen times fewer pixels to go through.
    matchMean(small, target);
    QImage image = small.scaled(outWidth, outHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_RGB32);
    // Fine grain hides banding in the smooth gradients.
    Random grain{seed ^ 0x5bd1e995ULL};
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // From -2 to 2 and the same for all three channels, so the grain changes brightness
            // rather than hue and barely moves the mean.
            const int n = int(grain.next() % 5) - 2;
            row[x] = qRgb(std::clamp(qRed(row[x]) + n, 0, 255), std::clamp(qGreen(row[x]) + n, 0, 255),
                          std::clamp(qBlue(row[x]) + n, 0, 255));
        }
    }
    // QSaveFile puts the new picture in place only on commit(), and commit() is reached only when
    // encoding worked, so a failure leaves an earlier file as it was.
    QSaveFile out(job.path);
    return out.open(QIODevice::WriteOnly) && image.save(&out, "JPEG", 88) && out.commit();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: wallpaper_generator <wallpapers folder> [--force]\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const bool force = argc > 2 && std::string(argv[2]) == "--force";
    const QString stampPath = root.filePath(QStringLiteral(".generator-version"));
    QFile stamp(stampPath);
    // A stamp that is absent or differs counts as out of date, and then every picture is painted
    // again.
    const bool current = stamp.open(QIODevice::ReadOnly) && stamp.readAll().trimmed() == generatorVersion;
    stamp.close();

    std::vector<Job> jobs;
    for (const auto& category : quorvane::wallpaperPhotoCatalogue()) {
        // Built from pointer and length, so the text needs no terminating zero.
        const QString folder = QString::fromUtf8(category.folder.data(), qsizetype(category.folder.size()));
        root.mkpath(folder);
        for (const auto& photo : category.photos) {
            const QString path = root.filePath(folder + "/" + QString::fromUtf8(photo.file.data(), qsizetype(photo.file.size())));
            if (force || !current || !QFile::exists(path)) {
                jobs.push_back({path, std::string(photo.file), photo.representativeColor});
            }
        }
    }
    if (jobs.empty()) {
        return 0;
    }
    std::printf("wallpaper_generator: painting %zu wallpapers\n", jobs.size());
    // Waits for all pictures; the results decide the exit code below.
    const auto results = QtConcurrent::blockingMapped<std::vector<bool>>(jobs, make);
    if (std::find(results.begin(), results.end(), false) != results.end()) {
        std::fprintf(stderr, "wallpaper_generator: could not write every wallpaper into %s\n", argv[1]);
        return 1;
    }
    // Written only after every picture succeeded. A run that fails while the stamp is out of date
    // leaves it so, and the next run paints everything again.
    if (stamp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        stamp.write(generatorVersion);
        stamp.write("\n");
    }
    return 0;
}
