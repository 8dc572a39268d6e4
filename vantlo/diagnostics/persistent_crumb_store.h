#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

#include "quorvane_engine/utils/breadcrumbs.h"
#include "quorvane_engine/utils/iso_date_time.h"
#include "toolkit/provider_container.h"
#include "vantlo/diagnostics/native_crash_report.h"
#include "vantlo/diagnostics/pii_scrubber.h"

namespace vantlo {

// The previous run's session file, as read back at start-up.
struct PersistedSession {
    QString sessionId;  // "unknown" when missing
    QStringList breadcrumbs;
    std::optional<quorvane::Json> activity;
    std::optional<quorvane::Timestamp> launchedAt;
};

// Keeps "session.json" up to date with this run's id, launch time, last breadcrumbs and
// current activity, so that a crash leaves a trail. Deleted at a clean exit. UI thread.
class PersistentCrumbStore {
public:
    static constexpr std::chrono::milliseconds interval{2000};

    PersistentCrumbStore(quorvane::Breadcrumbs& breadcrumbs, bool enabled, QString path, PiiScrubber scrubber,
                         QString sessionId, quorvane::Timestamp launchedAt = quorvane::nowTimestamp());

    const QString& path() const { return path_; }
    const QString& sessionId() const { return sessionId_; }
    bool enabled() const { return enabled_; }

    // Sets (or, with nullopt, clears) what the application is busy with and writes at once.
    void setActivity(std::optional<quorvane::Json> activity);
    const std::optional<quorvane::Json>& activity() const { return activity_; }

    void writeIfDirty();
    void start();
    void stop();
    void clearOnCleanExit();
    void setEnabled(bool enabled);
    std::optional<PersistedSession> readPrevious() const;

    // The text the file would hold now.
    QByteArray buildText() const;

private:
    quorvane::Breadcrumbs& breadcrumbs_;
    bool enabled_;
    QString path_;
    PiiScrubber scrubber_;
    QString sessionId_;
    quorvane::Timestamp launchedAt_;
    std::optional<quorvane::Json> activity_;
    std::optional<QByteArray> lastWritten_;
    std::unique_ptr<QTimer> timer_;
};

// Whether the crash happened during the previous session (at or after its launch).
bool crumbTrailAppliesTo(const std::optional<PersistedSession>& previous, const NativeCrashReport& report);

inline const toolkit::Provider<PersistentCrumbStore> crumbStoreProvider{"crumbStoreProvider"};

}  // namespace vantlo
