/*
 * Checks the export settings as a value: the pixel size and bitrate derived from them, and their
 * trip to JSON and back. The reading tests start from one complete JSON object that equals the
 * default settings, damage a field or two and look at which exception comes out. Missing or
 * unacceptable values are reported as format errors with an exact message, while values of the
 * wrong JSON type raise a separate type error. The round-trip test then covers copying, equality,
 * hashing and the text form.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "quorvane_engine/export/export_settings.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

namespace {

// Parsed anew on each call, so a test can erase or overwrite fields without touching another's
// copy.
Json stored() {
    return Json::parse(R"({"format":"mp4","resolution":"r1080p","compression":"web","frameRate":30,
                           "destination":"file","isPrivate":false})");
}

// Gives back the message of a format error. Input that is accepted yields "no error", so a missing
// exception shows up as a readable mismatch.
std::string formatError(const Json& json) {
    try {
        ExportSettings::fromJson(json);
    } catch (const ExportSettingsFormatException& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(ExportSettings, DimensionsKeepTheResolutionHeightAndAnEvenWidth) {
    struct Case {
        QSizeF canvas;
        QSize r720, r1080, r4k;
    };
    // The height is fixed by the resolution and the width follows the canvas aspect, rounded up to
    // an even number: 1366 / 768 * 720 = 1280.6 gives 1282, and 2940 / 1912 * 1080 = 1660.7 gives
    // 1662. An exact but odd width moves up as well: 405 gives 406 for the portrait canvas.
    const Case cases[] = {
        {{1920, 1080}, {1280, 720}, {1920, 1080}, {3840, 2160}},
        {{1366, 768}, {1282, 720}, {1922, 1080}, {3842, 2160}},
        {{2940, 1912}, {1108, 720}, {1662, 1080}, {3322, 2160}},
        {{1080, 1920}, {406, 720}, {608, 1080}, {1216, 2160}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dimensionsFor(ExportResolution::r720p, c.canvas), c.r720) << c.canvas.width();
        EXPECT_EQ(dimensionsFor(ExportResolution::r1080p, c.canvas), c.r1080) << c.canvas.width();
        EXPECT_EQ(dimensionsFor(ExportResolution::r4k, c.canvas), c.r4k) << c.canvas.width();
    }
}

TEST(ExportSettings, BitrateTableScalesWithTheFrameRateAndNeverReachesZero) {
    const int table[3][4] = {{8000, 5000, 3000, 1500}, {16000, 10000, 6000, 3000}, {50000, 32000, 20000, 10000}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            // The casts tie table rows and columns to the order of the enumerators, so reordering
            // either enum breaks this test. 30 fps is the base rate, at which the effective
            // bitrate equals the table entry.
            const auto res = static_cast<ExportResolution>(r);
            const auto tier = static_cast<CompressionTier>(c);
            EXPECT_EQ(compressionBitrate(res, tier), table[r][c]);
            EXPECT_EQ(effectiveBitrateKbps(res, tier, 30), table[r][c]);
        }
    // Scaled by fps / 30: 6000 * 60 / 30 = 12000, and 6000 * 24 / 30 = 4800.
    EXPECT_EQ(effectiveBitrateKbps(ExportResolution::r1080p, CompressionTier::web, 60), 12000);
    EXPECT_EQ(effectiveBitrateKbps(ExportResolution::r1080p, CompressionTier::web, 24), 4800);
    EXPECT_EQ(effectiveBitrateKbps(ExportResolution::r720p, CompressionTier::webLow, 10), 500);
    // A rate of 0 would scale to 0 kbps; the result is held at 1 or more.
    EXPECT_EQ(effectiveBitrateKbps(ExportResolution::r720p, CompressionTier::webLow, 0), 1);
}

TEST(ExportSettings, ReadingStopsAtTheFirstMissingOrInvalidField) {
    Json noDestination = stored();
    noDestination.erase("destination");
    EXPECT_EQ(formatError(noDestination), "ExportSettings: missing required field \"destination\"");

    Json unknownFormat = stored();
    unknownFormat["format"] = "abc";
    // With two faults present, the message shows which field is looked at first.
    unknownFormat.erase("destination");  // the format is read first
    EXPECT_EQ(formatError(unknownFormat), "ExportSettings: invalid value \"abc\" for field \"format\"");

    Json nullRate = stored();
    // An explicit null is treated like an absent key, not like a value of the wrong type.
    nullRate["frameRate"] = nullptr;
    EXPECT_EQ(formatError(nullRate), "ExportSettings: missing required field \"frameRate\"");

    // A stored rate of 0 (or anything no encoder takes) is refused, so the store falls back
    // to the defaults instead of dividing by zero later.
    for (int fps : {0, -5, 241}) {
        Json bad = stored();
        bad["frameRate"] = fps;
        EXPECT_EQ(formatError(bad), "ExportSettings: invalid value \"" + std::to_string(fps) + "\" for field \"frameRate\"");
    }
    Json wrongType = stored();
    wrongType["frameRate"] = "30";
    // The text "30" is not converted, although it spells an acceptable rate.
    EXPECT_THROW(ExportSettings::fromJson(wrongType), ExportSettingsTypeError);
    Json numberAsName = stored();
    numberAsName["resolution"] = 3;
    EXPECT_THROW(ExportSettings::fromJson(numberAsName), ExportSettingsTypeError);
}

TEST(ExportSettings, JsonRoundTripTitleAndEquality) {
    const ExportSettings defaults;
    EXPECT_EQ(ExportSettings::fromJson(stored()), defaults);
    const Json json = defaults.toJson();
    // An unset title is left out of the JSON instead of being written as null, and reading accepts
    // its absence.
    EXPECT_FALSE(json.contains("title"));
    // Compared as text, so the order of the keys is fixed along with their values.
    EXPECT_EQ(json.dump(),
              R"({"format":"mp4","resolution":"r1080p","compression":"web","frameRate":30,"destination":"file","isPrivate":false})");

    // Fields not named here, such as resolution and compression, carry over from the source
    // object.
    const ExportSettings titled = defaults.copyWith({.format = ExportFormat::gif,
                                                     .frameRate = 60,
                                                     .destination = ExportDestination::shareableLink,
                                                     .title = "Demo"});
    EXPECT_EQ(ExportSettings::fromJson(titled.toJson()), titled);
    EXPECT_EQ(titled.toJson()["title"], "Demo");
    EXPECT_EQ(titled.toString(),
              "ExportSettings(format: ExportFormat.gif, resolution: ExportResolution.r1080p, compression: "
              "CompressionTier.web, frameRate: 60, destination: ExportDestination.shareableLink, title: Demo, "
              "isPrivate: false)");
    // An empty title in copyWith means "keep the old one", as the next line shows, so removal
    // needs its own flag. That flag wins over a title given in the same call.
    EXPECT_FALSE(titled.copyWith({.title = "x", .clearTitle = true}).title().has_value());
    EXPECT_EQ(titled.copyWith({}).title(), "Demo");

    const ExportSettings priv = defaults.copyWith({.isPrivate = true});
    EXPECT_NE(priv, defaults);
    // Two of the three are equal and must collapse into one entry, which needs the hash to agree
    // with equality.
    EXPECT_EQ(std::unordered_set<ExportSettings>({defaults, priv, defaults.copyWith({})}).size(), 2u);
    // The last 30 characters are exactly this ending. Unlike the JSON, the text form prints a
    // missing title as null.
    EXPECT_EQ(defaults.toString().substr(defaults.toString().size() - 30), "title: null, isPrivate: false)");
}
