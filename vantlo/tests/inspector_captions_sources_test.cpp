/*
 * Checks how the cache behind the captions tab decides which audio sources a recording offers, and
 * when the tab asks for them. The cache tests write small files, hand the cache a scripted probe
 * and read three things: the awaited answer of `sources()`, the immediate answer of `known()`, and
 * the list of paths the probe was asked for. The contents need not be real movies, because the
 * script supplies the answers and the cache sees just a changing file. The last test swaps the
 * services of a real tab for counting ones and watches what happens before and after it is shown.
 */
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>

#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include "test_support/test_support.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/tests/inspector_sound_test_support.h"
#include "vantlo/ui/widgets/inspector/tabs/captions_sources.h"
#include "vantlo/ui/widgets/inspector/tabs/captions_tab.h"

namespace vantlo {
namespace {

using namespace vantlo::testing;
using quorvane::CaptionAudioSource;
using Sources = CaptionSourceCache::Sources;

const Sources kTwoStreams{CaptionAudioSource::mic, CaptionAudioSource::system, CaptionAudioSource::mixed};
const Sources kOneStream{CaptionAudioSource::mic};

// A probe that answers from a script: each call takes the next answer (an empty optional
// throws), or waits for release() when held.
struct ScriptedProbe {
    // Consumed by call number, whatever the path. Calls beyond the end get `kOneStream`, so a
    // default-made probe answers every call with the microphone alone.
    std::vector<std::optional<Sources>> answers;
    std::vector<QString> asked;
    bool hold = false;
    // Replaced on each held call, so the script can keep one probe waiting at a time.
    std::optional<QPromise<Sources>> held;

    // The returned function keeps a pointer to this object, so the script has to stay in place for
    // as long as the cache may probe. The tests declare it before the cache for that reason.
    CaptionSourceCache::Probe probe() {
        return [this](QString path) -> QCoro::Task<Sources> {
            asked.push_back(path);
            // The path was recorded just above, so the size is the number of this call counted
            // from one: the first call sees size 1 and reads `answers[0]`.
            const std::optional<Sources> answer =
                asked.size() <= answers.size() ? answers[asked.size() - 1] : std::optional<Sources>(kOneStream);
            // Holding takes precedence over the script: the value comes from `release()` and
            // `answers` is ignored.
            if (hold) {
                held.emplace();
                held->start();
                QFuture<Sources> future = held->future();
                Sources value = co_await future;
                co_return value;
            }
            if (!answer) {
                throw std::runtime_error("ffprobe failed");
            }
            co_return *answer;
        };
    }
    // Needs a held call that has already begun, since `held` is empty until then. The result is
    // added before finishing, because the waiting coroutine reads it when the future completes.
    void release(const Sources& value) {
        held->addResult(value);
        held->finish();
    }
};

// The file is closed when `f` goes out of scope, so the bytes have left Qt's buffer by the time
// the caller has the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// Starts the cache's answer for `path` without waiting for it.
std::shared_ptr<std::optional<Sources>> ask(const std::shared_ptr<CaptionSourceCache>& cache, const QString& path) {
    // Empty means the answer is still pending. It is shared with the coroutine, so either side may
    // let go first.
    auto out = std::make_shared<std::optional<Sources>>();
    // Everything is passed as a parameter and nothing is captured: parameters are copied into the
    // coroutine's frame, whereas captures would live in this closure, which is gone once `ask`
    // returns.
    auto fill = [](std::shared_ptr<CaptionSourceCache> cache, QString path,
                   std::shared_ptr<std::optional<Sources>> out) -> QCoro::Task<void> {
        QCoro::Task<Sources> answering = cache->sources(path);
        *out = co_await std::move(answering);
    };
    startUnawaited(fill(cache, path, out), loggingErrorSink());
    return out;
}

// No stream offers nothing and one stream is the microphone. From two streams on, the system sound
// and the mix are added, and further streams change nothing: 5 gives the same as 2.
TEST(CaptionSources, StreamCountsGiveTheSourcesOnOffer) {
    const std::pair<std::size_t, Sources> cases[] = {{0, {}}, {1, kOneStream}, {2, kTwoStreams}, {5, kTwoStreams}};
    for (const auto& [streams, sources] : cases) {
        EXPECT_EQ(captionSourcesForStreams(streams), sources) << streams << " streams";
    }
}

// The script holds a single two-stream answer. A second probe would show up twice, as another
// entry in `asked` and as the one-stream fallback.
TEST(CaptionSources, AVersionOfAFileIsProbedOnceAndAnsweredAtOnceAfterwards) {
    QTemporaryDir dir;
    const QString movie = writeFile(dir, "a.mp4", "movie");
    ScriptedProbe probe{.answers = {kTwoStreams}};
    auto cache = std::make_shared<CaptionSourceCache>(probe.probe());
    EXPECT_EQ(cache->known(movie), std::nullopt);
    EXPECT_EQ(quorvane::testing::runTask(cache->sources(movie)), kTwoStreams);
    EXPECT_EQ(cache->known(movie), kTwoStreams);
    // A second tab's question is answered without the event loop and without a probe.
    const auto again = ask(cache, movie);
    // Checked with no wait in between, so the answer must have been filled in before `ask`
    // returned.
    EXPECT_EQ(*again, kTwoStreams);
    EXPECT_EQ(probe.asked, std::vector<QString>{movie});
}

TEST(CaptionSources, CallersDuringAProbeShareIt) {
    QTemporaryDir dir;
    const QString movie = writeFile(dir, "a.mp4", "movie");
    ScriptedProbe probe{.hold = true};
    auto cache = std::make_shared<CaptionSourceCache>(probe.probe());
    const auto first = ask(cache, movie);
    const auto second = ask(cache, movie);
    EXPECT_EQ(cache->known(movie), std::nullopt);  // under way is not known
    ASSERT_EQ(probe.asked.size(), 1u);
    // One release has to wake both callers, as there is just one probe to finish.
    probe.release(kTwoStreams);
    EXPECT_TRUE(waitUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_EQ(*first, kTwoStreams);
    EXPECT_EQ(*second, kTwoStreams);
    EXPECT_EQ(probe.asked.size(), 1u);
}

TEST(CaptionSources, AChangedFileIsProbedAgain) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
    };
    const Case cases[] = {
        {"longer", [](const QString& path) {
             // Grows the file from 5 to 14 bytes, so its size alone tells the versions apart.
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(" and more");
         }},
        {"same size, newer", [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // The time is moved by a whole 5 seconds instead of rewriting the file, since a quick
             // rewrite could land on the same timestamp.
             ASSERT_TRUE(f.setFileTime(f.fileTime(QFileDevice::FileModificationTime).addSecs(5),
                                       QFileDevice::FileModificationTime));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString movie = writeFile(dir, "a.mp4", "movie");
        ScriptedProbe probe{.answers = {kOneStream, kTwoStreams}};
        auto cache = std::make_shared<CaptionSourceCache>(probe.probe());
        EXPECT_EQ(quorvane::testing::runTask(cache->sources(movie)), kOneStream);
        c.change(movie);
        // `known()` has to compare the file as it is now with what was probed; an entry for the
        // same path is not enough.
        EXPECT_EQ(cache->known(movie), std::nullopt);
        EXPECT_EQ(quorvane::testing::runTask(cache->sources(movie)), kTwoStreams);
        EXPECT_EQ(cache->known(movie), kTwoStreams);
        EXPECT_EQ(probe.asked.size(), 2u);
        EXPECT_EQ(cache->size(), 1u);  // the old version is gone
    }
}

TEST(CaptionSources, AFailedProbeAnswersNothingAndIsNotRemembered) {
    QTemporaryDir dir;
    const QString movie = writeFile(dir, "a.mp4", "not a movie yet");
    ScriptedProbe probe{.answers = {std::nullopt, kOneStream}};
    auto cache = std::make_shared<CaptionSourceCache>(probe.probe());
    // The probe's exception does not reach the caller, who gets an empty list as for a recording
    // without audio. `known()` tells the two apart: a failure leaves it at `nullopt`.
    EXPECT_EQ(quorvane::testing::runTask(cache->sources(movie)), Sources{});
    EXPECT_EQ(cache->known(movie), std::nullopt);
    EXPECT_EQ(cache->size(), 0u);
    // The same file, asked again: probed again.
    EXPECT_EQ(quorvane::testing::runTask(cache->sources(movie)), kOneStream);
    EXPECT_EQ(probe.asked.size(), 2u);
}

TEST(CaptionSources, NoFileNoProbe) {
    QTemporaryDir dir;
    ScriptedProbe probe;
    auto cache = std::make_shared<CaptionSourceCache>(probe.probe());
    // An empty path, a path with nothing behind it and a directory: none of them is a file to
    // probe.
    for (const QString& path : {QString(), dir.filePath("missing.mp4"), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(quorvane::testing::runTask(cache->sources(path)), Sources{});
        EXPECT_EQ(cache->known(path), std::nullopt);
    }
    EXPECT_TRUE(probe.asked.empty());
}

TEST(CaptionSources, TheLeastRecentlyAskedVersionsGoFirst) {
    QTemporaryDir dir;
    ScriptedProbe probe;
    auto cache = std::make_shared<CaptionSourceCache>(probe.probe());
    std::vector<QString> movies;
    // Runs to `kEntries` inclusive, making one file more than the cache holds.
    for (std::size_t i = 0; i <= CaptionSourceCache::kEntries; ++i) {
        movies.push_back(writeFile(dir, QStringLiteral("m%1.mp4").arg(i), "movie"));
    }
    for (std::size_t i = 0; i < CaptionSourceCache::kEntries; ++i) {
        quorvane::testing::runTask(cache->sources(movies[i]));
    }
    quorvane::testing::runTask(cache->sources(movies[0]));  // the first becomes the most recent
    // The cache is full here, so this entry pushes one out. Asking for `movies[0]` again left
    // `movies[1]` as the oldest; without that step `movies[0]` would go.
    quorvane::testing::runTask(cache->sources(movies.back()));
    EXPECT_EQ(cache->size(), CaptionSourceCache::kEntries);
    EXPECT_TRUE(cache->known(movies[0]).has_value());
    EXPECT_FALSE(cache->known(movies[1]).has_value());
}

// The tab asks for sources only once it has been painted, and asks nothing when they are known.
TEST(CaptionSources, TheTabProbesAfterItsFirstPaintOrNotAtAll) {
    for (const bool known : {false, true}) {
        SCOPED_TRACE(known ? "known" : "unknown");
        SoundTabHarness h(projectWith({quorvane::ClipSlice(quorvane::millis(0), quorvane::millis(3000))}));
        auto services = std::make_shared<CaptionsTabServices>();
        int asked = 0;
        services->audioSources = [&asked](QString) -> QCoro::Task<Sources> {
            ++asked;
            co_return kTwoStreams;
        };
        services->knownSources = [known](const QString&) {
            return known ? std::optional<Sources>(kTwoStreams) : std::nullopt;
        };
        // Overridden before the rebuild, so that the tab is built with the counting services.
        h.container.override(captionsTabServicesProvider, services);
        h.recordingPath = QStringLiteral("/recordings/take.mp4");
        h.tab = InspectorTab::captions;
        h.rebuild();  // made, not yet shown
        CaptionsTab* tab = h.page<CaptionsTab>();
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(tab->sourcesKnown(), known);
        EXPECT_EQ(tab->sourceChips() != nullptr, known);
        h.theme.show();
        EXPECT_TRUE(waitUntil([tab] { return tab->sourcesKnown(); }));
        // Gives a surplus question time to be counted before the exact number is checked.
        settle();
        EXPECT_EQ(asked, known ? 0 : 1);
        ASSERT_NE(tab->sourceChips(), nullptr);
        EXPECT_TRUE(tab->sourceChips()->isVisible());
    }
}

}  // namespace
}  // namespace vantlo
