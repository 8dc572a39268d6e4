#include <gtest/gtest.h>

#include "quorvane_engine/models/timeline.h"
#include "quorvane_engine/utils/json_util.h"

using namespace quorvane;

namespace {

ZoomRegion zoom(Duration start, double level = 2.0) {
    return ZoomRegion(Rect{0, 0, 960, 540}, start, seconds(2), level, {.tilt = Tilt3D(ZoomTiltStyle::subtle)});
}

Timeline fullTimeline() {
    return Timeline(
        {ZoomTrack({zoom(seconds(1)), zoom(seconds(5), 3.0)}), ZoomTrack({zoom(Duration(0), 1.5)})},
        {.clips = {ClipSlice(seconds(4), seconds(8), {.playbackSpeed = 2.0}), ClipSlice(Duration(0), seconds(4))},
         .cameraTracks = {CameraTrack({CameraRegion(Duration(0), seconds(3), 0.85, 0.8, 0.2)})},
         .captionTracks = {CaptionTrack({CaptionSegment("c1", 0, 900'000, "Hello"),
                                         CaptionSegment("c2", 900'000, 2'000'000, "world")},
                                        CaptionAudioSource::mic),
                           CaptionTrack({}, CaptionAudioSource::system)},
         .music = MusicTrack("/m/bed.mp3", "Bed").copyWith({.sourceDuration = 60.0, .trimEnd = 30.0})});
}

}  // namespace

TEST(Timeline, DefaultsJson) {
    const Timeline t = Timeline::defaults();
    EXPECT_EQ(t.toJson().dump(),
              R"({"music":null,"zoomTracks":[{"regions":[]}],"clips":[],"cameraTracks":[],"captionTracks":[]})");
    EXPECT_TRUE(t.activeZoomRegions().empty());
    EXPECT_EQ(t.activeCaptionTrack(), nullptr);
    EXPECT_EQ(Timeline::fromJson(t.toJson()), t);
}

TEST(Timeline, ActiveTracksAreTheFirst) {
    const Timeline t = fullTimeline();
    EXPECT_EQ(t.activeZoomRegions(), t.zoomTracks()[0].regions());
    EXPECT_EQ(t.activeCameraRegions().size(), 1u);
    EXPECT_EQ(t.activeCaptions().size(), 2u);
    ASSERT_NE(t.activeCaptionTrack(), nullptr);
    EXPECT_EQ(t.activeCaptionTrack()->source(), CaptionAudioSource::mic);
    const Timeline bare({});
    EXPECT_TRUE(bare.activeZoomRegions().empty());
    EXPECT_TRUE(bare.activeCameraRegions().empty());
    EXPECT_TRUE(bare.activeCaptions().empty());
}

TEST(Timeline, RoundTripsEveryTrack) {
    const Timeline t = fullTimeline();
    const Json written = t.toJson();
    const Timeline back = Timeline::fromJson(written);
    EXPECT_EQ(back, t);
    EXPECT_EQ(std::hash<Timeline>{}(back), std::hash<Timeline>{}(t));
    EXPECT_EQ(back.toJson(), written);
    // Clips are written in source order.
    EXPECT_EQ(written["clips"][0]["cutStartMicros"], 0);
    EXPECT_EQ(written["captionTracks"][1].dump(), R"({"segments":[],"source":"system"})");
    // Further tracks of a kind survive.
    EXPECT_EQ(back.zoomTracks().size(), 2u);
    EXPECT_EQ(back.captionTracks().size(), 2u);
}

TEST(Timeline, EqualityCoversEveryTrack) {
    const Timeline t = fullTimeline();
    const Timeline variants[] = {
        t.copyWith({.clearMusic = true}),
        t.copyWith({.music = t.music()->copyWith({.volume = 0.5})}),
        t.copyWith({.zoomTracks = std::vector<ZoomTrack>{t.zoomTracks()[0]}}),
        t.copyWith({.clips = std::vector<ClipSlice>{t.clips()[0]}}),
        t.copyWith({.cameraTracks = std::vector<CameraTrack>{}}),
        t.copyWith({.captionTracks = std::vector<CaptionTrack>{t.captionTracks()[0].copyWith({.source = CaptionAudioSource::mixed}),
                                                               t.captionTracks()[1]}}),
    };
    for (const Timeline& v : variants) {
        EXPECT_NE(v, t);
    }
    EXPECT_EQ(t.copyWith({}), t);
}

TEST(Timeline, ConstructionAlwaysMakesANewClipList) {
    const Timeline t = fullTimeline();
    const Timeline copy = t.copyWith({.music = t.music()->copyWith({.duck = true})});
    EXPECT_NE(copy.clips().id(), t.clips().id());
    EXPECT_FALSE(copy.clips().sameListAs(t.clips()));
    EXPECT_EQ(copy.clips(), t.clips());

    const std::vector<ClipSlice> a{ClipSlice(Duration(0), seconds(1)), ClipSlice(seconds(1), seconds(2))};
    const std::vector<ClipSlice> b{a[1], a[0]};
    EXPECT_EQ(Timeline({}, {.clips = a}), Timeline({}, {.clips = b}));
    EXPECT_EQ(Timeline({}, {.clips = b}).clips()[0].cutStart(), Duration(0));
}

TEST(Timeline, CopyWithClearMusicWins) {
    const Timeline t = fullTimeline();
    const Timeline cleared = t.copyWith({.music = MusicTrack("x", "y"), .clearMusic = true});
    EXPECT_FALSE(cleared.music());
    EXPECT_EQ(t.copyWith({}).music(), t.music());
}

TEST(Timeline, ReaderDropsBadElementsAlone) {
    const Json good = fullTimeline().toJson();
    Json j = good;
    j["music"] = 5;
    j["clips"] = Json::array({7, Json{{"cutStartMicros", 0}}, good["clips"][1], good["clips"][0]});
    Json regionWithoutSize = good["cameraTracks"][0]["regions"][0];
    regionWithoutSize.erase("size");
    j["cameraTracks"][0]["regions"].push_back(regionWithoutSize);
    j["cameraTracks"][0]["regions"].push_back("region");
    Json badZoom = good["zoomTracks"][0]["regions"][0];
    badZoom["followMode"] = "spiral";
    j["zoomTracks"][0]["regions"].insert(j["zoomTracks"][0]["regions"].begin(), badZoom);
    j["zoomTracks"].push_back(3);
    j["captionTracks"][0]["segments"].push_back(Json{{"startMicros", "soon"}});
    j["captionTracks"][0]["source"] = 2;
    j["captionTracks"][1]["source"] = "stereo";

    const Timeline t = Timeline::fromJson(j);
    EXPECT_FALSE(t.music());
    EXPECT_EQ(t.clips().size(), 2u);
    EXPECT_EQ(t.clips()[0].cutStart(), Duration(0));
    EXPECT_EQ(t.zoomTracks().size(), 2u);
    EXPECT_EQ(t.activeZoomRegions(), fullTimeline().activeZoomRegions());
    EXPECT_EQ(t.activeCameraRegions(), fullTimeline().activeCameraRegions());
    EXPECT_EQ(t.activeCaptions(), fullTimeline().activeCaptions());
    EXPECT_EQ(t.captionTracks()[0].source(), CaptionAudioSource::mixed);
    EXPECT_EQ(t.captionTracks()[1].source(), CaptionAudioSource::mixed);

    Json badMusic = good;
    badMusic["music"].erase("path");
    const Timeline noMusic = Timeline::fromJson(badMusic);
    EXPECT_FALSE(noMusic.music());
    EXPECT_EQ(noMusic, fullTimeline().copyWith({.clearMusic = true}));
}

TEST(Timeline, MissingListsGiveNoTracks) {
    const Json cases[] = {Json::object(), Json{{"zoomTracks", "x"}, {"clips", 1}, {"captionTracks", nullptr}},
                          Json::array()};
    for (const auto& j : cases) {
        const Timeline t = Timeline::fromJson(j);
        EXPECT_TRUE(t.zoomTracks().empty()) << j.dump();
        EXPECT_TRUE(t.clips().empty());
        EXPECT_TRUE(t.cameraTracks().empty());
        EXPECT_TRUE(t.captionTracks().empty());
        EXPECT_FALSE(t.music());
    }
    const Timeline regionless = Timeline::fromJson(Json{{"zoomTracks", Json::array({Json{{"regions", 4}}})}});
    ASSERT_EQ(regionless.zoomTracks().size(), 1u);
    EXPECT_TRUE(regionless.activeZoomRegions().empty());
}
