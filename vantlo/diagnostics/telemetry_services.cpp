/*
 * Creates the telemetry services of one run and hands them to the rest of the program in one of
 * two ways. The direct way builds the whole bundle in one call. The other fills start-up's factory
 * slots with lambdas that build each service when called, store it in the shared bundle and return
 * a small adapter around it, so the adapter and the bundle own the same object. Error hooks take
 * the diagnostics service from that bundle, so diagnostics has to be made before they are
 * installed. Once the bundle is filled, its services can be put into the provider container.
 */
#include "vantlo/diagnostics/telemetry_services.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace vantlo {

// The session id comes first because the super properties need it, and analytics comes before the
// two other sinks because they take their anonymous id from it. The services are only constructed
// here; neither their load nor the crumb store's start is called.
TelemetryServices makeTelemetryServices(const QString& supportDir, bool shareAnalytics, bool shareDiagnostics,
                                        const QString& appVersion, const ServiceSettings& settings) {
    const QDir support(supportDir);
    const PiiScrubber scrubber = PiiScrubber::forCurrentUser();
    TelemetryServices s;
    s.sessionId = ExceptionEventBuilder::newSessionId();
    // An empty version is replaced, so the super properties carry a version text in every case.
    const quorvane::Json superProperties = ExceptionEventBuilder::makeSuperProperties(
        appVersion.isEmpty() ? QStringLiteral("0.0.0+0") : appVersion, s.sessionId);

    // Each call makes a new store on its own file, so the three sinks do not share a queue. The
    // lambda captures locals by reference and must not outlive this function.
    auto queue = [&](const char* name) { return std::make_shared<AnalyticsQueueStore>(support.filePath(name)); };
    s.analytics = std::make_shared<AnalyticsService>(settings, queue("analytics_queue.json"),
                                                     AnalyticsService::defaultSuperProperties(), shareAnalytics);
    const QString id = s.analytics->distinctId();
    s.diagnostics = std::make_shared<DiagnosticsService>(
        std::make_unique<PostHogSink>(id, settings, queue("diagnostics_queue.json")),
        ExceptionEventBuilder(scrubber, superProperties), shareDiagnostics);
    // No consent flag is passed here, unlike for analytics and diagnostics.
    s.feedback = std::make_shared<FeedbackService>(
        std::make_unique<PostHogSink>(id, settings, queue("feedback_queue.json")), scrubber, superProperties);
    // The breadcrumb session follows the diagnostics consent; it has no switch of its own.
    s.crumbStore = std::make_shared<PersistentCrumbStore>(quorvane::Breadcrumbs::instance(), shareDiagnostics,
                                                          support.filePath(QStringLiteral("diagnostics/session.json")),
                                                          scrubber, s.sessionId);
    // Read before the caller receives the store, and so before anything can start it or write a
    // new session through it.
    s.previousSession = s.crumbStore->readPrevious();
    return s;
}

// The container receives the same shared objects the bundle holds, not copies. The pointers are
// passed on unchecked, so a bundle filled step by step should pass complete() first, as runApp
// does. The session id and the previous session are not published here.
void overrideTelemetryProviders(toolkit::ProviderContainer& container, const TelemetryServices& services) {
    container.override(analyticsServiceProvider, services.analytics);
    container.override(diagnosticsServiceProvider, services.diagnostics);
    container.override(feedbackServiceProvider, services.feedback);
    container.override(crumbStoreProvider, services.crumbStore);
}

}  // namespace vantlo

namespace vantlo {

namespace {

// Converts between the two JSON types by way of compact text: a map holding n = 3 becomes {"n":3}
// and is parsed again. An empty map gives an empty object, not null.
quorvane::Json jsonOf(const QVariantMap& map) {
    const QByteArray text = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
    return quorvane::Json::parse(text.toStdString());
}

// For the seam methods that return void: the task runs on without being awaited and a failure goes
// to the logging sink, so the caller never learns of it.
void ignoreFailure(QCoro::Task<void> task) { startUnawaited(std::move(task), loggingErrorSink()); }

// Adapts the analytics service to start-up's interface. Of the three telemetry adapters only this
// one overrides capture; load is awaited by the caller, while setEnabled and flush run on in the
// background.
class AnalyticsSeam final : public seam::TelemetryService {
public:
    explicit AnalyticsSeam(std::shared_ptr<AnalyticsService> s) : s_(std::move(s)) {}
    QCoro::Task<void> load() override { co_await s_->load(); }
    void setEnabled(bool on) override { ignoreFailure(s_->setEnabled(on)); }
    void capture(const QString& event, const QVariantMap& properties) override {
        s_->capture(event, jsonOf(properties));
    }
    void flush() override { ignoreFailure(s_->flush()); }

private:
    std::shared_ptr<AnalyticsService> s_;
};

// Leaves capture at the interface's own behaviour: errors reach the diagnostics service through
// the hooks that installErrorHandlers sets up, not through this adapter.
class DiagnosticsSeam final : public seam::TelemetryService {
public:
    explicit DiagnosticsSeam(std::shared_ptr<DiagnosticsService> s) : s_(std::move(s)) {}
    QCoro::Task<void> load() override { co_await s_->load(); }
    void setEnabled(bool on) override { ignoreFailure(s_->setEnabled(on)); }
    void flush() override { ignoreFailure(s_->flush()); }

private:
    std::shared_ptr<DiagnosticsService> s_;
};

// Overrides neither setEnabled nor capture. Feedback does not depend on a consent, and reports are
// submitted on the service itself.
class FeedbackSeam final : public seam::TelemetryService {
public:
    explicit FeedbackSeam(std::shared_ptr<FeedbackService> s) : s_(std::move(s)) {}
    QCoro::Task<void> load() override { co_await s_->load(); }
    void flush() override { ignoreFailure(s_->flush()); }

private:
    std::shared_ptr<FeedbackService> s_;
};

class CrumbSeam final : public seam::CrumbStore {
public:
    explicit CrumbSeam(std::shared_ptr<PersistentCrumbStore> s) : s_(std::move(s)) {}
    bool enabled() const override { return s_->enabled(); }
    void start() override { s_->start(); }
    void writeIfDirty() override { s_->writeIfDirty(); }
    void setEnabled(bool on) override { s_->setEnabled(on); }
    void setActivity(std::optional<QVariantMap> activity) override {
        // An absent activity stays absent instead of turning into an empty object, so the store
        // can tell the two apart.
        s_->setActivity(activity ? std::optional(jsonOf(*activity)) : std::nullopt);
    }
    void clearOnCleanExit() override { s_->clearOnCleanExit(); }
    // Gives readPreviousSession the concrete store, since the previous session is read from it and
    // not through the interface.
    PersistentCrumbStore& store() const { return *s_; }

private:
    std::shared_ptr<PersistentCrumbStore> s_;
};

}  // namespace

// Looks only at the four pointers. The previous session may rightly be empty, so it does not
// count. A bundle that was never wired gives false, which makes runApp leave the container's
// telemetry providers alone.
bool complete(const TelemetryServices& s) { return s.analytics && s.diagnostics && s.feedback && s.crumbStore; }

// Every factory holds `made` by shared pointer, so the bundle lives as long as the factories do,
// and each call replaces the member it fills. The settings are copied into the factories that need
// them, because those run after this function has returned.
void wireTelemetryServices(StartupServices& services, std::shared_ptr<TelemetryServices> made,
                           const ServiceSettings& settings) {
    // Captures nothing, so the factories can keep copies of it beyond this call.
    const auto queue = [](const QString& path) { return std::make_shared<AnalyticsQueueStore>(path); };
    services.makeAnalytics = [made, settings, queue](const QString& anonymousId, bool enabled, const QString& queuePath,
                                                     const QVariantMap& superProperties) {
        // The arguments between the consent and the anonymous id are spelled out only because the
        // id is the last positional parameter.
        made->analytics = std::make_shared<AnalyticsService>(settings, queue(queuePath), jsonOf(superProperties),
                                                             enabled, quorvane::Breadcrumbs::instance(),
                                                             PostHogSinkOptions{}, EventClock{}, anonymousId);
        return std::shared_ptr<seam::TelemetryService>(std::make_shared<AnalyticsSeam>(made->analytics));
    };
    // The session id and the version come in the super properties start-up made.
    services.makeDiagnostics = [made, settings, queue](const QString& anonymousId, bool enabled,
                                                       const QString& queuePath, const QVariantMap& superProperties) {
        // A missing session_id entry leaves an empty text here. The same super properties go into
        // the event builder, so the bundle and the diagnostics events agree on the session.
        made->sessionId = superProperties.value(QStringLiteral("session_id")).toString();
        made->diagnostics = std::make_shared<DiagnosticsService>(
            std::make_unique<PostHogSink>(anonymousId, settings, queue(queuePath)),
            ExceptionEventBuilder(PiiScrubber::forCurrentUser(), jsonOf(superProperties)), enabled);
        return std::shared_ptr<seam::TelemetryService>(std::make_shared<DiagnosticsSeam>(made->diagnostics));
    };
    // The consent argument is left unnamed because feedback is delivered whatever it says.
    services.makeFeedback = [made, settings, queue](const QString& anonymousId, bool, const QString& queuePath,
                                                    const QVariantMap& superProperties) {
        made->feedback = std::make_shared<FeedbackService>(
            std::make_unique<PostHogSink>(anonymousId, settings, queue(queuePath)), PiiScrubber::forCurrentUser(),
            jsonOf(superProperties));
        return std::shared_ptr<seam::TelemetryService>(std::make_shared<FeedbackSeam>(made->feedback));
    };
    services.installErrorHandlers = [made](std::shared_ptr<seam::TelemetryService>) {
        // The weak pointer is taken when the handlers are installed, so makeDiagnostics must have
        // run by then; otherwise lock() fails for good and errors are dropped. Being weak, it also
        // keeps the global handlers from prolonging the service's life.
        std::weak_ptr<DiagnosticsService> diagnostics = made->diagnostics;
        installGlobalErrorHandlers([diagnostics](const AppError& error, const std::optional<QString>& stack, bool handled) {
            if (const auto d = diagnostics.lock()) {
                d->captureException(error, stack, quorvane::Json(), handled);
            }
        });
    };
    services.makeCrumbStore = [made](bool enabled, const QString& path, const QString& sessionId) {
        made->crumbStore = std::make_shared<PersistentCrumbStore>(quorvane::Breadcrumbs::instance(), enabled, path,
                                                                  PiiScrubber::forCurrentUser(), sessionId);
        return std::shared_ptr<seam::CrumbStore>(std::make_shared<CrumbSeam>(made->crumbStore));
    };
    services.readPreviousSession = [made](seam::CrumbStore& store) -> std::optional<seam::PersistedSession> {
        // A store the caller supplied itself is not a CrumbSeam; the cast then gives null and the
        // run counts as having no previous session.
        auto* ours = dynamic_cast<CrumbSeam*>(&store);
        made->previousSession = ours ? ours->store().readPrevious() : std::nullopt;
        if (!made->previousSession) return std::nullopt;
        // Only the session id crosses the interface; the full record stays in the bundle.
        return seam::PersistedSession{made->previousSession->sessionId};
    };
}

}  // namespace vantlo
