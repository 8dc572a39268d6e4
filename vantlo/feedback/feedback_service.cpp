/*
 * Turns a feedback report into one event and either hands it to the sink or, while no service
 * address is set, appends it to the sink's queue file. The file's events are mirrored in memory
 * after the first read, and each save writes the whole list. The returned status tells the caller
 * whether the report was delivered, queued or lost.
 */
#include "vantlo/feedback/feedback_service.h"

#include "quorvane_engine/utils/app_logger.h"

namespace vantlo {

using quorvane::Json;

QString feedbackTypeName(FeedbackType type) {
    return type == FeedbackType::problem ? QStringLiteral("problem") : QStringLiteral("idea");
}

// An empty clock is replaced by the system time, so submit can call it unchecked.
FeedbackService::FeedbackService(std::unique_ptr<PostHogSink> sink, PiiScrubber scrubber, Json superProperties,
                                 quorvane::Breadcrumbs& breadcrumbs, EventClock clock)
    : sink_(std::move(sink)),
      scrubber_(std::move(scrubber)),
      superProperties_(std::move(superProperties)),
      breadcrumbs_(breadcrumbs),
      clock_(clock ? std::move(clock) : EventClock(quorvane::nowTimestamp)) {}

QCoro::Task<DeliveryStatus> FeedbackService::submit(FeedbackReport report) {
    const quorvane::Timestamp now = clock_();
    // Starts from a copy, so the report's own keys win over super properties of the same name and
    // nothing carries over to the next report.
    Json properties = superProperties_;
    properties["type"] = feedbackTypeName(report.type).toStdString();
    properties["message"] = scrubber_.scrub(report.message).toStdString();
    // An absent and an empty address are treated alike: the key is left out.
    if (report.email && !report.email->isEmpty()) {
        properties["email"] = report.email->toStdString();
    }
    if (report.includeBreadcrumbs) {
        Json crumbs = Json::array();
        for (const QString& c : scrubber_.scrubAll(breadcrumbs_.snapshot())) {
            crumbs.push_back(c.toStdString());
        }
        properties["breadcrumbs"] = std::move(crumbs);
    }
    AnalyticsEvent event(std::nullopt, QStringLiteral("feedback_submitted"), now, std::move(properties));
    if (!sink_->isConfigured()) {
        QCoro::Task<DeliveryStatus> keeping = keep(std::move(event));
        co_return co_await std::move(keeping);
    }
    QCoro::Task<DeliveryStatus> delivery = sink_->submit(std::move(event));
    co_return co_await std::move(delivery);
}

QCoro::Task<DeliveryStatus> FeedbackService::keep(AnalyticsEvent event) {
    AnalyticsEvent stamped = event.withIdentity(sink_->distinctId());
    // Measured after the identity is added, since that counts towards the size.
    if (stamped.encodedSize() > PostHogSink::maxEventBytes) {
        co_return DeliveryStatus::unavailable;
    }
    const std::shared_ptr<AnalyticsQueueStore> store = sink_->store();
    if (!store) {
        co_return DeliveryStatus::unavailable;
    }
    if (!kept_) {
        kept_ = store->load();
    }
    kept_->push_back(std::move(stamped));
    // Drops the oldest events first: with a limit of 3 and 4 events held, the first is erased and
    // the new one stays.
    if (kept_->size() > std::size_t(store->maxEvents())) {
        kept_->erase(kept_->begin(), kept_->end() - store->maxEvents());
    }
    // Saves a copy, because save consumes its argument and kept_ must still hold the list for the
    // next report.
    std::vector<AnalyticsEvent> all = *kept_;
    try {
        QCoro::Task<void> saving = store->save(std::move(all));
        co_await std::move(saving);
    } catch (const std::exception& e) {
        quorvane::AppLogger::platform().warning(QStringLiteral("Feedback could not be kept"), QString::fromUtf8(e.what()));
        kept_.reset();  // read again from the file next time: it holds what was really kept
        co_return DeliveryStatus::unavailable;
    }
    co_return DeliveryStatus::queued;
}

QCoro::Task<void> FeedbackService::load() { co_await sink_->load(); }

QCoro::Task<void> FeedbackService::flush() { co_await sink_->flush(); }

}  // namespace vantlo
