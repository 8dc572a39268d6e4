/*
 * Checks that cursor samples at impossible positions are removed, first on a plain vector through
 * dropOffscreenCursorSamples, then through the loading of an encoded sidecar file. Both tests put
 * outliers into the same synthetic path of 400 samples, so what is left can be counted against it.
 * The second test carries the loaded recording on into ScenePassBuilder, to see that no outlier
 * pulls the drawn cursor away.
 */
#include "quorvane_engine/models/cursor_offscreen_filter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include "quorvane_engine/models/cursor_recording.h"
#include "quorvane_engine/rendering/scene_pass_builder.h"
#include "quorvane_engine/tests/sidecar_test_util.h"
#include "quorvane_engine/utils/app_logger.h"
#include "test_support/test_support.h"

namespace quorvane {
namespace {

using quorvane::testing::runTask;
using quorvane::testing::writeBytes;

// A 1920 x 1080 pointer path sampled every 10 ms: a sweep over the screen and back.
std::vector<CursorPosition> sweep(int n = 400) {
    std::vector<CursorPosition> out;
    for (int i = 0; i < n; ++i) {
        // Dividing by n - 1 takes f from 0 to exactly 1, so y ends at 1079 while x swings out to
        // 1919 and back to 0; n must be at least 2. The path has to come near the far edges
        // because some callers let the filter estimate the area from it.
        const double f = static_cast<double>(i) / (n - 1);
        out.emplace_back(std::round(1919 * std::sin(f * M_PI)), std::round(1079 * f), i * 10'000);
    }
    return out;
}

TEST(CursorOffscreenFilter, DropsSentinelsAndPositionsBeyondAScreenOutside) {
    // The limit lies one screen size beyond the screen: x from -1920 to 3840, y from -1080 to
    // 2160. So 3900 goes and 3800 stays, -1921 goes and -1900 stays. One bad coordinate is enough,
    // as (65535, 500) shows.
    const struct {
        double x, y;
        bool kept;
    } cases[] = {
        {65535, 65535, false}, {65535, 500, false},  {500, 65535, false},  {-65535, 10, false},
        {40000, 10, false},    {3900, 500, false},   {-1921, 500, false},  {900, 2200, false},
        {900, -1081, false},   {3800, 500, true},    {-1900, 500, true},   {1950, -40, true},
        {900, 2100, true},     {0, 0, true},         {1919, 1079, true},
    };
    for (const bool given : {true, false}) {
        for (const auto& c : cases) {
            std::vector<CursorPosition> samples = sweep();
            // 1.995 s falls between sample 199 at 1.99 s and sample 200 at 2 s, so the input is in
            // time order and the sort check below judges the filter alone.
            samples.insert(samples.begin() + 200, CursorPosition(c.x, c.y, 1'995'000));
            // Without an area the filter has just the samples to go by, and must reach the same
            // verdicts.
            const std::optional<QSizeF> area = given ? std::optional<QSizeF>(QSizeF(1920, 1080)) : std::nullopt;
            EXPECT_EQ(dropOffscreenCursorSamples(samples, area), c.kept ? 0u : 1u)
                << "(" << c.x << ", " << c.y << ") with the area " << (given ? "given" : "estimated");
            EXPECT_EQ(samples.size(), c.kept ? 401u : 400u);
            EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end(), [](const auto& a, const auto& b) {
                return a.timestampMicros() < b.timestampMicros();
            }));
        }
    }

    // A pointer that stayed in one corner of the screen may still visit the rest of it.
    std::vector<CursorPosition> parked;
    for (int i = 0; i < 1000; ++i) {
        parked.emplace_back(100 + i % 7, 80 + i % 5, i * 10'000);
    }
    parked.emplace_back(1900, 1070, 10'000'000);
    parked.emplace_back(65535, 65535, 10'010'000);
    // The first thousand samples cover x 100 to 106 and y 80 to 84. An area drawn tightly around
    // them would lose (1900, 1070) as well; a count of 1 rules that out.
    EXPECT_EQ(dropOffscreenCursorSamples(parked), 1u);
    EXPECT_EQ(parked.back().x(), 1900);
}

// A sidecar with the sentinel of a pointer off every screen loads without it, says how
// many it dropped, and the drawn cursor stays on the video.
TEST(CursorOffscreenFilter, LoadingDropsThemAndCountsThemInTheWarning) {
    QTemporaryDir dir;
    const QString path = dir.filePath("v.mp4.cursor.json");
    std::vector<CursorPosition> samples = sweep();
    for (int i = 0; i < 3; ++i) {
        samples.insert(samples.begin() + 150 + i, CursorPosition(65535, 65535, 1'495'000 + i * 1'000));
    }
    samples.insert(samples.begin() + 300, CursorPosition(-30000, 200, 2'985'000));
    writeBytes(path, CursorRecording::encodeSidecar(samples));

    std::vector<LogEvent> events;
    AppLogger::setListenerForTesting([&](const LogEvent& e) { events.push_back(e); });
    const auto recording = std::make_shared<const CursorRecording>(runTask(CursorRecording::loadFromFile(path)));
    // The listener refers to the local events vector, so it is removed before the first assertion
    // that could leave the test early.
    AppLogger::setListenerForTesting({});
    EXPECT_EQ(recording->positions().size(), 400u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, LogLevel::warning);
    EXPECT_EQ(events[0].message.toStdString(),
              "CursorRecording: dropped 4 cursor sample(s) at positions off any screen in " + path.toStdString());

    ScenePassBuilder builder;
    const ScenePassInputs in{.cursorAnimationConfig = CursorAnimationConfig(CursorAnimationStyle::smooth),
                             .recording = recording,
                             .hasCursorData = true,
                             .sourceSize = QSizeF(1920, 1080)};
    // One builder takes the frames in rising time, about 60 per second. The bounds allow 100 px
    // beyond the 1920 x 1080 source, far less than a pull towards 65535 or -30000 would take.
    for (std::int64_t t = 0; t < 4'000'000; t += 16'667) {
        const ScenePass p = builder.build(in, Duration(t));
        ASSERT_TRUE(p.cursor);
        EXPECT_GT(p.cursor->position.x(), -100) << t;
        EXPECT_LT(p.cursor->position.x(), 2020) << t;
        EXPECT_LT(p.cursor->position.y(), 1180) << t;
    }
}

}  // namespace
}  // namespace quorvane
