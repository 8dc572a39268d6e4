#include "vantlo/feedback/feedback_service.h"

namespace vantlo {

using quorvane::Json;

QString feedbackTypeName(FeedbackType type) {
    return type == FeedbackType::problem ? QStringLiteral("problem") : QStringLiteral("idea");
}

FeedbackService::FeedbackService(std::unique_ptr<PostHogSink> sink, PiiScrubber scrubber, Json superProperties,
                                 quorvane::Breadcrumbs& breadcrumbs, EventClock clock)
    : sink_(std::move(sink)),
      scrubber_(std::move(scrubber)),
      superProperties_(std::move(superProperties)),
      breadcrumbs_(breadcrumbs),
      clock_(clock ? std::move(clock) : EventClock(quorvane::nowTimestamp)) {}

QCoro::Task<DeliveryStatus> FeedbackService::submit(FeedbackReport report) {
    const quorvane::Timestamp now = clock_();
    Json properties = superProperties_;
    properties["type"] = feedbackTypeName(report.type).toStdString();
    properties["message"] = scrubber_.scrub(report.message).toStdString();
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
    QCoro::Task<DeliveryStatus> delivery = sink_->submit(std::move(event));
    co_return co_await std::move(delivery);
}

QCoro::Task<void> FeedbackService::load() { co_await sink_->load(); }

QCoro::Task<void> FeedbackService::flush() { co_await sink_->flush(); }

}  // namespace vantlo
