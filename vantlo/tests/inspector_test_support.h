/*
 * Common ground for the inspector tests: synthetic input, a generated movie, a timer fired by hand
 * and an editor-like harness around the panel. Input helpers send events straight to a widget, and
 * settle() then lets queued work finish. EditorHarness keeps the state: a change in the controller
 * reaches its listener, which rebuilds the panel's arguments, and the panel's callbacks lead back
 * to the controller or are recorded for the test. Fields a test sets directly, such as the
 * selection, reach the panel at the next rebuild().
 */
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <vector>

#include "quorvane_engine/state/editor_history_controller.h"
#include "quorvane_engine/state/editor_project_controller.h"
#include "quorvane_engine/state/file_curve_library.h"
#include "test_support/test_support.h"
#include "vantlo/ui/theme_scope.h"
#include "vantlo/ui/widgets/inspector/inspector_panel.h"
#include "vantlo/ui/widgets/inspector/inspector_types.h"

namespace vantlo::testing {

// Creates the folder when needed; mkpath() also succeeds when it exists, so repeated calls are
// fine.
inline QString inspectorOutputDir() {
    const QString dir = quorvane::testing::outputDir() + QStringLiteral("/inspector");
    QDir().mkpath(dir);
    return dir;
}

// Lets queued calls and deferred deletions run.
inline void settle() {
    // Several rounds, because a handled event can queue further calls or deletions. Deferred
    // deletions are sent explicitly, as processEvents() outside a running event loop leaves
    // deleteLater() objects alive.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Presses and releases the left button at a point of a widget (SpringHoverButton taps
// on release inside).
inline void tap(QWidget* w, std::optional<QPoint> at = std::nullopt) {
    // Without a point the centre is used: a 100x40 widget is hit at (49, 19), since
    // QRect::center() rounds down.
    const QPointF pos = at.value_or(w->rect().center());
    QMouseEvent press(QEvent::MouseButtonPress, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Sent directly to the widget, with no hit test, so it arrives even if something covers that
    // point.
    QApplication::sendEvent(w, &press);
    // The held buttons are those after the event, hence none on release.
    QMouseEvent release(QEvent::MouseButtonRelease, pos, w->mapToGlobal(pos), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// The text matters for fields that insert what is typed; keys such as Escape and Return work by
// code alone. The widget must outlive the press, as the release goes to it too, so a handler that
// closes it has to defer the deletion.
inline void keyPress(QWidget* w, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(w, &release);
}

// A pointer drag in steps, with a move event per step.
inline void mouseDrag(QWidget* w, QPointF from, QPointF to, int steps) {
    auto send = [w](QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i) {
        // Evenly spaced, ending exactly on the target: from x 10 to 50 in 4 steps gives 20, 30, 40
        // and 50. The cast avoids integer division, which would give 0 for every step but the
        // last. With no steps there is just a press and a release.
        send(QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::NoButton, Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// A still of a small test movie: 2 s of testsrc2, decoded once per process at the size asked.
class TestMovie {
public:
    // Made at the first call and kept until the process ends, so the encoding is paid for once.
    static TestMovie& instance() {
        static TestMovie movie;
        return movie;
    }
    const QString& path() const { return path_; }
    // The path is set even if encoding failed, so check this first.
    bool ok() const { return ok_; }

    // Runs ffmpeg at every call and blocks until it ends or 20 seconds pass. The PNG comes through
    // standard output, and the image is null if nothing usable arrived, for example for a time
    // past the 2 second movie. The frame is stretched to the given size, whatever its proportions.
    QImage frameAt(double seconds, int width, int height) const {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), QString::number(seconds),
                      QStringLiteral("-i"), path_, QStringLiteral("-frames:v"), QStringLiteral("1"),
                      QStringLiteral("-vf"), QStringLiteral("scale=%1:%2").arg(width).arg(height),
                      QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("-vcodec"),
                      QStringLiteral("png"), QStringLiteral("-")});
        ffmpeg.waitForFinished(20000);
        QImage image;
        image.loadFromData(ffmpeg.readAllStandardOutput(), "PNG");
        return image;
    }

private:
    TestMovie() {
        path_ = dir_.filePath(QStringLiteral("take.mp4"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x180:rate=25:duration=2"),
                      QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path_});
        // Stays false if ffmpeg can't be started, takes over 30 seconds or exits with an error.
        ok_ = ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0;
    }
    // Owns the movie's folder, which is removed together with this object.
    QTemporaryDir dir_;
    QString path_;
    bool ok_ = false;
};

// The history's quiet period, ended by the test.
class ManualTimer : public quorvane::OneShotTimer {
public:
    // Ignores the duration: nothing expires until fire(). Starting again replaces the earlier
    // callback.
    void start(std::chrono::milliseconds, std::function<void()> onExpiry) override { pending_ = std::move(onExpiry); }
    void cancel() override { pending_ = nullptr; }
    bool isActive() const override { return static_cast<bool>(pending_); }
    void fire() {
        // Cleared before the call, so a callback that starts the timer again keeps its new
        // callback. Does nothing when none is pending.
        if (auto f = std::exchange(pending_, nullptr)) {
            f();
        }
    }

private:
    std::function<void()> pending_;
};

// The editor around the panel, wired as the editor screen wires it: the project controller
// with its undo history, and a rebuild of the panel's arguments at every change.
struct EditorHarness {
    using History = quorvane::EditorHistoryController<quorvane::EditorProjectController>;

    // Declared before the library, which is built from its path and so must come later and go
    // earlier.
    QTemporaryDir libraryDir;
    ThemeScope theme;
    std::shared_ptr<quorvane::EditorProjectController> controller;
    std::unique_ptr<History> history;
    std::shared_ptr<quorvane::FileCurveLibrary> library;
    InspectorPanel* panel = nullptr;
    std::uint64_t listener = 0;

    QSizeF videoSize{1920, 1080};
    QString recordingPath;
    bool isDevice = false;
    std::optional<TimelineSelection> selection;
    std::optional<ZoomPlacementGeometry> geometry;
    InspectorTab tab = InspectorTab::background;
    // Tallies and records of what the callbacks delivered, for tests to compare.
    int edits = 0;
    int reveals = 0;
    int closes = 0;
    std::vector<quorvane::Rect> previews;
    std::vector<quorvane::ZoomLook> appliedToAll;
    std::vector<StillFrameKey> requested;
    // The answer to every still request; a null image until the test sets one.
    QImage still;

    explicit EditorHarness(std::vector<quorvane::ZoomRegion> zooms = {}, bool withStills = false)
        : controller(std::make_shared<quorvane::EditorProjectController>()),
          library(std::make_shared<quorvane::FileCurveLibrary>(libraryDir.path())) {
        // Placed before the listener is added, so initial regions don't count as edits.
        if (!zooms.empty()) {
            controller->replaceZoomRegions(std::move(zooms), videoSize);
        }
        auto timer = std::make_unique<ManualTimer>();
        // The history takes ownership of the timer, so this plain pointer is valid as long as the
        // history lives.
        quiet_ = timer.get();
        history = std::make_unique<History>(*controller, std::move(timer));
        history->start();
        theme.resize(380, 900);
        auto* layout = new QVBoxLayout(&theme);
        layout->setContentsMargins(0, 0, 0, 0);
        InspectorPanelServices services;
        if (withStills) {
            services.stillFrames = [this](StillFrameKey key) -> QCoro::Task<QImage> {
                // The key is a by-value parameter and so lives in the coroutine's own frame.
                requested.push_back(key);
                co_return still;
            };
        }
        panel = new InspectorPanel(std::move(services), &theme);
        layout->addWidget(panel);
        listener = controller->addListener([this](const auto&) {
            ++edits;
            rebuild();
        });
        rebuild();
    }
    // The listener captures this harness, so it is removed before the members go.
    ~EditorHarness() { controller->removeListener(listener); }

    std::vector<quorvane::ZoomRegion> zooms() const { return controller->state().zoomRegions(); }

    // The project has been quiet long enough: the history records the change.
    void quiet() { quiet_->fire(); }
    ManualTimer* quiet_ = nullptr;

    void rebuild() {
        InspectorPanelArgs a;
        a.initialTab = tab;
        // Only remembered; the next rebuild() passes it back as the initial tab, so the panel
        // keeps its tab.
        a.onTabChanged = [this](InspectorTab t) { tab = t; };
        a.isDeviceRecording = isDevice;
        a.curveLibrary = library;
        a.selection = selection;
        a.zoomRegions = zooms();
        a.onZoomChanged = [this](int i, const quorvane::ZoomRegion& r) { controller->updateZoomAt(i, r, videoSize); };
        a.onZoomDelete = [this](int i) {
            controller->removeZoomAt(i);
            // Clearing the selection is no change to the project and notifies nobody, so the
            // rebuild is done by hand.
            selection.reset();
            rebuild();
        };
        a.applyLookToAll = [this](const quorvane::ZoomLook& look) {
            appliedToAll.push_back(look);
            controller->applyLookToAllZooms(look, videoSize);
        };
        a.revealZoomEffect = [this](int) { ++reveals; };
        a.onCloseContext = [this] {
            ++closes;
            selection.reset();
            rebuild();
        };
        a.onSliceRemoved = [](int) {};
        a.canvasSize = videoSize;
        a.recordingPath = recordingPath;
        a.placementGeometry = geometry;
        // Previews are recorded and leave the project alone; only a commit edits it.
        a.onPlacementPreview = [this](const quorvane::Rect& r) { previews.push_back(r); };
        a.onPlacementCommit = [this](const quorvane::Rect& r) {
            if (selection && std::holds_alternative<ZoomSelected>(*selection)) {
                const int i = std::get<ZoomSelected>(*selection).index;
                const auto list = zooms();
                // The selected index may outlive its region, so a commit for index 2 of a list of
                // 2 is ignored.
                if (i >= 0 && i < int(list.size())) {
                    // The new rectangle and the end of cursor following go in as one update.
                    controller->updateZoomAt(i, list[std::size_t(i)].copyWith({.rect = r, .followCursor = false}),
                                             videoSize);
                }
            }
        };
        a.cameraRegions = controller->state().cameraRegions();
        a.onCameraChanged = [](int, const quorvane::CameraRegion&) {};
        a.onCameraDelete = [](int) {};
        a.onApplyLook = [](const quorvane::EditorLook&) {};
        // Reads the project when called, not when the arguments were built.
        a.captureLook = [this] { return quorvane::EditorLook::fromProject(controller->state()); };
        panel->setArgs(std::move(a));
    }

    // Takes the index unchecked; the placement commit checks it against the list.
    void select(int zoomIndex) {
        selection = ZoomSelected{zoomIndex};
        rebuild();
    }

    void show() {
        theme.show();
        settle();
    }

    // Doesn't settle first, so call settle() after a change that still has layout work queued.
    QImage grab() const { return panel->grab().toImage(); }
};

// A zoom region for tests: 1920x1080 video, 4 s from the given start.
inline quorvane::ZoomRegion zoomAt(double startSeconds, quorvane::ZoomRegion::Options options = {}) {
    // The rectangle is the centred half of the frame: (1920 - 960) / 2 = 480 and (1080 - 540) / 2
    // = 270. The start is converted to whole microseconds, so 1.5 becomes 1500000.
    return quorvane::ZoomRegion(quorvane::Rect::fromLTWH(480, 270, 960, 540),
                                quorvane::Duration(std::int64_t(startSeconds * 1e6)), quorvane::millis(4000), 2.0,
                                options);
}

}  // namespace vantlo::testing
