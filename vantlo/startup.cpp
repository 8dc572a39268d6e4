/*
 * Runs start-up as one fixed sequence of steps and collects what they make in a StartupResult. The
 * services come in as replaceable functions, and fillDefaults() fills the empty ones, several with
 * functions that do nothing. runStartup() wires the helper programs, loads the stores into the
 * container and then makes the telemetry services, which need the preferences, version and session
 * id obtained before them. runAfterFirstFrame() takes the same result and does the work that can
 * wait: the crash scan and starting the crumb store.
 */
#include "vantlo/startup.h"


#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <array>

#include "quorvane_engine/captions/whisper_resolver.h"
#include "quorvane_engine/export/ffmpeg_resolver.h"
#include "quorvane_engine/rendering/cursor_image_cache.h"
#include "quorvane_engine/rendering/cursor_overlay_painter.h"
#include "quorvane_engine/rendering/scene_motion_blur_shader.h"
#include "quorvane_engine/state/motion_tuning_store.h"
#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/global_preferences_controller.h"
#include "vantlo/state/shell_stores.h"
#include "vantlo/state/unawaited.h"
#include "vantlo/ui/app_alerts.h"
#include "vantlo/ui/root_navigator.h"

namespace vantlo {

// Both parts must match in full, or the whole answer is the fallback: "1.4.2" and "37" give
// 1.4.2+37, while "1.4-beta" and "37" give 0.0.0+0.
QString versionString(const QString& projectVersion, const QString& buildNumber) {
    static const QRegularExpression version(QStringLiteral("^\\d+(\\.\\d+)*$"));
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    if (!version.match(projectVersion).hasMatch() || !number.match(buildNumber).hasMatch()) {
        return QStringLiteral("0.0.0+0");
    }
    return projectVersion + QLatin1Char('+') + buildNumber;
}

// Takes sixteen bytes from the system's random generator and writes each as two hex digits, so 10
// becomes 0a. The zero padding keeps the id at 32 characters.
QString newSessionId() {
    QString id;
    auto* random = QRandomGenerator::system();
    for (int i = 0; i < 16; ++i) {
        id += QStringLiteral("%1").arg(random->bounded(256), 2, 16, QLatin1Char('0'));
    }
    return id;
}

BundledBinaries findBundledBinaries(const QString& executableDir) {
    // Installed: <prefix>/bin/quorvane with its helpers in <prefix>/libexec/quorvane; a
    // development build keeps them in helpers/ beside the program.
    const QDir program(executableDir);
    // The order is the priority. For a program in /usr/bin the first entry is
    // /usr/bin/../libexec/quorvane, which cleanPath() below turns into /usr/libexec/quorvane.
    const std::array<QDir, 2> folders{QDir(program.absoluteFilePath(QStringLiteral("../libexec/quorvane"))),
                                      QDir(program.filePath(QStringLiteral("helpers")))};
    const auto present = [&folders](const char* name) -> std::optional<QString> {
        for (const QDir& folder : folders) {
            const QString path = QDir::cleanPath(folder.filePath(QLatin1String(name)));
            if (QFileInfo(path).isFile()) {
                return path;
            }
        }
        return std::nullopt;
    };
    BundledBinaries found;
    const auto ffmpeg = present("ffmpeg");
    const auto ffprobe = present("ffprobe");
    // Each name is searched on its own, so the two could come from different folders. ffmpeg in
    // libexec with ffprobe in helpers therefore leaves ffmpeg unset. Only the ffmpeg path is
    // handed on; ffprobe just has to lie beside it.
    if (ffmpeg && ffprobe && QFileInfo(*ffmpeg).dir() == QFileInfo(*ffprobe).dir()) {
        found.ffmpeg = ffmpeg;
    }
    found.whisper = present("whisper-cli");
    return found;
}

namespace {

QString joined(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

QString defaultSupportFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

// Ignores its arguments, so without a real factory neither the id nor the queue path is used.
std::shared_ptr<seam::TelemetryService> inertTelemetry(const QString&, bool, const QString&, const QVariantMap&) {
    return std::make_shared<seam::TelemetryService>();
}

// Times each step and keeps its name, for the order test and the start-up benchmark.
class StepClock {
public:
    explicit StepClock(StartupResult& result) : result_(result) { timer_.start(); }
    // Restarts the timer after each entry, so the entries are separate spans and not running
    // totals: 1,234,567 ns is kept as 1234 µs. Work between two calls counts toward the later
    // step.
    void done(const char* name) {
        result_.steps.emplace_back(QLatin1String(name), std::chrono::microseconds(timer_.nsecsElapsed() / 1000));
        timer_.restart();
    }

private:
    StartupResult& result_;
    QElapsedTimer timer_;
};

// Rethrowing is how the text inside an exception_ptr is reached, so the pointer must not be null.
// Errors derived from std::exception are logged as warnings; others end here without a log entry.
ErrorSink alertingErrorSink() {
    return [](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            quorvane::AppLogger::platform().warning(QStringLiteral("Background work failed"),
                                                    QString::fromUtf8(e.what()));
        } catch (...) {
        }
    };
}

}  // namespace

// Fills only what is empty, so services set by the caller stay and a second call replaces nothing.
// It must run before the services are used, because calling an empty std::function throws.
void StartupServices::fillDefaults() {
    if (!supportFolder) supportFolder = defaultSupportFolder;
    if (!prefs) prefs = applicationPrefsFactory();
    // Needs the application object to exist already.
    if (executableDir.isEmpty()) executableDir = QCoreApplication::applicationDirPath();
    if (!wireWhisper) {
        wireWhisper = [](const QString& path) {
            quorvane::Whisper::setResolver(std::make_shared<quorvane::WhisperResolver>(path));
            quorvane::AppLogger::platform().info(QStringLiteral("Bundled whisper-cli wired: ") + path);
        };
    }
    if (!registerCapturePlugin) {
        registerCapturePlugin = [] {};
    }
    if (!loadShaders) {
        loadShaders = []() -> QCoro::Task<void> {
            co_await quorvane::CursorOverlayPainter::ensureMotionBlurProgramLoaded();
            co_await quorvane::SceneMotionBlurShader::ensureLoaded();
        };
    }
    if (!startCursorImages) {
        // Not awaited, unlike the shaders: start-up goes on while the images load, and a failure
        // goes to the error sink instead of ending start-up.
        startCursorImages = [] { startUnawaited(quorvane::CursorImageCache::load(), loggingErrorSink()); };
    }
    if (!makePermissions) makePermissions = [] { return std::make_shared<seam::InertPermissions>(); };
    if (!scanRecovery) {
        scanRecovery = [](const QString&) -> QCoro::Task<std::vector<seam::RecoveryCandidate>> { co_return {}; };
    }
    if (!loadRecordingSettings) {
        loadRecordingSettings = [](toolkit::ProviderContainer&, const QString&) -> QCoro::Task<void> { co_return; };
    }
    if (!startUpdater) startUpdater = [] {};
    if (!startNotifications) startNotifications = [](std::function<bool()>) {};
    if (!showInbox) showInbox = []() -> QCoro::Task<void> { co_return; };
    // The three share one inert factory, so runStartup() takes the same path whether or not real
    // services are given.
    if (!makeAnalytics) makeAnalytics = inertTelemetry;
    if (!makeDiagnostics) makeDiagnostics = inertTelemetry;
    if (!makeFeedback) makeFeedback = inertTelemetry;
    if (!installErrorHandlers) installErrorHandlers = [](std::shared_ptr<seam::TelemetryService>) {};
    if (!makeCrumbStore) {
        makeCrumbStore = [](bool, const QString&, const QString&) { return std::make_shared<seam::CrumbStore>(); };
    }
    if (!readPreviousSession) {
        readPreviousSession = [](seam::CrumbStore&) -> std::optional<seam::PersistedSession> { return std::nullopt; };
    }
    if (!crashScan) crashScan = [](const QString&, const std::optional<seam::PersistedSession>&) {};
    if (!version) version = applicationVersion;
}

// False means there is no navigator yet and nothing was opened, so the caller may try again later;
// true also covers an inbox that is already open. The flag behind open_ is shared, so copies of
// this object, such as the one held in a std::function, still open the inbox only once at a time.
bool InboxOpener::operator()() {
    if (rootNavigatorKey.currentState() == nullptr) {
        return false;
    }
    if (!*open_) {
        *open_ = true;
        // The function and the flag are passed as arguments and not captured. Parameters are
        // copied into the coroutine's frame and last as long as it does, while captures would go
        // with the temporary lambda at the end of this statement.
        startUnawaited(
            [](std::function<QCoro::Task<void>()> show, std::shared_ptr<bool> open) -> QCoro::Task<void> {
                // Lowers the flag when show() finishes and also when it throws, so a later call
                // can open the inbox again.
                struct Clear {
                    std::shared_ptr<bool> flag;
                    ~Clear() { *flag = false; }
                } clear{open};
                co_await show();
            }(show_, open_),
            loggingErrorSink());
    }
    return true;
}

// Takes the services by value, so the defaults filled in here stay in this copy;
// runAfterFirstFrame() fills the caller's own. Apart from the crumb step, an exception from a step
// ends start-up with that error.
QCoro::Task<StartupResult> runStartup(StartupServices services) {
    services.fillDefaults();
    StartupResult result;
    result.container = std::make_shared<toolkit::ProviderContainer>();
    auto& container = *result.container;
    StepClock clock(result);
    const ErrorSink errors = alertingErrorSink();

    const BundledBinaries binaries = findBundledBinaries(services.executableDir);
    if (binaries.ffmpeg) {
        quorvane::Ffmpeg::setResolver(std::make_shared<quorvane::FfmpegResolver>(*binaries.ffmpeg));
        quorvane::AppLogger::platform().info(QStringLiteral("Bundled ffmpeg wired: ") + *binaries.ffmpeg);
    }
    if (binaries.whisper) {
        services.wireWhisper(*binaries.whisper);
    }
    clock.done("bundledBinaries");

    services.registerCapturePlugin();
    quorvane::AppLogger::platform().info(QStringLiteral("Capture implementation registered"));
    clock.done("capturePlugin");

    co_await services.loadShaders();
    clock.done("shaders");
    services.startCursorImages();
    clock.done("cursorImages");

    co_await quorvane::loadMotionTuningAtStartup(container, services.supportFolder());
    clock.done("motionTuning");

    result.permissions = services.makePermissions();
    // Awaited here so that whoever receives the result starts from refreshed statuses.
    co_await result.permissions->refreshAll();
    clock.done("permissions");

    result.recoveryCandidates = co_await services.scanRecovery(services.supportFolder());
    clock.done("recovery");

    result.onboarding = co_await loadOnboardingAndTips(container, services.prefs);
    clock.done("onboardingAndTips");

    co_await services.loadRecordingSettings(container, services.supportFolder());
    clock.done("recordingSettings");

    co_await loadLookTemplates(container, services.supportFolder(), errors);
    clock.done("lookTemplates");

    co_await loadPreferenceStores(container, services.supportFolder(), services.prefs, errors);
    clock.done("preferences");

    services.startUpdater();
    clock.done("updater");

    services.startNotifications(InboxOpener(services.showInbox));
    clock.done("notifications");

    // Must follow the preferences step, which loads the stores this reads. The two sharing choices
    // decide how analytics, diagnostics and the crumb store are made below.
    const auto& preferences = container.read(globalPreferencesControllerProvider)->state();
    result.supportFolder = services.supportFolder();
    result.shareDiagnostics = preferences.shareDiagnostics();
    // Made anew on each start, so the three telemetry services share one id within a run, but the
    // next run gets another.
    result.anonymousId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QVariantMap appProperties{{QStringLiteral("source"), QStringLiteral("app")},
                                    {QStringLiteral("platform"), QStringLiteral("linux")}};
    result.analytics = services.makeAnalytics(result.anonymousId, preferences.shareAnalytics(),
                                              joined(result.supportFolder, QStringLiteral("analytics_queue.json")),
                                              appProperties);
    // The load has to finish before the first event is captured.
    co_await result.analytics->load();
    result.analytics->capture(QStringLiteral("app_opened"));
    clock.done("analytics");

    result.version = services.version();
    clock.done("version");
    result.sessionId = newSessionId();
    // Extends a copy, so the version and session id go to diagnostics and feedback, while
    // analytics gets only the source and platform.
    QVariantMap diagnosticsProperties = appProperties;
    diagnosticsProperties.insert(QStringLiteral("app_version"), result.version);
    diagnosticsProperties.insert(QStringLiteral("session_id"), result.sessionId);
    clock.done("sessionId");

    result.diagnostics = services.makeDiagnostics(result.anonymousId, result.shareDiagnostics,
                                                  joined(result.supportFolder, QStringLiteral("diagnostics_queue.json")),
                                                  diagnosticsProperties);
    co_await result.diagnostics->load();
    clock.done("diagnostics");
    // Passes a fixed true where the other two pass a preference, so neither sharing switch affects
    // how feedback is made.
    result.feedback = services.makeFeedback(result.anonymousId, true,
                                            joined(result.supportFolder, QStringLiteral("feedback_queue.json")),
                                            diagnosticsProperties);
    co_await result.feedback->load();
    clock.done("feedback");
    // Comes after diagnostics is made and loaded, since the handlers are given that service.
    services.installErrorHandlers(result.diagnostics);
    clock.done("errorHandlers");

    const QString sessionPath = joined(result.supportFolder, QStringLiteral("diagnostics/session.json"));
    // The previous session is read here, before runAfterFirstFrame() starts this run's crumb
    // store. If making the store or reading from it throws, start-up goes on with a store made
    // with sharing off and with no previous session.
    try {
        result.crumbs = services.makeCrumbStore(result.shareDiagnostics, sessionPath, result.sessionId);
        result.previousSession = services.readPreviousSession(*result.crumbs);
    } catch (...) {
        result.crumbs = services.makeCrumbStore(false, sessionPath, result.sessionId);
        result.previousSession.reset();
    }
    clock.done("crumbs");
    co_return result;
}

// Expects the result of a finished runStartup(), since it uses the crumb store made there. The
// crash scan runs only when diagnostics are shared, and before start(), so it works with the
// session read during start-up and not with this run's.
void runAfterFirstFrame(StartupResult& result, StartupServices& services) {
    services.fillDefaults();
    try {
        if (result.shareDiagnostics) {
            services.crashScan(joined(result.supportFolder, QStringLiteral("diagnostics/native_crash_watermark.json")),
                               result.previousSession);
        }
        result.crumbs->start();
        result.crumbs->writeIfDirty();
    } catch (...) {
        // A failed scan must not disturb the running program.
    }
}

}  // namespace vantlo
