#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "toolkit/method_channel.h"
#include "toolkit/provider_container.h"
#include "vantlo/update/required_update.h"

namespace toolkit {
class BinaryMessenger;
}

namespace vantlo {

class SharedCompletion;

// What the update service asks of the host's update stand-in.
class UpdaterBackend {
public:
    virtual ~UpdaterBackend() = default;
    virtual QCoro::Task<void> setFeedURL() = 0;
    virtual QCoro::Task<void> checkForUpdates(bool inBackground) = 0;
};

// The client of "quorvane/updater": "setFeedURL" {"feedURL"} and "checkForUpdates"
// {"inBackground"}; the host's errors reach the caller.
class PluginUpdaterBackend final : public UpdaterBackend {
public:
    static constexpr const char* kChannelName = "quorvane/updater";

    PluginUpdaterBackend(toolkit::BinaryMessenger& messenger, QString feedUrl);
    QCoro::Task<void> setFeedURL() override;
    QCoro::Task<void> checkForUpdates(bool inBackground) override;

private:
    QCoro::Task<void> invoke(std::string method, toolkit::EncodableValue arguments);

    toolkit::MethodChannel channel_;
    QString feedUrl_;
};

// The one entry to updates: points the stand-in at the feed, runs user checks and, once
// per run, the start-up check for a required update.
class UpdaterService {
public:
    using Fetcher = std::function<QCoro::Task<std::optional<RequiredUpdate>>()>;

    UpdaterService(std::shared_ptr<UpdaterBackend> backend, Fetcher fetcher);
    ~UpdaterService();

    QCoro::Task<void> init();
    // A foreground check: the stand-in shows what it found.
    QCoro::Task<void> checkForUpdates();
    QCoro::Task<std::optional<RequiredUpdate>> checkAtStartup();

    bool startupCheckDone() const { return startupDone_; }

private:
    QCoro::Task<void> runStartupCheck();

    std::shared_ptr<UpdaterBackend> backend_;
    Fetcher fetcher_;
    std::shared_ptr<SharedCompletion> setUp_;
    std::shared_ptr<SharedCompletion> startupCheck_;
    std::optional<RequiredUpdate> found_;
    bool startupDone_ = false;
};

inline const toolkit::Provider<UpdaterService> updaterServiceProvider{
    .name = "updaterServiceProvider",
    .create = [](const toolkit::ProviderContainer&) { return std::shared_ptr<UpdaterService>(); },
};

}  // namespace vantlo
