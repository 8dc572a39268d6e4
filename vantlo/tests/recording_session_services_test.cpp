/*
 * Plays an application start after a take was cut off: a marker and a movie file lie on disk,
 * scan() turns them into a recovery candidate, and install() gives the controller the same marker
 * store. A new take started afterwards must add its marker without losing the old one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "test_support/test_support.h"
#include "vantlo/services/recording_session_services.h"
#include "vantlo/state/recording_controller.h"
#include "vantlo/state/session_marker_store.h"
#include "vantlo/tests/fake_capture_platform.h"

using namespace vantlo;
using quorvane::testing::runTask;

TEST(RecordingSessionServicesTest, StartUpOffersCutTakesAndGivesTheControllerItsMarkers) {
    QTemporaryDir dir;
    const QString support = dir.filePath("support");
    const QString videos = dir.filePath("videos");
    QDir().mkpath(videos);
    const QString movie = videos + "/recording_1765000000000.mp4";
    {
        // The inner scope closes the file, so its bytes are on disk before the scan looks at it.
        QFile f(movie);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("fragments");
    }
    SessionMarkerStore earlier(support + "/current_sessions.json");
    // Creates the support folder before the marker is written into it; building the store above
    // needed no folder.
    QDir().mkpath(support);
    runTask(earlier.add(SessionMarker({.id = "1765000000000",
                                       .videoPath = movie,
                                       .cursorNdjsonPath = movie + ".cursor.ndjson",
                                       .startedAt = QDateTime::currentDateTimeUtc(),
                                       .width = 1920,
                                       .height = 1080,
                                       .fps = 60})));

    RecordingSessionServices services;
    const auto listed = runTask(services.scan(support));
    // An assertion, because the next lines index the first element.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].sessionId, "1765000000000");
    EXPECT_EQ(listed[0].folder, videos);
    // The services keep the result of the scan as well as returning it.
    EXPECT_EQ(services.candidates().size(), 1u);

    vantlo::testing::FakeCapturePlatform platform;
    toolkit::ProviderContainer container;
    services.install(container, platform);
    ASSERT_TRUE(container.has(recoveryServiceProvider));
    const auto controller = container.read(recordingControllerProvider);
    controller->selectSource("0", RecordingSource::screen);
    RecordingController::LiveStart start;
    start.saveFolder = videos;
    runTask(controller->startRecording(std::move(start)));
    ASSERT_EQ(controller->state().status(), RecordingStatus::recording);
    // The new take's marker joins the old one in the same store.
    EXPECT_EQ(runTask(container.read(sessionMarkerStoreProvider)->load()).size(), 2u);
    // Ends the running take's controller while the platform it uses still exists.
    controller->dispose();
}
