#include <cstdio>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>

#include "host/host_application.h"
#include "host/main_window.h"
#include "host/quit_handler.h"
#include "host/signal_watcher.h"
#include "host/single_instance.h"
#include "host/test_driver.h"
#include "host/x11_window_support.h"
#include "quorvane_engine/utils/app_logger.h"
#include "toolkit/binary_messenger.h"
#include "vantlo/diagnostics/diagnostics_service.h"
#include "vantlo/diagnostics/native_crash_handler.h"
#include "vantlo/update/late_services.h"
#include "vantlo/main.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/state/window_mode_controller.h"
#include "vantlo/ui/app_style.h"
#include "vantlo/ui/root_navigator.h"
#include "vantlo/ui/root_view.h"
#include "vantlo/ui/screens/handed_over_movie.h"
#include "vantlo/ui/screens/open_recording.h"

#include <qcoro/qcorotask.h>
#include "vantlo/ui/window_shape.h"

namespace {

// Its presence at the next start tells the application that this run ended abnormally.
void removeSessionFile() {
    const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!support.isEmpty()) {
        QFile::remove(QDir(support).filePath(QStringLiteral("diagnostics/session.json")));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything of the desktop: a second start only hands its arguments to the running
    // program. The names first, since they name the folders the stores are in.
    QCoreApplication::setOrganizationName(QStringLiteral("quorvane"));
    QCoreApplication::setApplicationName(QStringLiteral("quorvane"));
    auto instance = std::make_unique<host::SingleInstance>(host::SingleInstance::defaultFolder(),
                                                           host::SingleInstance::defaultKey());
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    switch (instance->start(arguments)) {
    case host::SingleInstance::Start::handedOver:
        return 0;
    case host::SingleInstance::Start::noAnswer:
        std::fprintf(stderr, "quorvane: %s\n", qPrintable(instance->problem()));
        return 1;
    case host::SingleInstance::Start::alone:
        std::fprintf(stderr, "quorvane: running without the one-program lock: %s\n", qPrintable(instance->problem()));
        break;
    case host::SingleInstance::Start::first:
        break;
    }

    host::HostApplication app(argc, argv);
    // Names the desktop entry, so that the desktop shows its icon and name for our windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.quorvane.app"));
    // Early: a crash from here on leaves a report for the next start.
    vantlo::installNativeCrashReporting(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                                        vantlo::applicationVersion());
    app.setErrorHook([](std::exception_ptr error) {
        QString text = QStringLiteral("unknown error");
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
        }
        quorvane::AppLogger::platform().error(QStringLiteral("Uncaught error in an event handler"), text);
        vantlo::reportUncaughtError(error);
    });

    // The host's end and the application's end of the channels, in one process.
    toolkit::BinaryMessenger hostEnd;
    toolkit::BinaryMessenger applicationEnd;
    toolkit::BinaryMessenger::link(hostEnd, applicationEnd);

    host::MainWindow window(
        hostEnd, [] { return std::make_unique<quorvane::QtOneShotTimer>(); },
        [](bool clean) {
            vantlo::NativeCrashHandler::uninstallOnCleanExit();
            if (clean) {
                removeSessionFile();
            }
            QCoreApplication::exit(clean ? 0 : 1);
        });
    const bool masks = !host::X11WindowSupport::compositorRunning();
    window.setShapeMasks(masks);
    vantlo::setWindowsNeedShapeMask(masks);

    // Start-up's loads run on the event loop before the window shows its content.
    std::unique_ptr<QWidget> root = QCoro::waitFor(vantlo::runApp(applicationEnd));
    auto* rootView = qobject_cast<vantlo::RootView*>(root.get());
    vantlo::followAppStyle(rootView);  // menus, tooltips and message boxes wear the theme
    window.setContent(root.release());  // the window owns its content
    host::TestDriver::startFromEnvironment(applicationEnd, window);
    window.wake();

    host::SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &host::SignalWatcher::terminationRequested, &window,
                     [&window](int number) { window.quitHandler().onSignal(number); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.quitHandler().requestQuit(); });

    // A confirmed quit ends the application's session cleanly.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, rootView, [rootView] { rootView->detached(); });

    // Later starts: the window comes to the front and opens the movie they name; during a take
    // it stays where it is and does not take the keyboard from what is being recorded. Once
    // quitting, nobody listens, and a start waits for this process to end to run itself.
    auto* handedOver = rootView != nullptr ? new vantlo::HandedOverMovie(*rootView) : nullptr;
    QObject::connect(instance.get(), &host::SingleInstance::activated, &window,
                     [&window, handedOver](const QStringList& arguments, const QString& startupId,
                                           const QString& activationToken) {
                         const QString movie = vantlo::recordingFromArguments(arguments);
                         if (handedOver != nullptr && handedOver->takeRunning()) {
                             window.endStartup(startupId);
                         } else {
                             window.bringToFront(startupId, activationToken);
                         }
                         if (!movie.isEmpty() && handedOver != nullptr) {
                             handedOver->receive(movie);
                         }
                     });
    if (!instance->listen() && !instance->problem().isEmpty()) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Later starts cannot reach this program"),
                                                instance->problem());
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, instance.get(), [&instance] { instance->stopListening(); });
    return app.exec();
}
