#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/breadcrumbs.h"
#include "toolkit/provider_container.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/diagnostics/exception_event_builder.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

// The error-reporting entry point: applies consent and two rate limits, then queues a
// "$exception" event with the last breadcrumbs on its own sink. Never fails its callers.
class DiagnosticsService {
public:
    static constexpr int maxEventsPerSession = 50;
    static constexpr std::chrono::microseconds sameFingerprintInterval{30'000'000};

    DiagnosticsService(std::unique_ptr<PostHogSink> sink, ExceptionEventBuilder builder, bool enabled,
                       quorvane::Breadcrumbs& breadcrumbs = quorvane::Breadcrumbs::instance(), EventClock clock = {});

    void captureException(const AppError& error, const std::optional<QString>& stackTrace,
                          const quorvane::Json& context = quorvane::Json(), bool handled = true,
                          const std::optional<QString>& messageOverride = std::nullopt);
    void captureNativeCrash(const NativeCrashReport& report, const quorvane::Json& activity,
                            const QStringList& breadcrumbs, const std::optional<QString>& sessionId);

    QCoro::Task<void> load();
    QCoro::Task<void> flush();
    QCoro::Task<void> setEnabled(bool enabled);
    void setDistinctId(const QString& id) { sink_->setDistinctId(id); }

    bool enabled() const { return enabled_; }
    int eventCount() const { return eventCount_; }
    PostHogSink& sink() { return *sink_; }

private:
    bool admit(const QString& fingerprint);

    std::unique_ptr<PostHogSink> sink_;
    ExceptionEventBuilder builder_;
    quorvane::Breadcrumbs& breadcrumbs_;
    bool enabled_;
    EventClock clock_;
    int eventCount_ = 0;
    std::map<QString, quorvane::Timestamp> lastSentByFingerprint_;
};

inline const toolkit::Provider<DiagnosticsService> diagnosticsServiceProvider{"diagnosticsServiceProvider"};

// What the error hooks call: an error, its stack trace, and whether it was handled.
using CaptureFunction = std::function<void(const AppError&, const std::optional<QString>& stackTrace, bool handled)>;

// Chains a Qt message handler behind the current one that reports qCritical and qFatal
// (unhandled), and makes `capture` the target of reportUncaughtError. Call once, on the UI thread.
void installGlobalErrorHandlers(CaptureFunction capture);
// Removes what installGlobalErrorHandlers set up (tests).
void uninstallGlobalErrorHandlers();

// For errors that escaped an event handler (the application's notify) or a task nobody
// awaits: reports them unhandled with the current stack. Does nothing before installation.
void reportUncaughtError(std::exception_ptr error);

// The error sink for tasks nobody awaits: logs the failure and reports it unhandled.
ErrorSink reportingErrorSink();

}  // namespace vantlo
