#pragma once

// Shared by the audio and captions tab tests: the panel in an editor-like harness with a
// provider container, tiny lavfi recordings and the stand-in whisper-cli.

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane_engine/captions/whisper_resolver.h"
#include "quorvane_engine/models/caption_track.h"
#include "quorvane_engine/models/clip_slice.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "quorvane_engine/models/timeline.h"
#include "toolkit/provider_container.h"
#include "vantlo/tests/inspector_test_support.h"
#include "quorvane_test_paths.h"

namespace vantlo::testing {

// A recording of `seconds` of 160x90 testsrc2 with one audio stream per sine frequency
// (mono, in order); no frequencies gives a silent movie.
inline QString makeSoundRecording(const QString& folder, const QString& name, double seconds,
                                  const std::vector<int>& sineHz) {
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                     QStringLiteral("testsrc2=size=160x90:rate=15:duration=%1").arg(seconds)};
    for (int hz : sineHz) {
        args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=%1:duration=%2").arg(hz).arg(seconds);
    }
    args << "-map" << "0:v";
    for (std::size_t i = 0; i < sineHz.size(); ++i) {
        args << "-map" << QStringLiteral("%1:a").arg(i + 1);
    }
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p";
    if (!sineHz.empty()) {
        args << "-c:a" << "aac" << "-b:a" << "48k";
    }
    const QString path = QDir(folder).filePath(name);
    args << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    const bool ok = ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
    EXPECT_TRUE(ok) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

// The stand-in whisper-cli of the engine's tests as the process-wide whisper while alive.
class StandInWhisperCli {
public:
    StandInWhisperCli() : previous_(quorvane::Whisper::resolver()) {
        path_ = dir_.filePath(QStringLiteral("whisper-cli"));
        QFile::copy(QStringLiteral(QUORVANE_SOURCE_DIR "/quorvane_engine/tests/fixtures/whisper_stand_in.sh"), path_);
        QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        quorvane::Whisper::setResolver(std::make_shared<quorvane::WhisperResolver>(path_, QString()));
        setMode("good");
    }
    ~StandInWhisperCli() {
        qunsetenv("QUORVANE_WHISPER_MODE");
        quorvane::Whisper::setResolver(previous_);
    }
    void setMode(const char* mode) { qputenv("QUORVANE_WHISPER_MODE", mode); }
    QString startedPidFile() const { return dir_.filePath(QStringLiteral("started.pid")); }

private:
    QTemporaryDir dir_;
    QString path_;
    std::shared_ptr<quorvane::WhisperResolver> previous_;
};

inline quorvane::EditorProjectState projectWith(std::vector<quorvane::ClipSlice> clips,
                                                std::vector<quorvane::CaptionSegment> captions = {},
                                                std::optional<quorvane::CaptionAudioSource> captionSource = {}) {
    using namespace quorvane;
    std::vector<CaptionTrack> tracks;
    if (!captions.empty() || captionSource) {
        tracks.emplace_back(std::move(captions), captionSource.value_or(CaptionAudioSource::mixed));
    }
    return EditorProjectState::defaults().copyWith(
        {.timeline = Timeline::defaults().copyWith({.clips = std::move(clips), .captionTracks = std::move(tracks)})});
}

// The side panel as the editor shows it, with a provider container the test fills before
// the tab is shown, and the undo history.
struct SoundTabHarness {
    using History = quorvane::EditorHistoryController<quorvane::EditorProjectController>;

    ThemeScope theme;
    toolkit::ProviderContainer container;
    std::shared_ptr<quorvane::EditorProjectController> controller;
    std::unique_ptr<History> history;
    ManualTimer* quiet = nullptr;
    InspectorPanel* panel = nullptr;
    QString recordingPath;
    InspectorTab tab = InspectorTab::background;
    std::uint64_t listener = 0;

    explicit SoundTabHarness(quorvane::EditorProjectState initial = quorvane::EditorProjectState::defaults())
        : controller(std::make_shared<quorvane::EditorProjectController>(std::move(initial))) {
        auto timer = std::make_unique<ManualTimer>();
        quiet = timer.get();
        history = std::make_unique<History>(*controller, std::move(timer));
        history->start();
        container.override(quorvane::editorProjectControllerProvider, controller);
        theme.resize(380, 1000);
        auto* layout = new QVBoxLayout(&theme);
        layout->setContentsMargins(0, 0, 0, 0);
        panel = new InspectorPanel(InspectorPanelServices{.container = &container, .controller = controller}, &theme);
        layout->addWidget(panel);
        listener = controller->addListener([this](const auto&) { rebuild(); });
    }
    ~SoundTabHarness() {
        controller->removeListener(listener);
        delete panel;
        settle();
    }

    void rebuild() {
        InspectorPanelArgs a;
        a.initialTab = tab;
        a.onTabChanged = [this](InspectorTab t) { tab = t; };
        a.onCloseContext = [] {};
        a.onSliceRemoved = [](int) {};
        a.canvasSize = QSizeF(160, 90);
        a.recordingPath = recordingPath;
        a.onApplyLook = [](const quorvane::EditorLook&) {};
        a.captureLook = [this] { return quorvane::EditorLook::fromProject(controller->state()); };
        panel->setArgs(std::move(a));
    }

    // Shows the panel on a tab, as the editor opens it.
    void open(InspectorTab t) {
        tab = t;
        rebuild();
        theme.show();
        settle();
    }
    void press(InspectorTab t) {
        panel->pressTab(t);
        settle();
    }
    template <typename Page>
    Page* page() const {
        return dynamic_cast<Page*>(panel->tabPage());
    }
    const quorvane::EditorProjectState& state() const { return controller->state(); }
    // After the layouts have caught up with the last change.
    QImage grab() const {
        settle();
        return panel->grab().toImage();
    }
};

// Runs the event loop until `done` holds or the limit of wake-ups is reached (a child
// process or a download answers asynchronously; nothing here measures time). A ticking
// timer wakes the loop when nothing else does.
template <typename Done>
bool waitUntil(Done done, int wakeUps = 3000) {
    QTimer heartbeat;
    heartbeat.start(20);
    for (int i = 0; i < wakeUps && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

}  // namespace vantlo::testing
