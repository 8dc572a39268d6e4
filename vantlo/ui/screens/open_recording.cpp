#include "vantlo/ui/screens/open_recording.h"

#include <QFileInfo>
#include <QPointer>

#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/desktop_dialog.h"
#include "vantlo/ui/recents/recents_screen.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/screens/playback/movie_player_adapter.h"
#include "vantlo/ui/command_palette.h"
#include "vantlo/ui/screens/editor/editor_commands.h"
#include "vantlo/ui/screens/editor/editor_music_preview.h"
#include "vantlo/ui/screens/editor/editor_widgets.h"
#include "vantlo/ui/screens/editor_flows/delete_recording.h"
#include "vantlo/ui/screens/editor_flows/export_flow.h"
#include "vantlo/ui/screens/editor_flows/leave_editor.h"
#include "vantlo/ui/screens/playback_screen.h"

namespace vantlo {

namespace {

struct InstalledServices {
    toolkit::BinaryMessenger* messenger = nullptr;
    std::shared_ptr<toolkit::ProviderContainer> container;
};

InstalledServices& installed() {
    static InstalledServices services;
    return services;
}

RootView* rootViewOf(QWidget* navigator) {
    for (QWidget* w = navigator; w; w = w->parentWidget()) {
        if (auto* root = qobject_cast<RootView*>(w)) return root;
    }
    return nullptr;
}

// The editor's palette groups in the palette's own terms.
std::vector<CommandPaletteGroup> paletteGroups(std::vector<editor::EditorCommandGroup> groups) {
    std::vector<CommandPaletteGroup> out;
    for (editor::EditorCommandGroup& group : groups) {
        CommandPaletteGroup g{group.title, {}};
        for (editor::EditorCommand& command : group.commands) {
            CommandIcon icon;
            if (command.icon) {
                icon = [kind = *command.icon](QPainter& p, const QRectF& box, const QColor& colour) {
                    editor::paintEditorIcon(p, kind, box, colour);
                };
            }
            g.entries.push_back({command.label, std::move(icon), std::move(command.action), command.enabled});
        }
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace

void showExportState(ExportFlow& flow, PlaybackScreen& screen) {
    QPointer<PlaybackScreen> self(&screen);
    // The top bar says "Exporting…" once the export runs, not while its dialog is only open
    // (the flow refuses a second start meanwhile on its own).
    QObject::connect(&flow, &ExportFlow::runningChanged, &screen, [self](bool running) {
        if (self) self->setExporting(running);
    });
    QObject::connect(&flow, &ExportFlow::exportingChanged, &screen, [self](bool exporting) {
        if (self && !exporting) self->setExporting(false);
    });
}

EditorLeaveFlow& attachEditorFlows(PlaybackScreen& screen) {
    // The flows are children of the screen, so the actions (which the screen owns) may
    // hold them plainly.
    auto* exportFlow = new ExportFlow(screen);
    auto* leaveFlow = new EditorLeaveFlow(screen);
    auto* deleteFlow = new DeleteRecordingFlow(screen, *leaveFlow);
    QPointer<PlaybackScreen> self(&screen);
    showExportState(*exportFlow, screen);
    editor::EditorActions actions;
    actions.exportRequested = [exportFlow, self] {
        // A movie that could not be read has nothing to export.
        if (self && self->phase() == PlaybackScreen::Phase::failed) return;
        exportFlow->start();
    };
    actions.deleteRequested = [deleteFlow] { deleteFlow->start(); };
    actions.leaveRequested = [leaveFlow](bool newRecording) { leaveFlow->start(newRecording); };
    actions.commandPalette = [self](std::vector<editor::EditorCommandGroup> groups) -> QCoro::Task<void> {
        if (!self) co_return;
        std::vector<CommandPaletteGroup> converted = paletteGroups(std::move(groups));
        auto shown = showCommandPalette(self.data(), std::move(converted));
        co_await std::move(shown);
    };
    actions.openSettings = [self]() -> QCoro::Task<void> {
        QPointer<RootView> root(self ? rootViewOf(self) : nullptr);
        if (!root) co_return;
        auto opened = root->openSettings();
        co_await std::move(opened);
    };
    screen.setActions(std::move(actions));
    return *leaveFlow;
}

void installEditorServices(toolkit::BinaryMessenger& messenger, std::shared_ptr<toolkit::ProviderContainer> container) {
    installed() = {&messenger, std::move(container)};
}

PlaybackScreenServices editorServices() {
    PlaybackScreenServices services;
    const InstalledServices& have = installed();
    if (have.messenger) {
        services.players = MoviePlayerAdapter::factory(*have.messenger);
        services.messenger = have.messenger;
        services.musicPreviews = editor::hostMusicPreviews(*have.messenger);
    } else {
        services.players = [](const QString&) -> std::unique_ptr<EditorPlayer> {
            throw std::runtime_error("no video player in this program");
        };
    }
    if (have.container) {
        services.controller = have.container->read(quorvane::editorProjectControllerProvider);
        services.container = have.container;
        try {
            if (have.container->has(lookTemplateControllerProvider)) {
                services.seedLook = have.container->read(lookTemplateControllerProvider)->state().selected().look();
            }
        } catch (const std::exception&) {
            // Without look templates new projects start from the default look.
        }
    }
    return services;
}

namespace {

// One editor's time on the navigator. When another editor takes its place (a movie handed
// over while it was open), whoever waits for this one waits for that one too, so that the
// window goes back to the bar only when the last of them has gone.
struct EditorStay {
    std::shared_ptr<SharedCompletion> successor;
};

std::vector<std::pair<QPointer<PlaybackScreen>, std::shared_ptr<EditorStay>>>& stays() {
    static std::vector<std::pair<QPointer<PlaybackScreen>, std::shared_ptr<EditorStay>>> all;
    std::erase_if(all, [](const auto& entry) { return entry.first.isNull(); });
    return all;
}

std::shared_ptr<EditorStay> stayOf(const PlaybackScreen* screen) {
    for (const auto& [s, stay] : stays()) {
        if (s == screen) return stay;
    }
    return nullptr;
}

Route* routeOf(RootNavigator& navigator, const QWidget* content) {
    for (const auto& route : navigator.routes()) {
        if (route->content() == content) return route.get();
    }
    return nullptr;
}

// Shows the editor of `path` (pushed, or in the place of `replacing`) and completes once it
// and every editor that took its place have gone.
QCoro::Task<void> runEditor(QPointer<RootNavigator> navigator, QString path, Route* replacing) {
    if (!navigator) co_return;
    auto* screen = new PlaybackScreen(path, editorServices());
    EditorLeaveFlow& leaveFlow = attachEditorFlows(*screen);
    auto page = Route::page(screen);
    // Escape, or any other pop, leaves through the flow: the project is written first.
    leaveFlow.guardRoute(*page);
    auto stay = std::make_shared<EditorStay>();
    stays().emplace_back(screen, stay);
    auto shown = replacing != nullptr ? navigator->replace(replacing, std::move(page)) : navigator->push(std::move(page));
    co_await std::move(shown);
    while (stay->successor) {
        const auto next = std::exchange(stay->successor, nullptr);
        co_await next->wait();
    }
}

}  // namespace

QCoro::Task<void> openRecording(QString videoPath) {
    QPointer<RootNavigator> navigator(rootNavigatorKey.currentState());
    if (!navigator) {
        quorvane::AppLogger::platform().warning(QStringLiteral("No window to open the recording in"));
        co_return;
    }
    const QString path = QFileInfo(videoPath).absoluteFilePath();
    QPointer<RootView> root(rootViewOf(navigator));
    const bool fromBar = root && root->modes().state() == WindowMode::bar;
    try {
        if (fromBar) co_await root->modes().showPanel();
        if (!navigator) co_return;
        co_await runEditor(navigator, path, nullptr);
        // A list of recordings under the editor may name one that was deleted meanwhile.
        if (navigator && navigator->top()) {
            if (auto* recents = qobject_cast<RecentsScreen*>(navigator->top()->content())) {
                startUnawaited(recents->refresh(), loggingErrorSink());
            }
        }
        if (fromBar && root) co_await root->modes().showBar();
    } catch (const std::exception& e) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Failed to open the editor"), QString::fromUtf8(e.what()));
    }
}

QCoro::Task<bool> switchRecording(PlaybackScreen& current, QString videoPath) {
    QPointer<PlaybackScreen> screen(&current);
    QPointer<RootNavigator> navigator(navigatorOf(&current));
    if (!navigator) co_return false;
    // The project is written as leaving the editor writes it; a failed write has shown its
    // own error and the editor stays.
    const bool saved = co_await current.flushProject();
    if (!saved || !screen || !navigator) co_return false;
    const QString path = QFileInfo(videoPath).absoluteFilePath();
    Route* route = routeOf(*navigator, screen);
    const std::shared_ptr<EditorStay> stay = stayOf(screen);
    if (route == nullptr || stay == nullptr) {
        // The editor left meanwhile (or was not opened here): the movie opens as any would.
        startUnawaited(openRecording(path), loggingErrorSink());
        co_return true;
    }
    // Before the replacement: the one waiting for this editor resumes while it is taken out.
    auto done = SharedCompletion::pending();
    stay->successor = done;
    startUnawaited(
        [](QPointer<RootNavigator> navigator, QString path, Route* route,
           std::shared_ptr<SharedCompletion> done) -> QCoro::Task<void> {
            try {
                co_await runEditor(navigator, path, route);
            } catch (...) {
                done->complete();
                throw;
            }
            done->complete();
        }(navigator, path, route, done),
        loggingErrorSink());
    co_return true;
}

QString movieOpenFailureText(const QString& videoPath) {
    const QFileInfo file(videoPath);
    const QString name = file.fileName().isEmpty() ? QStringLiteral("This movie") : QStringLiteral("“%1”").arg(file.fileName());
    if (!file.exists()) {
        return QStringLiteral("%1 is no longer there. It may have been moved or deleted.").arg(name);
    }
    if (!file.isReadable()) {
        return QStringLiteral("%1 can't be opened: you don't have permission to read it.").arg(name);
    }
    return QStringLiteral("%1 can't be played. The file may be damaged or not a movie Quorvane can read; the log "
                          "has the details.")
        .arg(name);
}

QString recordingFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a.startsWith(QLatin1Char('-'))) continue;
        return a;
    }
    return {};
}

}  // namespace vantlo
