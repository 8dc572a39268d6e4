/*
 * Covers what happens to text and errors before they become analytics events. The scrubber cuts
 * text and replaces paths, and the event builder applies it to messages and stack traces before
 * parsing frames and forming a fingerprint. Fingerprints join the error type with a frame, so
 * equal failures can be grouped. Native crash reports take a similar route, with image names and
 * addresses in place of functions.
 */
#include <gtest/gtest.h>

#include "vantlo/diagnostics/exception_event_builder.h"

using quorvane::Json;

namespace vantlo {
namespace {

// One row: the home folder given to the scrubber, the text, and the exact result. home may be
// empty or "/", and neither may stop ordinary paths from being redacted.
struct ScrubCase {
    const char* home;
    QString input;
    QString expected;
};

TEST(PiiScrubberTest, RedactsHomeAndPaths) {
    // A path under home may contain spaces, so "demo take 1.mov" goes as a whole while "failed"
    // stays. Quotes likewise hold a spaced path together. Relative paths such as a/b/c and web
    // addresses are left alone. The home folder by itself becomes "~", but anything below it
    // becomes "<path>".
    const std::vector<ScrubCase> cases{
        {"/Users/me", "open /Users/me/Movies/demo take 1.mov failed", "open <path> failed"},
        {"/Users/me", "cannot read '/tmp/a b/c'", "cannot read '<path>'"},
        {"/Users/me", "cannot read \"~/x y/z\" now", "cannot read \"<path>\" now"},
        {"/Users/me", "see /usr/lib/x", "see <path>"},
        {"/Users/me", "a/b/c", "a/b/c"},
        {"/Users/me", "at https://example.com/a/b?q=1 done", "at https://example.com/a/b?q=1 done"},
        {"/Users/me", "file (/var/log/app.log) gone", "file (<path>) gone"},
        {"/Users/me", "plain prose, nothing here", "plain prose, nothing here"},
        // Home as a whole path only: a longer user name is not home.
        {"/home/me", "/home/meow/x.mov", "<path>"},
        {"/home/me", "/home/me/x y.mov", "<path>"},
        {"/home/me", "cd /home/me", "cd ~"},
        {"/home/me", "home is /home/me now", "home is ~ now"},
        {"/home/me", "'/home/me'", "'~'"},
        {"/home/me/", "/home/me/a b.txt", "<path>"},
        {"/", "open /data/x.mov", "open <path>"},
        {"", "open /data/x.mov", "open <path>"},
        // Unicode spaces end a path like ASCII ones (no-break, ideographic).
        {"/home/me", QString::fromUtf8("see /usr/lib\u00a0then"), QString::fromUtf8("see <path>\u00a0then")},
        {"/home/me", QString::fromUtf8("see /usr/lib\u3000then"), QString::fromUtf8("see <path>\u3000then")},
    };
    for (const ScrubCase& c : cases) {
        EXPECT_EQ(PiiScrubber(QString::fromUtf8(c.home)).scrub(c.input), c.expected)
            << "home " << c.home << ": " << c.input.toStdString();
    }
}

TEST(PiiScrubberTest, CutsToFiveHundredUnitsAndKeepsTheLastFortyTexts) {
    const PiiScrubber scrubber(QStringLiteral("/home/me"));
    EXPECT_EQ(scrubber.scrub(QString(2000, QLatin1Char('a'))).size(), 500);
    // Cut before redaction: a path that straddles unit 500 is still redacted.
    const QString straddling = QString(490, QLatin1Char('a')) + QStringLiteral(" /srv/secret/file.txt");
    EXPECT_EQ(scrubber.scrub(straddling), QString(490, QLatin1Char('a')) + QStringLiteral(" <path>"));

    QStringList crumbs;
    for (int i = 0; i < 55; ++i) {
        crumbs << QStringLiteral("event:e%1 path=/home/me/f%1.mov").arg(i);
    }
    // 55 crumbs less the last 40 drops e0 to e14, so e15 comes first.
    const QStringList kept = scrubber.scrubAll(crumbs);
    ASSERT_EQ(kept.size(), 40);
    EXPECT_EQ(kept.front(), "event:e15 path=<path>");

    // Only string values are scrubbed, at any depth shown here. The key keeps its path, and the
    // number and the boolean keep their types.
    const Json value{{"/home/me/key", "/home/me/a.mov"}, {"n", 3}, {"list", {"/tmp/x", true}}};
    EXPECT_EQ(scrubber.scrubValue(value).dump(), R"({"/home/me/key":"<path>","n":3,"list":["<path>",true]})");
}

TEST(ExceptionEventBuilderTest, ParsesFramesAndFingerprints) {
    const ExceptionEventBuilder builder(PiiScrubber(QStringLiteral("/home/me")),
                                       ExceptionEventBuilder::makeSuperProperties("1.0.0+1", "s1"));
    EXPECT_EQ(ExceptionEventBuilder::parseFrame("#3      Foo.bar (src/x.cc:12:7)").dump(),
              R"({"platform":"custom","lang":"cpp","resolved":true,"function":"Foo.bar","lineno":12,"colno":7,"filename":"src/x.cc","in_app":true})");
    // A module offset is not a line number: it stays in the filename and lineno is left out.
    const Json noLine = ExceptionEventBuilder::parseFrame("#0 f (libvantlo.so+0x1f)");
    EXPECT_EQ(noLine["filename"], "libvantlo.so+0x1f");
    EXPECT_FALSE(noLine.contains("lineno"));
    // Frames from Qt, the C++ runtime and the C library are marked as not ours, judged by the
    // library name.
    EXPECT_FALSE(ExceptionEventBuilder::parseFrame("#1 QObject::event(QEvent*) (libQt6Core.so.6+0x2a0)")["in_app"]);
    EXPECT_FALSE(ExceptionEventBuilder::parseFrame("#2 operator new (libstdc++.so.6+0x10)")["in_app"]);
    EXPECT_FALSE(ExceptionEventBuilder::parseFrame("#4 __libc_start_main (libc.so.6+0x271ca)")["in_app"]);
    // Text that does not fit the frame pattern is kept whole as the function name, and the library
    // name in it still counts.
    const Json odd = ExceptionEventBuilder::parseFrame("some text in libQt6Gui");
    EXPECT_EQ(odd["function"], "some text in libQt6Gui");
    EXPECT_FALSE(odd["in_app"]);

    QString trace;
    for (int i = 0; i < 45; ++i) {
        // Each frame is followed by a blank line, which must not count as a frame. Of the 45
        // frames 30 are kept.
        trace += QStringLiteral("#%1 f%1 (/home/me/src/a.cc:%1)\n\n").arg(i);
    }
    const Json frames = builder.frames(trace);
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(frames[0]["filename"], "<path>");  // scrubbed before parsing

    const AppError error{QStringLiteral("FfmpegNotFoundException"), QStringLiteral("no ffmpeg in /home/me/bin")};
    // The error type is joined with the function of the first frame, f0. Without a trace a fixed
    // word takes its place, so the fingerprint is never half empty.
    EXPECT_EQ(builder.fingerprintFor(error, trace), "FfmpegNotFoundException|f0");
    EXPECT_EQ(builder.fingerprintFor(error, std::nullopt), "FfmpegNotFoundException|no-frame");
    // A real captured stack parses into "function (module+0x...)" frames.
    const Json captured = builder.frames(captureStackTrace());
    ASSERT_FALSE(captured.empty());
    EXPECT_TRUE(QString::fromStdString(captured[0]["filename"].get<std::string>()).contains("+0x"));

    // The event has no stack, so its frame list is empty and the fingerprint ends in no-frame.
    // Comparing the dumped text also fixes the order of the keys.
    const AnalyticsEvent event =
        builder.fromAppError(error, std::nullopt, {"event:a"}, Json{{"phase", "export"}, {"format", "mp4"}}, true,
                             std::nullopt, quorvane::Timestamp(std::chrono::seconds(1'800'000'000)));
    EXPECT_EQ(event.name(), "$exception");
    EXPECT_EQ(event.properties().dump(),
              R"({"$exception_list":[{"type":"FfmpegNotFoundException","value":"no ffmpeg in <path>",)"
              R"("mechanism":{"handled":true,"synthetic":false},"stacktrace":{"type":"raw","frames":[]}}],)"
              R"("$exception_fingerprint":"FfmpegNotFoundException|no-frame","source":"app","platform":"linux",)"
              R"("app_version":"1.0.0+1","session_id":"s1","breadcrumbs":["event:a"],)"
              R"("context":{"phase":"export","format":"mp4"}})");
}

TEST(ExceptionEventBuilderTest, NativeFingerprintPrefersOurOwnImages) {
    NativeCrashReport report{.type = "SIGSEGV", .process = "ffmpeg"};
    EXPECT_EQ(ExceptionEventBuilder::fingerprintForNative(report), "SIGSEGV|ffmpeg|no-frame");
    // Neither image belongs to the crashed process, so the first frame's address is used as a
    // fallback.
    report.frames = {{"libc.so.6", "0x10"}, {"libavcodec.so.59", "0x20"}};
    EXPECT_EQ(ExceptionEventBuilder::fingerprintForNative(report), "SIGSEGV|ffmpeg|0x10");
    // The image name equals the process name, so this frame wins although it comes third.
    report.frames.push_back({"ffmpeg", "0x1a2b"});
    EXPECT_EQ(ExceptionEventBuilder::fingerprintForNative(report), "SIGSEGV|ffmpeg|0x1a2b");

    const ExceptionEventBuilder builder(PiiScrubber(QString()),
                                        ExceptionEventBuilder::makeSuperProperties("1.0.0+1", "current"));
    report.nativeOs = "Linux 6.1";
    // The crashed run's id replaces the "current" one from the super properties, because the
    // report is sent by a later run. A null context is left out altogether.
    const Json props = builder.fromNative(report, Json(), {}, std::nullopt, QStringLiteral("crashed")).properties();
    EXPECT_EQ(props["session_id"], "crashed");
    EXPECT_EQ(props["exception_platform"], "native");
    EXPECT_EQ(props["native_os"], "Linux 6.1");
    EXPECT_FALSE(props.contains("context"));
    EXPECT_EQ(props["$exception_list"][0]["stacktrace"]["frames"][2]["instruction_addr"], "ffmpeg+0x1a2b");
    EXPECT_TRUE(props["$exception_list"][0]["stacktrace"]["frames"][2]["in_app"]);
    // If the crashed session is unknown, the id is removed; keeping "current" would blame the
    // wrong run.
    EXPECT_FALSE(builder.fromNative(report, Json(), {}, std::nullopt, std::nullopt).properties().contains("session_id"));
}

TEST(AppErrorTest, NamesTheThrownTypeDemangled) {
    const AppError e = AppError::fromException(std::make_exception_ptr(std::out_of_range("late")));
    EXPECT_EQ(e.typeName, "std::out_of_range");
    EXPECT_EQ(e.message, "late");
    // A thrown value that is not a std::exception has no what(), but its type can still be named.
    EXPECT_EQ(AppError::fromException(std::make_exception_ptr(42)).typeName, "int");
}

}  // namespace
}  // namespace vantlo
