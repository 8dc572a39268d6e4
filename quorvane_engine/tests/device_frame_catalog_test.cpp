/*
 * Covers the catalogue of device frames and the asset bundle it is loaded from. A manifest is
 * parsed strictly, so one bad part rejects it all, while the loader turns a failure into an empty
 * catalogue and keeps its first result. Small manifests built in memory exercise these rules, and
 * temporary folders the search for the bundle's root. The last test reads the real manifest and
 * compares its numbers with the pixels of the images it names.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/device_frame_catalog.h"
#include "quorvane_engine/services/asset_bundle.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"
#include "quorvane_test_paths.h"

using namespace quorvane;
using quorvane::testing::runTask;

namespace {

// The screen rectangle is given as fractions of the image. The bezel width of 100.9 is deliberate:
// the parser must accept it and cut it to 100.
Json orientation(const char* asset) {
    return {{"asset", asset},
            {"bezel", {{"w", 100.9}, {"h", 200}}},
            {"screenRect", {{"l", 0.1}, {"t", 0.05}, {"r", 0.9}, {"b", 0.95}}}};
}

// A valid manifest for the tests to damage. Its two entries share an id, the second has no
// colours, and only the landscape asset has a corner radius, so that duplicates, empty lists and
// the default radius are covered too.
Json manifest(const char* swatch = "#1A2B3C") {
    Json variant = {{"id", "black"}, {"name", "Black"}, {"swatch", swatch},
                    {"portrait", orientation("p.png")}, {"landscape", orientation("l.png")}};
    variant["landscape"]["screenCornerRadius"] = 0.08;
    return {{"entries",
             {{{"id", "dup"}, {"family", "First"}, {"kind", "phone"}, {"screen", {{"w", 80}, {"h", 180}}},
               {"colors", {variant}}},
              {{"id", "dup"}, {"family", "Second"}, {"kind", "tablet"}, {"screen", {{"w", 1}, {"h", 2}}},
               {"colors", Json::array()}}}}};
}

}  // namespace

TEST(DeviceFrameCatalog, ParsesManifest) {
    const auto catalog = DeviceFrameCatalog::parse(manifest().dump());
    ASSERT_EQ(catalog.entries().size(), 2u);
    const DeviceFrameEntry* first = catalog.entryById("dup");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->family, "First");  // the first of two equal ids
    EXPECT_EQ(first->screenWidth, 80);
    const DeviceFrameColorVariant* black = first->colorById("black");
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(black->portrait.bezelWidth, 100);  // truncated
    EXPECT_EQ(black->portrait.screenCornerRadius, 0.0);
    EXPECT_EQ(black->landscape.screenCornerRadius, 0.08);
    EXPECT_EQ(black->portrait.screenRect, (DeviceScreenRect{0.1, 0.05, 0.9, 0.95}));
    EXPECT_EQ(first->colorById("white"), nullptr);
    EXPECT_EQ(catalog.entryById("none"), nullptr);
    // Accepted forms of a swatch: lower-case digits, eight digits with spaces around them, and no
    // leading #.
    for (const char* swatch : {"#1a2b3c", " #FF1A2B3C ", "1A2B3C"}) {
        EXPECT_NO_THROW(DeviceFrameCatalog::parse(manifest(swatch).dump())) << swatch;
    }
}

TEST(DeviceFrameCatalog, AnyMalformedPartFailsTheWholeManifest) {
    std::vector<Json> bad;
    bad.push_back(manifest("#1A2B3G"));
    bad.push_back(manifest("#"));
    for (const char* key : {"id", "family", "kind", "screen", "colors"}) {
        // Each key is removed from a new copy, so a manifest has a single defect and a failure
        // points to one rule.
        Json m = manifest();
        // The damage is in the second entry; the intact first one must not be returned on its own.
        m["entries"][1].erase(key);
        bad.push_back(m);
    }
    for (const char* key : {"id", "name", "swatch", "portrait", "landscape"}) {
        Json m = manifest();
        m["entries"][0]["colors"][0].erase(key);
        bad.push_back(m);
    }
    for (const char* key : {"asset", "bezel", "screenRect"}) {
        Json m = manifest();
        m["entries"][0]["colors"][0]["portrait"].erase(key);
        bad.push_back(m);
    }
    Json m = manifest();
    m["entries"][0]["colors"][0]["portrait"]["screenRect"]["b"] = "1";
    bad.push_back(m);
    m = manifest();
    // The radius may be absent, which reads as 0, but a value that is present must be a number.
    m["entries"][0]["colors"][0]["portrait"]["screenCornerRadius"] = "0.1";
    bad.push_back(m);
    m = manifest();
    m["entries"][0]["colors"].push_back(3);
    bad.push_back(m);
    bad.push_back(Json{{"entries", Json::object()}});
    bad.push_back(Json::array());
    for (const Json& b : bad) {
        EXPECT_THROW(DeviceFrameCatalog::parse(b.dump()), FormatException) << b.dump();
    }
    // Text that is not JSON at all raises the same exception type as JSON of the wrong shape.
    EXPECT_THROW(DeviceFrameCatalog::parse("{"), FormatException);
}

TEST(DeviceFrameCatalog, LoaderKeepsFirstResultEvenAnEmptyOne) {
    int reads = 0;
    DeviceFrameCatalogLoader failing([&] {
        ++reads;
        return QStringLiteral("not json");
    });
    EXPECT_TRUE(runTask(failing.load())->entries().empty());
    EXPECT_TRUE(runTask(failing.load())->entries().empty());
    // The second load did not read again: an empty result from a failure is kept like any other,
    // so a loader does not retry.
    EXPECT_EQ(reads, 1);

    DeviceFrameCatalogLoader missing([]() -> QString { return AssetBundle("/nonexistent").loadString("m.json"); });
    EXPECT_TRUE(runTask(missing.load())->entries().empty());

    DeviceFrameCatalogLoader good([&] { return QString::fromStdString(manifest().dump()); });
    const auto a = runTask(good.load());
    EXPECT_EQ(a, runTask(good.load()));
    EXPECT_EQ(a->entries().size(), 2u);
}

TEST(AssetBundle, RefusesKeysOutsideTheBundle) {
    const AssetBundle bundle("/srv/app");
    EXPECT_EQ(bundle.pathOf("assets/device_frames/a.png"), "/srv/app/assets/device_frames/a.png");
    // The last key starts inside the bundle, but its two steps up end one level above the root, so
    // looking at the beginning of a key is not enough.
    for (const char* key : {"", "/etc/passwd", "../secret", "assets/../../secret"}) {
        EXPECT_THROW(bundle.pathOf(key), AssetNotFoundException) << key;
    }
}

// An installed prefix wins over the data folders, which win over the build tree; a folder
// without assets/ is passed over, and nothing is looked for in the current folder.
TEST(AssetBundle, RootIsTheInstalledPrefixThenTheDataFoldersThenTheBuildTree) {
    QTemporaryDir top;
    const QDir d(top.path());
    // data-empty/quorvane has no assets folder and must be skipped. cwd/assets is a decoy for the
    // check on the current folder.
    for (const char* folder : {"checkout/assets", "checkout/build/host", "prefix/bin", "prefix/share/quorvane/assets",
                               "data-empty/quorvane", "data/quorvane/assets", "cwd/assets"}) {
        ASSERT_TRUE(d.mkpath(folder));
    }
    const QStringList data{d.filePath("data-empty/quorvane"), d.filePath("data/quorvane")};
    EXPECT_EQ(AssetBundle::rootFor(d.filePath("prefix/bin"), data), d.filePath("prefix/share/quorvane"));
    // The build folder lies within checkout, which has assets, yet the data folder is taken first;
    // with no data folders, the next call climbs from build/host up to checkout.
    EXPECT_EQ(AssetBundle::rootFor(d.filePath("checkout/build/host"), data), d.filePath("data/quorvane"));
    EXPECT_EQ(AssetBundle::rootFor(d.filePath("checkout/build/host"), {}), d.filePath("checkout"));
    const QString before = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back afterwards for the tests
    // that follow.
    QDir::setCurrent(d.filePath("cwd"));
    EXPECT_EQ(AssetBundle::rootFor(d.filePath("data-empty"), {}), std::nullopt);
    QDir::setCurrent(before);
}

// The shipped manifest must describe the shipped images exactly: every screen opening is
// transparent right up to its edges and opaque right outside them.
TEST(DeviceFrameCatalog, ShippedFramesMatchTheirManifest) {
    const AssetBundle bundle(QStringLiteral(QUORVANE_SOURCE_DIR));
    // The lambda refers to bundle, which therefore has to outlive the loader.
    DeviceFrameCatalogLoader loader([&] { return bundle.loadString(DeviceFrameCatalog::manifestAsset); });
    const auto catalog = runTask(loader.load());
    // A manifest that fails to load gives an empty catalogue and no exception, so this check is
    // what reports it. Without it the loops below would pass over nothing.
    ASSERT_GE(catalog->entries().size(), 3u);
    bool hasTablet = false;
    bool hasCommonPhone = false;
    for (const DeviceFrameEntry& e : catalog->entries()) {
        hasTablet |= e.kind == "tablet";
        hasCommonPhone |= e.screenWidth == 1170 && e.screenHeight == 2532;
        ASSERT_GE(e.colors.size(), 2u) << e.id;
        for (const DeviceFrameColorVariant& c : e.colors) {
            for (const DeviceFrameOrientationAsset* a : {&c.portrait, &c.landscape}) {
                SCOPED_TRACE(a->asset);
                const QImage img(bundle.pathOf(a->asset));
                ASSERT_FALSE(img.isNull());
                ASSERT_EQ(img.width(), a->bezelWidth);
                ASSERT_EQ(img.height(), a->bezelHeight);
                const double l = a->screenRect.l * img.width();
                const double r = a->screenRect.r * img.width();
                const double t = a->screenRect.t * img.height();
                const double b = a->screenRect.b * img.height();
                // Whole pixels, and the screen's own size in the right orientation.
                for (const double edge : {l, r, t, b}) {
                    EXPECT_NEAR(edge, std::round(edge), 1e-6);
                }
                // The orientation is told by address, so the loop above must point at c's own
                // members and not at copies.
                const bool upright = a == &c.portrait;
                EXPECT_EQ(std::lround(r - l), upright ? e.screenWidth : e.screenHeight);
                EXPECT_EQ(std::lround(b - t), upright ? e.screenHeight : e.screenWidth);
                // The opening covers L to R − 1 and T to B − 1; R and B are the first pixels
                // outside it.
                const int L = static_cast<int>(std::lround(l)), R = static_cast<int>(std::lround(r));
                const int T = static_cast<int>(std::lround(t)), B = static_cast<int>(std::lround(b));
                // The edges are probed along the middle lines, because near the corners the
                // rounding would put bezel inside the rectangle.
                const int cx = (L + R) / 2, cy = (T + B) / 2;
                EXPECT_EQ(qAlpha(img.pixel(cx, cy)), 0);
                EXPECT_EQ(qAlpha(img.pixel(L, cy)), 0);
                EXPECT_EQ(qAlpha(img.pixel(R - 1, cy)), 0);
                EXPECT_EQ(qAlpha(img.pixel(cx, T)), 0);
                EXPECT_EQ(qAlpha(img.pixel(cx, B - 1)), 0);
                EXPECT_EQ(qAlpha(img.pixel(L - 1, cy)), 255);
                EXPECT_EQ(qAlpha(img.pixel(R, cy)), 255);
                EXPECT_EQ(qAlpha(img.pixel(cx, T - 1)), 255);
                EXPECT_EQ(qAlpha(img.pixel(cx, B)), 255);
                // Rounded corners: the screen's corner pixel is bezel, not screen.
                EXPECT_GT(qAlpha(img.pixel(L, T)), 200);
                // A radius left out of the manifest would read as 0, so this also requires it to
                // be given for each shipped image.
                EXPECT_GT(a->screenCornerRadius, 0.0);
            }
        }
    }
    // Set by any entry in the loop, so these can be judged only after the whole catalogue has been
    // seen.
    EXPECT_TRUE(hasTablet);
    EXPECT_TRUE(hasCommonPhone);
}
