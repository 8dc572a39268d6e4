/*
 * Takes errors from three sources, direct captures, native crash reports and process-wide hooks,
 * and brings them to a telemetry sink. The service limits how many pass, has the builder make an
 * event and enqueues it. The hooks turn a Qt message or an uncaught exception into an error with a
 * stack and pass it to the installed capture function, on the application's thread if there is an
 * application object. Until installGlobalErrorHandlers has set that function, hook reports go
 * nowhere.
 */
#include "vantlo/diagnostics/diagnostics_service.h"

#include <QCoreApplication>
#include <QThread>

#include "quorvane_engine/utils/app_logger.h"

namespace vantlo {

using quorvane::Json;

DiagnosticsService::DiagnosticsService(std::unique_ptr<PostHogSink> sink, ExceptionEventBuilder builder, bool enabled,
                                       quorvane::Breadcrumbs& breadcrumbs, EventClock clock)
    : sink_(std::move(sink)),
      builder_(std::move(builder)),
      breadcrumbs_(breadcrumbs),
      enabled_(enabled),
      clock_(clock ? std::move(clock) : EventClock(quorvane::nowTimestamp)) {}

bool DiagnosticsService::admit(const QString& fingerprint) {
    if (!sink_->isConfigured() || eventCount_ >= maxEventsPerSession) {
        return false;
    }
    const quorvane::Timestamp now = clock_();
    const auto it = lastSentByFingerprint_.find(fingerprint);
    // A refused repeat leaves the stored time unchanged, so an error that keeps recurring passes
    // again once the interval since its last admitted report is over.
    if (it != lastSentByFingerprint_.end() && now - it->second < sameFingerprintInterval) {
        return false;
    }
    lastSentByFingerprint_[fingerprint] = now;
    ++eventCount_;  // counted before building, so a failing build still counts
    return true;
}

void DiagnosticsService::captureException(const AppError& error, const std::optional<QString>& stackTrace,
                                          const Json& context, bool handled,
                                          const std::optional<QString>& messageOverride) {
    if (!enabled_) {
        return;
    }
    try {
        // Admission comes before the breadcrumbs are gathered and the event is built, so a refused
        // repeat costs little more than its fingerprint.
        if (!admit(builder_.fingerprintFor(error, stackTrace))) {
            return;
        }
        const QStringList crumbs = builder_.scrubber().scrubAll(breadcrumbs_.snapshot());
        sink_->enqueue(builder_.fromAppError(error, stackTrace, crumbs, context, handled, messageOverride, clock_()));
    } catch (...) {
        // Reporting an error must never raise one.
    }
}

void DiagnosticsService::captureNativeCrash(const NativeCrashReport& report, const Json& activity,
                                            const QStringList& breadcrumbs, const std::optional<QString>& sessionId) {
    if (!enabled_) {
        return;
    }
    try {
        if (!admit(ExceptionEventBuilder::fingerprintForNative(report))) {
            return;
        }
        // The event carries the time of the crash, while admit measures its interval with the
        // current clock.
        sink_->enqueue(builder_.fromNative(report, activity, breadcrumbs, report.time, sessionId));
    } catch (...) {
    }
}

QCoro::Task<void> DiagnosticsService::load() {
    if (enabled_) {
        co_await sink_->load();
    }
}

QCoro::Task<void> DiagnosticsService::flush() { co_await sink_->flush(); }

QCoro::Task<void> DiagnosticsService::setEnabled(bool enabled) {
    if (enabled == enabled_) {
        co_return;
    }
    // Set before the wait, so errors that arrive during the clearing are not queued again.
    enabled_ = enabled;
    if (!enabled) {
        co_await sink_->clear();
    }
}

namespace {

// The hooks are process-wide by nature: Qt's message handler is a plain function.
struct HookState {
    CaptureFunction capture;
    QtMessageHandler previous = nullptr;
    bool installed = false;
};

HookState& hooks() {
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static HookState state;
    return state;
}

// Reporting may itself log (and so re-enter the handler); such reports are dropped.
thread_local bool reporting = false;

void deliver(const AppError& error, const QString& stack) {
    // Services live on the UI thread; errors from workers are handed over to it.
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread()) {
        // The call runs later, so the lambda holds its own copies of the error and the stack.
        QMetaObject::invokeMethod(
            app,
            [error, stack] {
                // Checked when the call runs, because the hooks may have been removed since it was
                // queued.
                if (hooks().capture) {
                    hooks().capture(error, stack, false);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    if (hooks().capture) {
        hooks().capture(error, stack, false);
    }
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The earlier handler runs first and gets messages of every type, including those that are not
    // reported.
    if (hooks().previous != nullptr) {
        hooks().previous(type, context, message);
    }
    if ((type != QtCriticalMsg && type != QtFatalMsg) || reporting) {
        return;
    }
    reporting = true;
    try {
        const QString typeName = type == QtFatalMsg ? QStringLiteral("QtFatalMsg") : QStringLiteral("QtCriticalMsg");
        // The innermost frames are Qt's logging machinery; the report is about its caller.
        QStringList lines = captureStackTrace(1).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Relies on the line form of captureStackTrace: "#0 name (libQt6Core.so.6+0x1a2b)" is
        // dropped. The loop stops at the first other frame, so Qt frames further out stay.
        while (!lines.isEmpty() && lines.front().contains(QLatin1String("(libQt6"))) {
            lines.removeFirst();
        }
        deliver(AppError{typeName, message}, lines.join(QLatin1Char('\n')));
    } catch (...) {
    }
    // Also reached after a throw, which the block above swallows; a flag left set would silence
    // this thread's later reports.
    reporting = false;
}

}  // namespace

void installGlobalErrorHandlers(CaptureFunction capture) {
    HookState& state = hooks();
    state.capture = std::move(capture);
    // A second call replaces just the capture function. Installing the handler again would store
    // it as its own predecessor, and it would then call itself without end.
    if (!state.installed) {
        state.previous = qInstallMessageHandler(messageHandler);
        state.installed = true;
    }
}

void uninstallGlobalErrorHandlers() {
    HookState& state = hooks();
    if (state.installed) {
        // The earlier handler goes back before the state that remembers it is reset.
        qInstallMessageHandler(state.previous);
    }
    state = HookState{};
}

void reportUncaughtError(std::exception_ptr error) {
    if (reporting) {
        return;
    }
    reporting = true;
    try {
        // An exception_ptr carries no stack, so this one shows where the error was reported, not
        // where it was thrown.
        deliver(AppError::fromException(error), captureStackTrace(1));
    } catch (...) {
    }
    reporting = false;
}

ErrorSink reportingErrorSink() {
    return [logging = loggingErrorSink()](std::exception_ptr error) {
        // Logged first, so the error is in the log even when the report is dropped.
        logging(error);
        reportUncaughtError(error);
    };
}

}  // namespace vantlo
