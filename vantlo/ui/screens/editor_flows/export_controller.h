#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <variant>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/export/cancel_token.h"
#include "quorvane_engine/export/export_destination.h"
#include "quorvane_engine/export/export_perf_summary.h"

namespace vantlo {

struct ExportSuccess {
    quorvane::ExportPerfSummary summary;
    quorvane::DestinationResult result;
};

struct ExportFailure {
    std::exception_ptr error;
    QString stackTrace;
};

struct ExportCancelled {};

using ExportOutcome = std::variant<ExportSuccess, ExportFailure, ExportCancelled>;

// Runs one export and its delivery, and turns however it ended into an outcome value.
class ExportController {
public:
    using Progress = std::function<void(double)>;
    // Runs the pipeline with the progress callback and the token.
    using PipelineRunner = std::function<QCoro::Task<quorvane::ExportPerfSummary>(Progress, quorvane::CancelToken)>;

    ExportController(PipelineRunner runner, quorvane::CancelToken token = {})
        : runner_(std::move(runner)), token_(std::move(token)) {}

    const quorvane::CancelToken& cancelToken() const { return token_; }

    // Never throws: a cancellation (of the pipeline or the delivery) gives ExportCancelled,
    // any other error ExportFailure (logged on the ffmpeg zone).
    QCoro::Task<ExportOutcome> run(std::shared_ptr<quorvane::DestinationHandler> handler, Progress onProgress,
                                   QString outputPath);

private:
    PipelineRunner runner_;
    quorvane::CancelToken token_;
};

// Calls `callback` with each of the summary's warnings, in order.
void surfaceExportWarnings(const quorvane::ExportPerfSummary& summary, const std::function<void(const QString&)>& callback);

}  // namespace vantlo
