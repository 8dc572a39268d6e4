#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>

#include <qcoro/qcorotask.h>

#include "vantlo/analytics/analytics_event.h"
#include "vantlo/analytics/analytics_queue_store.h"
#include "vantlo/services/service_settings.h"
#include "vantlo/state/shared_completion.h"
#include "vantlo/state/ui_clock.h"

class QNetworkAccessManager;

namespace vantlo {

// What became of an event whose delivery the user waits for.
enum class DeliveryStatus { sent, queued, unavailable };

// Timing of a sink; tests pass a fake clock and short time-outs.
struct PostHogSinkOptions {
    std::chrono::milliseconds baseDelay{5000};
    std::chrono::milliseconds maxDelay{300000};
    std::chrono::milliseconds timeout{10000};
    std::shared_ptr<UiClock> clock;  // its timers schedule the flushes; the system clock when null
};

// Batching client of the analytics ingestion service: pending events live in memory and
// in the sink's queue file, and go out oldest first, at most 100 per request, one request
// at a time, with exponential back-off after failures. Single (UI) thread.
class PostHogSink : public QObject {
    Q_OBJECT
public:
    static constexpr int batchSize = 100;
    static constexpr int maxEvents = 500;
    static constexpr qint64 maxPendingBytes = 1024 * 1024;
    static constexpr qint64 maxEventBytes = 64 * 1024;

    PostHogSink(QString distinctId, ServiceSettings settings, std::shared_ptr<AnalyticsQueueStore> store,
                PostHogSinkOptions options = {});
    ~PostHogSink() override;

    bool isConfigured() const { return configured_; }
    const std::shared_ptr<AnalyticsQueueStore>& store() const { return store_; }
    const QString& distinctId() const { return distinctId_; }
    void setDistinctId(QString id) { distinctId_ = std::move(id); }

    // Adds the event (stamped with the current id), saves and schedules a flush; returns at once.
    void enqueue(const AnalyticsEvent& event);
    // Starts a flush or joins the running one. Never fails.
    QCoro::Task<void> flush();
    QCoro::Task<DeliveryStatus> submit(AnalyticsEvent event);
    // Drops everything pending and empties the queue file.
    QCoro::Task<void> clear();
    // Reads the queue file (start-up).
    QCoro::Task<void> load();

    // Saves the pending list (requests during a save fold into one more); whether the
    // last save succeeded.
    QCoro::Task<bool> persist();

    std::chrono::milliseconds retryDelay() const;
    std::vector<AnalyticsEvent> pendingEvents() const;
    qint64 pendingBytes() const { return pendingBytes_; }
    std::size_t pendingCount() const { return pending_.size(); }
    int failures() const { return failures_; }

private:
    struct Entry {
        AnalyticsEvent event;
        qint64 size;
        std::shared_ptr<SharedCompletion> waiter;  // set by submit
    };
    using EntryPtr = std::shared_ptr<Entry>;

    EntryPtr add(const AnalyticsEvent& event);
    void append(EntryPtr entry);
    void trim();
    QCoro::Task<void> persistDetached();
    QCoro::Task<void> persistLoop();
    void scheduleFlush();
    QCoro::Task<void> doFlush();
    QByteArray batchBody(const std::vector<EntryPtr>& batch) const;

    QString distinctId_;
    ServiceSettings settings_;
    bool configured_;
    std::shared_ptr<AnalyticsQueueStore> store_;
    PostHogSinkOptions options_;
    QNetworkAccessManager* network_;
    std::unique_ptr<quorvane::OneShotTimer> timer_;
    std::deque<EntryPtr> pending_;
    qint64 pendingBytes_ = 0;
    int failures_ = 0;
    std::shared_ptr<SharedCompletion> runningFlush_;
    std::shared_ptr<SharedCompletion> runningPersist_;
    bool persistRequested_ = false;
    bool lastPersistOk_ = false;
};

}  // namespace vantlo
