/*
 * Checks the models that cross the platform channel: device configurations, menu and picker
 * answers, the capture request, the stop answer and cursor images. Inputs are literal maps given
 * straight to a reader, or maps that overTheWire first sends through the message codec, so that
 * the reader meets decoded values. Malformed maps are gathered in one table whose entries must all
 * end in a TypeError. The last test turns to VantloPlatform and its process-wide instance, which
 * it clears.
 */
#include <gtest/gtest.h>

#include "toolkit/standard_message_codec.h"
#include "vantlo_platform_interface/device_menu_result.h"
#include "vantlo_platform_interface/picked_source.h"
#include "vantlo_platform_interface/recording_result.h"
#include "vantlo_platform_interface/recording_settings.h"
#include "vantlo_platform_interface/region_selection.h"
#include "vantlo_platform_interface/stock_cursor_image.h"
#include "vantlo_platform_interface/vantlo_platform.h"

using namespace vantlo;
using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

namespace {

// What the other end of the channel sees: the map after a trip through the codec.
EncodableMap overTheWire(const EncodableMap& map) {
    const auto& codec = toolkit::StandardMessageCodec::instance();
    return codec.decodeMessage(codec.encodeMessage(map)).get<EncodableMap>();
}

}  // namespace

// Each configuration is written, encoded, decoded and read back, and must equal the one it came
// from. The rest pins the text forms, equality and the defaults.
TEST(CaptureModelsTest, DeviceConfigurationsRoundTripThroughTheCodec) {
    const CameraConfig camera("cam-1", "FaceTime HD");
    // The two flags differ, so a reader or a toString that swapped them would fail.
    const MicrophoneConfig mic("mic-1", "Studio Mic", true, false);
    const SystemAudioConfig audio(SystemAudioMode::selectedApps, {"com.a", "com.b"});
    EXPECT_EQ(CameraConfig::fromJson(overTheWire(camera.toJson())), camera);
    EXPECT_EQ(MicrophoneConfig::fromJson(overTheWire(mic.toJson())), mic);
    EXPECT_EQ(SystemAudioConfig::fromJson(overTheWire(audio.toJson())), audio);
    // The text shows the label and the flags but not "mic-1".
    EXPECT_EQ(mic.toString(), "MicrophoneConfig(Studio Mic, reduceNoise: true, disableAgc: false)");
    EXPECT_EQ(audio.toString(), "SystemAudioConfig(SystemAudioMode.selectedApps, 2 apps)");
    EXPECT_EQ(camera.toString(), "CameraConfig(FaceTime HD)");

    // Ids in another order are the same choice, with the same hash.
    const SystemAudioConfig reordered(SystemAudioMode::selectedApps, {"com.b", "com.a"});
    EXPECT_EQ(audio, reordered);
    // Equal objects need equal hashes, or an unordered container could hold the same choice twice.
    EXPECT_EQ(std::hash<SystemAudioConfig>{}(audio), std::hash<SystemAudioConfig>{}(reordered));
    // The mode counts even when the ids are identical.
    EXPECT_NE(audio, SystemAudioConfig(SystemAudioMode::allApps, {"com.a", "com.b"}));

    // Only the two device keys are given, so both flags have to fall back to false.
    const MicrophoneConfig bare = MicrophoneConfig::fromJson(EncodableMap{{"deviceUid", "u"}, {"deviceLabel", "l"}});
    EXPECT_FALSE(bare.reduceNoise());
    EXPECT_FALSE(bare.disableAgc());
    EXPECT_TRUE(SystemAudioConfig::fromJson(EncodableMap{{"mode", "allApps"}}).bundleIds().empty());
}

TEST(CaptureModelsTest, ReadersRefuseMissingKeysAndWrongTypes) {
    // Each entry pairs a label with a lambda, because the read must run inside EXPECT_THROW below
    // and not while the table is built.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"camera without label", [] { CameraConfig::fromJson(EncodableMap{{"deviceUid", "u"}}); }},
        {"camera label null", [] { CameraConfig::fromJson(EncodableMap{{"deviceUid", "u"}, {"deviceLabel", nullptr}}); }},
        {"microphone flag as number",
         [] { MicrophoneConfig::fromJson(EncodableMap{{"deviceUid", "u"}, {"deviceLabel", "l"}, {"reduceNoise", 1}}); }},
        {"unknown audio mode", [] { SystemAudioConfig::fromJson(EncodableMap{{"mode", "someApps"}}); }},
        {"bundle id not text",
         [] { SystemAudioConfig::fromJson(EncodableMap{{"mode", "allApps"}, {"bundleIds", EncodableList{"a", 3}}}); }},
        {"menu config not a map", [] { CameraMenuResult::fromJson(EncodableMap{{"config", "cam"}}); }},
        {"picked source without id", [] { PickedSource::fromMap(EncodableMap{{"kind", "window"}}); }},
        {"region x as text", [] { RegionSelection::fromMap(EncodableMap{{"x", "10"}}); }},
        {"cpu sample not a number",
         [] { NativePerfStats::fromMap(EncodableMap{{"cpuPctSamples", EncodableList{1.0, "x"}}}); }},
        {"stock image without pixelWidth",
         [] {
             // Integers are accepted for hotX and hotY, so the missing "pixelWidth" is the one
             // cause of the error.
             StockCursorImage::fromMap(EncodableMap{{"png", std::vector<std::uint8_t>{1}},
                                                    {"hotX", 1},
                                                    {"hotY", 1},
                                                    {"imageWidth", 24.0},
                                                    {"imageHeight", 24.0},
                                                    {"pixelHeight", 48}});
         }},
        {"stock image png as list",
         [] {
             // All the keys are there; a list of numbers does not count as bytes for "png".
             StockCursorImage::fromMap(EncodableMap{{"png", EncodableList{1}},
                                                    {"hotX", 1},
                                                    {"hotY", 1},
                                                    {"imageWidth", 24.0},
                                                    {"imageHeight", 24.0},
                                                    {"pixelWidth", 48},
                                                    {"pixelHeight", 48}});
         }},
    };
    for (const auto& [name, read] : cases) {
        // The label tells which entry failed, since the loop checks them all on this one line.
        EXPECT_THROW(read(), TypeError) << name;
    }
}

TEST(CaptureModelsTest, MenuAnswersPickersAndRegions) {
    const CameraMenuResult cancelled = CameraMenuResult::fromJson(EncodableMap{{"cancelled", true}});
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_FALSE(cancelled.config());
    // A null config without "cancelled" is an answer in its own right. Both cases leave config()
    // empty, so only the flag separates them.
    const MicrophoneMenuResult off = MicrophoneMenuResult::fromJson(EncodableMap{{"config", nullptr}});
    EXPECT_FALSE(off.cancelled());
    EXPECT_FALSE(off.config());
    const SystemAudioMenuResult chosen =
        SystemAudioMenuResult::fromJson(overTheWire(EncodableMap{{"config", SystemAudioConfig(SystemAudioMode::allApps).toJson()}}));
    // ASSERT, not EXPECT: the next line dereferences the config and must not run on an empty one.
    ASSERT_TRUE(chosen.config());
    EXPECT_EQ(chosen.config()->mode(), SystemAudioMode::allApps);

    EXPECT_EQ(PickedSource::fromMap(EncodableMap{{"kind", "window"}, {"id", "7"}}).kind(), RecordingSource::window);
    // The match is case-sensitive, so "Window" falls back to screen, just as a missing "kind" does
    // on the next line.
    EXPECT_EQ(PickedSource::fromMap(EncodableMap{{"kind", "Window"}, {"id", "7"}}).kind(), RecordingSource::screen);
    EXPECT_EQ(PickedSource::fromMap(EncodableMap{{"id", "7"}}).kind(), RecordingSource::screen);

    // Fractions are cut toward zero: 10.9 gives 10, and -3.7 gives -3 where rounding down would
    // give -4.
    const RegionSelection region = RegionSelection::fromMap(EncodableMap{{"x", 10.9}, {"y", -3.7}, {"width", 640}});
    EXPECT_EQ(region.x(), 10);
    EXPECT_EQ(region.y(), -3);
    EXPECT_EQ(region.width(), 640);
    const RegionSelection empty = RegionSelection::fromMap(EncodableMap{});
    EXPECT_EQ(empty.displayId(), "");
    EXPECT_EQ(empty.height(), 0);
    EncodableMap written = RegionSelection("d1", 1, 2, 3, 4).toMap();
    std::vector<std::string> keys;
    // The keys are collected after the trip through the codec, which shows that neither toMap nor
    // the codec reorders them.
    for (const auto& [k, v] : overTheWire(written)) {
        keys.push_back(*k.string());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"displayId", "x", "y", "width", "height"}));
    EXPECT_EQ(RegionSelection::fromMap(overTheWire(written)).height(), 4);
}

// Pins the exact request map, since a lost key or a missing null would change what the plug-in
// receives.
TEST(CaptureModelsTest, CaptureRequestMapKeepsItsKeysAndNulls) {
    // Only source and sourceId are set, so the expected 60, true and nulls come from the defaults
    // in Fields.
    const RecordingSettings screen({.source = RecordingSource::screen, .sourceId = "69732928"});
    const EncodableMap expected{{"source", "screen"},          {"sourceId", "69732928"}, {"frameRate", 60},
                                {"microphone", nullptr},      {"systemAudio", nullptr}, {"camera", nullptr},
                                {"captureCursor", true},      {"maxDurationSeconds", nullptr}};
    const EncodableMap sent = overTheWire(screen.toJson());
    // Compares the content; the key lists collected below pin the order too, whether or not map
    // equality takes it into account.
    EXPECT_EQ(sent, expected);
    std::vector<EncodableValue> keys;
    for (const auto& [k, v] : sent) {
        keys.push_back(k);
    }
    std::vector<EncodableValue> expectedKeys;
    for (const auto& [k, v] : expected) {
        expectedKeys.push_back(k);
    }
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(screen.toString(),
              "RecordingSettings(source: RecordingSource.screen, sourceId: 69732928, fps: 60, mic: off, cursor: true)");

    // Fields left out here, such as frameRate and systemAudio, keep their defaults.
    const RecordingSettings full({.source = RecordingSource::area,
                                  .sourceId = "1",
                                  .microphone = MicrophoneConfig("m", "Mic"),
                                  .camera = CameraConfig("c", "Cam"),
                                  .maxDurationSeconds = 3600});
    const EncodableMap fullSent = overTheWire(full.toJson());
    // A config that is present travels as a nested map which its own fromJson can read.
    EXPECT_EQ(MicrophoneConfig::fromJson(fullSent.find("microphone")->get<EncodableMap>()), *full.microphone());
    EXPECT_EQ(*fullSent.find("maxDurationSeconds"), EncodableValue(3600));
}

// A nearly empty answer shows the defaults first; a fuller one then shows number conversion and
// the statistics taken from the samples.
TEST(CaptureModelsTest, StopAnswerAndPerformanceStatistics) {
    const RecordingResult bare = RecordingResult::fromMap(EncodableMap{{"outputPath", "/tmp/a.mov"}});
    EXPECT_EQ(bare.outputPath(), "/tmp/a.mov");
    EXPECT_EQ(bare.width(), 0);
    EXPECT_EQ(bare.perfStats().droppedFrames(), 0);
    EXPECT_TRUE(bare.perfStats().cpuPctSamples().empty());
    EXPECT_EQ(bare.cameraFrameCount(), 0);
    // The self view falls back to 0.82, not 0, on both axes.
    EXPECT_DOUBLE_EQ(bare.cameraSelfViewX(), 0.82);
    EXPECT_DOUBLE_EQ(bare.cameraSelfViewY(), 0.82);
    // With no samples the percentile and the peak are 0 instead of a read from an empty list.
    EXPECT_EQ(bare.perfStats().cpuPctP95(), 0.0);
    EXPECT_EQ(bare.perfStats().memBytesPeak(), 0);
    EXPECT_EQ(bare.durationMicros(), 0);

    // Number types may be mixed: the double 1920.0 is read as the integer width 1920, and the
    // sample list holds both integers and a double.
    const RecordingResult full = RecordingResult::fromMap(overTheWire(EncodableMap{
        {"outputPath", "/v.mov"},
        {"width", 1920.0},
        {"height", 1080},
        {"droppedFrames", 3},
        {"cpuPctSamples", EncodableList{10, 50.0, 20}},
        {"memBytesSamples", std::vector<std::int64_t>{std::int64_t{5} << 32, 7}},
        {"cameraFrameCount", 90},
        {"cameraOffsetMicros", std::int64_t{1} << 40},
        {"cameraSelfViewX", 0.5},
        {"durationMicros", std::int64_t{58'700'000}},
    }));
    EXPECT_EQ(full.durationMicros(), 58'700'000);
    EXPECT_EQ(full.width(), 1920);
    EXPECT_EQ(full.perfStats().droppedFrames(), 3);
    // The average is (10 + 50 + 20) / 3, about 26.67.
    EXPECT_DOUBLE_EQ(full.perfStats().cpuPctAvg(), 80.0 / 3.0);
    // Three samples give 0.95 * 2 = 1.9 and so index 2. In ascending order, 10, 20, 50, that is
    // 50, whereas index 2 of the list as sent would be 20.
    EXPECT_DOUBLE_EQ(full.perfStats().cpuPctP95(), 50.0);  // index round(1.9) = 2
    // The peak is 5 * 2^32 = 21474836480, which a 32-bit integer cannot hold, so a narrower type
    // on the way would show here.
    EXPECT_EQ(full.perfStats().memBytesPeak(), std::int64_t{5} << 32);
    EXPECT_EQ(full.cameraOffsetMicros(), std::int64_t{1} << 40);
    EXPECT_DOUBLE_EQ(full.cameraSelfViewX(), 0.5);

    // The percentile index for several sample counts.
    for (const auto& [n, index] : std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {11, 10}, {20, 18}, {101, 95}}) {
        // Each sample equals its own index, so the percentile value is the index itself. The
        // expected numbers are 0.95 * (n - 1), rounded: 20 samples give 18.05 and so 18, and 11
        // samples give 9.5, which goes up to 10.
        std::vector<double> samples;
        for (int i = 0; i < n; ++i) {
            samples.push_back(i);
        }
        EXPECT_EQ(NativePerfStats(0, samples, {}).cpuPctP95(), index) << n;
    }
}

TEST(CaptureModelsTest, StockImagesAnswer) {
    const EncodableMap image{{"png", std::vector<std::uint8_t>{0x89, 'P'}}, {"hotX", 4},           {"hotY", 4.5},
                             {"imageWidth", 24.0},                         {"imageHeight", 24},    {"pixelWidth", 48},
                             {"pixelHeight", 48.0}};
    const auto images = StockCursorImage::fromAnswer(overTheWire(EncodableMap{{"iBeam", image}, {"bogus", 3}, {"nope", image}}));
    ASSERT_EQ(images.size(), 2u);  // the non-map entry is left out; names are resolved later
    const StockCursorImage& iBeam = images.at("iBeam");
    EXPECT_EQ(iBeam.png(), (std::vector<std::uint8_t>{0x89, 'P'}));
    EXPECT_DOUBLE_EQ(iBeam.hotX(), 4.0);
    EXPECT_DOUBLE_EQ(iBeam.hotY(), 4.5);
    EXPECT_DOUBLE_EQ(iBeam.imageHeight(), 24.0);
    EXPECT_TRUE(StockCursorImage::fromAnswer(EncodableValue()).empty());
    // A copy, so the good image used beside it stays intact.
    EncodableMap broken = image;
    broken.insertOrAssign("hotX", "4");
    // Text is not converted to a number, so "4" throws, and the valid "iBeam" beside it does not
    // save the answer.
    EXPECT_THROW(StockCursorImage::fromAnswer(EncodableMap{{"iBeam", image}, {"arrow", broken}}), TypeError);
}

TEST(VantloPlatformTest, InstanceWithoutRegistrationFailsWithItsMessage) {
    // The instance is shared by the whole process, so it is cleared first in case one was
    // registered; it stays empty after this test.
    VantloPlatform::setInstance(nullptr);
    // A try block instead of EXPECT_THROW, because the message has to be read from the caught
    // error.
    try {
        VantloPlatform::instance();
        // Reached only if instance() returned without throwing.
        ADD_FAILURE();
    } catch (const UnimplementedError& e) {
        EXPECT_STREQ(e.what(),
                     "VantloPlatform has not been implemented. Make sure to register a platform implementation.");
    }
}
