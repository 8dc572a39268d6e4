/*
 * Formats the figures of one export as two log lines, the second giving the verdict from pass().
 */
#include "quorvane_engine/export/export_perf_summary.h"

namespace quorvane {

namespace {

QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

}  // namespace

QString ExportPerfSummary::format() const {
    // A wall time of 0 shows a multiple of 0.0, in line with pass(), which is false then. 10 s
    // exported in 4 s gives 2.5.
    const double multiple = exportWallTime > 0 ? inputDuration / exportWallTime : 0.0;
    QString text = QStringLiteral("[Export] summary: inputDuration=") + oneDecimal(inputDuration) +
                   QStringLiteral("s exportWallTime=") + oneDecimal(exportWallTime);
    text += QStringLiteral("s realtimeMultiple=") + oneDecimal(multiple) + QStringLiteral("x (HW encoder: ") +
            (hwEncoder ? QStringLiteral("yes") : QStringLiteral("no")) + QStringLiteral(") decodeMs/frame=") +
            oneDecimal(decodeMsPerFrame);
    text += QStringLiteral(" compositeMs/frame=") + oneDecimal(compositeMsPerFrame) +
            QStringLiteral(" encodeMs/frame=") + oneDecimal(encodeMsPerFrame) + QStringLiteral(" skippedFrames=") +
            QString::number(skippedFrames) + QStringLiteral(" outputBytes=") + QString::number(outputBytes) +
            QStringLiteral(" outputCodec=") + outputCodec;
    // The verdict uses the unrounded ratio, so 0.96 is printed as 1.0x above and still reads FAIL.
    text += QStringLiteral("\n[Export] verdict: realtimeMultiple≥1.0 ") +
            (pass() ? QStringLiteral("✓") : QStringLiteral("✗")) + QStringLiteral("  -> ") +
            (pass() ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
    return text.trimmed();
}

}  // namespace quorvane
