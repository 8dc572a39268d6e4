#pragma once

#include <QString>

#include <vector>

#include <qcoro/qcorotask.h>

#include "vantlo/analytics/analytics_event.h"
#include "vantlo/state/operation_chain.h"

namespace vantlo {

class AnalyticsQueueStoreSaveException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One sink's queue file: a JSON array of events, oldest first, at most the last 500.
class AnalyticsQueueStore {
public:
    static constexpr int defaultMaxEvents = 500;

    explicit AnalyticsQueueStore(QString path, int maxEvents = defaultMaxEvents);

    const QString& path() const { return path_; }
    int maxEvents() const { return maxEvents_; }

    // Encodes at once, then writes on a worker behind the writes before it. Fails with the
    // write's error; a failed write never blocks the later ones.
    QCoro::Task<void> save(std::vector<AnalyticsEvent> events);

    // Never fails: a missing file gives nothing; a file that is no readable array gives
    // nothing with a warning, and is copied aside before the first save replaces it.
    std::vector<AnalyticsEvent> load();

private:
    QString path_;
    int maxEvents_;
    OperationChain chain_;
    bool keepAside_ = false;  // the file on disk is unreadable: copy it before replacing it
};

}  // namespace vantlo
