#include "vantlo/ui/screens/open_recording.h"

#include <QFileInfo>
#include <QPointer>

#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/provider_container.h"
#include "vantlo/state/look_template_controller.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/screens/playback/movie_player_adapter.h"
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

}  // namespace

void installEditorServices(toolkit::BinaryMessenger& messenger, std::shared_ptr<toolkit::ProviderContainer> container) {
    installed() = {&messenger, std::move(container)};
}

PlaybackScreenServices editorServices() {
    PlaybackScreenServices services;
    const InstalledServices& have = installed();
    if (have.messenger) {
        services.players = MoviePlayerAdapter::factory(*have.messenger);
        services.messenger = have.messenger;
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
        co_await navigator->push(Route::page(new PlaybackScreen(path, editorServices())));
        if (fromBar && root) co_await root->modes().showBar();
    } catch (const std::exception& e) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Failed to open the editor"), QString::fromUtf8(e.what()));
    }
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
