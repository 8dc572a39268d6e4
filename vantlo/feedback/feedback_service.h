#pragma once

#include <QString>

#include <memory>
#include <optional>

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
// an explicit act of the user, so it ignores the analytics and diagnostics consents.
class FeedbackService {
public:
    FeedbackService(std::unique_ptr<PostHogSink> sink, PiiScrubber scrubber, quorvane::Json superProperties,
                    quorvane::Breadcrumbs& breadcrumbs = quorvane::Breadcrumbs::instance(), EventClock clock = {});

    QCoro::Task<DeliveryStatus> submit(FeedbackReport report);
    QCoro::Task<void> load();
    QCoro::Task<void> flush();
    void setDistinctId(const QString& id) { sink_->setDistinctId(id); }
    PostHogSink& sink() { return *sink_; }

private:
    std::unique_ptr<PostHogSink> sink_;
    PiiScrubber scrubber_;
    quorvane::Json superProperties_;
    quorvane::Breadcrumbs& breadcrumbs_;
    EventClock clock_;
};

inline const toolkit::Provider<FeedbackService> feedbackServiceProvider{"feedbackServiceProvider"};

}  // namespace vantlo
