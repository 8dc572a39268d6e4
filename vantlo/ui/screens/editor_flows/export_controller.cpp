/*
 * Awaits the pipeline before asking the handler to deliver, so a delivery starts only after a
 * finished export, and catches a cancellation apart from other errors, so that it is not logged as
 * a failure.
 */
#include "vantlo/ui/screens/editor_flows/export_controller.h"

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/diagnostics/app_error.h"

namespace vantlo {

QCoro::Task<ExportOutcome> ExportController::run(std::shared_ptr<quorvane::DestinationHandler> handler,
                                                 Progress onProgress, QString outputPath) {
    // Copies: the controller may go away while the export runs.
    const PipelineRunner runner = runner_;
    // This copy goes to the pipeline; cancelToken() hands out the member it was made from.
    const quorvane::CancelToken token = token_;
    std::exception_ptr error;
    QString stack;
    try {
        quorvane::ExportPerfSummary summary = co_await runner(std::move(onProgress), token);
        quorvane::DestinationResult result = co_await handler->deliver(outputPath);
        co_return ExportSuccess{std::move(summary), std::move(result)};
    } catch (const quorvane::ExportCancelledException&) {
        co_return ExportCancelled{};
    } catch (...) {
        // Holds on to the exception beyond the catch block, so that it can still be described,
        // logged and returned below.
        error = std::current_exception();
        stack = captureStackTrace();
    }
    const AppError described = AppError::fromException(error);
    quorvane::AppLogger::zone(quorvane::LogZone::ffmpeg)
        .error(QStringLiteral("ExportController: export failed"), described.message);
    co_return ExportFailure{error, stack};
}

void surfaceExportWarnings(const quorvane::ExportPerfSummary& summary, const std::function<void(const QString&)>& callback) {
    for (const QString& warning : summary.warnings) callback(warning);
}

}  // namespace vantlo
