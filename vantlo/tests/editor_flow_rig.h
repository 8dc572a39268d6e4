/*
 * Puts a playback screen on a navigator under a theme, with fake players, a fake clock and tickers
 * that a test drives by hand. A test may first store a project beside the movie with writeSlice,
 * then calls open, which builds the widgets, pushes the page and waits until the screen has
 * opened. The services given to the screen point back into the rig, so its lists, counters and
 * flags show or steer what the screen does, and the rig has to outlive the screen.
 */
#pragma once

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "quorvane_engine/utils/json_util.h"
#include "quorvane_engine/models/editor_project_state.h"
#include "test_support/test_support.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/tests/fake_editor_player.h"
#include "vantlo/tests/fake_ui_clock.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/screens/playback_screen.h"
#include "vantlo/ui/theme_scope.h"
#include "editor_test_services.h"

namespace vantlo::testing {

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// Runs the event loop until the condition holds (workers hand their results over through
// it); gives up after a generous bound so that a broken flow fails instead of hanging.
template <typename Condition>
bool spinUntil(Condition condition) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition() && elapsed.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more after the loop, so a state reached in the last round before the 20 s bound
    // still counts.
    return condition();
}

inline QCoro::Task<void> pushPage(RootNavigator* navigator, QWidget* page) {
    co_await navigator->push(Route::page(page));
}

// An editor over fake players, shown as a page of a navigator under the theme, on a
// recording in a temporary folder.
struct EditorFlowRig {
    QTemporaryDir dir;
    QString movie;
    std::shared_ptr<FakeUiClock> clock = std::make_shared<FakeUiClock>();
    ManualTickers tickers;
    // Borrowed pointers in the order of creation; the owning pointers go to whoever asked the
    // factory for a player.
    std::vector<FakeEditorPlayer*> players;
    std::chrono::microseconds duration = std::chrono::seconds(120);
    std::shared_ptr<quorvane::EditorProjectController> controller = std::make_shared<quorvane::EditorProjectController>();
    PendingProjectSaves pending;
    // Its address goes to the project stores, so a test can flip it after the editor has opened.
    bool failWrites = false;
    int writes = 0;
    std::vector<QString> screenErrors;

    std::unique_ptr<ThemeScope> theme;
    RootNavigator* navigator = nullptr;
    QPointer<PlaybackScreen> screen;

    // dir is declared before movie, so the folder exists by the time the path is built from it.
    explicit EditorFlowRig(const QString& movieName = QStringLiteral("demo.mp4"))
        : movie(dir.filePath(movieName)) {
        writeBytes(movie, "movie");
    }
    ~EditorFlowRig() {
        // Dropping the widgets here, ahead of the other members, lets the event round below run
        // what they queued while the rig's flags and lists still exist.
        theme.reset();
        QApplication::processEvents();
    }

    PlaybackScreenServices services() {
        PlaybackScreenServices s;
        s.players = [this](const QString&) {
            auto p = std::make_unique<FakeEditorPlayer>(duration);
            players.push_back(p.get());
            return p;
        };
        s.tickers = tickers.factory();
        s.clock = clock;
        s.controller = controller;
        s.pendingSaves = &pending;
        s.warning = [](const QString&) {};
        s.error = [this](const QString& t) { screenErrors.push_back(t); };
        s.deviceFrames = noDeviceFrames;
        s.stores = testProjectStores(&failWrites, &writes);
        return s;
    }

    // The project the editor opens with: one slice over [from, to] seconds.
    void writeSlice(double from, double to) {
        auto p = quorvane::EditorProjectState::defaults();
        p = p.copyWith({.timeline = p.timeline().copyWith(
                            {.clips = std::vector{quorvane::ClipSlice(
                                 std::chrono::microseconds(static_cast<std::int64_t>(from * 1e6)),
                                 std::chrono::microseconds(static_cast<std::int64_t>(to * 1e6)))}})});
        // The project's name is the movie's full name plus a suffix, as in demo.mp4.editor.json.
        // It has to be written before open for the editor to start with it.
        writeBytes(movie + QStringLiteral(".editor.json"), QByteArray::fromStdString(p.toJson().dump()));
    }

    PlaybackScreen& open(QSize size = {900, 600}) {
        theme = std::make_unique<ThemeScope>();
        theme->resize(size);
        navigator = new RootNavigator(new QWidget, theme.get());
        navigator->resize(size);
        theme->show();
        navigator->show();
        screen = new PlaybackScreen(movie, services());
        startUnawaited(pushPage(navigator, screen), loggingErrorSink());
        quorvane::testing::runTask(screen->opened());
        return *screen;
    }

    FakeEditorPlayer& main() { return *players.at(0); }
    void settle() {
        // Handling one event may post another, so a single round might not be enough.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    // Compares page contents, so pages pushed above the screen don't matter.
    bool screenOnStack() const {
        if (!navigator) return false;
        for (const auto& r : navigator->routes()) {
            if (r->content() == screen.data()) return true;
        }
        return false;
    }
};

}  // namespace vantlo::testing
