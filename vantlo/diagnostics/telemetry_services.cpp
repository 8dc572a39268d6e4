#include "vantlo/diagnostics/telemetry_services.h"

#include <QDir>

namespace vantlo {

TelemetryServices makeTelemetryServices(const QString& supportDir, bool shareAnalytics, bool shareDiagnostics,
                                        const QString& appVersion, const ServiceSettings& settings) {
    const QDir support(supportDir);
    const PiiScrubber scrubber = PiiScrubber::forCurrentUser();
    TelemetryServices s;
    s.sessionId = ExceptionEventBuilder::newSessionId();
    const quorvane::Json superProperties = ExceptionEventBuilder::makeSuperProperties(
        appVersion.isEmpty() ? QStringLiteral("0.0.0+0") : appVersion, s.sessionId);

    auto queue = [&](const char* name) { return std::make_shared<AnalyticsQueueStore>(support.filePath(name)); };
    s.analytics = std::make_shared<AnalyticsService>(settings, queue("analytics_queue.json"),
                                                     AnalyticsService::defaultSuperProperties(), shareAnalytics);
    const QString id = s.analytics->distinctId();
    s.diagnostics = std::make_shared<DiagnosticsService>(
        std::make_unique<PostHogSink>(id, settings, queue("diagnostics_queue.json")),
        ExceptionEventBuilder(scrubber, superProperties), shareDiagnostics);
    s.feedback = std::make_shared<FeedbackService>(
        std::make_unique<PostHogSink>(id, settings, queue("feedback_queue.json")), scrubber, superProperties);
    s.crumbStore = std::make_shared<PersistentCrumbStore>(quorvane::Breadcrumbs::instance(), shareDiagnostics,
                                                          support.filePath(QStringLiteral("diagnostics/session.json")),
                                                          scrubber, s.sessionId);
    s.previousSession = s.crumbStore->readPrevious();
    return s;
}

void overrideTelemetryProviders(toolkit::ProviderContainer& container, const TelemetryServices& services) {
    container.override(analyticsServiceProvider, services.analytics);
    container.override(diagnosticsServiceProvider, services.diagnostics);
    container.override(feedbackServiceProvider, services.feedback);
    container.override(crumbStoreProvider, services.crumbStore);
}

}  // namespace vantlo
