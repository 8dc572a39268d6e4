#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "toolkit/provider_container.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/diagnostics/diagnostics_service.h"
#include "vantlo/diagnostics/persistent_crumb_store.h"
#include "vantlo/feedback/feedback_service.h"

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

}  // namespace vantlo
