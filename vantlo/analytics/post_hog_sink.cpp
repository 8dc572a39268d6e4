/*
 * Collects events in memory, mirrors them to the queue file and posts them in batches. An event
 * enters through add or load and leaves when the server accepts it, when newer events push it out
 * or when the list is cleared. Flushes and saves each run one at a time, and a caller that comes
 * during a run waits for that same run. The count of failures sets the delay before the next
 * attempt.
 */
#include "vantlo/analytics/post_hog_sink.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "quorvane_engine/utils/app_logger.h"
#include "vantlo/state/unawaited.h"

namespace vantlo {

PostHogSink::PostHogSink(QString distinctId, ServiceSettings settings, std::shared_ptr<AnalyticsQueueStore> store,
                         PostHogSinkOptions options)
    : distinctId_(std::move(distinctId)),
      settings_(std::move(settings)),
      configured_(settings_.telemetryConfigured()),
      store_(std::move(store)),
      options_(std::move(options)),
      network_(new QNetworkAccessManager(this)) {
    if (!options_.clock) {
        options_.clock = UiClock::system();
    }
    timer_ = options_.clock->makeTimer();
}

// The timer's callback holds a bare this, so it must not fire after the sink is gone.
PostHogSink::~PostHogSink() { timer_->cancel(); }

std::chrono::milliseconds PostHogSink::retryDelay() const {
    if (failures_ == 0) {
        return options_.baseDelay;
    }
    // With the default base of 5 s, the first failure waits 5 s, the second 10 s and the third 20
    // s; the seventh gives 64 times 5, or 320 s, which is cut to 300 s. The bound of 6 also keeps
    // the shift from overflowing after many failures.
    const std::chrono::milliseconds delay = options_.baseDelay * (1 << std::min(failures_ - 1, 6));
    return std::min(delay, options_.maxDelay);
}

// Gives null when the event was not taken. The size is measured after stamping, because the id is
// part of the stored text.
PostHogSink::EntryPtr PostHogSink::add(const AnalyticsEvent& event) {
    if (!configured_) {
        return nullptr;
    }
    AnalyticsEvent stamped = event.withIdentity(distinctId_);
    const qint64 size = stamped.encodedSize();
    if (size > maxEventBytes) {
        return nullptr;
    }
    auto entry = std::make_shared<Entry>(Entry{std::move(stamped), size, nullptr});
    append(entry);
    trim();
    // The new entry is at the back and trim removes from the front. With the present limits an
    // entry of 64 KiB fits into the 1 MiB total, so the search finds it; it matters if the limits
    // change.
    return std::ranges::find(pending_, entry) != pending_.end() ? entry : nullptr;
}

void PostHogSink::append(EntryPtr entry) {
    // pendingBytes_ is the sum of the sizes in pending_, so code that changes one must change the
    // other. The size is read before the move empties the pointer.
    pendingBytes_ += entry->size;
    pending_.push_back(std::move(entry));
}

void PostHogSink::trim() {
    // Sixteen events of 64 KiB make exactly 1 MiB and stay; a seventeenth pushes out the oldest.
    while (!pending_.empty() && (pending_.size() > std::size_t(maxEvents) || pendingBytes_ > maxPendingBytes)) {
        pendingBytes_ -= pending_.front()->size;
        pending_.pop_front();
    }
}

void PostHogSink::enqueue(const AnalyticsEvent& event) {
    if (add(event) == nullptr) {
        return;
    }
    startUnawaited(persistDetached(), loggingErrorSink());
    scheduleFlush();
}

// Gives enqueue a task without a result to start; it does not need to know whether the save
// succeeded.
QCoro::Task<void> PostHogSink::persistDetached() { co_await persist(); }

QCoro::Task<bool> PostHogSink::persist() {
    // Set even when a save is already running: the loop then makes another round, so the wait
    // below also covers the changes of this caller. Three requests during one write lead to one
    // more write.
    persistRequested_ = true;
    if (!runningPersist_ || runningPersist_->isDone()) {
        runningPersist_ = SharedCompletion::track(persistLoop());
    }
    const QPointer<PostHogSink> self(this);
    const auto running = runningPersist_;
    co_await running->wait();
    co_return self && lastPersistOk_;
}

QCoro::Task<void> PostHogSink::persistLoop() {
    // A write may outlive the sink (tests, the end of the program): nothing of it is
    // touched after it has gone.
    const QPointer<PostHogSink> self(this);
    bool ok = false;
    while (self && persistRequested_) {
        // Cleared before the list is copied. A request that comes during the write sets it again;
        // clearing it after the write would lose that request.
        persistRequested_ = false;
        try {
            std::vector<AnalyticsEvent> copy = pendingEvents();
            QCoro::Task<void> save = store_->save(std::move(copy));
            co_await std::move(save);
            ok = true;
        } catch (...) {
            ok = false;
        }
    }
    if (self) {
        // The last round decides: a good write after a failed one counts as success, since it
        // holds the whole list.
        lastPersistOk_ = ok;
    }
}

std::vector<AnalyticsEvent> PostHogSink::pendingEvents() const {
    std::vector<AnalyticsEvent> events;
    events.reserve(pending_.size());
    for (const EntryPtr& e : pending_) {
        events.push_back(e->event);
    }
    return events;
}

void PostHogSink::scheduleFlush() {
    // A running timer is left as it is, so a burst of events shares one flush and does not keep
    // pushing it back.
    if (pending_.empty() || timer_->isActive()) {
        return;
    }
    timer_->start(retryDelay(), [this] { startUnawaited(flush(), loggingErrorSink()); });
}

QCoro::Task<void> PostHogSink::flush() {
    // A caller that joins a running flush gets no new batch: events added after that batch was
    // taken wait for a later flush.
    if (!runningFlush_ || runningFlush_->isDone()) {
        runningFlush_ = SharedCompletion::track(doFlush());
    }
    const auto running = runningFlush_;
    co_await running->wait();
}

QByteArray PostHogSink::batchBody(const std::vector<EntryPtr>& batch) const {
    quorvane::Json items = quorvane::Json::array();
    for (const EntryPtr& e : batch) {
        items.push_back(e->event.toBatchItem(distinctId_));
    }
    quorvane::Json body = quorvane::Json::object();
    body["api_key"] = settings_.telemetryApiKey.toStdString();
    body["historical_migration"] = false;
    body["batch"] = std::move(items);
    return QByteArray::fromStdString(dumpJson(body));
}

QCoro::Task<void> PostHogSink::doFlush() {
    if (!configured_ || pending_.empty()) {
        co_return;
    }
    const QPointer<PostHogSink> self(this);
    timer_->cancel();
    // The batch shares its entries with pending_, where they stay until the server accepts them,
    // so a failed request loses nothing. With 205 pending events, three successful flushes send
    // 100, 100 and 5.
    std::vector<EntryPtr> batch(pending_.begin(),
                                pending_.begin() + std::ptrdiff_t(std::min<std::size_t>(pending_.size(), batchSize)));
    try {
        QNetworkRequest request(QUrl(settings_.telemetryHost + QStringLiteral("/batch/")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(int(options_.timeout.count()));
        const QPointer<QNetworkReply> reply = network_->post(request, batchBody(batch));
        // A finished reply does not emit the signal again, so waiting for it would not end.
        if (!reply->isFinished()) {
            co_await qCoro(reply.data(), &QNetworkReply::finished);
        }
        // The sink owns the network manager, which owns its replies, so both may be gone after the
        // wait.
        if (!self || !reply) {
            co_return;
        }
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            ++failures_;  // unreachable or timed out: retried quietly
        } else if (status.toInt() >= 200 && status.toInt() <= 299) {
            failures_ = 0;
            for (const EntryPtr& e : batch) {
                // Looked up by pointer, not position: trim or clear may have removed entries
                // during the request, and their bytes must not be subtracted twice.
                const auto it = std::ranges::find(pending_, e);
                if (it != pending_.end()) {
                    pendingBytes_ -= e->size;
                    pending_.erase(it);
                }
                if (e->waiter) {
                    e->waiter->complete();
                }
            }
            // Saved at once, so that the next start does not load and send the accepted events
            // again.
            co_await persist();
            if (!self) {
                co_return;
            }
        } else {
            ++failures_;
            quorvane::AppLogger::platform().warning(
                QStringLiteral("posthog sink: HTTP %1; will retry").arg(status.toInt()));
        }
    } catch (...) {
        ++failures_;
    }
    // After a success this sends what is left after the base delay; after a failure it waits for
    // the longer one.
    scheduleFlush();
}

QCoro::Task<DeliveryStatus> PostHogSink::submit(AnalyticsEvent event) {
    const EntryPtr entry = add(event);
    if (entry == nullptr) {
        co_return DeliveryStatus::unavailable;
    }
    // Set before the first wait, so a flush that takes the entry while the save is still running
    // can report its delivery.
    entry->waiter = SharedCompletion::pending();
    const auto waiter = entry->waiter;
    const QPointer<PostHogSink> self(this);
    bool persisted = false;
    try {
        persisted = co_await persist();
        if (self) {
            co_await flush();
        }
        if (!self) {
            co_return waiter->isDone() ? DeliveryStatus::sent : DeliveryStatus::unavailable;
        }
    } catch (...) {
        entry->waiter.reset();
        throw;
    }
    entry->waiter.reset();
    if (waiter->isDone()) {
        co_return DeliveryStatus::sent;
    }
    // An event counts as queued only if the save succeeded and the entry is still in the list;
    // trim or clear may have dropped it meanwhile.
    if (persisted && std::ranges::find(pending_, entry) != pending_.end()) {
        co_return DeliveryStatus::queued;
    }
    co_return DeliveryStatus::unavailable;
}

QCoro::Task<void> PostHogSink::clear() {
    timer_->cancel();
    // A request already under way goes on; doFlush then finds its entries gone from the list.
    pending_.clear();
    pendingBytes_ = 0;
    failures_ = 0;
    co_await persist();
}

QCoro::Task<void> PostHogSink::load() {
    if (!configured_) {
        co_return;
    }
    for (AnalyticsEvent& event : store_->load()) {
        // Without an id of its own the event would go out under the current one, through the
        // fallback in batchBody.
        if (!event.distinctId()) {
            continue;
        }
        const qint64 size = event.encodedSize();
        if (size <= maxEventBytes) {
            // Uses append, not add, to keep the stored id instead of stamping the current one.
            append(std::make_shared<Entry>(Entry{std::move(event), size, nullptr}));
        }
    }
    trim();
    // Takes the skipped entries out of the file as well. After an unreadable file, this is where
    // the copy aside gets made.
    co_await persist();
    scheduleFlush();
}

}  // namespace vantlo
