/*
 * Checks the JSON files kept beside a video and the ISO time text they contain. Saving derives the
 * sidecar's name from the video path, and loading takes the same video path, so the video itself
 * need not exist. The two formats treat bad input differently: recording metadata gives defaults
 * for a missing file but throws on a malformed one, while camera metadata returns no value in both
 * cases. Exact byte comparisons fix key order and number form.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "quorvane_engine/models/camera_sidecar_meta.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/utils/iso_date_time.h"
#include "quorvane_engine/utils/json_util.h"
#include "test_support/test_support.h"

using namespace quorvane;
using quorvane::testing::runTask;

namespace {

// A failed ASSERT returns from this helper but not from the calling test. The file is closed on
// return, so the bytes are flushed before a loader opens it.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray readText(const QString& path) {
    QFile f(path);
    // EXPECT is used because ASSERT can't appear in a function that returns a value. A failed open
    // is reported and the result is empty.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Dereferences the parse result without a check, so pass only text that is known to parse.
Timestamp utc(const char* text) { return *parseIso8601(text); }


}  // namespace

TEST(IsoDateTime, FormatsThreeOrSixFractionDigits) {
    // Three fraction digits are written when the time is a whole number of milliseconds, six
    // otherwise. Thus .250 stays short while .250001 keeps all its digits.
    EXPECT_EQ(formatIsoUtc(utc("2026-03-01T14:05:09.250Z")), "2026-03-01T14:05:09.250Z");
    EXPECT_EQ(formatIsoUtc(utc("2026-03-01T14:05:09Z")), "2026-03-01T14:05:09.000Z");
    EXPECT_EQ(formatIsoUtc(utc("2026-03-01T14:05:09.250001Z")), "2026-03-01T14:05:09.250001Z");
    EXPECT_EQ(formatIsoUtc(Timestamp{}), "1970-01-01T00:00:00.000Z");
    // One microsecond before the epoch is a negative count. Splitting it into date and fraction
    // must round down, since truncating toward zero would land in 1970.
    EXPECT_EQ(formatIsoUtc(utc("1969-12-31T23:59:59.999999Z")), "1969-12-31T23:59:59.999999Z");
    // Offsets are converted to UTC: 16:05 at +02:00 is 14:05, and 10:05 at -04:30 is 14:35.
    EXPECT_EQ(formatIsoUtc(utc("2026-03-01T16:05:09.5+02:00")), "2026-03-01T14:05:09.500Z");
    EXPECT_EQ(formatIsoUtc(utc("2026-03-01T10:05:09-0430")), "2026-03-01T14:35:09.000Z");
    // The compact form is accepted too. The seventh fraction digit is cut off, not rounded, or the
    // result would end in 457.
    EXPECT_EQ(formatIsoUtc(utc("20260301T140509.1234567Z")), "2026-03-01T14:05:09.123456Z");
    // A date alone means midnight. Neither text has an offset, so the two are compared with each
    // other instead of with a fixed UTC string.
    EXPECT_EQ(formatIsoUtc(utc("2026-03-01")), formatIsoUtc(utc("2026-03-01 00:00")));
    // Out-of-range fields are refused rather than carried over: February 30 does not become March
    // 2. Trailing characters and single-digit fields are refused as well.
    for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-02-30", "2026-03-01T25:00:00Z",
                            "2026-03-01T14:05:09.250ZZ", "2026-3-1"}) {
        EXPECT_FALSE(parseIso8601(bad).has_value()) << bad;
    }
}

TEST(RecordingMetadata, RoundTripWithAndWithoutMicroseconds) {
    QTemporaryDir dir;
    const QString video = dir.filePath("a.mp4");
    // The duration is 1234.567 ms but the file holds whole milliseconds, so 1234 is written and
    // 1'234'000 microseconds come back. The lost 567 microseconds are expected.
    const RecordingMetadata exactMs(true, utc("2026-03-01T14:05:09.250Z"), 1920, 1080, 60, Duration(1'234'567), false);
    runTask(exactMs.saveForVideo(video));
    EXPECT_TRUE(QFile::exists(dir.filePath("a.mp4.meta.json")));
    EXPECT_EQ(readText(dir.filePath("a.mp4.meta.json")),
              R"({"isPureSource":true,"recordedAt":"2026-03-01T14:05:09.250Z","widthPx":1920,"heightPx":1080,)"
              R"("fps":60,"durationMs":1234,"isDeviceCapture":false,"schemaVersion":3})");
    const RecordingMetadata back = runTask(RecordingMetadata::loadForVideo(video));
    EXPECT_TRUE(back.isPureSource());
    EXPECT_EQ(back.recordedAt(), exactMs.recordedAt());
    EXPECT_EQ(back.widthPx(), 1920);
    EXPECT_EQ(back.heightPx(), 1080);
    EXPECT_EQ(back.fps(), 60);
    EXPECT_EQ(back.duration(), Duration(1'234'000));
    EXPECT_FALSE(back.isDeviceCapture());

    const Timestamp withMicros = utc("2026-03-01T14:05:09.250017Z");
    // A duration that is not known leaves its key out of the file instead of writing null or 0, so
    // loading can tell it from a zero length.
    const RecordingMetadata noDuration(false, withMicros, 1170, 2532, 30, std::nullopt, true);
    runTask(noDuration.saveForVideo(video));
    const QByteArray text = readText(RecordingMetadata::sidecarPath(video));
    EXPECT_TRUE(text.contains(R"("recordedAt":"2026-03-01T14:05:09.250017Z")")) << text.toStdString();
    EXPECT_FALSE(text.contains("durationMs"));
    const RecordingMetadata back2 = runTask(RecordingMetadata::loadForVideo(video));
    EXPECT_EQ(back2.recordedAt(), withMicros);
    EXPECT_FALSE(back2.duration().has_value());
    EXPECT_TRUE(back2.isDeviceCapture());
    // Saving what was loaded must reproduce the file byte for byte, which shows that the
    // microseconds and the absent duration both survive a full cycle.
    runTask(back2.saveForVideo(video));
    EXPECT_EQ(readText(RecordingMetadata::sidecarPath(video)), text);
}

TEST(RecordingMetadata, DefaultsForMissingFileAndEmptyObject) {
    QTemporaryDir dir;
    const QString video = dir.filePath("none.mp4");
    // Loading a missing sidecar is not an error and must not create one. The result has to equal
    // that of an empty object.
    const RecordingMetadata missing = runTask(RecordingMetadata::loadForVideo(video));
    EXPECT_FALSE(QFile::exists(RecordingMetadata::sidecarPath(video)));
    writeText(dir.filePath("empty.mp4.meta.json"), "{}");
    const RecordingMetadata empty = runTask(RecordingMetadata::loadForVideo(dir.filePath("empty.mp4")));
    for (const RecordingMetadata* m : {&missing, &empty}) {
        EXPECT_FALSE(m->isPureSource());
        EXPECT_EQ(m->recordedAt(), Timestamp{});
        EXPECT_EQ(m->widthPx(), 0);
        EXPECT_EQ(m->heightPx(), 0);
        EXPECT_EQ(m->fps(), 30);
        EXPECT_FALSE(m->duration().has_value());
        EXPECT_FALSE(m->isDeviceCapture());
    }
}

TEST(RecordingMetadata, MalformedPresentFileFails) {
    QTemporaryDir dir;
    // Valid JSON of the wrong type fails as surely as broken text. Even 1920.0 is refused for a
    // width, because the number has to be written as an integer.
    const QByteArray bad[] = {
        "not json", "[1,2]", R"({"widthPx":1920.0})", R"({"fps":"60"})", R"({"recordedAt":"soon"})",
        R"({"recordedAt":5})", R"({"isPureSource":1})", R"({"durationMs":12.5})",
    };
    for (const QByteArray& content : bad) {
        writeText(dir.filePath("b.mp4.meta.json"), content);
        EXPECT_ANY_THROW(runTask(RecordingMetadata::loadForVideo(dir.filePath("b.mp4")))) << content.toStdString();
    }
}

TEST(CameraSidecarMeta, FilesRoundTripAndLenientReading) {
    QTemporaryDir dir;
    const QString video = dir.filePath("a.mp4");
    EXPECT_EQ(CameraSidecarMeta::moviePathForVideo(video), dir.filePath("a.mp4.camera.mov"));
    EXPECT_FALSE(runTask(CameraSidecarMeta::loadForVideo(video)).has_value());

    // The offset is negative to show that its sign is kept, and 0.5 and 0.25 are exact in binary,
    // so the text comparison can't fail on rounding.
    const CameraSidecarMeta meta("FaceTime HD", 1280, 720, 300, -41'500, 0.5, 0.25);
    runTask(meta.saveForVideo(video));
    EXPECT_EQ(readText(dir.filePath("a.mp4.camera.json")),
              R"({"deviceLabel":"FaceTime HD","width":1280,"height":720,"frameCount":300,)"
              R"("offsetMicros":-41500,"selfViewX":0.5,"selfViewY":0.25})");
    EXPECT_EQ(runTask(CameraSidecarMeta::loadForVideo(video)), meta);
    // Equal values must hash alike, or hashed containers would miss a copy.
    EXPECT_EQ(std::hash<CameraSidecarMeta>{}(meta), std::hash<CameraSidecarMeta>{}(CameraSidecarMeta(meta)));
    // Self-view defaults are written as reals too.
    EXPECT_EQ(CameraSidecarMeta("Camera", 1, 1, 1, 0).toJson().dump(),
              R"({"deviceLabel":"Camera","width":1,"height":1,"frameCount":1,"offsetMicros":0,"selfViewX":0.82,"selfViewY":0.82})");

    // Fractional sizes are accepted here and truncated toward zero: -720.9 becomes -720, where
    // rounding down would give -721. Absent keys take the same defaults as the constructor, with
    // the label "Camera" and zero counts.
    writeText(CameraSidecarMeta::sidecarPath(video), R"({"width":1280.9,"height":-720.9})");
    EXPECT_EQ(runTask(CameraSidecarMeta::loadForVideo(video)), CameraSidecarMeta("Camera", 1280, -720, 0, 0));

    // One field of the wrong type discards the whole sidecar instead of falling back to that
    // field's default.
    for (const QByteArray& bad : {QByteArray(R"({"deviceLabel":5})"), QByteArray(R"({"width":"1"})"),
                                 QByteArray(R"({"selfViewX":true})"), QByteArray("[]"), QByteArray("{")}) {
        writeText(CameraSidecarMeta::sidecarPath(video), bad);
        EXPECT_FALSE(runTask(CameraSidecarMeta::loadForVideo(video)).has_value()) << bad.toStdString();
    }
}
