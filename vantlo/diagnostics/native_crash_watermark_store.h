#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include "quorvane_engine/utils/iso_date_time.h"

namespace vantlo {

// Which crash report files were already handled ("seen": handed on; "skipped": passed
// over), so that each report is considered once. Read once at first use; every record
// rewrites "native_crash_watermark.json". Never fails.
class NativeCrashWatermarkStore {
public:
    static constexpr int maxSeen = 5000;
    static constexpr int maxSkipped = 500;

    explicit NativeCrashWatermarkStore(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    void record(const QString& fileName, std::optional<quorvane::Timestamp> time, bool seen);
    QSet<QString> seenFiles();

    const QStringList& seen() { load(); return seen_; }
    const QStringList& skipped() { load(); return skipped_; }
    std::optional<quorvane::Timestamp> watermark() { load(); return watermark_; }

private:
    void load();

    QString path_;
    QStringList seen_;
    QStringList skipped_;
    std::optional<quorvane::Timestamp> watermark_;
    bool loaded_ = false;
};

}  // namespace vantlo
