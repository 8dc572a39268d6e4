#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "vantlo/diagnostics/native_crash_parser.h"
#include "vantlo/diagnostics/native_crash_watermark_store.h"

namespace vantlo {

// Looks once per start through this program's crash-report folder for reports it has not
// handled, and hands those of this program and its helper programs to a callback. Reading
// and parsing run on a worker; the callback and the store on the calling thread.
class NativeCrashScanner {
public:
    static constexpr int maxFiles = 50;
    static constexpr qint64 maxBytes = 4 * 1024 * 1024;

    NativeCrashScanner(QString directory, std::shared_ptr<NativeCrashWatermarkStore> store, PiiScrubber scrubber,
                       std::function<void(const NativeCrashReport&)> onReport, QString appFolder = {});

    // Never fails. Also removes the unfinished reports (".ips.part") of runs that are gone.
    QCoro::Task<void> scan();

    static const QSet<QString>& ownPrograms();
    static QString applicationProcessName() { return QStringLiteral("Quorvane"); }

private:
    QString directory_;
    std::shared_ptr<NativeCrashWatermarkStore> store_;
    PiiScrubber scrubber_;
    std::function<void(const NativeCrashReport&)> onReport_;
    QString appFolder_;
};

// Deletes the ".ips.part" files of runs that are gone: they can never be finished.
void removeUnfinishedReports(const QString& folder);

// "<support>/diagnostics/crash-reports".
QString crashReportFolder(const QString& supportFolder);

}  // namespace vantlo
