/*
 * Turns named usage events into queued telemetry: capture leaves a breadcrumb, merges the shared
 * properties with the event's own and hands the result to the sink, which stamps it with the
 * current id. Service and sink both hold that id, so identify and resetIdentity change the two
 * together. The enabled flag gates sending, loading and flushing, and turning it off empties the
 * sink.
 */
#include "vantlo/analytics/analytics_service.h"

#include <QRandomGenerator>

namespace vantlo {

using quorvane::Json;

// Members are initialised in the order of their declaration: sink_ comes first and copies
// distinctId before distinctId_ moves from it.
AnalyticsService::AnalyticsService(ServiceSettings settings, std::shared_ptr<AnalyticsQueueStore> store,
                                   Json superProperties, bool enabled, quorvane::Breadcrumbs& breadcrumbs,
                                   PostHogSinkOptions options, EventClock clock, QString distinctId)
    : sink_(std::make_unique<PostHogSink>(distinctId, std::move(settings), std::move(store), std::move(options))),
      distinctId_(std::move(distinctId)),
      superProperties_(std::move(superProperties)),
      breadcrumbs_(breadcrumbs),
      enabled_(enabled),
      clock_(clock ? std::move(clock) : EventClock(quorvane::nowTimestamp)) {}

Json AnalyticsService::defaultSuperProperties() { return Json{{"source", "app"}, {"platform", "linux"}}; }

QString AnalyticsService::newAnonymousId() {
    // Four 32-bit words fill the 16 bytes, which become 32 hexadecimal digits after the prefix.
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
    return QStringLiteral("anon_") + QString::fromLatin1(bytes.toHex());
}

void AnalyticsService::capture(const QString& name, const Json& properties) {
    breadcrumbs_.dropEvent(name, properties);
    if (!enabled_ || !sink_->isConfigured()) {
        return;
    }
    // The event's own keys are written last and win: a "source" given by the caller replaces the
    // default "app".
    Json merged = superProperties_;
    if (properties.is_object()) {
        for (const auto& [key, value] : properties.items()) {
            merged[key] = value;
        }
    }
    sink_->enqueue(AnalyticsEvent(std::nullopt, name, clock_(), std::move(merged)));
}

void AnalyticsService::identify(const QString& userId) {
    if (userId.isEmpty() || (identified_ && userId == distinctId_)) {
        return;
    }
    // Only an anonymous id is linked to the user. A switch from one identified user to another
    // gives nullopt here and sends no $identify.
    const std::optional<QString> anonymous = identified_ ? std::nullopt : std::optional(distinctId_);
    identified_ = true;
    distinctId_ = userId;
    // This must come before the enqueue below, because the sink stamps an event with the id it
    // holds at that moment.
    sink_->setDistinctId(userId);
    if (!enabled_ || !sink_->isConfigured() || !anonymous) {
        return;
    }
    sink_->enqueue(AnalyticsEvent(std::nullopt, QStringLiteral("$identify"), clock_(),
                                  Json{{"$anon_distinct_id", anonymous->toStdString()}}));
}

void AnalyticsService::resetIdentity() {
    identified_ = false;
    distinctId_ = newAnonymousId();
    sink_->setDistinctId(distinctId_);
}

QCoro::Task<void> AnalyticsService::load() {
    if (enabled_) {
        co_await sink_->load();
    }
}

QCoro::Task<void> AnalyticsService::flush() {
    if (enabled_) {
        co_await sink_->flush();
    }
}

QCoro::Task<void> AnalyticsService::setEnabled(bool enabled) {
    if (enabled == enabled_) {
        co_return;
    }
    // Set before the wait, so events captured while the sink is being cleared are already turned
    // away.
    enabled_ = enabled;
    if (!enabled) {
        co_await sink_->clear();
    }
}

void captureAnalytics(const toolkit::ProviderContainer& container, const QString& name, const Json& properties) {
    try {
        container.read(analyticsServiceProvider)->capture(name, properties);
    } catch (...) {
        // A view must never fail because of analytics.
    }
}

}  // namespace vantlo
