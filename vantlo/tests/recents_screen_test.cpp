// Recent recordings: thumbnails (frame time, staleness, the gate, probed durations, real
// composed frames from tiny ffmpeg movies) and the recents page (empty state, cards,
// missing movies, removal, refresh), with pictures in build/test-output/shell-screens/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <map>

#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/recording_metadata.h"
#include "quorvane_engine/state/editor_project_store.h"
#include "quorvane_engine/state/recording_history_store.h"
#include "test_support/test_support.h"
#include "vantlo/ui/app_palette.h"
#include "vantlo/ui/recents/recents_screen.h"
#include "vantlo/ui/recents/recording_thumbnail_service.h"
#include "vantlo/ui/spring_hover_button.h"
#include "vantlo/ui/theme_scope.h"

using namespace quorvane;
using namespace vantlo;
using namespace std::chrono_literals;
using quorvane::testing::runTask;

namespace {

// Turns the event loop until the condition holds (bounded by turns, not by time).
bool turnUntil(const std::function<bool()>& done, int turns = 20000) {
    // The condition is tested before each turn, so one that already holds costs no turn. A
    // condition that is never true runs exactly the given number of turns, which one test uses as
    // a plain delay.
    for (int i = 0; i < turns && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Asked once more, because the last turn may have made it true.
    return done();
}

// Writes a synthetic test pattern at 15 frames per second and needs ffmpeg on the search path. The
// assertions return from this helper only, so a caller goes on after a failure here.
void makeMovie(const QString& path, QSize size, int seconds) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                            QString("testsrc2=size=%1x%2:rate=15:duration=%3").arg(size.width()).arg(size.height()).arg(seconds),
                            "-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-q:v", "4", "-y", path});
    // Also false when ffmpeg could not be started, so a machine without it fails here and not at
    // the exit code.
    ASSERT_TRUE(ffmpeg.waitForFinished(60'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

// Sets the modification time and creates the file with one byte if it is absent. The contents of
// an existing file are kept, since ReadWrite does not truncate.
void touch(const QString& path, const QDateTime& when) {
    QFile f(path);
    if (!f.exists()) {
        f.open(QIODevice::WriteOnly);
        f.write("x");
        f.close();
    }
    // setFileTime works only on an open file. It comes after the write, which would otherwise move
    // the time to now.
    f.open(QIODevice::ReadWrite);
    f.setFileTime(when, QFileDevice::FileModificationTime);
}

// The fields are read in the machine's own time zone, so an expected text such as "2:07 PM" does
// not depend on where the test runs.
Timestamp localTime(int y, int mo, int d, int h, int mi) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
    return Timestamp(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// The lambda holds its own copy of the path, because the store may open the settings after this
// function has returned. The directory must outlive the store, since QTemporaryDir deletes its
// files when destroyed.
std::shared_ptr<RecordingHistoryStore> historyIn(const QTemporaryDir& dir) {
    const QString ini = dir.filePath("prefs.ini");
    return std::make_shared<RecordingHistoryStore>(
        [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); });
}

// A generator that writes a small PNG when the test releases it, and records the order in
// which generations started.
struct FakeGenerator {
    using Gate = quorvane::testing::Gate;
    // started and gates grow together: index i in both belongs to the same generation.
    std::vector<QString> started;
    std::vector<std::shared_ptr<Gate>> gates;
    // Raised after the image is saved, so it counts completed generations, while started also
    // includes those still held at a gate.
    int finished = 0;
    // Read when a generation starts; changing it later does not open gates that already exist.
    bool autoRelease = false;

    // The returned function keeps a pointer to this object, so the FakeGenerator must outlive the
    // service that calls it.
    RecordingThumbnailService::Generator make() {
        return [this](RecordingHistoryEntry entry, Duration, QString target) -> QCoro::Task<void> {
            started.push_back(QString::fromStdString(entry.videoPath()));
            auto gate = std::make_shared<Gate>();
            gate->open = autoRelease;
            gates.push_back(gate);
            // The lambda is an ordinary function that forwards to a static coroutine. The
            // coroutine keeps its arguments in its own frame, so it does not depend on the
            // lambda's captures while it waits.
            return run(this, gate, target);
        };
    }
    void release(std::size_t i) {
        // at() throws if generation i has not started, so a test must first wait for it.
        gates.at(i)->release();
    }
    static QCoro::Task<void> run(FakeGenerator* self, std::shared_ptr<Gate> gate, QString target) {
        // Nothing is written before the gate opens, which lets a test hold a generation in the
        // running state as long as it needs.
        co_await gate->wait();
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(QColor(40, 160, 90));
        image.save(target, "PNG");
        ++self->finished;
    }
};

// Answers with a fixed duration and optionally counts the calls. The counter is held by pointer,
// so it must outlive the probe.
RecordingThumbnailService::DurationProbe fixedProbe(std::optional<Duration> d, int* calls = nullptr) {
    // The body never suspends, so the captures are read before the call returns.
    return [d, calls](QString) -> QCoro::Task<std::optional<Duration>> {
        if (calls) ++*calls;
        co_return d;
    };
}

// Creates a file that exists but can't be decoded. That is enough where the probe and the
// generator are fakes; with the real ones it serves as the broken movie.
QString dummyVideo(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("not a movie");
    return path;
}

}  // namespace

TEST(RecordingThumbnails, FrameTimeTable) {
    // The rows up to 1.1 s give half the duration (1100 ms gives 550 ms), 1.25 s and 5 s give one
    // second, and 60 s gives a tenth, 6 s. A negative duration gives zero.
    const std::pair<Duration, Duration> cases[] = {
        {0us, 0us}, {150ms, 75ms}, {1s, 500ms}, {1250ms, 1s}, {5s, 1s}, {60s, 6s}, {-3s, 0us}, {1100ms, 550ms}};
    for (const auto& [d, want] : cases) EXPECT_EQ(thumbTimestamp(d), want) << d.count();
}

TEST(RecordingThumbnails, DecodeArgumentsAndThumbnailSize) {
    // Seconds are written with three decimals, so 1250 ms becomes 1.250. The path with a space
    // stays one list element and needs no quoting. Placing -ss before -i makes ffmpeg seek in the
    // input.
    EXPECT_EQ(thumbnailDecodeArguments("/v/a b.mp4", 1250ms, QSize(320, 180)),
              (QStringList{"-loglevel", "error", "-ss", "1.250", "-i", "/v/a b.mp4", "-frames:v", "1", "-vf",
                           "scale=320:180", "-f", "rawvideo", "-pix_fmt", "bgra", "-"}));
    // Index 3 is the value after -ss.
    EXPECT_EQ(thumbnailDecodeArguments("v", 0us, QSize(2, 2))[3], "0.000");
    // Widths above 640 are scaled down with the aspect kept: 1920×1080 is divided by three.
    EXPECT_EQ(thumbnailSizeFor(QSize(1920, 1080)), QSize(640, 360));
    // A picture already narrower than 640 is not enlarged.
    EXPECT_EQ(thumbnailSizeFor(QSize(600, 400)), QSize(600, 400));
    // The height is 333 × 640 / 1000 = 213.12, which becomes 213.
    EXPECT_EQ(thumbnailSizeFor(QSize(1000, 333)), QSize(640, 213));
    QImage canvas(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::red);
    const QImage png = QImage::fromData(encodeDownscaledPng(canvas), "PNG");
    EXPECT_EQ(png.size(), QSize(640, 360));
}

TEST(RecordingThumbnails, StalenessFollowsTheProjectFile) {
    QTemporaryDir dir;
    const QString video = dummyVideo(dir, "a.mp4");
    // The video has no thumbnail yet, and that counts as stale.
    EXPECT_TRUE(RecordingThumbnailService::isStale(video));
    // The times are set explicitly around a moment 100 s ago. The 10 s steps are wide enough that
    // coarse file system timestamps can't blur the order.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
    touch(video + ".thumb.png", base);
    EXPECT_FALSE(RecordingThumbnailService::isStale(video)) << "no project: kept";
    touch(video + ".editor.json", base.addSecs(-10));
    EXPECT_FALSE(RecordingThumbnailService::isStale(video));
    touch(video + ".editor.json", base.addSecs(10));
    EXPECT_TRUE(RecordingThumbnailService::isStale(video)) << "edited after the thumbnail";
}

TEST(RecordingThumbnails, SixRequestsRunThreeAtATimeInOrderAndAPathJoinsItsGeneration) {
    QTemporaryDir dir;
    FakeGenerator gen;
    RecordingThumbnailService service(fixedProbe(5s), gen.make());
    // Sized in advance because each request writes to its own slot by index; an empty slot means
    // that request has not finished.
    std::vector<std::optional<RecordingThumbnail>> results(6);
    std::vector<QString> videos;
    for (int i = 0; i < 6; ++i) videos.push_back(dummyVideo(dir, QString("v%1.mp4").arg(i)));
    // The coroutine reaches results, videos and service through the lambda's captures, so the
    // lambda has to stay alive until the tasks are done.
    auto ask = [&](int i) -> QCoro::Task<void> {
        results[i] = co_await service.thumbFor(RecordingHistoryEntry(videos[i].toStdString(), Timestamp{}, 320, 180));
    };
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < 6; ++i) tasks.push_back(ask(i));
    // Three generations are held at closed gates, so the other three requests must queue. Waiting
    // for both numbers matters because the requests reach the gate asynchronously.
    ASSERT_TRUE(turnUntil([&] { return gen.started.size() == 3 && service.waiting() == 3; }));
    EXPECT_EQ(service.running(), 3);
    EXPECT_EQ(service.waiting(), 3);
    // A second request for a file under generation waits for it instead of writing it too.
    service.clearMemoryCache();
    std::optional<RecordingThumbnail> joined;
    auto join = [&]() -> QCoro::Task<void> {
        joined = co_await service.thumbFor(RecordingHistoryEntry(videos[1].toStdString(), Timestamp{}, 320, 180));
    };
    auto joinTask = join();
    // Fifty turns give the joining request time to reach the generation in progress. The condition
    // is never true, so the result is ignored.
    turnUntil([] { return false; }, 50);
    // Each release frees one place for a waiting request. Releasing 0 brings the starts to 4,
    // releasing 1 to 5 and releasing 2 to 6; after that the count stays at 6. Gate number next
    // therefore exists whenever it is released.
    for (int next = 0; next < 6; ++next) {
        gen.release(next);
        ASSERT_TRUE(turnUntil([&] { return gen.started.size() == std::min<std::size_t>(6, next + 4); }))
            << next << " started " << gen.started.size() << " running " << service.running() << " waiting " << service.waiting() << " finished " << gen.finished;
        EXPECT_LE(service.running(), 3);
    }
    // From the fourth release on, the wait in the loop is satisfied at once, so the last
    // generations and the joined request are awaited here.
    ASSERT_TRUE(turnUntil([&] { return std::all_of(results.begin(), results.end(), [](auto& r) { return r.has_value(); }) && joined; }));
    // Each file is made once; the order is the order the requests reached the gate, which
    // the asynchronous metadata reads decide.
    std::vector<QString> sorted = gen.started;
    std::sort(sorted.begin(), sorted.end());
    // The names differ in one digit, so sorting restores the order of creation. Equality also
    // shows that the joining request caused no seventh generation.
    EXPECT_EQ(sorted, videos);
    EXPECT_EQ(joined->file(), videos[1] + ".thumb.png");
    EXPECT_EQ(results[0]->duration(), 5s);
    EXPECT_EQ(service.running(), 0);
}

TEST(RecordingThumbnails, ProbedDurationIsWrittenOnceAndMissingVideosFail) {
    QTemporaryDir dir;
    const QString video = dummyVideo(dir, "rec.mp4");
    FakeGenerator gen;
    // Generations pass their gate at once, since runTask would otherwise wait for a release that
    // nobody gives.
    gen.autoRelease = true;
    int probes = 0;
    RecordingThumbnailService service(fixedProbe(2500ms, &probes), gen.make());
    const RecordingHistoryEntry entry(video.toStdString(), Timestamp{}, 320, 180, 24);
    const RecordingThumbnail first = runTask(service.thumbFor(entry));
    EXPECT_EQ(first.duration(), 2500ms);
    // The probed duration and the entry's size were saved beside the video, where a later service
    // can find them.
    const RecordingMetadata saved = runTask(RecordingMetadata::loadForVideo(video));
    EXPECT_EQ(saved.duration(), 2500ms);
    EXPECT_EQ(saved.widthPx(), 320);
    EXPECT_EQ(saved.heightPx(), 180);
    // Without this the second request could be answered from memory and would prove nothing about
    // the files on disk.
    service.clearMemoryCache();
    EXPECT_EQ(runTask(service.thumbFor(entry)).duration(), 2500ms);
    EXPECT_EQ(probes, 1) << "the second request reads the sidecar";
    EXPECT_EQ(gen.started.size(), 1u) << "a fresh file is not made again";

    // The thumbnail and the metadata stay on disk. The request must fail all the same, so a fresh
    // thumbnail does not hide a missing video.
    QFile::remove(video);
    service.clearMemoryCache();
    EXPECT_EQ(quorvane::testing::failureMessageOf(service.thumbFor(entry)), "RecordingMissingException(" + video.toStdString() + ")");
}

// Real frames: the movie's own size is decoded whatever the entry says, and composed.
TEST(RecordingThumbnails, RealFramesWhateverTheEntrySize) {
    QTemporaryDir dir;
    const QString video = dir.filePath("movie.mp4");
    makeMovie(video, QSize(320, 180), 2);
    // The true size, an unknown size and one twice too large.
    const std::pair<int, int> sizes[] = {{320, 180}, {0, 0}, {640, 360}};
    for (const auto& [w, h] : sizes) {
        // A new service starts with an empty memory cache, and removing the file on the next line
        // forces a real decode for each size.
        RecordingThumbnailService service;
        QFile::remove(video + ".thumb.png");
        const RecordingThumbnail thumb = runTask(service.thumbFor(RecordingHistoryEntry(video.toStdString(), Timestamp{}, w, h)));
        const QImage image(thumb.file());
        ASSERT_FALSE(image.isNull()) << w;
        EXPECT_LE(image.width(), 640);
        EXPECT_GT(image.width(), 100);
        ASSERT_TRUE(thumb.duration().has_value());
        // The count is in microseconds: 2 s is 2e6, with 0.1 s allowed for the container's
        // rounding.
        EXPECT_NEAR(double(thumb.duration()->count()), 2e6, 1e5);
    }
    // Bytes that are not a movie: the request fails and nothing is cached.
    const QString broken = dummyVideo(dir, "broken.mp4");
    // The real probe and generator are used, so the failure comes from actually trying to read the
    // file.
    RecordingThumbnailService service;
    EXPECT_FALSE(quorvane::testing::failureMessageOf(
                     service.thumbFor(RecordingHistoryEntry(broken.toStdString(), Timestamp{}, 0, 0)))
                     .empty());
    EXPECT_FALSE(QFileInfo::exists(broken + ".thumb.png"));
}

TEST(RecentsScreen, DatesAndDurations) {
    EXPECT_EQ(formatCardDate(localTime(2025, 3, 5, 14, 7)), QString("Mar 5, 2025 · 2:07 PM"));
    // The edges of the twelve-hour clock: 0:05 is 12:05 AM, and 12:30 in the next case is 12:30
    // PM.
    EXPECT_EQ(formatCardDate(localTime(2025, 1, 15, 0, 5)), QString("Jan 15, 2025 · 12:05 AM"));
    EXPECT_EQ(formatCardDate(localTime(2024, 12, 31, 12, 30)), QString("Dec 31, 2024 · 12:30 PM"));
    // Fractions are cut off, not rounded, so 59.9 s shows 0:59. Minutes are not split into hours:
    // 3725 s is 62 × 60 + 5 and shows 62:05.
    const std::pair<Duration, const char*> durations[] = {
        {59900ms, "0:59"}, {75s, "1:15"}, {3725s, "62:05"}, {0us, "0:00"}, {5s, "0:05"}};
    for (const auto& [d, want] : durations) EXPECT_EQ(formatCardDuration(d), QString(want));
}

namespace {

// Holds what a recents page needs. The page has the theme as its parent and its open handler
// points at this fixture, so a test declares the fixture first and the page is destroyed before
// it.
struct RecentsFixture {
    ThemeScope theme;
    QTemporaryDir dir;
    std::shared_ptr<RecordingHistoryStore> store = historyIn(dir);
    std::vector<QString> opened;

    // Waits until the entry is stored. It does not refresh an existing page; a test that needs the
    // new entry makes a page afterwards.
    void add(const QString& video, Timestamp at, int w = 320, int h = 180) {
        runTask(store->append(RecordingHistoryEntry(video.toStdString(), at, w, h, 15)));
    }
    // The default service uses the real probe and generator. Tests with dummy videos must pass one
    // with fakes.
    std::unique_ptr<RecentsScreen> screen(std::shared_ptr<RecordingThumbnailService> service =
                                              std::make_shared<RecordingThumbnailService>()) {
        auto s = std::make_unique<RecentsScreen>(store, std::move(service), &theme);
        s->setOpenHandler([this](QString p) { opened.push_back(p); });
        theme.resize(960, 640);
        s->resize(960, 640);
        theme.show();
        s->show();
        // Runs the load to its end, so the cards can be inspected on return. Their thumbnails may
        // still be pending; settleThumbnails waits for those.
        runTask(s->refresh());
        return s;
    }
};

void savePicture(QWidget& w, const QString& name) {
    const QString dir = quorvane::testing::outputDir() + "/shell-screens";
    QDir().mkpath(dir);
    // Delivers pending layout and paint events, so the picture shows the current state.
    QCoreApplication::processEvents();
    // Checks only that the picture could be saved; its contents are not compared.
    EXPECT_TRUE(w.grab().save(dir + "/" + name));
}

void click(QWidget* w, QPointF at) {
    // A release without a press is sent straight to the widget. The list of held buttons is empty
    // because the left one has just gone up.
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // sendEvent returns after the handler has run, so the effect can be checked on the next line.
    QApplication::sendEvent(w, &release);
}

}  // namespace

TEST(RecentsScreen, EmptyHistoryAndRemovingTheLastEntryShowTheEmptyState) {
    RecentsFixture f;
    auto screen = f.screen();
    EXPECT_TRUE(screen->showsEmptyState());
    EXPECT_TRUE(screen->cards().empty());
    savePicture(*screen, "recents-empty.png");

    const QString video = dummyVideo(f.dir, "gone-soon.mp4");
    f.add(video, localTime(2025, 3, 5, 14, 7));
    // Declared before the page so that it outlives the service, whose generator points at it.
    FakeGenerator gen;
    gen.autoRelease = true;
    // A second page on the same store picks up the entry added since the first was built.
    auto again = f.screen(std::make_shared<RecordingThumbnailService>(fixedProbe(5s), gen.make()));
    ASSERT_EQ(again->cards().size(), 1u);
    EXPECT_FALSE(again->showsEmptyState());
    runTask(again->remove(again->cards()[0]->entry()));
    EXPECT_TRUE(again->showsEmptyState());
    EXPECT_TRUE(QFileInfo::exists(video)) << "removal changes only the history";
}

TEST(RecentsScreen, MissingVideoIsDimmedCannotOpenButCanBeRemoved) {
    RecentsFixture f;
    const QString here = f.dir.filePath("here.mp4");
    makeMovie(here, QSize(320, 180), 2);
    // Never created on disk; only the history knows it.
    const QString gone = f.dir.filePath("gone.mp4");
    f.add(gone, localTime(2025, 2, 1, 9, 15), 1920, 1080);
    // Added last and with the later date, and its card comes first in the list.
    f.add(here, localTime(2025, 3, 5, 0, 5));
    auto screen = f.screen();
    ASSERT_EQ(screen->cards().size(), 2u);
    RecordingCard* present = screen->cards()[0];
    RecordingCard* missing = screen->cards()[1];
    EXPECT_TRUE(present->exists());
    EXPECT_FALSE(missing->exists());
    runTask(screen->settleThumbnails());
    // Settling runs the event loop, which may rebuild the cards or leave a card without its
    // request until it is asked again: take them again and settle once more.
    ASSERT_EQ(screen->cards().size(), 2u);
    present = screen->cards()[0];
    missing = screen->cards()[1];
    runTask(screen->settleThumbnails());
    ASSERT_NE(present->request(), nullptr);
    EXPECT_EQ(present->request()->state(), ThumbnailRequest::State::ready);
    // The duration comes from the movie itself and the size from the history entry.
    EXPECT_EQ(present->subtitle(), QString("0:02 · 320×180"));
    EXPECT_EQ(missing->request(), nullptr);
    // With no file to probe there is no duration, so the subtitle is the entry's size alone.
    EXPECT_EQ(missing->subtitle(), QString("1920×1080"));
    // The remove button has to appear on hover even though the card can't be opened.
    missing->setHovered(true);
    EXPECT_TRUE(missing->removeButton()->isVisible());
    savePicture(*screen, "recents-missing-video.png");

    click(missing, missing->thumbRect().center());
    EXPECT_TRUE(f.opened.empty());
    // The same click on a present video opens it, which shows that the earlier click did nothing
    // because the file is missing and not because it failed to arrive.
    click(present, present->thumbRect().center());
    EXPECT_EQ(f.opened, std::vector<QString>{here});

    runTask(screen->remove(missing->entry()));
    ASSERT_EQ(screen->cards().size(), 1u);
    // The card is read again from the page; pointers taken before the removal may no longer be
    // valid.
    EXPECT_EQ(screen->cards()[0]->entry().videoPath(), here.toStdString());
}

TEST(RecentsScreen, RefreshAfterAnEditRegeneratesTheThumbnail) {
    RecentsFixture f;
    const QString video = dummyVideo(f.dir, "edited.mp4");
    f.add(video, localTime(2025, 3, 5, 12, 30));
    FakeGenerator gen;
    gen.autoRelease = true;
    auto service = std::make_shared<RecordingThumbnailService>(fixedProbe(5s), gen.make());
    auto screen = f.screen(service);
    runTask(screen->settleThumbnails());
    EXPECT_EQ(gen.finished, 1);
    // The project is unchanged, so this pass must not raise the count.
    runTask(screen->refresh());
    runTask(screen->settleThumbnails());
    EXPECT_EQ(gen.finished, 1) << "a fresh thumbnail is read from its file";
    // Dated a minute ahead, so the project is newer than the thumbnail just written even where
    // file times are coarse.
    touch(video + ".editor.json", QDateTime::currentDateTime().addSecs(60));
    runTask(screen->refresh());
    runTask(screen->settleThumbnails());
    EXPECT_EQ(gen.finished, 2);
}

// Six real recordings of three looks, their thumbnails composed from ffmpeg frames.
TEST(RecentsScreen, SixCardsPicture) {
    RecentsFixture f;
    const QString source = f.dir.filePath("source.mp4");
    makeMovie(source, QSize(320, 180), 3);
    const EditorProjectState padded = EditorProjectState::defaults().copyWith(
        {.windowFrame = WindowFrame::defaults().copyWith({.padding = EdgeInsets::all(48), .cornerRadius = 14})});
    const EditorProjectState plain = EditorProjectState::defaults().copyWith(
        {.windowFrame = WindowFrame::defaults().copyWith(
             {.padding = EdgeInsets::all(24), .cornerRadius = 4, .solidColor = 0xFF2B6CB0u})});
    // Recordings 0 and 3 keep the default look, 1 and 4 get the wide padding, 2 and 5 the solid
    // colour.
    for (int i = 0; i < 6; ++i) {
        const QString video = f.dir.filePath(QString("rec%1.mp4").arg(i));
        // Each recording needs its own copy, because the project and the thumbnail are stored in
        // files named after the video.
        ASSERT_TRUE(QFile::copy(source, video));
        if (i % 3 == 1) runTask(EditorProjectStore(video).save(padded));
        // Saved before the page is built, so the first thumbnail is already composed with this
        // look.
        if (i % 3 == 2) runTask(EditorProjectStore(video).save(plain));
        f.add(video, localTime(2025, 3, 1 + i, 9 + i, 10 * i));
    }
    auto screen = f.screen();
    ASSERT_EQ(screen->cards().size(), 6u);
    runTask(screen->settleThumbnails());
    for (RecordingCard* card : screen->cards()) {
        // Checked before the picture is taken, so the saved image can't show a card that is still
        // loading.
        EXPECT_EQ(card->request()->state(), ThumbnailRequest::State::ready) << card->entry().videoPath();
    }
    savePicture(*screen, "recents-six-cards.png");
}
