/*
 * Tests the path from a recording to its stored loudness curve: the ffmpeg arguments that decode
 * audio to PCM, the reduction of that PCM to peaks, and the peaks' JSON form and time slices. The
 * same numbers run through all of it: 8000 mono samples a second in buckets of 80 make 100 peaks a
 * second, or 10 ms each. The reduction, JSON and slice tests work on values in memory, while the
 * extractor test makes real recordings and watches which ffmpeg commands run.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <cstring>
#include <random>

#include "quorvane_engine/audio/waveform_extractor.h"
#include "quorvane_engine/audio/waveform_peak_reducer.h"
#include "quorvane_engine/audio/waveform_peaks.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/tests/caption_test_support.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::LoggingFfmpeg;
using quorvane::testing::makeRecording;
using quorvane::testing::runTask;

namespace {

// Lays samples out as little-endian 16-bit PCM, the s16le format asked of ffmpeg. Going through
// uint16_t keeps the shift free of sign extension: -32768 is 0x8000 and becomes the bytes 00 80.
// The array may start uninitialized because the loop writes both bytes of every sample.
QByteArray bytesOf(const std::vector<std::int16_t>& samples) {
    QByteArray bytes(qsizetype(samples.size() * 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto u = std::uint16_t(samples[i]);
        bytes[qsizetype(2 * i)] = char(u & 0xff);
        bytes[qsizetype(2 * i + 1)] = char(u >> 8);
    }
    return bytes;
}

std::string reductionMessage(const WaveformPeaks& p) { return std::to_string(p.peaks().size()); }

}  // namespace

TEST(WaveformPeakReduction, BucketsOfEightySamplesScaledToTheLoudest) {
    EXPECT_TRUE(reducePcmToPeaks({}).empty());

    // 81 samples: two buckets, the second holding one sample.
    std::vector<std::int16_t> samples(81, 0);
    // Bucket 0 peaks at 1000 and bucket 1 at 4000, sign ignored. Dividing by the loudest gives
    // 1000 / 4000 = 0.25 and 1.0.
    samples[10] = 1000;
    samples[80] = -4000;
    EXPECT_EQ(reducePcmToPeaks(samples), (std::vector<double>{0.25, 1.0}));

    // -32768 is the loudest magnitude there is, and silence stays 0 (no division by zero).
    samples.assign(160, 0);
    // The magnitude 32768 does not fit in int16_t, so it has to be taken in a wider type. Sample 3
    // then gives 16384 / 32768 = 0.5.
    samples[100] = -32768;
    samples[3] = 16384;
    EXPECT_EQ(reducePcmToPeaks(samples), (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(reducePcmToPeaks(std::vector<std::int16_t>(400, 0)), std::vector<double>(5, 0.0));
}

// Feeds the same PCM in random pieces and expects exactly the doubles of the one-call reduction.
// The reducer must therefore carry both a half-read sample and a half-filled bucket from one call
// to the next.
TEST(WaveformPeakReduction, StreamingEqualsTheWholeBufferOverOddChunkSplits) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    // 2973 samples fill 37 buckets and leave 13 samples over, so the 38th peak comes from a partly
    // filled bucket.
    std::vector<std::int16_t> samples(80 * 37 + 13);
    for (auto& s : samples) {
        // The divisor runs from 1 to 5 with the sample's index, which mixes loud and quieter
        // samples within a bucket.
        s = std::int16_t(sample(random) / (1 + int(&s - samples.data()) % 5));
    }
    const QByteArray bytes = bytesOf(samples);
    const std::vector<double> whole = reducePcmToPeaks(samples);
    ASSERT_EQ(whole.size(), 38u);

    // A bucket is 160 bytes, so limits of 159 and 161 sit just around one bucket. A limit of 1
    // sends single bytes and splits every sample, while 4096 allows many buckets in one call.
    for (const int maxChunk : {1, 2, 3, 79, 159, 161, 4096}) {
        std::uniform_int_distribution<int> chunk(1, maxChunk);
        WaveformPeakReducer reducer;
        qsizetype at = 0;
        while (at < bytes.size()) {
            const qsizetype n = std::min<qsizetype>(chunk(random), bytes.size() - at);
            reducer.addBytes(bytes.constData() + at, std::size_t(n));
            at += n;
        }
        EXPECT_EQ(reducer.peaks(), whole) << "chunks up to " << maxChunk;
        EXPECT_EQ(reducer.byteCount(), bytes.size());
    }
    // A trailing odd byte counts as a byte but not as a sample.
    WaveformPeakReducer odd;
    odd.addBytes(bytes.constData(), std::size_t(bytes.size()));
    odd.addBytes("\x7f", 1);
    EXPECT_EQ(odd.peaks(), whole);
    EXPECT_EQ(odd.byteCount(), bytes.size() + 1);
}

TEST(WaveformPeaks, JsonStoresEightBitsAndReadsBackOnlyItsOwnForm) {
    // Peaks are clamped to 0..1 and stored as round(p * 255): 0.5 gives 127.5 and is stored as
    // 128, 1.7 becomes 255 and -0.2 becomes 0.
    const WaveformPeaks peaks(100, {0.0, 0.5, 1.0, 1.7, -0.2}, micros(50'000));
    const Json json = peaks.toJson();
    EXPECT_EQ(json.dump(), R"({"version":1,"bucketsPerSecond":100,"sourceDurationMicros":50000,"peaks":[0,128,255,255,0]})");
    const WaveformPeaks read = WaveformPeaks::fromJson(Json::parse(json.dump()));
    EXPECT_EQ(read.peaks(), (std::vector<double>{0.0, 128 / 255.0, 1.0, 1.0, 0.0}));
    EXPECT_EQ(read.bucketsPerSecond(), 100);
    EXPECT_EQ(read.sourceDuration(), micros(50'000));
    // Compares with the peaks already read once, not with the first ones: 0.5 came back as 128 /
    // 255, and from then on the round trip is exact.
    EXPECT_EQ(WaveformPeaks::fromJson(read.toJson()), read);
    EXPECT_EQ(std::hash<WaveformPeaks>{}(WaveformPeaks::fromJson(read.toJson())), std::hash<WaveformPeaks>{}(read));

    // Non-numeric peaks read as 0; reals are truncated.
    EXPECT_EQ(WaveformPeaks::fromJson(Json::parse(R"({"version":1,"bucketsPerSecond":100.9,"sourceDurationMicros":10,"peaks":["a",255.9,null]})"))
                  .peaks(),
              (std::vector<double>{0.0, 1.0, 0.0}));

    // The message tells which check failed. A missing version, or a document that is no object, is
    // reported as version null; with version 1, a missing key or a wrong type is malformed json.
    const std::vector<std::pair<const char*, std::string>> bad{
        {R"({"version":2,"bucketsPerSecond":100,"sourceDurationMicros":0,"peaks":[]})", "WaveformPeaks: unsupported version 2"},
        {R"({"bucketsPerSecond":100,"sourceDurationMicros":0,"peaks":[]})", "WaveformPeaks: unsupported version null"},
        {R"({"version":1,"bucketsPerSecond":"100","sourceDurationMicros":0,"peaks":[]})", "WaveformPeaks: malformed json"},
        {R"({"version":1,"bucketsPerSecond":100,"sourceDurationMicros":0,"peaks":{}})", "WaveformPeaks: malformed json"},
        {R"({"version":1,"bucketsPerSecond":100,"peaks":[]})", "WaveformPeaks: malformed json"},
        {R"([1,2])", "WaveformPeaks: unsupported version null"},
    };
    for (const auto& [text, message] : bad) {
        try {
            WaveformPeaks::fromJson(Json::parse(text));
            // Reached only when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << text;
        } catch (const FormatException& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

TEST(WaveformPeaks, SliceCoversTheAskedSourceTimes) {
    // Each peak equals its own index, so an expected list reads as the buckets covered. At 100 per
    // second a bucket lasts 10,000 µs; the start rounds down and the end rounds up, so
    // 15,000..21,000 covers buckets 1 and 2.
    const WaveformPeaks peaks(100, {0, 1, 2, 3, 4}, micros(50'000));
    struct Case {
        std::int64_t start, end;
        std::vector<double> expected;
    };
    const std::vector<Case> cases{
        {15'000, 21'000, {1, 2}},
        {0, 50'000, {0, 1, 2, 3, 4}},
        {30'000, 900'000, {3, 4}},   // stops at the last peak
        {40'000, 20'000, {}},        // end before start
        {60'000, 90'000, {}},        // beyond the data
        {-20'000, 5'000, {0}},
        {20'000, 20'000, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(peaks.slice(micros(c.start), micros(c.end)), c.expected) << c.start << ".." << c.end;
    }
    EXPECT_TRUE(WaveformPeaks(100, {}, micros(0)).slice(micros(0), micros(1'000'000)).empty());
}

TEST(WaveformExtractor, ArgumentsMapOneStreamOrMixTheFirstTwo) {
    EXPECT_EQ(buildWaveformPcmArgs("/r/a b.mp4", 1),
              (QStringList{"-v", "error", "-i", "/r/a b.mp4", "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "8000",
                           "-flush_packets", "0", "-f", "s16le", "-"}));
    EXPECT_EQ(buildWaveformPcmArgs("/r/a.mp4", 3),
              (QStringList{"-v", "error", "-i", "/r/a.mp4", "-filter_complex",
                           "[0:a:0][0:a:1]amix=inputs=2:duration=longest[aout]", "-map", "[aout]", "-vn", "-ac", "1",
                           "-ar", "8000", "-flush_packets", "0", "-f", "s16le", "-"}));
}

TEST(WaveformExtractor, ExtractsPeaksPerTenMillisecondsFromRealRecordings) {
    QTemporaryDir dir;
    LoggingFfmpeg ffmpeg;
    const WaveformExtractor extractor;

    // No audio: nothing, and ffmpeg never runs (the probe is ffprobe).
    const QString silentVideo = makeRecording(dir.path(), "none.mp4", 1, {});
    // Counted after the recording has been made, so only a run started by extract() could change
    // it.
    const int runsBefore = int(ffmpeg.runs().size());
    EXPECT_FALSE(runTask(extractor.extract(silentVideo)).has_value());
    EXPECT_EQ(ffmpeg.runs().size(), runsBefore);

    // A tone for the first second, silence for the second: loud buckets, then quiet ones.
    const QString tone = makeRecording(dir.path(), "tone.mp4", 2,
                                       {"sine=frequency=300:duration=2,volume='if(lt(t,1),1,0)':eval=frame"});
    const auto peaks = runTask(extractor.extract(tone));
    ASSERT_TRUE(peaks.has_value());
    EXPECT_EQ(peaks->bucketsPerSecond(), 100);
    // 2 s at 100 peaks a second is 200. The tolerance of 6 peaks equals the 60,000 µs allowed for
    // the duration below.
    EXPECT_NEAR(double(peaks->peaks().size()), 200.0, 6.0) << reductionMessage(*peaks);
    EXPECT_NEAR(double(peaks->sourceDuration().count()), 2e6, 60'000.0);
    EXPECT_DOUBLE_EQ(*std::max_element(peaks->peaks().begin(), peaks->peaks().end()), 1.0);
    // Peak 50 lies at 0.5 s, inside the tone, and peak 170 at 1.7 s, in the silence.
    EXPECT_GT(peaks->peaks()[50], 0.5);
    EXPECT_LT(peaks->peaks()[170], 0.01);
    EXPECT_EQ(ffmpeg.runs().back(), buildWaveformPcmArgs(tone, 1));

    // Three streams: only the first two are mixed. A silent pair gives zeros throughout.
    const QString three = makeRecording(dir.path(), "three.mp4", 1,
                                        {"anullsrc=r=48000:cl=mono:d=1", "anullsrc=r=48000:cl=stereo:d=1",
                                         "sine=frequency=500:duration=1"});
    const auto quiet = runTask(extractor.extract(three));
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(ffmpeg.runs().back(), buildWaveformPcmArgs(three, 3));
    EXPECT_FALSE(quiet->peaks().empty());
    EXPECT_TRUE(std::all_of(quiet->peaks().begin(), quiet->peaks().end(), [](double p) { return p == 0.0; }));

    // A failing ffmpeg gives nothing rather than an error.
    qputenv("QUORVANE_FFMPEG_MODE", "fail");
    EXPECT_FALSE(runTask(extractor.extract(tone)).has_value());
    qunsetenv("QUORVANE_FFMPEG_MODE");
}
