/*
 * Runs the ffmpeg that the resolver finds, once each for its filters, encoders and formats, and
 * checks the printed names against those the media code relies on. The output of a run is parsed
 * into a set, and the wanted names are looked up in it, so a build that lacks a component fails
 * here by name.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include "quorvane_engine/tests/ffmpeg_test_support.h"

using quorvane::testing::installedFfmpeg;

namespace {

// The names in the second column of `ffmpeg -filters/-encoders/-formats`.
QSet<QString> listed(const QString& option) {
    QProcess process;
    process.start(installedFfmpeg(), {"-hide_banner", option});
    // Waits without a time limit. A run that prints nothing yields an empty set, and every wanted
    // name is then reported as missing.
    process.waitForFinished(-1);
    QSet<QString> names;
    // Flags, spaces, then the name: a row like " V....D libx264 ..." captures libx264. Legend rows
    // can match too, but add only harmless entries such as "=".
    static const QRegularExpression row(R"(^\s*[A-Z.|]+\s+(\S+)\s)");
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split('\n')) {
        const auto match = row.match(line);
        if (match.hasMatch()) {
            // One row may carry several names: "matroska,webm" adds two.
            for (const QString& name : match.captured(1).split(',')) {
                names.insert(name);
            }
        }
    }
    return names;
}

void expectAll(const QSet<QString>& available, const QStringList& wanted, const char* what) {
    // EXPECT rather than ASSERT, so one run reports all the missing names.
    for (const QString& name : wanted) {
        EXPECT_TRUE(available.contains(name)) << what << " missing: " << name.toStdString();
    }
}

}  // namespace

// Every filter, encoder and container the export, GIF, waveform, captions and music code
// name must be in the installed build.
TEST(FfmpegPrograms, InstalledBuildOffersWhatTheMediaCodeUses) {
    expectAll(listed("-filters"),
              {"fps",     "scale",   "pad",     "setsar",    "trim",    "setpts",  "fade",    "split",    "concat",
               "palettegen", "paletteuse", "atrim", "asetpts", "atempo", "volume",  "aformat", "aresample", "adelay",
               "apad",    "afade",   "aloop",   "asplit",    "anullsrc", "amix",   "sidechaincompress", "testsrc2",
               "sine",    "color"},
              "filter");
    expectAll(listed("-encoders"), {"libx264", "aac", "ffv1", "gif", "rawvideo", "pcm_s16le", "pcm_f32le"}, "encoder");
    expectAll(listed("-formats"), {"mp4", "matroska", "gif", "rawvideo", "wav", "lavfi", "null", "s16le"}, "format");
}
