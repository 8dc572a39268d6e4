#include <gtest/gtest.h>

#include "quorvane_engine/utils/segment_length.h"

using quorvane::SegmentLength;
using quorvane::segmentLength;

// ffprobe's compact listing of a segment: a 90 kHz picture at 30 fps whose last picture starts
// at 1 s, and 48 kHz sound packets of 1024 samples, the last one starting just before the
// picture's end.
TEST(SegmentLength, PictureEndAndTheSoundPacketOverIt) {
    const QString listing = QStringLiteral(
        "stream|index=0|codec_type=video|time_base=1/90000|r_frame_rate=30/1\n"
        "stream|index=1|codec_type=audio|time_base=1/48000|r_frame_rate=0/0\n"
        "packet|stream_index=0|pts=0|duration=3000\n"
        "packet|stream_index=1|pts=0|duration=1024\n"
        "packet|stream_index=0|pts=90000|duration=3000\n"
        "packet|stream_index=1|pts=49152|duration=1024\n"   // 1.024 s: starts before 1.0333
        "packet|stream_index=1|pts=50176|duration=1024\n"); // 1.0453 s: after the picture's end
    // Written with its sound encoder's priming before the first picture (an edit list skips it).
    const QString primed = QString(listing).replace(
        QStringLiteral("packet|stream_index=1|pts=0|"),
        QStringLiteral("packet|stream_index=1|pts=-1024|duration=N/A\npacket|stream_index=1|pts=0|"));
    struct Case {
        const char* name;
        QString listing;
        std::optional<double> fps;
        SegmentLength expected;
    };
    const Case cases[] = {
        // pictures, picture, priming, end, join
        {"the stream's own rate", listing, std::nullopt, {2, 1'033'333, 0, 1'045'333, 1'045'333}},
        {"a rate given", listing, 10.0, {2, 1'100'000, 0, 1'100'000, 1'100'000}},
        {"primed: the next segment's priming runs over its end", primed, std::nullopt,
         {2, 1'033'333, 21'333, 1'045'333, 1'066'666}},
        {"primed, a rate given", primed, 10.0, {2, 1'100'000, 21'333, 1'100'000, 1'121'333}},
        {"no rate at all",
         QString(listing).replace(QStringLiteral("r_frame_rate=30/1"), QStringLiteral("r_frame_rate=0/0")),
         std::nullopt, {2, 0, 0, 0, 0}},
        {"no pictures", QStringLiteral("stream|index=0|codec_type=video|time_base=1/90000|r_frame_rate=30/1\n"),
         std::nullopt, {}},
        {"nothing", QString(), 30.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentLength got = segmentLength(c.listing, c.fps);
        EXPECT_EQ(got.pictures, c.expected.pictures);
        EXPECT_EQ(got.pictureMicros, c.expected.pictureMicros);
        EXPECT_EQ(got.primingMicros, c.expected.primingMicros);
        EXPECT_EQ(got.endMicros, c.expected.endMicros);
        EXPECT_EQ(got.joinMicros, c.expected.joinMicros);
    }
}
