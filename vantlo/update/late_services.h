#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "toolkit/provider_container.h"
#include "vantlo/startup.h"

class QNetworkAccessManager;
class QObject;

namespace toolkit {
class BinaryMessenger;
}

namespace vantlo {

class FileSecureKV;
class NotificationController;
class UpdaterService;

// The services start-up makes after the stores: the key-value file, the notification inbox
// and the update service. The program's runApp makes them; tests pass their own seams.
struct LateServices {
    std::shared_ptr<FileSecureKV> kv;
    std::shared_ptr<NotificationController> notifications;
    std::shared_ptr<UpdaterService> updater;
};

// "<support>/secure_kv.json", the notification service and update site from the settings.
LateServices makeLateServices(toolkit::BinaryMessenger& messenger, const QString& supportFolder,
                              QNetworkAccessManager* network);

// Points start-up's updater and notification seams at them; the inbox's page is the
// interface's to show.
void wireLateServices(StartupServices& services, const LateServices& late);

// notificationControllerProvider and updaterServiceProvider.
void injectLateServices(toolkit::ProviderContainer& container, const LateServices& late);

// After the first frame: a pending inbox opens, and the start-up update check runs; what
// it finds becomes the required-update candidate.
void runLateServicesAfterFirstFrame(const LateServices& late, std::shared_ptr<toolkit::ProviderContainer> container);

// Every five minutes the required update is published again, so that whatever reads it
// evaluates it afresh. The timer ("requiredUpdateRefresh") is a child of `owner`.
void startRequiredUpdateRefresh(QObject& owner, std::shared_ptr<toolkit::ProviderContainer> container);

// The native crash scan of start-up: this program's crash folder, sent through the
// diagnostics service with the previous run's breadcrumbs when they apply. Does nothing
// while no diagnostics service is in the container.
std::function<void(const QString& watermarkPath, const std::optional<seam::PersistedSession>&)> nativeCrashScan(
    std::shared_ptr<toolkit::ProviderContainer> container, QString supportFolder, QString appFolder);

// This program's crash handler and the reports of its crashed helper programs.
void installNativeCrashReporting(const QString& supportFolder, const QString& version);

}  // namespace vantlo
