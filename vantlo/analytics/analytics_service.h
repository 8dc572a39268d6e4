#pragma once

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "quorvane_engine/utils/breadcrumbs.h"
#include "toolkit/provider_container.h"
#include "vantlo/analytics/post_hog_sink.h"

namespace vantlo {

// Wall-clock time of events; tests pass their own.
using EventClock = std::function<quorvane::Timestamp()>;

// The one entry point for usage events: every event leaves a breadcrumb; with the user's
// consent it is also sent, with the super properties merged in.
class AnalyticsService {
public:
    AnalyticsService(ServiceSettings settings, std::shared_ptr<AnalyticsQueueStore> store,
                     quorvane::Json superProperties, bool enabled,
                     quorvane::Breadcrumbs& breadcrumbs = quorvane::Breadcrumbs::instance(),
                     PostHogSinkOptions options = {}, EventClock clock = {}, QString distinctId = newAnonymousId());

    // {"source": "app", "platform": "linux"}.
    static quorvane::Json defaultSuperProperties();
    // "anon_" and 16 secure random bytes in lower-case hexadecimal.
    static QString newAnonymousId();

    void capture(const QString& name, const quorvane::Json& properties = quorvane::Json::object());
    void identify(const QString& userId);
    void resetIdentity();
    QCoro::Task<void> load();
    QCoro::Task<void> flush();
    QCoro::Task<void> setEnabled(bool enabled);

    bool enabled() const { return enabled_; }
    bool identified() const { return identified_; }
    const QString& distinctId() const { return distinctId_; }
    PostHogSink& sink() { return *sink_; }

private:
    std::unique_ptr<PostHogSink> sink_;
    QString distinctId_;
    bool identified_ = false;
    quorvane::Json superProperties_;
    quorvane::Breadcrumbs& breadcrumbs_;
    bool enabled_;
    EventClock clock_;
};

inline const toolkit::Provider<AnalyticsService> analyticsServiceProvider{"analyticsServiceProvider"};

// For views: captures through the container's service; never fails, also without one.
void captureAnalytics(const toolkit::ProviderContainer& container, const QString& name,
                      const quorvane::Json& properties = quorvane::Json::object());

}  // namespace vantlo
