/*
 * Relays update requests to the host over a method channel and sees to it that the feed address
 * has been sent before any check goes out. Both the user's check and the start-up check await
 * init() first, and concurrent callers share one pending task through SharedCompletion. The
 * start-up check stores a required update in found_ and asks the host for a background check only
 * when there is none.
 */
#include "vantlo/update/updater_service.h"

#include "vantlo/state/shared_completion.h"

namespace vantlo {

using toolkit::EncodableMap;
using toolkit::EncodableValue;

PluginUpdaterBackend::PluginUpdaterBackend(toolkit::BinaryMessenger& messenger, QString feedUrl)
    : channel_(kChannelName, messenger), feedUrl_(std::move(feedUrl)) {}

QCoro::Task<void> PluginUpdaterBackend::invoke(std::string method, EncodableValue arguments) {
    co_await channel_.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<void> PluginUpdaterBackend::setFeedURL() {
    return invoke("setFeedURL", EncodableMap{{"feedURL", feedUrl_.toStdString()}});
}

QCoro::Task<void> PluginUpdaterBackend::checkForUpdates(bool inBackground) {
    return invoke("checkForUpdates", EncodableMap{{"inBackground", inBackground}});
}

UpdaterService::UpdaterService(std::shared_ptr<UpdaterBackend> backend, Fetcher fetcher)
    : backend_(std::move(backend)), fetcher_(std::move(fetcher)) {}

UpdaterService::~UpdaterService() = default;

QCoro::Task<void> UpdaterService::init() {
    if (!setUp_) {
        setUp_ = SharedCompletion::track(backend_->setFeedURL());
    }
    // The local copy keeps this attempt alive across the await and lets the handler see whether
    // setUp_ already holds a newer attempt, which must stay.
    const auto setUp = setUp_;
    try {
        co_await setUp->wait();
    } catch (...) {
        // The next call tries anew.
        if (setUp_ == setUp) setUp_.reset();
        throw;
    }
}

QCoro::Task<void> UpdaterService::checkForUpdates() {
    co_await init();
    co_await backend_->checkForUpdates(false);
}

QCoro::Task<void> UpdaterService::runStartupCheck() {
    co_await init();
    std::optional<RequiredUpdate> update;
    if (fetcher_) update = co_await fetcher_();
    // Reached only after init() and the fetcher succeed, so a failure in either lets a later
    // checkAtStartup() run the check again.
    startupDone_ = true;
    if (update) {
        found_ = update;
        co_return;
    }
    co_await backend_->checkForUpdates(true);
}

QCoro::Task<std::optional<RequiredUpdate>> UpdaterService::checkAtStartup() {
    if (startupDone_ && (!startupCheck_ || startupCheck_->isDone())) {
        co_return found_;
    }
    if (!startupCheck_ || startupCheck_->isDone()) {
        startupCheck_ = SharedCompletion::track(runStartupCheck());
    }
    const auto running = startupCheck_;
    co_await running->wait();
    co_return found_;
}

}  // namespace vantlo
