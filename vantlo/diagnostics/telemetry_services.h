#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "toolkit/provider_container.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/diagnostics/diagnostics_service.h"
#include "vantlo/diagnostics/persistent_crumb_store.h"
#include "vantlo/feedback/feedback_service.h"
#include "vantlo/startup.h"

namespace vantlo {

// The telemetry services of one run, made together so that the three sinks start under
// one anonymous id and diagnostics, feedback and the session file share one session id.
struct TelemetryServices {
    QString sessionId;
    std::shared_ptr<AnalyticsService> analytics;
    std::shared_ptr<DiagnosticsService> diagnostics;
    std::shared_ptr<FeedbackService> feedback;
    std::shared_ptr<PersistentCrumbStore> crumbStore;
    std::optional<PersistedSession> previousSession;  // the session file an abnormal end left
};

// Queue files "analytics_queue.json", "diagnostics_queue.json", "feedback_queue.json" and
// "diagnostics/session.json" in supportDir; appVersion as "1.4.0+25". Reads the previous
// session file. Loading the sinks and installing the error hooks stay with the caller.
TelemetryServices makeTelemetryServices(const QString& supportDir, bool shareAnalytics, bool shareDiagnostics,
                                        const QString& appVersion,
                                        const ServiceSettings& settings = ServiceSettings::fromSettings());

// Overrides analyticsServiceProvider, diagnosticsServiceProvider, feedbackServiceProvider
// and crumbStoreProvider.
void overrideTelemetryProviders(toolkit::ProviderContainer& container, const TelemetryServices& services);

// Backs start-up's telemetry seams (analytics, diagnostics, feedback, the error hooks and
// the breadcrumb session) with this run's services, each made when start-up reaches its
// step with the consent it read; `made` collects them for overrideTelemetryProviders.
// The seams' switches (consents) reach the services.
void wireTelemetryServices(StartupServices& services, std::shared_ptr<TelemetryServices> made,
                           const ServiceSettings& settings = ServiceSettings::fromSettings());

// True once start-up made all four services.
bool complete(const TelemetryServices& services);

}  // namespace vantlo
