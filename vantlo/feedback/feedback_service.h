#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/breadcrumbs.h"
#include "toolkit/provider_container.h"
#include "vantlo/analytics/analytics_service.h"
#include "vantlo/diagnostics/pii_scrubber.h"

namespace vantlo {

enum class FeedbackType { idea, problem };

QString feedbackTypeName(FeedbackType type);

// What the feedback dialog sends.
struct FeedbackReport {
    FeedbackType type = FeedbackType::idea;
    QString message;
    std::optional<QString> email;
    bool includeBreadcrumbs = false;
};

// Delivers feedback as one "feedback_submitted" event through its own sink. Feedback is
// an explicit act of the user, so it ignores the analytics and diagnostics consents. While
// no service address is set, feedback is kept in the sink's queue file (private to the
// user), which the sink sends from once an address is set.
class FeedbackService {
public:
    FeedbackService(std::unique_ptr<PostHogSink> sink, PiiScrubber scrubber, quorvane::Json superProperties,
                    quorvane::Breadcrumbs& breadcrumbs = quorvane::Breadcrumbs::instance(), EventClock clock = {});

    // `queued` when the report is kept on this computer, with or without a service address.
    QCoro::Task<DeliveryStatus> submit(FeedbackReport report);
    // Whether an address is set, so that a submission may go out at once.
    bool sendsNow() const { return sink_->isConfigured(); }
    QCoro::Task<void> load();
    QCoro::Task<void> flush();
    void setDistinctId(const QString& id) { sink_->setDistinctId(id); }
    PostHogSink& sink() { return *sink_; }

private:
    QCoro::Task<DeliveryStatus> keep(AnalyticsEvent event);

    std::unique_ptr<PostHogSink> sink_;
    PiiScrubber scrubber_;
    quorvane::Json superProperties_;
    quorvane::Breadcrumbs& breadcrumbs_;
    EventClock clock_;
    // What the queue file holds while nothing can be sent, read once, then written whole.
    std::optional<std::vector<AnalyticsEvent>> kept_;
};

inline const toolkit::Provider<FeedbackService> feedbackServiceProvider{"feedbackServiceProvider"};

}  // namespace vantlo
