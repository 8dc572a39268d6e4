#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "toolkit/provider_container.h"
#include "vantlo/startup_seams.h"
#include "vantlo/state/onboarding_store.h"
#include "vantlo/state/preferences_handle.h"
#include "vantlo/ui/onboarding/clip_player.h"

class QWidget;

namespace toolkit {
class BinaryMessenger;
}

namespace vantlo {

// The version shown and sent: "<project version>+<commit count at configure time>";
// "0.0.0+0" when either part is missing or malformed.
QString versionString(const QString& projectVersion, const QString& buildNumber);
// This build's version string.
QString applicationVersion();

// 16 random bytes as 32 lower-case hexadecimal digits.
QString newSessionId();

// Points the export and caption code at the helper programs in <prefix>/libexec/quorvane
// (installed) or "helpers/" beside the executable (a build): ffmpeg only together with an
// ffprobe of the same folder, whisper-cli on its own.
struct BundledBinaries {
    std::optional<QString> ffmpeg;
    std::optional<QString> whisper;
};
BundledBinaries findBundledBinaries(const QString& executableDir);

// Where start-up's later pieces come in. Each default is inert: nothing is sent, shown or
// changed. A replacement keeps its place in the order.
struct StartupServices {
    std::function<QString()> supportFolder;  // default: the application's data folder
    PrefsFactory prefs;                       // default: the application's key-value preferences
    QString executableDir;                    // default: the running program's folder
    // Wires the whisper program found beside the executable (the ffmpeg resolver is set here).
    std::function<void(const QString& path)> wireWhisper;
    // Makes the capture implementation the registered one.
    std::function<void()> registerCapturePlugin;
    // Compiles the motion-blur programs; default: the engine's own.
    std::function<QCoro::Task<void>()> loadShaders;
    // Started without waiting; default: the engine's cursor image cache.
    std::function<void()> startCursorImages;
    std::function<std::shared_ptr<seam::Permissions>()> makePermissions;
    std::function<QCoro::Task<std::vector<seam::RecoveryCandidate>>(const QString& supportFolder)> scanRecovery;
    std::function<QCoro::Task<void>(toolkit::ProviderContainer&, const QString& supportFolder)> loadRecordingSettings;
    // Started without waiting; failures stay inside.
    std::function<void()> startUpdater;
    // Given the inbox opener; started without waiting.
    std::function<void(std::function<bool()> openInbox)> startNotifications;
    // Shows the notification inbox; completes when it closes.
    std::function<QCoro::Task<void>()> showInbox;
    std::function<std::shared_ptr<seam::TelemetryService>(const QString& anonymousId, bool enabled,
                                                          const QString& queuePath, const QVariantMap& superProperties)>
        makeAnalytics, makeDiagnostics, makeFeedback;
    std::function<void(std::shared_ptr<seam::TelemetryService> diagnostics)> installErrorHandlers;
    // May throw; start-up then falls back to a disabled store and no previous session.
    std::function<std::shared_ptr<seam::CrumbStore>(bool enabled, const QString& path, const QString& sessionId)>
        makeCrumbStore;
    std::function<std::optional<seam::PersistedSession>(seam::CrumbStore&)> readPreviousSession;
    // The native crash scan, run once after the first frame when diagnostics are shared.
    std::function<void(const QString& watermarkPath, const std::optional<seam::PersistedSession>& previous)> crashScan;
    // The version; default: this build's.
    std::function<QString()> version;

    // Fills every unset member with its default.
    void fillDefaults();
};

// Everything start-up made, handed to the root view.
struct StartupResult {
    std::shared_ptr<toolkit::ProviderContainer> container;
    OnboardingLaunch onboarding;
    std::vector<seam::RecoveryCandidate> recoveryCandidates;
    std::shared_ptr<seam::Permissions> permissions;
    std::shared_ptr<seam::TelemetryService> analytics, diagnostics, feedback;
    std::shared_ptr<seam::CrumbStore> crumbs;
    std::optional<seam::PersistedSession> previousSession;
    QString version;
    QString sessionId;
    QString anonymousId;
    QString supportFolder;
    bool shareDiagnostics = true;
    // The onboarding tour's clip players; none: the tour shows its posters.
    ClipPlayerFactory clipPlayers;
    // Step names in the order they ran, with their times.
    std::vector<std::pair<QString, std::chrono::microseconds>> steps;
};

// Start-up's steps up to the root view, in their fixed order. The container gets every
// store and controller, each loaded once.
QCoro::Task<StartupResult> runStartup(StartupServices services);

// The work after the first frame: the pending inbox and the crash scan, then the crumbs.
void runAfterFirstFrame(StartupResult& result, StartupServices& services);

// Opens the notification inbox once the root navigator exists; a second call while it is
// open shows nothing more. Answers whether the inbox is, or was just, shown.
class InboxOpener {
public:
    explicit InboxOpener(std::function<QCoro::Task<void>()> show) : show_(std::move(show)) {}
    bool operator()();
    bool open() const { return *open_; }

private:
    std::function<QCoro::Task<void>()> show_;
    std::shared_ptr<bool> open_ = std::make_shared<bool>(false);
};

}  // namespace vantlo
